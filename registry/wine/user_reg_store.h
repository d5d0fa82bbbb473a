// SPDX-License-Identifier: MIT
#pragma once

#include "file_ops.h"
#include "listed_key.h"
#include "loaded_file.h"
#include "pending_unit.h"
#include "registry_document.h"
#include "registry_store.h"
#include "wine_check.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
// The file is parsed once and kept while it is unchanged on disk. Only the
// changed keys' lines change; what we write is what Wine writes for the same
// data.
//
// What is written when:
// - A change is made in memory; this store's reads see it at once.
// - Inside a unit (beginUnit to endUnit) nothing touches the disk: a flush
//   does nothing, and the file is not looked at again. endUnit writes every
//   change of the unit with one write of the file (below), or none of them.
//   It writes only while the unit's basis still holds: if the file changed
//   since beginUnit looked at it, it is read again under the folder lock and
//   the basis asked again there; when it no longer holds, nothing is written
//   (changedMeanwhile) and the store reads what the file holds.
// - Outside a unit, a flush (RegFlushKey), the close of a handle that changed
//   something, finish() and the destructor write what the file lacks: one
//   whole write each time, so a routine's change is on disk when it returns.
// - A write that fails leaves the file exactly as it was, and the changes
//   pending: unsaved() reports why, the next write writes the whole text
//   again from memory, and discardUnsaved() forgets them. A failed sync of
//   the file, of a temporary file or of the folder is such a failure, also
//   after the rename: the old file is then put back.
//
// What a write of user.reg guarantees (durable_file.h says how, and what a
// crash leaves at each step):
// - It goes where Wine's would: a user.reg that is a symbolic link stays one,
//   and the file that the link, or chain of links, names gets the change
//   ("the file" below; temporary files go beside it).
// - The file is replaced atomically, so it is always the old or the new one.
//   It keeps its mode and, where we may set it, its owner; a new file gets
//   the mode that the umask gives.
// - A file with more than one hard link keeps its inode, as Wine keeps it, so
//   that every name sees the change; it is rewritten in place with a copy of
//   the old file beside it. One cut short starts "#INE REGISTRY", which
//   neither Wine nor this store takes for a registry, so nothing writes over
//   it; the next store that reads the prefix puts the copy back (keeping the
//   inode), and until it can, dataTrouble() says so (cutShort).
// - What another program wrote meanwhile is not lost: right before the rename
//   (or the rewrite in place) the write looks, under the folder's lock,
//   whether the file is still the one that was read. If not, it reads it
//   again, applies the pending changes on top (a unit: only while its basis
//   holds) and writes again, holding the lock; after 5 attempts it fails.
// - No temporary file outlives the next store that reads the prefix: the
//   first read of a valid registry, and each write at its check, remove what
//   killed writes left (never the copy of a rewrite in place cut short), and
//   the journals of earlier versions (NAME.vexlo-journal,
//   NAME.vexlo-journal-stale-*), which are never applied.
//
// Missing prefix folder: opens and creates fail, nothing is created. No
// user.reg, or a link to a file that does not exist: reads as empty, a create
// makes the file. A file that is not a Wine registry is never written: it
// reads as empty and creates fail with badDatabase. So is anything that is not
// a regular file (a FIFO, a device, a folder, a link loop); it is never opened
// in a way that could block. Changes and writes fail with registryIoFailed
// while a wineserver holds the prefix, since it would overwrite them when it
// next saves: nothing is written then. Such a change is dropped and reported
// by unsaved() until discardUnsaved(). Whether Wine holds the prefix is asked
// once per routine (the answer lasts from a key's open to its close), and in
// a unit once at its end.
//
// A listing that the caller declares (beginListing to endListing) looks at
// the file once, at its start; the opens and reads of its key answer from the
// document as it was then, its values listed from it once, at the first open.
// Its mark (endListing), given when it read every value in turn up to
// noMoreItems, is the document's change count: every read of the file and
// every change made through this store counts one. unchangedSince(mark)
// looks at the file first, as an open does (outside a unit: inside one, the
// unit looked at its start; a look that fails is no answer), so the data is
// the listing's exactly when the count is the same:
// no change made since, and the file on disk the one read (same device,
// inode, size and modification time to the nanosecond, its inode held open so
// that no other file can take its number).
class UserRegStore final : public RegistryStore
{
public:
    // 100-nanosecond intervals since 1601-01-01 UTC (a Windows FILETIME).
    using Clock = std::function<std::uint64_t()>;
    static std::uint64_t systemClock();

    // The file system's calls, so that tests can make any of them fail.
    using FileOps = files::FileOps;

    explicit UserRegStore(std::filesystem::path prefix, Clock clock = systemClock,
                          FileOps ops = FileOps::system());
    // Writes what the file lacks, as far as it can, as finish() does.
    ~UserRegStore() override;
    UserRegStore(const UserRegStore &) = delete;
    UserRegStore &operator=(const UserRegStore &) = delete;

    // The prefix Wine itself would use: $WINEPREFIX when it is an absolute
    // path (trailing slashes dropped), else $HOME/.wine. Empty when neither.
    static std::filesystem::path defaultPrefix();

    const std::filesystem::path &file() const { return loaded_.path(); }
    // How many times the file has been read and parsed.
    std::size_t parseCount() const { return loaded_.parseCount(); }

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

    // In this order: a look at the folder or the file, or a read of it, that
    // failed since the last call (noFolder or notRegistry, with its errno and
    // path; the data shown may lack what it would have read); noFolder when
    // the prefix folder is missing; cutShort when user.reg is a rewrite in
    // place cut short that could not be put back (error 0: not yet, Wine
    // holds the prefix or another store writes; ENOENT: no whole copy is
    // beside it; ENOTUNIQ: more than one, named in detail; else why putting
    // it back failed); writeFailed with the errno when it was put back but a
    // sync failed, so that the copy stays; notRegistry (error ENOENT) when
    // it has no user.reg, and when user.reg is not a Wine registry.
    StoreTrouble dataTrouble() override;
    // heldByWine while a wineserver has the prefix loaded.
    StoreTrouble holder() override;
    // Asks `basis` on the file as it is now; see the class comment.
    bool beginUnit(const std::function<bool()> &basis) override;
    StoreTrouble endUnit(const std::function<void()> &writing) override;
    // A change refused while Wine held the prefix (heldByWine) or because the
    // file is no registry (writeFailed, badDatabase), or changes that the file
    // lacks because their last write failed (with its errno and status).
    StoreTrouble unsaved() override;
    // Drops those changes and reads the file again.
    void discardUnsaved() override;
    // Writes the pending changes; reports as unsaved() does.
    StoreTrouble finish() override;
    void beginListing(KeyHandle root, std::string_view path) override;
    std::uint64_t endListing() override;
    bool unchangedSince(std::uint64_t mark) override;

private:
    // Handles of the same key share its path: a key is opened once per value read.
    using SharedPath = wine::PendingUnit::SharedPath;
    struct Handle
    {
        SharedPath path;
        bool changed = false;
    };
    using Change = wine::PendingUnit::Change;

    // Looks at the file and reads it when it is not the one last read; the
    // pending changes then go on top, unless `apply` is false (a unit's
    // basis is asked on the file alone).
    // 0, an errno, or a refusal (see the .cpp), as every file step gives.
    int refresh(bool apply = true);
    // refresh() unless this routine looked at the file already: a routine
    // (an open, its one operation, a flush, a close) looks once. Inside a
    // unit nothing looks.
    int lookOnce();
    std::int32_t openKey(KeyHandle root, const char *subKey, bool create, KeyHandle *result);
    // The rest of an open once the key's path is known; `listed`: an open of
    // the declared listing's key, which does not look at the file.
    std::int32_t finishOpen(SharedPath path, bool create, bool listed, KeyHandle *result);
    std::int32_t enumValue(KeyHandle key, std::uint32_t index, char *valueName,
                           std::uint32_t *valueNameLen, std::uint32_t *reserved,
                           std::uint32_t *type, unsigned char *data, std::uint32_t *dataLen);
    // What RegEnumValueA gives of a value read: its type, name and data.
    std::int32_t answer(const wine::ListedKey::Value &value, char *valueName,
                        std::uint32_t *valueNameLen, std::uint32_t *type, unsigned char *data,
                        std::uint32_t *dataLen);
    // A handle's pointer holds until the next open.
    Handle *find(KeyHandle key);
    std::vector<std::pair<KeyHandle, Handle>>::iterator handleAt(KeyHandle key);
    // A change that cannot be made, kept for unsaved(): Wine holds the prefix
    // (registryIoFailed), or the file is no registry (badDatabase).
    std::int32_t refuse(int fault);
    // Makes the change unless Wine holds the prefix; `unchanged` when it
    // changes nothing.
    std::int32_t record(Handle &handle, Change change, std::int32_t unchanged = status::success);
    bool inUnit() const { return pending_.inUnit(); }
    // Everything into the file, noting why it failed for unsaved(): where a
    // write's fault becomes a status and a trouble.
    std::int32_t writeAll(const std::function<void()> &writing = {});
    int writeOutstanding(const std::function<void()> &writing);
    // No change is outstanding any more: written, or dropped.
    void forgetPending();
    // Writes the document over the file, as the class comment says.
    int writeFile(const std::function<void()> &writing);

    std::filesystem::path prefix_;
    // The key text read into levels last, below `root`: a key is opened once
    // per value, and comparing the text costs less than reading it again.
    struct ParsedKey
    {
        KeyHandle root = 0;
        std::string text;
        SharedPath path;
    };
    ParsedKey parsed_;
    // The listing the caller declared, the change count it started at, and
    // how far it has read: its mark is given only when it read every value,
    // index by index, up to noMoreItems, and nothing else.
    struct Listing
    {
        KeyHandle root = 0;
        std::string path;
        std::uint64_t changes = 0;
        std::uint32_t next = 0; // the index it reads next
        bool whole = false;     // it has read past the last value
        bool broken = false;    // a read failed, or read out of turn
        bool named = true;      // `path` has no NUL: an open may name it
    };
    std::optional<Listing> declared_;
    wine::ListedKey listed_;               // the declared listing's key, found once
    std::string readText_;                 // a value read, kept for its room
    wine::ListedKey::Scratch readScratch_; // and the buffers of its reading
    Clock clock_;
    FileOps ops_;
    wine::WineCheck wine_;      // asked once per routine
    wine::LoadedFile loaded_;   // the file as read last, and its document
    wine::PendingUnit pending_; // changes not in the file yet, their unit, their count
    bool looked_ = false;       // this routine looked at the file
    StoreTrouble writeError_;   // why the pending changes could not be written
    StoreTrouble refused_;      // a change dropped: Wine held the prefix, or no registry
    // Open handles by number, in order: a routine opens one and closes it.
    std::vector<std::pair<KeyHandle, Handle>> handles_;
    KeyHandle nextHandle_ = 0x100;
};

} // namespace vexlo
