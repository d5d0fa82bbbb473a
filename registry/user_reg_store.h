// SPDX-License-Identifier: MIT
#pragma once

#include "registry_store.h"
#include "wine_registry_file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace vexlo {

// The registry of a Wine prefix: HKEY_CURRENT_USER is the file user.reg in the
// prefix folder; every other root opens nothing (invalidHandle).
//
// Texts are UTF-8; the file keeps UTF-16, so every text round-trips. A key's
// values enumerate in natural name order (URL_2 before URL_10), whatever order
// the file has them in.
//
// The file is parsed once and kept while it is unchanged on disk. A change
// reaches the file when the handle that made it is closed or flushed. Only the
// changed keys' lines change; what we write is what Wine writes for the same
// data. What a write guarantees:
// - It goes where Wine's would: a user.reg that is a symbolic link stays one,
//   and the file that the link, or chain of links, names gets the change
//   ("the file" below; temporary files go beside it).
// - The file is replaced atomically, so it is always the old or the new one:
//   the new text goes to a temporary file, is fsynced and renamed over the
//   file, and the folder is fsynced. The file keeps its mode and, where we may
//   set it, its owner; a new file gets the mode that the umask gives.
// - A file with more than one hard link keeps its inode, as Wine keeps it, so
//   that every name sees the change. Rewriting it in place cannot be atomic;
//   the order makes a crash recoverable: the whole new text goes to a
//   temporary file first (fsynced, then named and the folder fsynced), then
//   the file's first byte becomes '#' (fsynced), then the rest is written
//   (fsynced), and last the first byte again (fsynced); then the copy goes. A
//   crash or failure between the '#' and that last fsync leaves the copy with
//   the whole new text, and a file that starts "#INE REGISTRY", which neither
//   Wine nor this store accepts, so nothing writes over it (or, when only the
//   last fsync failed, the new text, not known to be on disk). Copying the
//   copy's bytes into the file restores it.
// - What another program wrote meanwhile is not lost: right before the rename
//   (or the rewrite in place) the write looks whether the file is still the
//   one that was read. If not, it reads it again, applies our pending changes
//   on top and writes again, holding the folder's lock (flock) from then on;
//   after 5 attempts the write fails. A writer that takes that lock too
//   (every store does, around its check and its rename) cannot slip in
//   between the two; another could, in the microseconds between them.
// - No temporary file outlives the next write. It has no name (O_TMPFILE)
//   until it is whole where the file system has that, and is then, or else
//   from the start, named NAME.vexlo-NNNNNNNNNNNN (the file's name and twelve
//   hex digits). Each write that gets as far as its check removes the ones
//   that killed writes left: only regular files with one link, of our user,
//   that no writer at work holds locked, and only while the file is a Wine
//   registry unchanged since it was read, so never the copy of a rewrite in
//   place that was cut short.
// - A write that fails otherwise leaves the file as it was, no temporary file,
//   and the change pending for the next flush or close.
//
// Missing prefix folder: opens and creates fail, nothing is created. No
// user.reg, or a link to a file that does not exist: reads as empty, a create
// makes the file. A file that is not a Wine registry is never written: it
// reads as empty and creates fail with badDatabase. So is anything that is not
// a regular file (a FIFO, a device, a folder, a link loop); it is never opened
// in a way that could block. Changes and writes fail with registryIoFailed
// while a wineserver holds the prefix, since it would overwrite them when it
// next saves; such a change is dropped and reported by unsaved() until
// discardUnsaved().
class UserRegStore final : public RegistryStore
{
public:
    // 100-nanosecond intervals since 1601-01-01 UTC (a Windows FILETIME).
    using Clock = std::function<std::uint64_t()>;
    static std::uint64_t systemClock();

    // The calls that writing the file makes, so that tests can make any of
    // them fail; system() gives the real ones. One write by rename: openAt of
    // the folder (with statAt, readLinkAt and openAt of folders along a chain
    // of links), statAt of the file, openAt of the temporary file (O_TMPFILE;
    // where the file system refuses that, a new name with O_EXCL), write until
    // all is written, fchmod (an existing file), fsync, linkTemp (an unnamed
    // one), statAt to see
    // that the file is unchanged, renameAt, fsync of the folder. In place, the
    // same up to linkTemp, then fsync of the folder, openAt and statAt of the
    // file, reserve, pwrite and fsync of the first byte, pwrite of the rest,
    // truncate, fsync, pwrite and fsync of the first byte, unlinkAt of the
    // copy and fsync of the folder.
    // A failure up to the rename (in place, up to the fsync of the '#')
    // leaves the file as it was, no temporary file, and the change pending;
    // in place, one after that up to the last fsync leaves what the class
    // comment says. After the rename, or that fsync, the change is in and the
    // rest is best effort, as are the removal of leftovers, the folder lock
    // and closing descriptors (each only read from, or already synced), which
    // are not in here.
    struct FileOps
    {
        std::function<int(int dir, const char *path, int flags, mode_t mode)> openAt;
        // fstatat(2); the empty path with AT_EMPTY_PATH is an fstat of `dir`.
        std::function<int(int dir, const char *path, struct stat *st, int flags)> statAt;
        std::function<ssize_t(int dir, const char *path, char *text, std::size_t size)> readLinkAt;
        std::function<ssize_t(int fd, const void *data, std::size_t size)> write;
        std::function<ssize_t(int fd, const void *data, std::size_t size, off_t at)> pwrite;
        std::function<int(int fd, off_t size)> truncate;
        // Disk space for `size` bytes without changing the file; EOPNOTSUPP is no failure.
        std::function<int(int fd, off_t size)> reserve;
        std::function<int(int fd, mode_t mode)> fchmod;
        std::function<int(int fd)> fsync;
        // Gives the unnamed (O_TMPFILE) file `fd` the name `name` in `dir`.
        std::function<int(int fd, int dir, const char *name)> linkTemp;
        std::function<int(int dir, const char *from, const char *to)> renameAt;
        std::function<int(int dir, const char *name)> unlinkAt;
        static FileOps system();
    };

    explicit UserRegStore(std::filesystem::path prefix, Clock clock = systemClock,
                          FileOps ops = FileOps::system());
    // Writes what is still pending, as far as it can.
    ~UserRegStore() override;
    UserRegStore(const UserRegStore &) = delete;
    UserRegStore &operator=(const UserRegStore &) = delete;

    // The prefix Wine itself would use: $WINEPREFIX when it is an absolute
    // path (trailing slashes dropped), else $HOME/.wine. Empty when neither.
    static std::filesystem::path defaultPrefix();

    const std::filesystem::path &file() const { return file_; }
    // How many times the file has been read and parsed.
    std::size_t parseCount() const { return parseCount_; }

    std::int32_t RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override;
    std::int32_t RegEnumValueA(KeyHandle key, std::uint32_t index, char *valueName,
                               std::uint32_t *valueNameLen, std::uint32_t *reserved,
                               std::uint32_t *type, unsigned char *data,
                               std::uint32_t *dataLen) override;
    std::int32_t RegCreateKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override;
    std::int32_t RegSetValueExA(KeyHandle key, const char *valueName, std::uint32_t reserved,
                                std::uint32_t type, const unsigned char *data,
                                std::uint32_t dataLen) override;
    std::int32_t RegFlushKey(KeyHandle key) override;
    std::int32_t RegDeleteValueA(KeyHandle key, const char *valueName) override;
    std::int32_t RegCloseKey(KeyHandle key) override;

    // noFolder when the prefix folder is missing; notRegistry (error ENOENT)
    // when it has no user.reg, and when user.reg is not a Wine registry.
    StoreTrouble dataTrouble() override;
    // heldByWine while a wineserver has the prefix loaded.
    StoreTrouble holder() override;
    // A change refused while Wine held the prefix, or pending changes whose
    // last write failed (with its errno and status).
    StoreTrouble unsaved() override;
    void discardUnsaved() override;
    StoreTrouble finish() override;

private:
    struct FileId
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const FileId &) const = default;
    };
    // Handles of the same key share its path: a key is opened once per value read.
    using SharedPath = std::shared_ptr<const winereg::KeyPath>;
    struct Handle
    {
        SharedPath path;
        bool changed = false;
    };
    // One change not yet in the file, replayed on a fresh read of it.
    struct Change
    {
        enum Kind
        {
            CreateKey,
            SetValue,
            DeleteValue
        } kind;
        winereg::KeyPath path;
        winereg::Value value; // SetValue: the value; DeleteValue: its name
    };

    static FileId idOf(const struct stat &st);
    std::int32_t refresh();
    std::int32_t openKey(KeyHandle root, const char *subKey, bool create, KeyHandle *result);
    Handle *find(KeyHandle key);
    bool apply(const Change &change, std::uint64_t now);
    std::int32_t record(Handle &handle, Change change);
    // writeChanges, noting why it failed for unsaved().
    std::int32_t writePending();
    // The checks before a write, writeFile, and the pending changes cleared.
    std::int32_t writeChanges();
    // Writes the document over the file, as the class comment says.
    std::int32_t writeFile();
    // A failed system call's status, its errno kept for unsaved().
    std::int32_t failWith(int error);
    // Keeps `fd` open as the file last read or written, so that its inode
    // number cannot be reused by another file and mistaken for it.
    void hold(int fd);

    std::filesystem::path prefix_;
    std::filesystem::path file_;
    // The last sub-key text opened and its levels: the routines name the
    // same key in every call.
    std::string subKeyText_;
    winereg::KeyPath subKeyPath_;
    bool subKeyKnown_ = false;
    SharedPath lastOpened_; // the path last opened, for the next open of the same
    Clock clock_;
    FileOps ops_;
    winereg::Document document_;
    FileId loaded_;
    int loadedFd_ = -1;
    bool everLoaded_ = false;
    std::size_t parseCount_ = 0;
    std::vector<Change> pending_;
    int lastErrno_ = 0;       // of the last writeFile that failed on a system call
    StoreTrouble writeError_; // why pending_ could not be written
    StoreTrouble refused_;    // a change dropped because Wine held the prefix
    std::map<KeyHandle, Handle> handles_;
    KeyHandle nextHandle_ = 0x100;
};

} // namespace vexlo
