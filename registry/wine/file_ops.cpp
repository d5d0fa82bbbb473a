// SPDX-License-Identifier: MIT
#include "file_ops.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexlo::files {

namespace {

// Each line of a text of /proc, until `each` returns false.
template <typename Each>
void eachLine(std::string_view text, Each &&each)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (!each(text.substr(at, end - at)))
            return;
        at = end + 1;
    }
}

// The line's first field, taken off it with the blanks after it.
std::string_view takeField(std::string_view &line)
{
    const std::string_view field = line.substr(0, std::min(line.find(' '), line.size()));
    line.remove_prefix(field.size());
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    return field;
}

// A file of /proc, read whole; an errno when it cannot be.
int readProcFile(const char *path, std::string &text)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buffer[16384];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return error;
}

// The text of the link `name` below `dir`; empty when it cannot be read whole.
std::string linkText(int dir, const std::string &name)
{
    char text[PATH_MAX];
    const ssize_t n = ::readlinkat(dir, name.c_str(), text, sizeof text);
    return n > 0 && std::size_t(n) < sizeof text ? std::string(text, std::size_t(n))
                                                 : std::string();
}

} // namespace

int listProcesses(std::string_view program, const ProcessIds *only,
                  const std::function<bool(const Process &)> &each)
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return errno;
    const int dir = ::dirfd(proc);
    int error = 0;
    for (std::size_t next = 0;;) {
        std::string id;
        if (only) {
            if (next == only->size())
                break;
            id = std::to_string((*only)[next++]);
        } else {
            errno = 0;
            const dirent *entry = ::readdir(proc);
            if (!entry) {
                error = errno;
                break;
            }
            id = entry->d_name;
            if (id.find_first_not_of("0123456789") != std::string::npos)
                continue;
        }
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

bool listsSocket(std::string_view procNetUnix, std::string_view socket)
{
    // "Num: RefCount Protocol Flags Type St Inode Path": the path, when there
    // is one, is the rest of the line after the seventh field.
    bool listed = false;
    eachLine(procNetUnix, [&](std::string_view line) {
        for (int field = 0; field < 7; ++field)
            takeField(line);
        listed = line == socket;
        return !listed;
    });
    return listed;
}

void lockHolders(std::string_view procLocks, ProcessIds &holders)
{
    // "1: POSIX  ADVISORY  WRITE 1234 00:2e:6109330 0 EOF"; a waiter's line
    // has "->" before its kind.
    eachLine(procLocks, [&](std::string_view line) {
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        std::vector<std::string_view> fields;
        while (!line.empty())
            fields.push_back(takeField(line));
        std::size_t kind = 1;
        if (fields.size() > kind && fields[kind] == "->")
            ++kind;
        if (fields.size() <= kind + 3 || fields[kind] != "POSIX")
            return true;
        long id = 0;
        for (const char c : fields[kind + 3]) {
            if (c < '0' || c > '9' || id > 1'000'000'000) {
                id = 0;
                break;
            }
            id = id * 10 + (c - '0');
        }
        if (id > 0 && std::find(holders.begin(), holders.end(), pid_t(id)) == holders.end())
            holders.push_back(pid_t(id));
        return true;
    });
}

int serverCandidates(std::string_view socket, ProcessIds &holders)
{
    std::string text;
    if (const int error = readProcFile("/proc/net/unix", text))
        return error;
    if (listsSocket(text, socket))
        return 1;
    text.clear();
    if (const int error = readProcFile("/proc/locks", text))
        return error;
    holders.clear();
    lockHolders(text, holders);
    return 0;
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
    ops.candidates = serverCandidates;
    return ops;
}

} // namespace vexlo::files
