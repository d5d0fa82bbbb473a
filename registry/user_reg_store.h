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
// reaches the file when the handle that made it is closed or flushed; the file
// is replaced atomically (temporary file, fsync, rename, fsync of the folder),
// so it is always the old or the new one. A write that fails leaves the old
// file and keeps the change pending for the next flush or close. A change that
// another program made to the file meanwhile is read and kept; ours is applied
// on top. Only the changed keys' lines change; what we write is what Wine
// writes for the same data.
//
// Missing prefix folder: opens and creates fail, nothing is created. No
// user.reg: reads as empty, a create makes a new one. A file that is not a
// Wine registry is never written: it reads as empty and creates fail with
// badDatabase. Changes and writes fail with registryIoFailed while a
// wineserver holds the prefix, since it would overwrite them when it next
// saves; such a change is dropped and reported by unsaved() until
// discardUnsaved().
class UserRegStore final : public RegistryStore
{
public:
    // 100-nanosecond intervals since 1601-01-01 UTC (a Windows FILETIME).
    using Clock = std::function<std::uint64_t()>;
    static std::uint64_t systemClock();

    // The calls that writing the file makes, so that tests can make any of
    // them fail; system() gives the real ones. One write is: mkostemp for the
    // temporary file, write until all is written, fchmod, fsync and close it,
    // rename it over user.reg, then openDir, fsync and close on the prefix
    // folder. Up to the rename a failure leaves user.reg as it was and the
    // change pending; the rename is the commit point, and after it the folder
    // sync is best effort (the new file is already what every reader sees).
    struct FileOps
    {
        std::function<int(char *pattern, int flags)> mkostemp;
        std::function<ssize_t(int fd, const void *data, std::size_t size)> write;
        std::function<int(int fd, mode_t mode)> fchmod;
        std::function<int(int fd)> fsync;
        std::function<int(int fd)> close;
        std::function<int(const char *from, const char *to)> rename;
        std::function<int(const char *path)> openDir; // a descriptor, or -1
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
    // writeFile, noting why it failed for unsaved().
    std::int32_t writePending();
    std::int32_t writeFile();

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
