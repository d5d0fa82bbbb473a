// SPDX-License-Identifier: MIT
#include "file_ops.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexlo::files {

namespace {

// The text of the link `name` below `dir`; empty when it cannot be read whole.
std::string linkText(int dir, const std::string &name)
{
    char text[PATH_MAX];
    const ssize_t n = ::readlinkat(dir, name.c_str(), text, sizeof text);
    return n > 0 && std::size_t(n) < sizeof text ? std::string(text, std::size_t(n))
                                                 : std::string();
}

} // namespace

int listProcesses(std::string_view program, const std::function<bool(const Process &)> &each)
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return errno;
    const int dir = ::dirfd(proc);
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(proc);
        if (!entry) {
            error = errno;
            break;
        }
        const std::string id = entry->d_name;
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The program first: one call tells it for most, and it is not ours
        // to read for another user's process.
        const std::string exe = linkText(dir, id + "/exe");
        const std::size_t slash = exe.rfind('/');
        if (slash == std::string::npos ||
            std::string_view(exe).substr(slash + 1).rfind(program, 0) != 0)
            continue;
        struct stat st
        {};
        if (::fstatat(dir, id.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // ended meanwhile
        Process process{static_cast<pid_t>(std::stol(id)), st.st_uid, exe,
                        linkText(dir, id + "/cwd")};
        if (!each(process))
            break;
    }
    ::closedir(proc);
    return error;
}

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
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, path, dir, name, AT_SYMLINK_FOLLOW) == 0)
            return 0;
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
        if (::fcntl(fd, F_GETLK, &probe) != 0)
            return -1;
        return probe.l_type != F_UNLCK ? 1 : 0;
    };
    ops.processes = listProcesses;
    return ops;
}

} // namespace vexlo::files
