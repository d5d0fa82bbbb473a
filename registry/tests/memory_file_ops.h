// SPDX-License-Identifier: MIT
#pragma once

#include "file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::testing {

// A file system in memory behind FileOps, for runs that must not wait for a
// disk: folders, files as inodes (a name renamed over another, an unnamed
// O_TMPFILE file and its link, a file removed while open), modes, and the
// errors the stores look at (ENOENT, EEXIST, ENOTDIR, EISDIR, EBADF), as
// POSIX gives them. Every call succeeds where the kernel's would; syncs do
// nothing, locks are never held by anyone else, no process runs, and there
// are no symbolic links. Paths are absolute or relative to a folder's
// descriptor; AT_FDCWD stands for the root. One process, one thread.
class MemoryFiles
{
public:
    MemoryFiles() : fs_(std::make_shared<State>()) {}

    files::FileOps ops() const
    {
        std::shared_ptr<State> s = fs_;
        files::FileOps ops;
        ops.openAt = [s](int dir, const char *path, int flags, mode_t mode) {
            return s->open(dir, path, flags, mode);
        };
        ops.close = [s](int fd) {
            if (!s->fds.erase(fd))
                return fail(EBADF);
            s->collect();
            return 0;
        };
        ops.statAt = [s](int dir, const char *path, struct stat *st, int flags) {
            int node = 0;
            if ((flags & AT_EMPTY_PATH) && *path == '\0') {
                node = s->nodeOf(dir);
                if (node == 0)
                    return fail(EBADF);
            } else if (const int error = s->lookUp(dir, path, node)) {
                return fail(error);
            }
            s->statOf(node, *st);
            return 0;
        };
        ops.readLinkAt = [s](int dir, const char *path, char *, std::size_t) -> ssize_t {
            int node = 0;
            if (const int error = s->lookUp(dir, path, node))
                return fail(error);
            return fail(EINVAL); // not a link: there are none
        };
        ops.pread = [s](int fd, void *data, std::size_t size, off_t at) -> ssize_t {
            Node *file = s->readable(fd);
            if (!file)
                return -1;
            if (at < 0)
                return fail(EINVAL);
            if (std::size_t(at) >= file->bytes.size())
                return 0;
            const std::size_t n = std::min(size, file->bytes.size() - std::size_t(at));
            file->bytes.copy(static_cast<char *>(data), n, std::size_t(at));
            return ssize_t(n);
        };
        ops.write = [s](int fd, const void *data, std::size_t size) -> ssize_t {
            const auto it = s->fds.find(fd);
            if (it == s->fds.end())
                return fail(EBADF);
            const ssize_t n = s->put(fd, data, size, it->second.offset);
            if (n > 0)
                it->second.offset += n;
            return n;
        };
        ops.pwrite = [s](int fd, const void *data, std::size_t size, off_t at) -> ssize_t {
            if (at < 0)
                return fail(EINVAL);
            return s->put(fd, data, size, at);
        };
        ops.truncate = [s](int fd, off_t size) {
            Node *file = s->writable(fd);
            if (!file)
                return -1;
            if (size < 0)
                return fail(EINVAL);
            file->bytes.resize(std::size_t(size));
            s->touch(*file);
            return 0;
        };
        ops.reserve = [s](int fd, off_t) {
            return s->writable(fd) ? 0 : -1;
        };
        ops.fchmod = [s](int fd, mode_t mode) {
            Node *node = s->node(s->nodeOf(fd));
            if (!node)
                return fail(EBADF);
            node->mode = mode & 07777;
            return 0;
        };
        ops.fchown = [s](int fd, uid_t owner, gid_t group) {
            Node *node = s->node(s->nodeOf(fd));
            if (!node)
                return fail(EBADF);
            if (owner != uid_t(-1))
                node->uid = owner;
            if (group != gid_t(-1))
                node->gid = group;
            return 0;
        };
        ops.fsync = [s](int fd) {
            return s->fds.count(fd) ? 0 : fail(EBADF);
        };
        ops.linkTemp = [s](int fd, int dir, const char *name) {
            Node *file = s->node(s->nodeOf(fd));
            if (!file)
                return fail(EBADF);
            int parent = 0;
            std::string last;
            if (const int error = s->parentOf(dir, name, parent, last))
                return fail(error);
            if (s->nodes[parent].entries.count(last))
                return fail(EEXIST);
            s->nodes[parent].entries[last] = s->nodeOf(fd);
            ++file->links;
            return 0;
        };
        ops.renameAt = [s](int dir, const char *from, const char *to) {
            int fromDir = 0, toDir = 0;
            std::string fromName, toName;
            if (const int error = s->parentOf(dir, from, fromDir, fromName))
                return fail(error);
            if (const int error = s->parentOf(dir, to, toDir, toName))
                return fail(error);
            auto &fromEntries = s->nodes[fromDir].entries;
            const auto moved = fromEntries.find(fromName);
            if (moved == fromEntries.end())
                return fail(ENOENT);
            const int node = moved->second;
            auto &toEntries = s->nodes[toDir].entries;
            if (const auto over = toEntries.find(toName); over != toEntries.end()) {
                if (over->second == node)
                    return 0;
                if (s->nodes[over->second].folder)
                    return fail(s->nodes[node].folder ? ENOTEMPTY : EISDIR);
                if (s->nodes[node].folder)
                    return fail(ENOTDIR);
                --s->nodes[over->second].links;
            }
            fromEntries.erase(fromName);
            s->nodes[toDir].entries[toName] = node;
            if (s->nodes[node].folder)
                s->nodes[node].parent = toDir;
            s->collect();
            return 0;
        };
        ops.unlinkAt = [s](int dir, const char *name) {
            int parent = 0;
            std::string last;
            if (const int error = s->parentOf(dir, name, parent, last))
                return fail(error);
            auto &entries = s->nodes[parent].entries;
            const auto it = entries.find(last);
            if (it == entries.end())
                return fail(ENOENT);
            if (s->nodes[it->second].folder)
                return fail(EISDIR);
            --s->nodes[it->second].links;
            entries.erase(it);
            s->collect();
            return 0;
        };
        ops.listNames = [s](int dir, const std::function<void(const char *name)> &each) {
            const Node *folder = s->node(s->nodeOf(dir));
            if (!folder)
                return EBADF;
            if (!folder->folder)
                return ENOTDIR;
            each(".");
            each("..");
            // A copy: `each` may be handed names that go meanwhile.
            const auto entries = folder->entries;
            for (const auto &[name, node] : entries)
                each(name.c_str());
            return 0;
        };
        ops.lock = [s](int fd, int) {
            return s->fds.count(fd) ? 0 : fail(EBADF);
        };
        ops.writeLocked = [s](int fd) {
            return s->fds.count(fd) ? 0 : fail(EBADF);
        };
        ops.processes = [](std::string_view, const files::ProcessIds *,
                           const std::function<bool(const files::Process &)> &) {
            return 0;
        };
        ops.candidates = [](std::string_view, files::ProcessIds &holders) {
            holders.clear();
            return 0;
        };
        return ops;
    }

    // For a test's own setting up and looking: folders made with their
    // parents, a file's bytes put or read whole, a tree removed. Each
    // returns 0 or an errno value, or nothing when there is no such file.
    int makeFolders(const std::string &path)
    {
        int at = State::root;
        for (const std::string &name : State::split(path)) {
            auto &entries = fs_->nodes[at].entries;
            const auto it = entries.find(name);
            if (it != entries.end()) {
                if (!fs_->nodes[it->second].folder)
                    return ENOTDIR;
                at = it->second;
                continue;
            }
            const int made = fs_->make(true, 0700);
            fs_->nodes[made].parent = at;
            fs_->nodes[at].entries[name] = made;
            at = made;
        }
        return 0;
    }
    int writeFile(const std::string &path, std::string_view bytes)
    {
        const files::FileOps o = ops();
        const int fd = o.openAt(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return errno;
        const bool whole = o.write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        o.close(fd);
        return whole ? 0 : EIO;
    }
    std::optional<std::string> readFile(const std::string &path) const
    {
        int node = 0;
        if (fs_->lookUp(AT_FDCWD, path.c_str(), node) != 0 || fs_->nodes[node].folder)
            return std::nullopt;
        return fs_->nodes[node].bytes;
    }
    void removeAll(const std::string &path)
    {
        int parent = 0;
        std::string last;
        if (fs_->parentOf(AT_FDCWD, path.c_str(), parent, last) != 0)
            return;
        auto &entries = fs_->nodes[parent].entries;
        const auto it = entries.find(last);
        if (it == entries.end())
            return;
        fs_->unlinkTree(it->second);
        entries.erase(it);
        fs_->collect();
    }

private:
    static int fail(int error)
    {
        errno = error;
        return -1;
    }

    struct Node
    {
        bool folder = false;
        mode_t mode = 0;
        uid_t uid = 0;
        gid_t gid = 0;
        ino_t ino = 0;
        nlink_t links = 0; // names; a folder counts as one
        std::string bytes;
        std::map<std::string, int> entries; // a folder's
        int parent = 0;                     // a folder's
        long changed = 0;
    };
    struct Open
    {
        int node = 0;
        int flags = 0;
        off_t offset = 0;
    };
    struct State
    {
        static constexpr int root = 1;
        std::map<int, Node> nodes;
        std::map<int, Open> fds;
        int nextNode = root;
        int nextFd = 1000; // far from the real ones, should one be mixed in
        ino_t nextIno = 2;
        long clock = 0;

        State()
        {
            make(true, 0755);
            nodes[root].parent = root;
        }
        int make(bool folder, mode_t mode)
        {
            const int id = nextNode++;
            Node &node = nodes[id];
            node.folder = folder;
            node.mode = mode & 07777;
            node.uid = ::geteuid();
            node.gid = ::getegid();
            node.ino = nextIno++;
            node.links = 1;
            node.changed = ++clock;
            return id;
        }
        Node *node(int id)
        {
            const auto it = nodes.find(id);
            return it == nodes.end() ? nullptr : &it->second;
        }
        int nodeOf(int fd) const
        {
            const auto it = fds.find(fd);
            return it == fds.end() ? 0 : it->second.node;
        }
        void touch(Node &node) { node.changed = ++clock; }
        static std::vector<std::string> split(std::string_view path)
        {
            std::vector<std::string> names;
            while (!path.empty()) {
                const std::size_t slash = path.find('/');
                const std::string_view name = path.substr(0, slash);
                if (!name.empty())
                    names.emplace_back(name);
                if (slash == std::string_view::npos)
                    break;
                path.remove_prefix(slash + 1);
            }
            return names;
        }
        // Where a walk starts: the root for an absolute path or AT_FDCWD.
        int start(int dir, const char *path, int &from)
        {
            if (*path == '/' || dir == AT_FDCWD) {
                from = root;
                return 0;
            }
            from = nodeOf(dir);
            if (from == 0)
                return EBADF;
            return nodes[from].folder ? 0 : ENOTDIR;
        }
        int step(int at, const std::string &name, int &next)
        {
            if (!nodes[at].folder)
                return ENOTDIR;
            if (name == ".") {
                next = at;
                return 0;
            }
            if (name == "..") {
                next = nodes[at].parent;
                return 0;
            }
            const auto it = nodes[at].entries.find(name);
            if (it == nodes[at].entries.end())
                return ENOENT;
            next = it->second;
            return 0;
        }
        int lookUp(int dir, const char *path, int &found)
        {
            if (*path == '\0')
                return ENOENT;
            int at = 0;
            if (const int error = start(dir, path, at))
                return error;
            for (const std::string &name : split(path))
                if (const int error = step(at, name, at))
                    return error;
            found = at;
            return 0;
        }
        // The folder that holds the last name of `path`, and that name.
        int parentOf(int dir, const char *path, int &parent, std::string &last)
        {
            std::vector<std::string> names = split(path);
            if (names.empty())
                return *path ? EBUSY : ENOENT;
            last = names.back();
            names.pop_back();
            if (last == "." || last == "..")
                return EINVAL;
            int at = 0;
            if (const int error = start(dir, path, at))
                return error;
            for (const std::string &name : names)
                if (const int error = step(at, name, at))
                    return error;
            if (!nodes[at].folder)
                return ENOTDIR;
            parent = at;
            return 0;
        }
        int open(int dir, const char *path, int flags, mode_t mode)
        {
            const int access = flags & O_ACCMODE;
            const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
            const std::vector<std::string> names = split(path);
            int node = 0;
            if (unnamed) {
                if (const int error = lookUp(dir, path, node))
                    return fail(error);
                if (!nodes[node].folder)
                    return fail(ENOTDIR);
                if (access == O_RDONLY)
                    return fail(EINVAL);
                node = make(false, mode & ~mode_t(022));
                nodes[node].links = 0;
            } else if (names.empty() || names.back() == "." || names.back() == "..") {
                if (const int error = lookUp(dir, path, node))
                    return fail(error);
            } else {
                int parent = 0;
                std::string last;
                if (const int error = parentOf(dir, path, parent, last))
                    return fail(error);
                const auto it = nodes[parent].entries.find(last);
                if (it != nodes[parent].entries.end()) {
                    if ((flags & O_CREAT) && (flags & O_EXCL))
                        return fail(EEXIST);
                    node = it->second;
                } else if (flags & O_CREAT) {
                    if (flags & O_DIRECTORY)
                        return fail(EINVAL);
                    node = make(false, mode & ~mode_t(022));
                    nodes[parent].entries[last] = node;
                } else {
                    return fail(ENOENT);
                }
            }
            Node &n = nodes[node];
            if (!unnamed && (flags & O_DIRECTORY) && !n.folder)
                return fail(ENOTDIR);
            if (n.folder && access != O_RDONLY)
                return fail(EISDIR);
            if ((flags & O_TRUNC) && access != O_RDONLY && !n.bytes.empty()) {
                n.bytes.clear();
                touch(n);
            }
            const int fd = nextFd++;
            fds[fd] = {node, flags, 0};
            return fd;
        }
        Node *readable(int fd)
        {
            const auto it = fds.find(fd);
            if (it == fds.end() || (it->second.flags & O_ACCMODE) == O_WRONLY) {
                errno = EBADF;
                return nullptr;
            }
            Node &n = nodes[it->second.node];
            if (n.folder) {
                errno = EISDIR;
                return nullptr;
            }
            return &n;
        }
        Node *writable(int fd)
        {
            const auto it = fds.find(fd);
            if (it == fds.end() || (it->second.flags & O_ACCMODE) == O_RDONLY) {
                errno = EBADF;
                return nullptr;
            }
            return &nodes[it->second.node];
        }
        ssize_t put(int fd, const void *data, std::size_t size, off_t at)
        {
            Node *file = writable(fd);
            if (!file)
                return -1;
            const std::size_t end = std::size_t(at) + size;
            if (file->bytes.size() < end)
                file->bytes.resize(end);
            file->bytes.replace(std::size_t(at), size, static_cast<const char *>(data), size);
            touch(*file);
            return ssize_t(size);
        }
        void statOf(int id, struct stat &st) const
        {
            const Node &n = nodes.at(id);
            st = {};
            st.st_dev = 0x4d454d; // one file system
            st.st_ino = n.ino;
            st.st_mode = (n.folder ? S_IFDIR : S_IFREG) | n.mode;
            st.st_nlink = n.folder ? 2 : n.links;
            st.st_uid = n.uid;
            st.st_gid = n.gid;
            st.st_size = n.folder ? 4096 : off_t(n.bytes.size());
            st.st_blksize = 4096;
            st.st_blocks = (st.st_size + 511) / 512;
            // A time that moves with every change: the stores tell a file
            // written meanwhile by it.
            st.st_mtim.tv_sec = 1700000000 + n.changed / 1000000000;
            st.st_mtim.tv_nsec = n.changed % 1000000000;
            st.st_ctim = st.st_mtim;
            st.st_atim = st.st_mtim;
        }
        void unlinkTree(int id)
        {
            Node &n = nodes[id];
            for (const auto &[name, child] : n.entries)
                unlinkTree(child);
            n.entries.clear();
            --n.links;
        }
        // Frees the inodes that have neither a name nor a descriptor.
        void collect()
        {
            std::map<int, bool> open;
            for (const auto &[fd, o] : fds)
                open[o.node] = true;
            for (auto it = nodes.begin(); it != nodes.end();) {
                if (it->first != root && it->second.links == 0 && !open.count(it->first))
                    it = nodes.erase(it);
                else
                    ++it;
            }
        }
    };
    std::shared_ptr<State> fs_;
};

} // namespace vexlo::testing
