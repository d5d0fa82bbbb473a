// SPDX-License-Identifier: MIT
#pragma once

#include "wine_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vexlo::testing {

// Whether `program` is an executable in a folder of PATH.
inline bool onPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Runs a Wine tool on `prefix` with TMPDIR as given (unset for nullopt) and
// waits for it; its exit status, or -1 when it could not be started.
inline int runWineTool(const std::filesystem::path &prefix,
                       const std::optional<std::filesystem::path> &tmpdir,
                       std::initializer_list<const char *> args)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::setenv("WINEPREFIX", prefix.c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 1);
        if (tmpdir)
            ::setenv("TMPDIR", tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::vector<char *> argv;
        for (const char *arg : args)
            argv.push_back(const_cast<char *>(arg));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a Wine program printed, and how it ended.
struct WineRun
{
    int exitCode = -1;  // -1: did not start or did not exit
    std::string text;   // stdout
    std::string errors; // stderr, where the wineserver it starts writes too
};

// Runs a Wine program on `prefix`, waits for it and collects what it prints.
// Both outputs go to files, not pipes: a wineserver that it starts keeps them
// open after it exits. Wine reads its command line in the locale's charset,
// so that is UTF-8; neither Mono nor Gecko is installed, so no installer
// dialog waits for a display.
inline WineRun runWine(const std::filesystem::path &prefix, std::vector<std::string> args)
{
    FILE *text = std::tmpfile();
    FILE *errors = std::tmpfile();
    WineRun run;
    if (!text || !errors) {
        if (text)
            std::fclose(text);
        if (errors)
            std::fclose(errors);
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(::fileno(text), STDOUT_FILENO);
        ::dup2(::fileno(errors), STDERR_FILENO);
        ::setenv("WINEPREFIX", prefix.c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        std::_Exit(127);
    }
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    for (auto [file, out] : {std::pair{text, &run.text}, std::pair{errors, &run.errors}}) {
        std::rewind(file);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            out->append(buffer, n);
        std::fclose(file);
    }
    return run;
}

// Why a Wine program failed, for a test's failure message: the end of what
// it printed on stderr.
inline std::string failure(const std::vector<std::string> &args, const WineRun &run)
{
    std::string command;
    for (const std::string &arg : args)
        command += (command.empty() ? "" : " ") + arg;
    const std::size_t tail = std::min<std::size_t>(run.errors.size(), 2000);
    return "Wine could not run `" + command + "` (exit status " + std::to_string(run.exitCode) +
           "); it printed:\n" + run.errors.substr(run.errors.size() - tail);
}

// This process's TMPDIR, which the Wine programs it starts take.
inline std::optional<std::filesystem::path> ownTmpdir()
{
    const char *tmpdir = std::getenv("TMPDIR");
    return tmpdir && *tmpdir ? std::optional<std::filesystem::path>(tmpdir) : std::nullopt;
}

// The folder of a prefix's server as Debian's wine names it:
// BASE/NAME/server-DEV-INODE, BASE being the TMPDIR it runs with or /tmp, NAME
// what the prefix's file "wineserver" holds, DEV and INODE the prefix
// folder's in hex. Empty while the prefix has no such file.
inline std::filesystem::path serverFolder(const std::filesystem::path &prefix,
                                          const std::optional<std::filesystem::path> &tmpdir)
{
    std::string name;
    std::getline(std::ifstream(prefix / "wineserver"), name);
    struct stat st
    {};
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
        ::stat(prefix.c_str(), &st) != 0)
        return {};
    char server[64];
    std::snprintf(server, sizeof server, "server-%llx-%llx",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return tmpdir.value_or("/tmp") / name / server;
}

// Debian's wine leaves the folder of a prefix's server when the server ends.
// Removes it, and NAME's folder once it is empty, for a prefix whose server
// has ended, so that a test leaves nothing in TMPDIR. A prefix copied with its
// "wineserver" file would share NAME with the others: copies leave that file
// out, so that each gets a name of its own.
inline void removeServerFolder(const std::filesystem::path &prefix,
                               const std::optional<std::filesystem::path> &tmpdir)
{
    const std::filesystem::path server = serverFolder(prefix, tmpdir);
    if (server.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(server, ignored);
    std::filesystem::remove(server.parent_path(), ignored); // only when nothing else is left there
}

// Stops the prefix's wineserver, which saves the registry as it goes, and
// waits until it is gone: user.reg may be changed only while no server holds
// the prefix.
inline void stopWineserver(const std::filesystem::path &prefix)
{
    runWine(prefix, {"wineserver", "-k"});
    runWine(prefix, {"wineserver", "-w"});
    removeServerFolder(prefix, ownTmpdir());
}

// A real wineserver that holds `prefix` for up to `seconds` after its last
// client (none here), started with TMPDIR as given; stopped with -k.
class Wineserver
{
public:
    Wineserver(std::filesystem::path prefix, std::optional<std::filesystem::path> tmpdir,
               int seconds = 30)
        : prefix_(std::move(prefix)), tmpdir_(std::move(tmpdir))
    {
        const std::string persist = "-p" + std::to_string(seconds);
        const int status = runWineTool(prefix_, tmpdir_, {"wineserver", persist.c_str()});
        if (status == 127)
            ADD_FAILURE() << "wineserver is not installed (apt-get install wine), so the tests "
                             "against a real Wine server cannot run";
        // The server goes to the background at once; its lock follows soon.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!holds() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Wineserver() { stop(); }
    Wineserver(const Wineserver &) = delete;
    Wineserver &operator=(const Wineserver &) = delete;

    // Whether the server holds the prefix as seen from our own TMPDIR.
    bool holds() const { return wine::serverHolds(prefix_, files::FileOps::system()); }

    // The server's process id, as its lock tells; 0 while no server has it.
    pid_t id() const
    {
        const int fd = ::open((serverFolder(prefix_, tmpdir_) / "lock").c_str(),
                              O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return 0;
        struct flock probe
        {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_len = 1;
        const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::close(fd);
        return held ? probe.l_pid : 0;
    }

    // Ends the server and waits until it is gone.
    void stop()
    {
        if (stopped_)
            return;
        stopped_ = true;
        runWineTool(prefix_, tmpdir_, {"wineserver", "-k"});
        runWineTool(prefix_, tmpdir_, {"wineserver", "-w"});
        removeServerFolder(prefix_, tmpdir_);
    }

private:
    std::filesystem::path prefix_;
    std::optional<std::filesystem::path> tmpdir_;
    bool stopped_ = false;
};

// Sets TMPDIR for the test's own process, and puts it back afterwards.
class ScopedTmpdir
{
public:
    explicit ScopedTmpdir(const std::optional<std::filesystem::path> &tmpdir)
    {
        if (const char *old = std::getenv("TMPDIR"))
            old_ = old;
        if (tmpdir)
            ::setenv("TMPDIR", tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    ~ScopedTmpdir()
    {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

} // namespace vexlo::testing
