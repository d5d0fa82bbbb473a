// SPDX-License-Identifier: MIT
#pragma once

#include "registry_store.h"
#include "wine_registry_file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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
// What is durable when:
// - A change is made in memory; this store's reads see it at once.
// - A flush (RegFlushKey, and the close of a handle that changed something
//   without a delete) makes the changes so far durable in a journal beside
//   the file: NAME.vexlo-journal, NAME being the file's name (below), mode
//   0600. The changes are appended as records and fdatasynced; a new journal
//   is whole and synced before it gets its name, and the folder is fsynced
//   after. Each record carries its length and a checksum, so that one torn
//   by a crash is known. The journal's first record names the file it applies
//   to: device, inode, size, modification time, and a hash of its content.
// - The file gets every change with one write (below), after which the
//   journal is removed (and the folder fsynced): at the close of a handle
//   that a value delete was asked of, found or not (the window's delete
//   always ends with one), at finish(), in the destructor, when unsaved()
//   finds changes that the file lacks, and at a flush that finds the file
//   changed under the journal. Between a delete's first flush and its end,
//   user.reg lacks the changes; only Wine reads it then, and Wine is not
//   running (a change is refused while it holds the prefix).
// - A journal that cannot be written fails the flush: the change stays
//   pending, reported by unsaved() and written with the next flush or write.
// - A store that reads the file looks for a journal that another store left
//   there (a killed one; the only one it takes is a regular file of our user,
//   looked at without following links or blocking). If the file is still the
//   one the journal names (its bytes decide: its inode and time may differ
//   for the same bytes), the journal's whole records are replayed, up to the
//   first that is not, and the file is written once. A journal whose
//   every change the file has already goes. Any other is never applied: a
//   journal that names another file (Wine or another program saved it since),
//   or that is no journal, is set aside beside it as
//   NAME.vexlo-journal-stale-YYYYMMDD-HHMMSS (local time). So after a crash
//   the file is the old one, the old one with the first changes of a delete,
//   or the new one (a write in place cut short first needs its copy put
//   back, below); never one that overwrites what was saved after the crash. A journal that another
//   store still writes (it holds an flock on it) is replayed the same way but left to that store,
//   and never set aside.
// - discardUnsaved() empties and removes the journal, so that no later store
//   replays what the caller was told is not saved.
//
// What a write of user.reg guarantees:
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
// next saves: nothing is written then, the journal neither, and a journal
// left by another store waits. Such a change is dropped and reported by
// unsaved() until discardUnsaved(). Whether Wine holds the prefix is asked
// once per routine: the answer lasts from a key's open to its close.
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
    // one), statAt to see that the file is unchanged, renameAt, fsync of the
    // folder. In place, the same up to linkTemp, then fsync of the folder,
    // openAt and statAt of the file, reserve, pwrite and fsync of the first
    // byte, pwrite of the rest, truncate, fsync, pwrite and fsync of the
    // first byte, unlinkAt of the copy and fsync of the folder.
    // A failure up to the rename (in place, up to the fsync of the '#')
    // leaves the file as it was, no temporary file, and the change pending;
    // in place, one after that up to the last fsync leaves what the class
    // comment says. After the rename, or that fsync, the change is in and the
    // rest is best effort, as are the removal of leftovers, the folder lock
    // and closing descriptors (each only read from, or already synced), which
    // are not in here.
    // The journal: a new one is openAt, statAt and readLinkAt as above, then
    // openAt of a temporary file, append, fdatasync, linkTemp to its name
    // (and unlinkAt of a temporary name), fsync of the folder; a record more
    // is append and fdatasync (truncate back when either fails). A failure
    // of any but unlinkAt fails the flush and leaves the change pending. At
    // the end of a delete the last changes go to the journal first (append,
    // fdatasync; a failure is no reason not to write the file), after the
    // write the journal goes (unlinkAt, fsync; one that stays goes at the
    // next write). Dropping changes: truncate and fdatasync of the journal
    // (failing that, append of a byte over its start), then its removal.
    // Setting one aside: renameAt, fsync.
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
        // The journal's records, written at its end (pwrite(2)).
        std::function<ssize_t(int fd, const void *data, std::size_t size, off_t at)> append;
        std::function<int(int fd)> fdatasync;
        // Gives the unnamed (O_TMPFILE) file `fd` the name `name` in `dir`.
        std::function<int(int fd, int dir, const char *name)> linkTemp;
        std::function<int(int dir, const char *from, const char *to)> renameAt;
        std::function<int(int dir, const char *name)> unlinkAt;
        static FileOps system();
    };

    explicit UserRegStore(std::filesystem::path prefix, Clock clock = systemClock,
                          FileOps ops = FileOps::system());
    // Writes what the file lacks, as far as it can, as finish() does.
    ~UserRegStore() override;
    UserRegStore(const UserRegStore &) = delete;
    UserRegStore &operator=(const UserRegStore &) = delete;

    // The prefix Wine itself would use: $WINEPREFIX when it is an absolute
    // path (trailing slashes dropped), else $HOME/.wine. Empty when neither.
    static std::filesystem::path defaultPrefix();
    // The hash of a file's bytes by which a journal names the file it applies to.
    static std::uint64_t contentHash(std::string_view bytes);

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
    // A change refused while Wine held the prefix (heldByWine) or because the
    // file is no registry (writeFailed, badDatabase), or changes that the file
    // lacks because their last write failed (with its errno and status).
    // Changes that only the journal holds, with no failure yet, are written
    // to the file first: none means that user.reg has every change made.
    StoreTrouble unsaved() override;
    // Drops those changes, empties and removes the journal, and reads the
    // file again.
    void discardUnsaved() override;
    // Writes the pending changes to the journal, then everything to the
    // file, and removes the journal; reports as unsaved() does.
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
        bool deletes = false; // a value delete was asked of it: its close ends a delete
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
        SharedPath path; // the key's, shared with its handle and the changes made through it
        winereg::Value value;   // SetValue: the value; DeleteValue: its name
        std::uint64_t time = 0; // when it was made, the key's time stamp
    };
    // The journal this store writes, open and flocked while it exists.
    struct Journal
    {
        int fd = -1;
        int dir = -1; // the folder it is in, the file's
        std::string name;
        std::string strayTemp; // a temporary name of it that could not be removed
        dev_t device = 0;
        ino_t inode = 0;
        FileId base; // the file it applies to
        std::uint64_t baseHash = 0;
        off_t headerEnd = 0; // its records start here
        off_t end = 0;       // and the next one goes here
        off_t reserved = 0;  // its size: zeros from end to there
        bool dirSynced = false;
    };

    static FileId idOf(const struct stat &st);
    std::int32_t refresh();
    // refresh() unless this routine looked at the file already: a routine
    // (an open, its one operation, a flush, a close) looks once. Whatever
    // another program writes meanwhile is found before user.reg is written.
    std::int32_t lookOnce();
    std::int32_t openKey(KeyHandle root, const char *subKey, bool create, KeyHandle *result);
    Handle *find(KeyHandle key);
    bool apply(const Change &change);
    // A change that cannot be made, kept for unsaved(): Wine holds the prefix
    // (registryIoFailed), or the file is no registry (badDatabase).
    std::int32_t refuse(std::int32_t result);
    // Makes the change unless Wine holds the prefix; `unchanged` when it
    // changes nothing.
    std::int32_t record(Handle &handle, Change change, std::int32_t unchanged = status::success);
    // Whether a wineserver holds the prefix, asked once per routine: the
    // answer lasts from a key's open to its close.
    bool wineHolds();
    bool outstanding() const { return !pending_.empty() || !journaled_.empty(); }
    // journalPending and writeOutstanding, noting why they failed for unsaved().
    std::int32_t flushPending();
    std::int32_t writeAll();
    std::int32_t noted(std::int32_t result);
    // The pending changes into the journal, or into the file where no
    // journal can take them.
    std::int32_t journalPending();
    // Everything into the file, and the journal removed.
    std::int32_t writeOutstanding();
    // Writes the document over the file, as the class comment says.
    std::int32_t writeFile();
    // A failed system call's status, its errno kept for unsaved().
    std::int32_t failWith(int error);
    // Keeps `fd` open as the file last read or written, so that its inode
    // number cannot be reused by another file and mistaken for it.
    void hold(int fd);

    // The journal: 0 or an errno value; notHere when it cannot be used here.
    static constexpr int notHere = -1;
    int startJournal(const std::string &records);
    int appendJournal(const std::string &records);
    // Whether there is a journal and it names the file as read. No store
    // removes a journal at work (its flock says so), so that it is still
    // there is not asked at every append.
    bool journalFits();
    // Removes it once the file holds all it held; kept when that fails.
    void removeJournal();
    // Empties and removes it: its changes are not to be replayed.
    void discardJournal();
    void closeJournal();
    // Replays, removes or sets aside a journal that another store left.
    void recover();
    bool wouldChange(const Change &change) const;
    static std::string encode(const std::vector<Change> &changes);
    static bool decode(std::string_view payload, Change &change);

    std::filesystem::path prefix_;
    std::filesystem::path file_;
    // The last sub-key text opened and its levels: the routines name the
    // same key in every call.
    std::string subKeyText_;
    winereg::KeyPath subKeyPath_;
    bool subKeyKnown_ = false;
    SharedPath lastOpened_; // the path last opened, for the next open of the same
    // A listing in progress: the key read last and the index it reads next.
    // Its calls read the file as it was at its first, which looked at it; an
    // open for the next index need not look again.
    struct Listing
    {
        SharedPath path;
        std::uint32_t next = 0;
    };
    std::optional<Listing> listing_;
    bool lookAtEnum_ = false; // an open that did not look at the file
    Clock clock_;
    FileOps ops_;
    winereg::Document document_;
    FileId loaded_;
    // Of the file's content as read or written. Only a journal needs it, so
    // a read keeps the text, which the document shares, until a change
    // comes; a read of the history alone never hashes it.
    std::uint64_t loadedHash();
    std::uint64_t loadedHash_ = 0;
    std::shared_ptr<const std::string> unhashed_;
    int loadedFd_ = -1;
    bool everLoaded_ = false;
    std::size_t parseCount_ = 0;
    std::vector<Change> pending_;   // not durable yet
    std::vector<Change> journaled_; // in the journal, not in the file
    Journal journal_;
    bool recoverDue_ = false; // the file was read: look for a journal left there
    bool recovering_ = false;
    bool looked_ = false;     // this routine looked at the file
    bool fileIsLink_ = false; // user.reg, when last looked at
    int wineHeld_ = -1;       // the last answer of wineHolds(); -1 to ask again
    int lastErrno_ = 0;       // of the last write that failed on a system call
    StoreTrouble writeError_; // why the outstanding changes could not be written
    StoreTrouble refused_;    // a change dropped: Wine held the prefix, or no registry
    std::map<KeyHandle, Handle> handles_;
    KeyHandle nextHandle_ = 0x100;
};

} // namespace vexlo
