// SPDX-License-Identifier: MIT
#include "wine_server.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vexlo::wine {

namespace {

// A process keeps its user: asked once, not at every check.
uid_t ownUid()
{
    static const uid_t uid = ::getuid();
    return uid;
}

// A descriptor that closes itself.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// A folder below `dir` as Wine accepts its server folders: not a link, ours,
// and not open to anyone else (Wine refuses to use one that is).
int openPrivateDir(int dir, const char *name)
{
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ownUid() ||
        (st.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool lockHeld(const std::string &base, const std::string &name, const std::string &serverDir)
{
    const Fd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!baseFd)
        return false;
    const Fd nameFd(openPrivateDir(baseFd.get(), name.c_str()));
    if (!nameFd)
        return false;
    const Fd serverFd(openPrivateDir(nameFd.get(), serverDir.c_str()));
    if (!serverFd)
        return false;
    const Fd lock(::openat(serverFd.get(), "lock",
                           O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat st
    {};
    if (!lock || ::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    struct flock probe
    {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    return ::fcntl(lock.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// The server folder's name that Debian's wine keeps in the prefix, if any.
std::string debianName(const std::filesystem::path &prefix)
{
    // Most often there is none, which a look tells for less than an open.
    const std::string file = prefix.native() + "/wineserver";
    struct stat seen
    {};
    if (::lstat(file.c_str(), &seen) != 0 && errno == ENOENT)
        return {};
    const Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat st
    {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    char text[256];
    const ssize_t n = ::read(fd.get(), text, sizeof text);
    if (n <= 0)
        return {};
    std::string name(text, std::size_t(n));
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' '))
        name.pop_back();
    if (name.empty() || name.size() == sizeof text || name == "." || name == ".." ||
        name.find_first_of("/\n") != std::string::npos)
        return {};
    return name;
}

} // namespace

bool serverHolds(const std::filesystem::path &prefix)
{
    if (prefix.empty())
        return false;
    std::vector<std::string> bases;
    if (const char *tmp = std::getenv("TMPDIR"); tmp && *tmp)
        bases.emplace_back(tmp);
    if (bases.empty() || bases.front() != "/tmp")
        bases.emplace_back("/tmp");
    std::vector<std::string> names;
    if (std::string name = debianName(prefix); !name.empty())
        names.push_back(std::move(name));
    names.push_back(".wine-" + std::to_string(ownUid()));

    // Asked before every write: most often no folder of Wine's is there,
    // which one look each tells. Those that are there are opened with care.
    std::string serverDir;
    for (const std::string &base : bases) {
        for (const std::string &name : names) {
            struct stat st
            {};
            if (::lstat((base + "/" + name).c_str(), &st) != 0)
                continue;
            if (serverDir.empty()) {
                if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                    return false;
                char text[64];
                std::snprintf(text, sizeof text, "server-%llx-%llx",
                              static_cast<unsigned long long>(st.st_dev),
                              static_cast<unsigned long long>(st.st_ino));
                serverDir = text;
            }
            if (lockHeld(base, name, serverDir))
                return true;
        }
    }
    return false;
}

} // namespace vexlo::wine
