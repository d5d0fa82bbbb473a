// SPDX-License-Identifier: MIT
#pragma once

#include "user_reg_store.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vexlo::testing {

// What a folder holds: each name's bytes.
using FolderState = std::map<std::string, std::string>;

// Records the file-system calls that a store makes in one folder, through
// its FileOps, and works out every state that a power cut after any of them
// could leave on disk, as crash-consistency tools do: the writes to a file
// after its last fsync lost or kept, and the names made, renamed or removed
// after the folder's last fsync undone or kept. The write in flight at the
// cut may also be torn: a prefix of it on disk, or some of its 4 KiB blocks
// and not the others (a block past the file's old end then reads as zeros).
// Files are told apart as inodes, so that a name renamed over another, or a
// file written in place under a name, is followed as the disk would follow
// it.
class CrashStates
{
public:
    // `folder` as it is now is the state before the first call, all of it on
    // disk. `inner` makes the calls.
    explicit CrashStates(std::filesystem::path folder,
                         UserRegStore::FileOps inner = UserRegStore::FileOps::system())
        : model_(std::make_shared<Model>())
    {
        model_->inner = std::move(inner);
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            const int file = model_->newFile();
            model_->files[file] = {bytes, bytes};
            model_->names.kept[entry.path().filename().string()] = file;
        }
        model_->names.synced = model_->names.kept;
        model_->note();
    }

    // The calls to give the store: the inner ones, noted.
    UserRegStore::FileOps ops() const
    {
        std::shared_ptr<Model> m = model_;
        UserRegStore::FileOps ops = m->inner;
        ops.openAt = [m](int dir, const char *path, int flags, mode_t mode) {
            const int fd = m->inner.openAt(dir, path, flags, mode);
            if (fd < 0)
                return fd;
            m->offsets[fd] = 0;
            if ((flags & O_DIRECTORY) == O_DIRECTORY && (flags & O_TMPFILE) != O_TMPFILE) {
                m->folders.insert(fd);
                m->fileOf.erase(fd);
                return fd;
            }
            m->folders.erase(fd);
            if ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT)) {
                m->fileOf[fd] = m->newFile();
                if (!((flags & O_TMPFILE) == O_TMPFILE))
                    m->names.kept[path] = m->fileOf[fd];
            } else if (const auto it = m->names.kept.find(path); it != m->names.kept.end()) {
                m->fileOf[fd] = it->second;
            } else {
                m->fileOf.erase(fd);
            }
            m->note();
            return fd;
        };
        ops.write = [m](int fd, const void *data, std::size_t size) -> ssize_t {
            const ssize_t n = m->inner.write(fd, data, size);
            if (n > 0 && m->fileOf.count(fd)) {
                m->put(fd, static_cast<const char *>(data), std::size_t(n), m->offsets[fd]);
                m->offsets[fd] += n;
            }
            return n;
        };
        ops.pwrite = [m](int fd, const void *data, std::size_t size, off_t at) -> ssize_t {
            const ssize_t n = m->inner.pwrite(fd, data, size, at);
            if (n > 0 && m->fileOf.count(fd))
                m->put(fd, static_cast<const char *>(data), std::size_t(n), at);
            return n;
        };
        ops.truncate = [m](int fd, off_t size) {
            const int result = m->inner.truncate(fd, size);
            if (result == 0 && m->fileOf.count(fd)) {
                m->files[m->fileOf[fd]].kept.resize(std::size_t(size));
                m->note();
            }
            return result;
        };
        ops.fsync = [m](int fd) {
            const int result = m->inner.fsync(fd);
            if (result == 0) {
                if (m->folders.count(fd))
                    m->names.synced = m->names.kept;
                else if (m->fileOf.count(fd))
                    m->files[m->fileOf[fd]].synced = m->files[m->fileOf[fd]].kept;
                m->note();
            }
            return result;
        };
        ops.linkTemp = [m](int fd, int dir, const char *name) {
            const int result = m->inner.linkTemp(fd, dir, name);
            if (result == 0 && m->fileOf.count(fd)) {
                m->names.kept[name] = m->fileOf[fd];
                m->note();
            }
            return result;
        };
        ops.renameAt = [m](int dir, const char *from, const char *to) {
            const int result = m->inner.renameAt(dir, from, to);
            if (result == 0 && m->names.kept.count(from)) {
                m->names.kept[to] = m->names.kept[from];
                m->names.kept.erase(from);
                m->note();
            }
            return result;
        };
        ops.unlinkAt = [m](int dir, const char *name) {
            const int result = m->inner.unlinkAt(dir, name);
            if (result == 0 && m->names.kept.erase(name))
                m->note();
            return result;
        };
        return ops;
    }

    // Every state a power cut could have left, each once.
    const std::set<FolderState> &states() const { return model_->states; }

private:
    struct File
    {
        std::string synced; // on disk
        std::string kept;   // as written, synced or not
    };
    struct Names
    {
        std::map<std::string, int> synced;
        std::map<std::string, int> kept;
    };
    struct Model
    {
        UserRegStore::FileOps inner;
        std::map<int, File> files;
        Names names;
        std::map<int, int> fileOf; // a descriptor's file
        std::map<int, off_t> offsets;
        std::set<int> folders;
        std::set<FolderState> states;
        int next = 0;

        int newFile()
        {
            files[next] = {};
            return next++;
        }
        void put(int fd, const char *data, std::size_t size, off_t at)
        {
            const int file = fileOf[fd];
            // Cut while the write was under way: on what was written before
            // it, or on what is on disk.
            std::vector<std::string> partly = torn(files[file].kept, data, size, at);
            for (std::string &bytes : torn(files[file].synced, data, size, at))
                partly.push_back(std::move(bytes));
            std::string &bytes = files[file].kept;
            bytes = written(bytes, data, std::size_t(at), size);
            note();
            note(file, &partly);
        }
        // `before` with the first `prefix` bytes of a write of `data` at `at`.
        static std::string written(std::string before, const char *data, std::size_t at,
                                   std::size_t prefix)
        {
            if (before.size() < at + prefix)
                before.resize(at + prefix);
            before.replace(at, prefix, data, prefix);
            return before;
        }
        // What a write cut short may leave of `data` on `before`: a few
        // prefixes, and for one of several blocks a few sets of its blocks;
        // enough to meet a tear at the start, the middle and the end of it,
        // without a state for each of its bytes.
        static std::vector<std::string> torn(const std::string &before, const char *data,
                                             std::size_t size, off_t offset)
        {
            constexpr std::size_t block = 4096;
            const std::size_t at = std::size_t(offset);
            std::vector<std::string> states;
            if (size < 2)
                return states;
            const std::size_t firstEnd = std::min(size, block - at % block);
            const std::size_t lastStart = (at + size - 1) / block * block;
            std::set<std::size_t> cuts = {size / 2, firstEnd};
            if (lastStart > at)
                cuts.insert(lastStart - at);
            for (const std::size_t cut : cuts)
                if (cut > 0 && cut < size)
                    states.push_back(written(before, data, at, cut));
            const std::size_t first = at / block;
            const std::size_t blocks = lastStart / block - first + 1;
            if (blocks < 2)
                return states;
            // Which of them are on disk, as masks over the blocks.
            const std::vector<std::function<bool(std::size_t)>> sets = {
                [](std::size_t i) { return i > 0; },
                [&](std::size_t i) { return i + 1 < blocks; },
                [](std::size_t i) { return i == 0; },
                [&](std::size_t i) { return i + 1 == blocks; },
                [](std::size_t i) { return i % 2 == 0; },
                [](std::size_t i) { return i % 2 == 1; },
            };
            for (const auto &onDisk : sets) {
                std::string bytes = before;
                if (bytes.size() < at + size)
                    bytes.resize(at + size, '\0');
                for (std::size_t i = 0; i < blocks; ++i) {
                    if (!onDisk(i))
                        continue;
                    const std::size_t from = std::max(at, (first + i) * block);
                    const std::size_t to = std::min(at + size, (first + i + 1) * block);
                    bytes.replace(from, to - from, data + (from - at), to - from);
                }
                states.push_back(std::move(bytes));
            }
            return states;
        }
        // The states now: either set of names, each of their files as on
        // disk or as written; `tornFile`, if any, as each of `partly`.
        void note(int tornFile = -1, const std::vector<std::string> *partly = nullptr)
        {
            if (partly) {
                for (const std::string &bytes : *partly) {
                    const File whole = files[tornFile];
                    files[tornFile] = {bytes, bytes};
                    note();
                    files[tornFile] = whole;
                }
                return;
            }
            for (const auto *naming : {&names.synced, &names.kept}) {
                std::vector<int> named;
                for (const auto &[name, file] : *naming)
                    if (std::find(named.begin(), named.end(), file) == named.end())
                        named.push_back(file);
                for (std::size_t kept = 0; kept < (std::size_t(1) << named.size()); ++kept) {
                    FolderState state;
                    for (const auto &[name, file] : *naming) {
                        const std::size_t i = std::size_t(
                            std::find(named.begin(), named.end(), file) - named.begin());
                        state[name] = kept >> i & 1 ? files[file].kept : files[file].synced;
                    }
                    states.insert(std::move(state));
                }
            }
        }
    };
    std::shared_ptr<Model> model_;
};

} // namespace vexlo::testing
