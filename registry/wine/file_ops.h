// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one seam between the Wine store and the file system: every call that
// touches a file or a folder goes through FileOps, so that a test can make
// any of them fail, and see what the store does then.
namespace vexlo::files {

// A process as /proc shows it: what its links name, read, never followed.
struct Process
{
    pid_t id = 0;
    uid_t owner = 0;     // of its folder in /proc: the user it runs as
    std::string program; // where /proc/ID/exe leads, as the link says
    std::string folder;  // where /proc/ID/cwd leads; empty when unreadable
};

// Each process whose program's file name begins with `program`, until `each`
// returns false; 0 or an errno value (ENOENT without /proc). With `only`,
// just the processes of those ids, the others not looked at. Another user's
// processes are passed over where the system hides their links, listed with
// their owner where it does not.
using ProcessIds = std::vector<pid_t>;
int listProcesses(std::string_view program, const ProcessIds *only,
                  const std::function<bool(const Process &)> &each);

// Which processes can be a server that takes a POSIX lock for as long as it
// runs, or, where locks do not work, only listens on a Unix socket bound to
// the name `socket` (relative to its folder, as wineserver binds it): 0 and
// `holders`, the processes that hold a POSIX lock (/proc/locks), when no
// socket of this network is bound to that name (/proc/net/unix); 1 when one
// is, and an errno when either cannot be read: then any process can be.
int serverCandidates(std::string_view socket, ProcessIds &holders);
// What it reads of those files' texts: whether a socket is bound to the
// name, and the processes that hold or wait for a POSIX lock.
bool listsSocket(std::string_view procNetUnix, std::string_view socket);
void lockHolders(std::string_view procLocks, ProcessIds &holders);

// The file system's calls, each as its POSIX namesake returns (-1 and errno
// on failure, unless said otherwise); system() gives the real ones. What
// durable_file.h and the stores do with a failure of each is theirs to say.
struct FileOps
{
    std::function<int(int dir, const char *path, int flags, mode_t mode)> openAt;
    std::function<int(int fd)> close;
    // fstatat(2): AT_EMPTY_PATH with an empty path is an fstat of `dir`,
    // AT_SYMLINK_NOFOLLOW an lstat; AT_FDCWD with a path a stat.
    std::function<int(int dir, const char *path, struct stat *st, int flags)> statAt;
    std::function<ssize_t(int dir, const char *path, char *text, std::size_t size)> readLinkAt;
    std::function<ssize_t(int fd, void *data, std::size_t size, off_t at)> pread;
    std::function<ssize_t(int fd, const void *data, std::size_t size)> write;
    std::function<ssize_t(int fd, const void *data, std::size_t size, off_t at)> pwrite;
    std::function<int(int fd, off_t size)> truncate;
    // Disk space for `size` bytes without changing the file; EOPNOTSUPP is no failure.
    std::function<int(int fd, off_t size)> reserve;
    std::function<int(int fd, mode_t mode)> fchmod;
    std::function<int(int fd, uid_t owner, gid_t group)> fchown;
    std::function<int(int fd)> fsync;
    // Gives the unnamed (O_TMPFILE) file `fd` the name `name` in `dir`.
    std::function<int(int fd, int dir, const char *name)> linkTemp;
    std::function<int(int dir, const char *from, const char *to)> renameAt;
    std::function<int(int dir, const char *name)> unlinkAt;
    // Each name in the folder `dir`, "." and ".." too; 0 or an errno value.
    std::function<int(int dir, const std::function<void(const char *name)> &each)> listNames;
    // flock(2): LOCK_EX, LOCK_UN, with LOCK_NB.
    std::function<int(int fd, int operation)> lock;
    // Whether another process holds a write lock (fcntl) on byte 0 of `fd`:
    // 1 or 0, or -1 and errno.
    std::function<int(int fd)> writeLocked;
    // listProcesses and serverCandidates, which a FileOps built call by call
    // (a test's) also has.
    std::function<int(std::string_view program, const ProcessIds *only,
                      const std::function<bool(const Process &)> &each)>
        processes = listProcesses;
    std::function<int(std::string_view socket, ProcessIds &holders)> candidates = serverCandidates;
    static FileOps system();
};

// A descriptor, closed through its FileOps at the end of its scope.
class Fd
{
public:
    explicit Fd(const FileOps &ops, int fd = -1) : ops_(&ops), fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ops_->close(fd_);
        fd_ = fd;
    }
    int release() { return std::exchange(fd_, -1); }

private:
    const FileOps *ops_;
    int fd_;
};

} // namespace vexlo::files
