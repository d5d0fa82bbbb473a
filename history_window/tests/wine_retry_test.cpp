// SPDX-License-Identifier: MIT
// The retry box's command, run as a user runs it from a terminal, ends the
// browser's real wineserver whatever TMPDIR either program was started with.
#include "history_rules.h"
#include "prefix_test.h"
#include "wineserver_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vexlo;
using namespace vexlo::testing;

namespace {

// The line of the box that holds the command.
std::string commandOf(const Message &message)
{
    std::istringstream lines(message.text);
    std::string line;
    // Cut at '\r' alone, so the line returned carries no carriage return into the shell.
    while (std::getline(lines, line, '\r'))
        if (line.find("wineserver -k") != std::string::npos)
            return line;
    // Empty when no line holds the command; the test asserts on that before it runs anything.
    return {};
}

// Runs `line` with /bin/sh, TMPDIR as the terminal has it, no WINEPREFIX.
int runInShell(const std::string &line, const std::optional<fs::path> &tmpdir)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    // The environment is changed after the fork, so the test's own TMPDIR stays as it was.
    if (child == 0) {
        ::unsetenv("WINEPREFIX");
        ::setenv("WINEDEBUG", "-all", 1);
        if (tmpdir)
            ::setenv("TMPDIR", tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails. It ends the child at once, without the parent's exit
        // handlers or a second run of the tests, and 127 is a shell's own code for a command not
        // found.
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A shell ended by a signal has no exit code; -1 keeps it apart from success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path makeTempDir(const char *name)
{
    // mkdtemp writes the final name over the X's in place, so the same string is the path
    // afterwards.
    std::string pattern = (fs::temp_directory_path() / name).string() + "-XXXXXX";
    return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

struct Case
{
    const char *name;
    int server;   // the browser's TMPDIR: -1 none, else tmpdirs[n]
    int terminal; // Vexlo's, and the terminal's the command is run in
};

// WithParamInterface adds the parameter alone: PrefixTest already brings the test base class,
// which TestWithParam would bring a second time.
class RetryCommand : public PrefixTest, public ::testing::WithParamInterface<Case>
{
protected:
    void SetUp() override
    {
        PrefixTest::SetUp();
        for (fs::path &dir : tmpdirs) {
            dir = makeTempDir("vexlo-retry-tmpdir");
            ASSERT_FALSE(dir.empty());
        }
        write("WINE REGISTRY Version 2\n");
    }
    void TearDown() override
    {
        for (const fs::path &dir : tmpdirs)
            fs::remove_all(dir);
        PrefixTest::TearDown();
    }
    std::optional<fs::path> tmpdir(int which) const
    {
        // No value means TMPDIR is unset, which is not the same as set to an empty path.
        if (which < 0)
            return std::nullopt;
        return tmpdirs[which];
    }
    fs::path tmpdirs[2];
};

TEST_P(RetryCommand, EndsTheServerFromATerminalOfVexlosTmpdir)
{
    const Case &c = GetParam();
    ScopedTmpdir ours(tmpdir(c.terminal));
    Wineserver server(prefix, tmpdir(c.server), 60);
    UserRegStore store(prefix);
    // The server must be seen holding the store first, or its absence at the end would prove
    // nothing.
    const StoreTrouble held = store.holder();
    ASSERT_EQ(held.kind, StoreTrouble::Kind::heldByWine);

    const std::string command = commandOf(messages::wineHolds(held.path, held.detail));
    ASSERT_FALSE(command.empty());
    EXPECT_EQ(runInShell(command, tmpdir(c.terminal)), 0) << command;
    // The server may outlive the command for a moment, so the store is asked every 50 ms for up to
    // 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (store.holder() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(store.holder()) << "the box's command left the server running: " << command;
}

// OnlyVexlo, {-1, 0}, starts the server without TMPDIR and runs the command with tmpdirs[0];
// Different, {0, 1}, gives each side a directory of its own.
INSTANTIATE_TEST_SUITE_P(Tmpdirs, RetryCommand,
                         ::testing::Values(Case{"Neither", -1, -1}, Case{"Both", 0, 0},
                                           Case{"OnlyVexlo", -1, 0}, Case{"OnlyServer", 0, -1},
                                           Case{"Different", 0, 1}),
                         [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

} // namespace
