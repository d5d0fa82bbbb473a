// SPDX-License-Identifier: MIT
// user.reg as read last (loaded_file.h): look() decides whether to read,
// load() reads whole and puts back a rewrite cut short, then the leftovers.
#include "loaded_file.h"

#include "durable_file.h"
#include "registry_lines.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>

namespace vexlo::wine {

namespace {

using durable::FolderLock;
using durable::Target;

// Reads of a file that another program keeps changing under us.
constexpr int maxAttempts = 5;

} // namespace

LoadedFile::LoadedFile(std::filesystem::path prefix, const files::FileOps &ops, WineCheck &wine)
    : prefix_(std::move(prefix)), file_(prefix_.empty() ? prefix_ : prefix_ / "user.reg"),
      ops_(ops), wine_(wine)
{}

LoadedFile::~LoadedFile()
{
    hold(-1);
}

void LoadedFile::hold(int fd)
{
    if (fd_ >= 0)
        ops_.close(fd_);
    fd_ = fd;
}

LoadedFile::FileId LoadedFile::idOf(const struct stat &st)
{
    return {true, st.st_dev, st.st_ino, st.st_size,
            std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool LoadedFile::isTheOneRead(const struct stat *st) const
{
    return st ? !S_ISLNK(st->st_mode) && idOf(*st) == id_ : !id_.exists;
}

void LoadedFile::written(int fd)
{
    struct stat st
    {};
    if (ops_.statAt(fd, "", &st, AT_EMPTY_PATH) == 0)
        id_ = idOf(st);
    hold(fd);
    unsyncedRepair_ = 0; // the whole file written again, and synced
}

int LoadedFile::lookFailed(int error, const std::filesystem::path &path)
{
    lookError_ = error;
    lookPath_ = path.string();
    failedNow_ = error;
    return error;
}

int LoadedFile::takeLookError(std::string *path)
{
    *path = lookPath_;
    return std::exchange(lookError_, 0);
}

int LoadedFile::look(bool *reread)
{
    *reread = false;
    failedNow_ = 0;
    struct stat st
    {};
    if (prefix_.empty())
        return ENOENT;
    // Every open, change and write looks here, so one stat when the file is
    // found: a path that resolves through the prefix proves that the prefix
    // is a folder.
    FileId id;
    // lstat is the stat of a file that is no link, the most common case.
    bool link = false;
    if (ops_.statAt(AT_FDCWD, file_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!(link = S_ISLNK(st.st_mode)) || ops_.statAt(AT_FDCWD, file_.c_str(), &st, 0) == 0)) {
        id = idOf(st);
    } else {
        const int error = errno;
        // A look that failed says nothing of the file: what was read last
        // stays, and the failure is told as what it is.
        if (error != ENOENT && error != ELOOP && error != ENOTDIR)
            return lookFailed(error, file_);
        if (ops_.statAt(AT_FDCWD, prefix_.c_str(), &st, 0) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return lookFailed(errno, prefix_);
            return ENOENT;
        }
        if (!S_ISDIR(st.st_mode))
            return ENOENT;
        if (error != ENOENT)
            id.exists = true; // a link loop, or a path through a file: not a registry
    }
    if (everRead_ && id == id_)
        return 0;
    load(st, id);
    ++parseCount_;
    id_ = id;
    everRead_ = true;
    *reread = true;
    removeLeftovers(link);
    return 0;
}

void LoadedFile::removeLeftovers(bool link)
{
    // What killed writes left goes once a store has read a registry there;
    // not the copy of a put back that is not known to be on disk.
    if (leftoversLooked_ || !document_.valid() || !id_.exists || unsyncedRepair_)
        return;
    leftoversLooked_ = true;
    Target target(ops_);
    if (!link) {
        target.dir.reset(
            ops_.openAt(AT_FDCWD, prefix_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        target.name = "user.reg";
    }
    if ((!link && target.dir) || (link && durable::resolve(ops_, prefix_, "user.reg", target) == 0))
        durable::removeLeftovers(ops_, target, "");
}

void LoadedFile::load(struct stat &st, FileId &id)
{
    cutShort_ = false;
    unsyncedRepair_ = 0;
    repairError_ = 0;
    repairCopies_.clear();
    if (!id.exists) {
        document_ = winereg::Document::newFile();
        hold(-1);
        return;
    }
    // Only a whole read counts: a part of the file must never be written back.
    // Only a regular file is opened, and without blocking: a FIFO put there
    // since the stat would wait for a writer forever. One that another
    // program changed while it was read (written in place) is read again, as
    // is one whose rewrite in place was cut short, once its copy is back.
    document_ = winereg::Document();
    bool tried = false;
    for (int attempt = 1;; ++attempt) {
        const int fd = S_ISREG(st.st_mode)
                           ? ops_.openAt(AT_FDCWD, file_.c_str(),
                                         O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0)
                           : -1;
        int readError = fd < 0 && S_ISREG(st.st_mode) ? errno : 0;
        // O_NONBLOCK does nothing to the reads of a regular file. The
        // look before the open says how much to read, the one after the
        // read that it was that file, whole: a file put there meanwhile,
        // growing or written meanwhile shows in its inode, size or time.
        bool whole = false;
        // Into a buffer that is not cleared first: the read fills it.
        std::shared_ptr<char[]> bytes;
        std::size_t size = 0;
        if (fd >= 0) {
            id = idOf(st);
            size = std::size_t(st.st_size);
            bytes = std::make_shared_for_overwrite<char[]>(size);
            std::size_t done = 0;
            while (done < size) {
                const ssize_t n = ops_.pread(fd, bytes.get() + done, size - done, off_t(done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    readError = n < 0 ? errno : 0;
                    break;
                }
                done += std::size_t(n);
            }
            struct stat after
            {};
            whole = done == size;
            if (whole && ops_.statAt(fd, "", &after, AT_EMPTY_PATH) != 0) {
                readError = errno;
                whole = false;
            }
            whole = whole && S_ISREG(after.st_mode) && idOf(after) == id;
        }
        hold(fd);
        const std::string_view text(bytes.get(), whole ? size : 0);
        // Marked: '#' for the 'W' of the header, or a first block that a
        // power cut left unwritten, zeros, where the '#' was to be.
        const bool hashMarked =
            whole && text.size() > winereg::lines::header.size() && text[0] == '#' &&
            text.substr(1, winereg::lines::header.size() - 1) == winereg::lines::header.substr(1);
        const bool zeroMarked =
            whole && !text.empty() &&
            std::all_of(text.begin(),
                        text.begin() + std::ptrdiff_t(std::min<std::size_t>(text.size(), 4096)),
                        [](char c) { return c == 0; });
        if ((hashMarked || zeroMarked) && !tried) {
            tried = true;
            repairError_ = putBackCopy();
            // Nothing was written: what was read stands.
            const bool untouched = repairError_ == ENOENT || repairError_ == ENOTUNIQ ||
                                   repairError_ == notTried || repairError_ == EWOULDBLOCK;
            if (!untouched) {
                if (ops_.statAt(AT_FDCWD, file_.c_str(), &st, 0) != 0) {
                    lookFailed(errno, file_);
                    return;
                }
                continue;
            }
        }
        // A file of zeros with no copy of ours beside it is no registry, nothing more.
        const bool copyThere =
            repairError_ != ENOENT && repairError_ != notTried && repairError_ != EWOULDBLOCK;
        cutShort_ = hashMarked || (zeroMarked && copyThere);
        if (tried && whole && !cutShort_ && repairError_ != 0 && copyThere &&
            repairError_ != ENOTUNIQ)
            unsyncedRepair_ = repairError_; // back, but not known to be on disk
        if (whole)
            document_ = winereg::Document::parse(std::move(bytes), size);
        if (whole || fd < 0 || attempt >= maxAttempts) {
            if (!whole && readError != 0 && readError != ENOENT)
                lookFailed(readError, file_);
            return;
        }
        if (ops_.statAt(AT_FDCWD, file_.c_str(), &st, 0) != 0) {
            if (errno != ENOENT)
                lookFailed(errno, file_);
            return;
        }
    }
}

int LoadedFile::putBackCopy()
{
    if (wine_.holds())
        return notTried;
    Target target(ops_);
    if (const int error = durable::resolve(ops_, prefix_, "user.reg", target))
        return error;
    if (!target.exists || !S_ISREG(target.st.st_mode))
        return ENOENT;
    FolderLock lock(ops_);
    return durable::putBackCopy(ops_, target, lock, repairCopies_);
}

} // namespace vexlo::wine
