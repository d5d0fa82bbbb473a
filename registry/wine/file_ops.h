// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <utility>

// The one seam between the Wine store and the file system: every call that
// touches a file or a folder goes through FileOps, so that a test can make
// any of them fail, and see what the store does then.
namespace vexlo::files {

// The calls that writing the file makes, so that tests can make any of
// them fail; system() gives the real ones. One write by rename: openAt of
// the folder (with statAt, readLinkAt and openAt of folders along a chain
// of links), statAt of the file, openAt of the temporary file (O_TMPFILE;
// where the file system refuses that, a new name with O_EXCL), write until
// all is written, fchmod (an existing file), fsync, linkTemp (an unnamed
// one), statAt to see that the file is unchanged, renameAt, fsync of the
// folder. In place: the same up to the temporary file, then openAt and
// statAt of the file, openAt of the copy, pread of the file and write of
// the copy, fsync, linkTemp, fsync of the folder, reserve, pwrite and
// fsync of the first byte, pwrite of the rest, truncate, fsync, pwrite
// and fsync of the first byte, unlinkAt of the copy and fsync of the
// folder. Putting a copy back: pread of it, pwrite, truncate, fsync,
// pwrite and fsync of the first byte, unlinkAt, fsync of the folder.
// Every failure fails the write, except those of what comes after the
// last fsync of the file (the copy's removal) and of the removal of
// leftovers, the folder lock and closing descriptors, which are best
// effort and not in here.
struct FileOps
{
    std::function<int(int dir, const char *path, int flags, mode_t mode)> openAt;
    // fstatat(2); the empty path with AT_EMPTY_PATH is an fstat of `dir`.
    std::function<int(int dir, const char *path, struct stat *st, int flags)> statAt;
    std::function<ssize_t(int dir, const char *path, char *text, std::size_t size)> readLinkAt;
    std::function<ssize_t(int fd, const void *data, std::size_t size)> write;
    std::function<ssize_t(int fd, const void *data, std::size_t size, off_t at)> pwrite;
    std::function<ssize_t(int fd, void *data, std::size_t size, off_t at)> pread;
    std::function<int(int fd, off_t size)> truncate;
    // Disk space for `size` bytes without changing the file; EOPNOTSUPP is no failure.
    std::function<int(int fd, off_t size)> reserve;
    std::function<int(int fd, mode_t mode)> fchmod;
    std::function<int(int fd)> fsync;
    // Gives the unnamed (O_TMPFILE) file `fd` the name `name` in `dir`.
    std::function<int(int fd, int dir, const char *name)> linkTemp;
    std::function<int(int dir, const char *from, const char *to)> renameAt;
    std::function<int(int dir, const char *name)> unlinkAt;
    // Each name in the folder `dir`, "." and ".." too; 0 or an errno value.
    std::function<int(int dir, const std::function<void(const char *name)> &each)> listNames;
    static FileOps system();
};

// A descriptor closed at the end of its scope.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace vexlo::files
