// SPDX-License-Identifier: MIT
#pragma once

#include "file_ops.h"
#include "registry_document.h"
#include "wine_check.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace vexlo::wine {

// A prefix's user.reg as read last: its document, which file that was, and
// what reading it found beside the data.
//
// What it guarantees:
// - The document is a whole read of one file, never a part: a file that
//   changed while it was read is read again (5 attempts), one that could not
//   be read whole reads as no registry, and anything that is not a regular
//   file is never opened in a way that could block.
// - The file is known by its device, inode, size and modification time to
//   the nanosecond, its inode held open so that no other file can take its
//   number: look() reads it again exactly when it is not the one read.
// - A rewrite in place cut short (it starts "#INE REGISTRY", or with a
//   block of zeros) is put back from its copy before it is read, through
//   durable_file.h, unless Wine holds the prefix; until then cutShort() says
//   so. Nothing else here writes: the document's changes are the caller's to
//   write, and it tells written() what it wrote.
// - The leftovers of killed writes go at the first read of a registry, not
//   the copy of a put back that is not known to be on disk.
//
// Error handling: every step gives 0 or an errno. look() gives ENOENT when
// there is no folder (no prefix, none there, or not a folder); any other
// errno is a look at the folder or the file that failed, which leaves what
// was read last as it was; it is also kept for takeLookError(). A read that
// failed after the look is no failure of look(): the document is then no
// registry (never a part of the file), and failedNow() gives the errno.
class LoadedFile
{
public:
    // `ops` and `wine` must outlive this file.
    LoadedFile(std::filesystem::path prefix, const files::FileOps &ops, WineCheck &wine);
    ~LoadedFile();
    LoadedFile(const LoadedFile &) = delete;
    LoadedFile &operator=(const LoadedFile &) = delete;

    const std::filesystem::path &path() const { return file_; }
    // Looks at the file and reads it when it is not the one read last;
    // *reread says whether it was read.
    int look(bool *reread);
    // The errno of the last look or read that failed in the last look(), or 0.
    int failedNow() const { return failedNow_; }
    // A write starts with none: a read it makes is the one that counts.
    void clearFailure() { failedNow_ = 0; }
    // The next look() reads the file, whatever it is.
    void forget() { everRead_ = false; }
    bool everRead() const { return everRead_; }
    std::size_t parseCount() const { return parseCount_; }

    winereg::Document &document() { return document_; }
    // Whether a file was there when it was read last.
    bool exists() const { return id_.exists; }
    // Whether `st` is the file read last (null: there is none), for the
    // write's check before its rename.
    bool isTheOneRead(const struct stat *st) const;
    // The file read last, open, for a write to put back should it fail
    // after its rename; -1 when none.
    int heldFd() const { return fd_; }
    // The caller wrote the document whole into `fd` (locks released), which
    // is now the file read last.
    void written(int fd);

    // A look or read that failed since the last call: its errno and what it
    // looked at; 0 when none.
    int takeLookError(std::string *path);
    int lookError() const { return lookError_; }
    // The file is a rewrite in place cut short that was not put back.
    bool cutShort() const { return cutShort_; }
    // Why not: 0, notTried (Wine holds the prefix), EWOULDBLOCK (another
    // store writes), ENOENT (no copy), ENOTUNIQ (more than one), or the
    // errno of putting it back.
    int repairError() const { return repairError_; }
    static constexpr int notTried = -1;
    // Put back, but a sync failed: its errno, so that the copy stays; 0 else.
    int unsyncedRepair() const { return unsyncedRepair_; }
    // The copies beside a file cut short, when not put back.
    const std::vector<std::string> &repairCopies() const { return repairCopies_; }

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
    static FileId idOf(const struct stat &st);
    // Reads the file, whole, into the document; puts back a rewrite in place
    // that was cut short first.
    void load(struct stat &st, FileId &id);
    // A marked file (see load): its copy put back, if it is there and Wine
    // does not hold the prefix. 0 when it was, notTried, or durable's errno.
    int putBackCopy();
    void removeLeftovers(bool link);
    int lookFailed(int error, const std::filesystem::path &path);
    // Keeps `fd` open as the file last read or written.
    void hold(int fd);

    std::filesystem::path prefix_;
    std::filesystem::path file_;
    const files::FileOps &ops_;
    WineCheck &wine_;
    winereg::Document document_;
    FileId id_;
    int fd_ = -1;
    bool everRead_ = false;
    bool cutShort_ = false;
    int repairError_ = 0;
    std::vector<std::string> repairCopies_;
    int unsyncedRepair_ = 0;
    int lookError_ = 0;    // a look or read failed since takeLookError() last said
    std::string lookPath_; // at what
    int failedNow_ = 0;    // in the last look()
    bool leftoversLooked_ = false;
    std::size_t parseCount_ = 0;
};

} // namespace vexlo::wine
