// SPDX-License-Identifier: MIT
#include "file_ops.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexlo::files {

// Fills the table with thin wrappers that neither retry nor loop: a short write or an EINTR
// reaches the caller as the kernel gave it. Fd and FolderLock keep only the address of the table,
// so it must outlive them.
FileOps FileOps::system()
{
    FileOps ops;
    ops.openAt = [](int dir, const char *path, int flags, mode_t mode) {
        return ::openat(dir, path, flags, mode);
    };
    ops.close = ::close;
    ops.statAt = [](int dir, const char *path, struct stat *st, int flags) {
        return ::fstatat(dir, path, st, flags);
    };
    ops.readLinkAt = [](int dir, const char *path, char *text, std::size_t size) {
        return ::readlinkat(dir, path, text, size);
    };
    ops.write = ::write;
    ops.pwrite = [](int fd, const void *data, std::size_t size, off_t at) {
        return ::pwrite(fd, data, size, at);
    };
    ops.pread = [](int fd, void *data, std::size_t size, off_t at) {
        return ::pread(fd, data, size, at);
    };
    ops.truncate = [](int fd, off_t size) {
        return ::ftruncate(fd, size);
    };
    // KEEP_SIZE leaves the file's length alone, so a reader never sees reserved space as zeros at
    // the end. A size of 0 fails with EINVAL.
    ops.reserve = [](int fd, off_t size) {
        return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
    };
    ops.fchmod = ::fchmod;
    ops.fchown = ::fchown;
    ops.fsync = ::fsync;
    ops.linkTemp = [](int fd, int dir, const char *name) {
        // Through /proc, as any process may; linking the descriptor itself
        // (AT_EMPTY_PATH) needs a privilege, and is the way without /proc.
        char path[32];
        // At most 14 characters of path, 11 of number and the final null: 26 of the 32 bytes.
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, path, dir, name, AT_SYMLINK_FOLLOW) == 0)
            return 0;
        // ENOENT could also come from the target folder, so the second way is taken only when
        // /proc/self/fd itself is absent; other errors, such as EEXIST for a taken name, go
        // straight back.
        if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0)
            return -1;
        return ::linkat(fd, "", dir, name, AT_EMPTY_PATH);
    };
    ops.renameAt = [](int dir, const char *from, const char *to) {
        return ::renameat(dir, from, dir, to);
    };
    ops.unlinkAt = [](int dir, const char *name) {
        return ::unlinkat(dir, name, 0);
    };
    ops.listNames = [](int dir, const std::function<void(const char *name)> &each) {
        // Straight from the kernel: no stream to make and free for a look.
        if (::lseek(dir, 0, SEEK_SET) != 0)
            return errno;
        alignas(dirent64) char buffer[8192];
        for (;;) {
            const ssize_t n = ::getdents64(dir, buffer, sizeof buffer);
            if (n <= 0)
                return n == 0 ? 0 : errno;
            for (ssize_t at = 0; at < n;) {
                const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
                // The name points into the buffer, which the next read overwrites, so `each` must
                // copy what it keeps.
                each(entry->d_name);
                at += entry->d_reclen;
            }
        }
    };
    ops.lock = ::flock;
    ops.writeLocked = [](int fd) {
        struct flock probe
        {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0;
        probe.l_len = 1;
        // The kernel overwrites the probe with a lock that conflicts, or sets its type to F_UNLCK;
        // this process's own fcntl locks never show.
        if (::fcntl(fd, F_GETLK, &probe) != 0)
            return -1;
        return probe.l_type != F_UNLCK ? 1 : 0;
    };
    return ops;
}

} // namespace vexlo::files
