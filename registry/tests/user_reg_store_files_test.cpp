// SPDX-License-Identifier: MIT
// The user.reg store and the file system: links, other writers, names that
// are not files, the process's umask.
#include "mdl_quorl.h"
#include "prefix_test.h"
#include "url_history.h"
#include "user_reg_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vexlo;
using namespace vexlo::mdlQuorl;
namespace fs = std::filesystem;

// Every umask() of this program comes here, so that a test can see whether
// the store changes the process's umask, even for a moment: another thread
// creating a file then would get the wrong mode.
namespace {
std::atomic<int> umaskCalls{0};
}
extern "C" mode_t umask(mode_t mask) noexcept
{
    ++umaskCalls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

const std::string header = "WINE REGISTRY Version 2\n"
                           ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
                           "\n"
                           "#arch=win64\n";

// A user.reg holding the addresses as URL_1..URL_n (in the order Wine sorts them).
std::string userReg(const std::vector<std::string> &addresses)
{
    std::vector<std::pair<std::string, std::string>> values;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        values.emplace_back("URL_" + std::to_string(i + 1), addresses[i]);
    std::sort(values.begin(), values.end());
    std::string text = header + "\n[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History] "
                                "1700000000\n#time=1da0000000000000\n";
    for (const auto &[name, address] : values)
        text += "\"" + name + "\"=\"" + address + "\"\n";
    return text;
}

using vexlo::testing::readFile;

// The names in `folder` other than those expected there.
std::vector<std::string> others(const fs::path &folder, const std::vector<std::string> &expected)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            names.push_back(name);
    }
    return names;
}

// The prefix one level down in the test's folder, so that files can sit
// beside it as well as in it.
class UserRegFilesTest : public vexlo::testing::PrefixTest
{
protected:
    void SetUp() override
    {
        PrefixTest::SetUp();
        root = prefix;
        prefix = root / "wine";
        fs::create_directory(prefix);
    }
    void TearDown() override
    {
        prefix = root;
        PrefixTest::TearDown();
    }
    fs::path root;
};

// Wine writes through a user.reg that is a link: the link stays and the file
// it names gets the change. Ours does the same, and still replaces that file
// in one step: the temporary file goes beside it, not beside the link.
TEST_F(UserRegFilesTest, WritesThroughSymbolicLinks)
{
    struct Case
    {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links; // link (from root), its text
        std::string real;                                       // the file, from root
    };
    const Case cases[] = {
        {"link to a file beside it", {{"wine/user.reg", "real.reg"}}, "wine/real.reg"},
        {"relative link into another folder",
         {{"wine/user.reg", "../store/real.reg"}},
         "store/real.reg"},
        {"absolute link", {{"wine/user.reg", "@/store/real.reg"}}, "store/real.reg"},
        // The second link's text is relative to its own folder, not to the prefix.
        {"chain of links through folders",
         {{"wine/user.reg", "../hop/next"}, {"hop/next", "deep/real.reg"}},
         "hop/deep/real.reg"},
    };
    const std::string original = userReg({"a", "b"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *folder : {"store", "hop", "hop/deep"})
            fs::create_directories(root / folder);
        const fs::path real = root / c.real;
        std::ofstream(real, std::ios::binary) << original;
        fs::permissions(real,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        for (const auto &[link, text] : c.links)
            fs::create_symlink(text[0] == '@' ? (root / text.substr(2)).string() : text,
                               root / link);
        {
            UserRegStore store(prefix);
            EXPECT_EQ(list(store), (std::vector<std::string>{"a", "b"}));
            SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ,
                     std::string("changed"));
        }
        for (const auto &[link, text] : c.links)
            EXPECT_TRUE(fs::is_symlink(root / link)) << link << " is no longer a link";
        EXPECT_NE(readFile(real).find("\"URL_1\"=\"changed\""), std::string::npos);
        EXPECT_EQ(fs::status(real).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(others(prefix, {"user.reg", "real.reg"}), std::vector<std::string>{});
        EXPECT_EQ(
            others(real.parent_path(), {real.filename().string(), "user.reg", "next", "deep"}),
            std::vector<std::string>{});
        UserRegStore fresh(prefix);
        EXPECT_EQ(list(fresh), (std::vector<std::string>{"changed", "b"}));
        for (const char *name : {"wine/user.reg", "wine/real.reg", "store", "hop"})
            fs::remove_all(root / name);
    }
}

// A link whose file does not exist reads as no user.reg; a create makes the
// file it names and leaves the link a link.
TEST_F(UserRegFilesTest, DanglingLinkGetsItsFile)
{
    fs::create_directory(root / "store");
    fs::create_symlink("../store/real.reg", file());
    {
        UserRegStore store(prefix);
        EXPECT_TRUE(list(store).empty());
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("a"));
    }
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_NE(readFile(root / "store/real.reg").find("\"URL_1\"=\"a\""), std::string::npos);
    EXPECT_EQ(others(root / "store", {"real.reg"}), std::vector<std::string>{});
}

// Wine rewrites a user.reg with more than one name in place, so that every
// name keeps seeing the registry; so does the store.
TEST_F(UserRegFilesTest, HardLinkedFileKeepsItsInode)
{
    write(userReg({"a", "b", "c"}));
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(root / "backup");
    fs::create_hard_link(file(), root / "backup/user.reg");
    struct stat before
    {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    {
        UserRegStore store(prefix);
        // Shorter and then longer than the file was: the rest of the old
        // text must not stay behind the new.
        DeleteValue(store, urlHistory::root, urlHistory::keyPath, "URL_3");
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_2", REG_SZ,
                 std::string(300, 'x'));
    }
    struct stat after
    {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(root / "backup/user.reg"), read());
    EXPECT_TRUE(winereg::Document::parse(read()).valid());
    UserRegStore fresh(prefix);
    EXPECT_EQ(list(fresh), (std::vector<std::string>{"a", std::string(300, 'x')}));
    EXPECT_TRUE(leftovers().empty());
}

// Names that are not a file are not a Wine registry: read as empty, never
// written, and never waited on (a FIFO with no writer would block an open
// for reading forever).
TEST_F(UserRegFilesTest, WhatIsNotAFileIsNeitherReadNorWritten)
{
    struct Case
    {
        const char *what;
        void (*make)(const fs::path &userReg, const fs::path &folder);
    };
    const Case cases[] = {
        {"FIFO",
         [](const fs::path &f, const fs::path &) {
             ::mkfifo(f.c_str(), 0600);
         }},
        {"link to a FIFO",
         [](const fs::path &f, const fs::path &folder) {
             ::mkfifo((folder / "fifo").c_str(), 0600);
             fs::create_symlink(folder / "fifo", f);
         }},
        {"link to a device",
         [](const fs::path &f, const fs::path &) {
             fs::create_symlink("/dev/zero", f);
         }},
        {"link to a folder",
         [](const fs::path &f, const fs::path &folder) {
             fs::create_directory(folder / "folder");
             fs::create_symlink(folder / "folder", f);
         }},
        {"link to itself",
         [](const fs::path &f, const fs::path &) {
             fs::create_symlink("user.reg", f);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make(file(), root);
        struct stat made
        {};
        ASSERT_EQ(::lstat(file().c_str(), &made), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(5);
            UserRegStore store(prefix);
            bool ok = list(store).empty();
            KeyHandle key = 1;
            ok = ok && store.RegCreateKeyA(HKEY_CURRENT_USER, "Software\\New", &key) ==
                           status::badDatabase;
            SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ,
                     std::string("b"));
            std::_Exit(ok ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_FALSE(WIFSIGNALED(status)) << "hung, ended by signal " << WTERMSIG(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "read as a registry, or a create did not fail with badDatabase";
        struct stat now
        {};
        ASSERT_EQ(::lstat(file().c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, made.st_ino) << "user.reg was replaced";
        EXPECT_EQ(now.st_mode, made.st_mode);
        EXPECT_TRUE(leftovers().empty());
        for (const char *name : {"wine/user.reg", "fifo", "folder"})
            fs::remove_all(root / name);
    }
}

// Another program writes user.reg all through a long delete, each time the
// whole file with one key more. The store reads the file again when it has
// changed since it was read, so the other program loses none of its keys and
// the delete none of its changes. The writer takes the folder's lock as the
// store does around its check and rename; a writer that does not could still
// lose a key in the few microseconds between the two.
TEST_F(UserRegFilesTest, AnotherWriterLosesNothingDuringALongDelete)
{
    enum Writes
    {
        Replaces, // a new file renamed over user.reg, as Wine saves
        Appends   // a key added at the end of the file in place
    };
    for (const Writes writes : {Replaces, Appends}) {
        SCOPED_TRACE(writes == Replaces ? "writer replaces the file" : "writer appends to it");
        std::vector<std::string> addresses;
        for (int i = 1; i <= 150; ++i)
            addresses.push_back("http://site" + std::to_string(i) + ".example/");
        write(userReg(addresses));

        int stop[2], report[2];
        ASSERT_EQ(::pipe(stop), 0);
        ASSERT_EQ(::pipe(report), 0);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(stop[1]);
            const int folder = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY);
            int keys = 0;
            for (;;) {
                pollfd done{stop[0], POLLIN, 0};
                if (::poll(&done, 1, 0) > 0)
                    break;
                const std::string section = "\n[Software\\\\Other\\\\K" + std::to_string(keys) +
                                            "] 1700000000\n#time=1da0000000000000\n\"v\"=\"" +
                                            std::to_string(keys) + "\"\n";
                ::flock(folder, LOCK_EX);
                bool ok;
                if (writes == Replaces) {
                    const std::string text = readFile(file()) + section;
                    const fs::path temp = prefix / "writer.tmp";
                    std::ofstream(temp, std::ios::binary) << text;
                    ok = ::rename(temp.c_str(), file().c_str()) == 0;
                } else {
                    const int fd = ::open(file().c_str(), O_WRONLY | O_APPEND);
                    ok = fd >= 0 &&
                         ::write(fd, section.data(), section.size()) == ssize_t(section.size());
                    ::close(fd);
                }
                ::flock(folder, LOCK_UN);
                if (!ok)
                    std::_Exit(2);
                ++keys;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const std::string count = std::to_string(keys);
            (void)!::write(report[1], count.data(), count.size());
            std::_Exit(0);
        }
        ::close(stop[0]);
        ::close(report[1]);

        std::size_t reads = 0;
        {
            // The window's delete of the first entry.
            UserRegStore store(prefix);
            for (std::size_t i = 1; i < addresses.size(); ++i)
                SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_" + std::to_string(i),
                         REG_SZ, addresses[i]);
            DeleteValue(store, urlHistory::root, urlHistory::keyPath,
                        "URL_" + std::to_string(addresses.size()));
            reads = store.parseCount();
        }
        ::close(stop[1]);
        char count[32] = {};
        const ssize_t got = ::read(report[0], count, sizeof count - 1);
        ::close(report[0]);
        int status = 0;
        ::waitpid(writer, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
        ASSERT_GT(got, 0);
        const int keys = std::atoi(count);
        ASSERT_GT(keys, 0);

        UserRegStore fresh(prefix);
        EXPECT_EQ(list(fresh), std::vector<std::string>(addresses.begin() + 1, addresses.end()));
        int lost = 0;
        for (int k = 0; k < keys; ++k) {
            KeyHandle key = 0;
            const std::string path = "Software\\Other\\K" + std::to_string(k);
            if (fresh.RegOpenKeyA(HKEY_CURRENT_USER, path.c_str(), &key) == status::success)
                fresh.RegCloseKey(key);
            else
                ++lost;
        }
        EXPECT_EQ(lost, 0) << "of " << keys << " keys written during " << addresses.size()
                           << " writes";
        EXPECT_GT(reads, 1u) << "the writer never wrote between two of the store's writes";
        fs::remove(prefix / "writer.tmp");
    }
}

// The store learns the umask without setting it: writes change no
// process-wide state. A new user.reg gets the mode that the umask gives, an
// existing one keeps its own.
TEST_F(UserRegFilesTest, WritesLeaveTheUmaskAlone)
{
    const mode_t saved = ::umask(027);
    umaskCalls = 0;
    {
        UserRegStore store(prefix);
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("a"));
    }
    EXPECT_EQ(fs::status(file()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ::chmod(file().c_str(), 0604);
    {
        UserRegStore store(prefix);
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("b"));
    }
    EXPECT_EQ(umaskCalls.load(), 0);
    EXPECT_EQ(fs::status(file()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    ::umask(saved);
}

} // namespace
