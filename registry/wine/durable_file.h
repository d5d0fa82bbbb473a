// SPDX-License-Identifier: MIT
#pragma once

#include "file_ops.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A file replaced whole, or not at all, by bytes that this room knows
// nothing of: what a crash, a kill or a failing disk leaves is always the old
// file or the new one (or, for a file with several hard links rewritten in
// place, a marked file with a verified copy of the old one beside it, which
// putBackCopy makes the old one again). Every call to the file system goes
// through the FileOps given.
//
// Calling sequence
// ----------------
// 1. resolve() the name in its folder: the target is the file that the name,
//    or a chain of symbolic links from it, names; its folder is held open.
// 2. Work out the new bytes from what was read, then take a FolderLock and
//    call replace() (a file with one link) or rewriteInPlace() (more than
//    one: every name must see the change, as Wine keeps the inode too). Each
//    checks, holding the lock, that the target is still the file the caller
//    read (`unchanged`), and writes nothing when it is not (`changed` is set:
//    read it again, work the bytes out again on the new one, and call again,
//    keeping the lock). Every writer that takes the lock is kept out from
//    that check to the end; one that does not could come in between.
// 3. Before reading a target that starts with the marker byte '#', or with a
//    first block of zeros, call putBackCopy(): a rewrite in place that was
//    cut short is put back.
// removeLeftovers() clears away what killed writes left; replace() and
// rewriteInPlace() call it (rewriteInPlace once its own copy is on disk).
//
// What each step leaves after a crash
// -----------------------------------
// replace(): the new bytes go to a temporary file beside the target (no name
// where the file system has O_TMPFILE), which is fsynced, then named
// NAME.vexlo- and twelve hex digits, renamed over the target, and the folder
// fsynced. Until the rename the target is the old file, after it the new
// one; a named temporary file that a kill leaves is a leftover. When the
// folder's fsync fails, the rename is undone: the old bytes (read from the
// still open old file) are put back the same way.
// rewriteInPlace(): the new bytes are made whole in memory first. A copy of
// the old bytes with a trailer (a tag, their size, their hash and when it was
// made) goes to a temporary file, fsynced, named, and the folder fsynced; any
// other copy beside the target then goes, durably (one copy at a time: a
// marked file has exactly one). The target's first byte becomes '#'
// (fsynced); then one write of the new bytes after it and one truncate to
// their length (fsynced), and the new first byte (fsynced): that is all the
// time the file is marked. Last the copy goes. A crash between the '#' and
// the last fsync leaves the marked file and its whole copy; a failure there
// puts the copy back at once. A power cut can also leave the first block
// unwritten, reading as zeros: putBackCopy takes that for the mark too.
//
// Error handling
// --------------
// Each function returns 0 or an errno value; nothing else reports an error.
// A failed fsync is a failure like any other and is never tried again: a
// kernel reports a lost write-back once. After a failure the target is the
// old file (put back where the failure came after the rename or the '#'),
// except where putting back failed too: then the marked file and its copy
// stay for putBackCopy(). A sync that failed is never taken back by a later
// one that did not: a copy goes only once what it guards was synced by the
// same writer. The lock and closing descriptors are best effort.
namespace vexlo::durable {

using files::Fd;
using files::FileOps;

// Where a write goes: the file that a name, once its links are followed, is.
struct Target
{
    explicit Target(const FileOps &ops) : dir(ops) {}
    Fd dir;           // the folder that holds it
    std::string name; // its name there; not a link
    bool exists = false;
    struct stat st
    {};
};

// Follows `name` in `folder` link by link, each relative one from the folder
// of the link itself, at most 40. A missing file is no error: `exists` is
// false, and a write makes it (through the links).
int resolve(const FileOps &ops, const std::filesystem::path &folder, const std::string &name,
            Target &target);

// The new bytes, handed to `sink` in pieces; false as soon as `sink` is.
using Text = std::function<bool(const std::function<bool(std::string_view)> &sink)>;
// Whether the target is still the file the caller read (null: it is gone).
using IsUnchanged = std::function<bool(const struct stat *st)>;

// The folder's lock (flock), from the check that the target is unchanged to
// the end of its write. Where the file system has no such locks, the check
// alone guards.
class FolderLock
{
public:
    explicit FolderLock(const FileOps &ops) : ops_(ops) {}
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    // 0, or EWOULDBLOCK when another writer held it for more than 2 s.
    int take(int dir);

private:
    const FileOps &ops_;
    int fd_ = -1;
};

// Replaces the target with `text`, as "What each step leaves" says. A new
// file gets `mode` (less the umask); an existing one keeps its mode and,
// where it may, its owner. `old` is the file as read, open (-1: none), for
// putting it back. `writing` is called before each piece and each fsync.
// On success `written` is the new file, open.
int replace(const FileOps &ops, const Target &target, const Text &text, mode_t mode,
            FolderLock &lock, const IsUnchanged &unchanged, int old,
            const std::function<void()> &writing, bool &changed, Fd &written);

// Writes `text` (`size` bytes) into the target itself, keeping its inode, as
// "What each step leaves" says; `made` goes into the copy's trailer. On
// success `written` is the target, open.
int rewriteInPlace(const FileOps &ops, const Target &target, const Text &text, off_t size,
                   std::uint64_t made, FolderLock &lock, const IsUnchanged &unchanged,
                   const std::function<void()> &writing, bool &changed, Fd &written);

// Puts back the old bytes of a rewrite in place that was cut short, keeping
// the target's inode: from the one whole copy of ours beside it (regular, of
// our user, one link, its trailer right), synced, and then removed. ENOENT
// when the target is not marked ('#' first, or a first block of zeros) or no
// whole copy is there; nothing else is ever taken for one. ENOTUNIQ, with
// nothing written, when there are more than one (`copies` names them): which
// is the file's old text nothing says, least of all the times in them. A
// sync that failed returns its errno with the bytes put back and the copy
// kept (`copies` names it).
int putBackCopy(const FileOps &ops, const Target &target, FolderLock &lock,
                std::vector<std::string> &copies);

// Removes what killed writes left beside the target, but `ours`: files named
// as our temporary files, or as the journals of earlier versions
// (NAME.vexlo-journal, NAME.vexlo-journal-stale-...), regular, of our user,
// with one link, and not locked by a write at work. A whole copy goes only
// after an fsync of the target succeeds, and with the folder's. Returns 0, or
// the errno of why a whole copy stays (or may come back after a crash); the
// rest is best effort. Call it only while the target is a whole file, never
// a marked one.
int removeLeftovers(const FileOps &ops, const Target &target, const std::string &ours);

} // namespace vexlo::durable
