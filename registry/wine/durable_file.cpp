// SPDX-License-Identifier: MIT
// The durable replace of a file (durable_file.h holds the calling sequence,
// what a crash leaves and how errors come back), in this order: whole writes;
// temporary files and their names; the hash and trailer of a copy, checking
// one and putting one back; writing and renaming a temporary file; then the
// header's calls: resolve, the folder lock, replace, rewriteInPlace,
// putBackCopy, removeLeftovers.
#include "durable_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace vexlo::durable {

namespace {

// How many links a chain may have, as the kernel's own limit.
constexpr int maxLinks = 40;
// How long a write waits for another store's hold of the folder lock, which
// lasts one write.
constexpr auto lockWait = std::chrono::seconds(2);
// Our temporary files: the file's name, this tag, twelve hex digits.
constexpr std::string_view tempTag = ".vexlo-";
constexpr std::size_t tempDigits = 12;
// What earlier versions kept beside the file: NAME.vexlo-journal, and those
// they set aside as NAME.vexlo-journal-stale-DATE-TIME.
constexpr std::string_view oldJournalTag = ".vexlo-journal";

using Pwrite = std::function<ssize_t(int fd, const void *data, std::size_t size, off_t at)>;

// Writes all of `text`, `put(bytes, size, done)` at a time, again after an
// interruption or a short write. Errors set errno; a write that writes
// nothing is an I/O error too.
template <typename Put>
bool putAll(std::string_view text, Put &&put)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = put(text.data() + done, text.size() - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

bool pwriteAll(const Pwrite &pwrite, int fd, std::string_view text, off_t at)
{
    return putAll(text, [&](const char *bytes, std::size_t size, std::size_t done) {
        return pwrite(fd, bytes, size, at + off_t(done));
    });
}

bool writeFully(const FileOps &ops, int fd, std::string_view text)
{
    return putAll(text, [&](const char *bytes, std::size_t size, std::size_t) {
        return ops.write(fd, bytes, size);
    });
}

std::string tempName(const std::string &target)
{
    std::uint64_t random = 0;
    ::arc4random_buf(&random, sizeof random);
    char digits[tempDigits + 1];
    std::snprintf(digits, sizeof digits, "%012llx",
                  static_cast<unsigned long long>(random & 0xffffffffffffull));
    return target + std::string(tempTag) + digits;
}

bool isTempName(std::string_view name, std::string_view target)
{
    if (name.size() != target.size() + tempTag.size() + tempDigits ||
        name.substr(0, target.size()) != target ||
        name.substr(target.size(), tempTag.size()) != tempTag)
        return false;
    const std::string_view digits = name.substr(target.size() + tempTag.size());
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes `name` from the folder and makes that durable. 0 or an errno value.
int removeDurably(const FileOps &ops, int dir, const std::string &name)
{
    if (ops.unlinkAt(dir, name.c_str()) != 0 || ops.fsync(dir) != 0)
        return errno;
    return 0;
}

// Opens `name` in the folder for reading when it is a regular file of our
// user with one link, as every file of ours is: nothing else is ever taken
// for one. -1 otherwise; `st` is its stat.
int openOurs(const FileOps &ops, int dir, const std::string &name, struct stat &st)
{
    Fd fd(ops, ops.openAt(dir, name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    if (!fd || ops.statAt(fd.get(), "", &st, AT_EMPTY_PATH) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || st.st_nlink != 1)
        return -1;
    return fd.release();
}

// The new text on its way. It holds an flock while the write is at work, so
// that another store's clean-up leaves it alone; a name it got is removed
// unless kept.
struct Temp
{
    Temp(const FileOps &fileOps, int folder) : ops(fileOps), dir(folder), fd(fileOps) {}
    ~Temp()
    {
        if (!name.empty() && !kept)
            ops.unlinkAt(dir, name.c_str());
    }
    // Removes it now, kept or not, durably. 0 or an errno value.
    int remove()
    {
        kept = false;
        const int error = name.empty() ? 0 : removeDurably(ops, dir, name);
        name.clear();
        return error;
    }
    const FileOps &ops;
    int dir;
    Fd fd;
    std::string name; // empty while it has none
    bool kept = false;
};

// A new file in the target's folder: unnamed where the file system can, so
// that a killed write leaves nothing; else under one of our names.
int createTemp(const FileOps &ops, const Target &target, mode_t mode, Temp &temp)
{
    const int fd = ops.openAt(target.dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR)
        return errno;
    if (fd >= 0) {
        temp.fd.reset(fd);
    } else {
        for (int tries = 0;; ++tries) {
            std::string name = tempName(target.name);
            const int named = ops.openAt(target.dir.get(), name.c_str(),
                                         O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode);
            if (named >= 0) {
                temp.fd.reset(named);
                temp.name = std::move(name);
                break;
            }
            if (errno != EEXIST || tries == 100)
                return errno;
        }
    }
    ops.lock(temp.fd.get(), LOCK_EX | LOCK_NB);
    return 0;
}

// A whole unnamed file gets one of our names; linkat cannot replace a name,
// so the rename over the target comes after.
int nameTemp(const FileOps &ops, const Target &target, Temp &temp)
{
    for (int tries = 0; temp.name.empty(); ++tries) {
        std::string name = tempName(target.name);
        if (ops.linkTemp(temp.fd.get(), target.dir.get(), name.c_str()) == 0)
            temp.name = std::move(name);
        else if (errno != EEXIST || tries == 100)
            return errno;
    }
    return 0;
}

// What an earlier version's journal was named, beside `target`.
bool isOldJournal(std::string_view name, std::string_view target)
{
    if (!name.starts_with(target))
        return false;
    name.remove_prefix(target.size());
    return name == oldJournalTag || (name.starts_with(oldJournalTag) &&
                                     name.substr(oldJournalTag.size()).starts_with("-stale-"));
}

// A 64-bit hash of a stream of bytes, the same however the stream comes in
// pieces: it tells a whole copy of a file from one cut short. Not against
// forgery; four lanes, so that a file of megabytes takes about a millisecond.
class StreamHash
{
public:
    void add(std::string_view bytes)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
        std::size_t n = bytes.size();
        total_ += n;
        if (buffered_ > 0) {
            const std::size_t take = std::min(n, block - buffered_);
            std::memcpy(buffer_ + buffered_, p, take);
            buffered_ += take;
            p += take;
            n -= take;
            if (buffered_ < block)
                return;
            mix(lanes_, buffer_);
            buffered_ = 0;
        }
        mixBlocks(lanes_, p, n / block);
        p += n / block * block;
        n %= block;
        std::memcpy(buffer_, p, n);
        buffered_ = n;
    }
    std::uint64_t value() const
    {
        std::uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
        unsigned char last[block] = {};
        std::memcpy(last, buffer_, buffered_);
        mix(lanes, last);
        std::uint64_t h = finish(total_);
        for (const std::uint64_t lane : lanes)
            h = finish(h ^ lane) * k1;
        return finish(h);
    }

private:
    static constexpr std::size_t block = 32;
    static constexpr std::uint64_t k1 = 0x9e3779b97f4a7c15ull;
    static constexpr std::uint64_t k2 = 0xc2b2ae3d27d4eb4full;
    static std::uint64_t load(const unsigned char *p)
    {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::big)
            v = __builtin_bswap64(v);
        return v;
    }
    static std::uint64_t round(std::uint64_t lane, const unsigned char *p)
    {
        return std::rotl(lane ^ (load(p) * k1), 31) * k2;
    }
    static void mix(std::uint64_t (&lanes)[4], const unsigned char *p) { mixBlocks(lanes, p, 1); }
    static void mixBlocks(std::uint64_t (&lanes)[4], const unsigned char *p, std::size_t blocks)
    {
        std::uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
        for (; blocks > 0; --blocks, p += block) {
            a = round(a, p);
            b = round(b, p + 8);
            c = round(c, p + 16);
            d = round(d, p + 24);
        }
        lanes[0] = a;
        lanes[1] = b;
        lanes[2] = c;
        lanes[3] = d;
    }
    static std::uint64_t finish(std::uint64_t h)
    {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ull;
        return h ^ (h >> 33);
    }
    std::uint64_t lanes_[4] = {k1, k2, k1 ^ k2, ~k1};
    unsigned char buffer_[block] = {};
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;
};

// Copies `size` bytes of `from`, from offset `at` on, to `to` at the same
// offsets (`to` < 0: hands them to `sink` instead). 0 or an errno value.
template <typename Sink>
int copyBytes(const FileOps &ops, int from, off_t at, off_t size, Sink &&sink)
{
    std::string buffer(std::size_t(std::min<off_t>(size - at, 1 << 20)), '\0');
    while (at < size) {
        const ssize_t n = ops.pread(
            from, buffer.data(), std::size_t(std::min<off_t>(size - at, off_t(buffer.size()))), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 ? EIO : errno;
        if (!sink(std::string_view(buffer.data(), std::size_t(n)), at))
            return errno;
        at += off_t(n);
    }
    return 0;
}

// A copy of a file that is rewritten in place: its bytes, then this trailer,
// which says that the copy is whole and of what: a tag, the bytes' size and
// hash, and when it was made (a FILETIME), each 8 bytes, little-endian.
constexpr std::string_view copyTag = "VEXLOCPY";
constexpr std::size_t trailerSize = 32;

std::string trailer(std::uint64_t size, std::uint64_t hash, std::uint64_t made)
{
    std::string text(copyTag);
    for (const std::uint64_t v : {size, hash, made})
        for (int i = 0; i < 8; ++i)
            text.push_back(char(v >> (8 * i)));
    return text;
}

// The size of the copied bytes and when the copy was made, when `fd` (of
// `size` bytes) is a whole copy with its trailer: nothing else is ever put
// back.
std::optional<std::pair<off_t, std::uint64_t>> wholeCopy(const FileOps &ops, int fd, off_t size)
{
    if (size < off_t(trailerSize))
        return std::nullopt;
    std::string end(trailerSize, '\0');
    const off_t bytes = size - off_t(trailerSize);
    if (ops.pread(fd, end.data(), end.size(), bytes) != ssize_t(end.size()) ||
        !std::string_view(end).starts_with(copyTag))
        return std::nullopt;
    const auto number = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(end[at + std::size_t(i)]);
        return v;
    };
    if (number(8) != std::uint64_t(bytes))
        return std::nullopt;
    StreamHash hash;
    if (copyBytes(ops, fd, 0, bytes,
                  [&](std::string_view piece, off_t) {
                      hash.add(piece);
                      return true;
                  }) != 0 ||
        hash.value() != number(16))
        return std::nullopt;
    return std::pair{bytes, number(24)};
}

// How much of a file's start is one block of the disk's: a power cut can
// leave the block that holds the mark unwritten, reading as zeros.
constexpr std::size_t firstBlock = 4096;

// Whether `fd` is marked as a rewrite in place under way: '#' first, or a
// first block of zeros, where the '#' was written but its block was not.
bool isMarked(const FileOps &ops, int fd)
{
    char start[firstBlock];
    const ssize_t n = ops.pread(fd, start, sizeof start, 0);
    if (n <= 0)
        return false;
    return start[0] == '#' || std::all_of(start, start + n, [](char c) { return c == 0; });
}

// Writes `text` into `file` in place, keeping its inode. Between the marks
// (the '#' first, synced, and the text's own first byte last) come one write
// of the rest and one truncate: the text is whole in memory before the mark.
// Every sync is made even when one fails, what shows being the text then,
// but the first failure is kept in `syncError`; `marked`: the '#' is in
// and synced already. 0 or an errno value.
int writeMarked(const FileOps &ops, int file, std::string_view text, int &syncError,
                bool marked = false)
{
    syncError = 0;
    const auto sync = [&] {
        if (ops.fsync(file) != 0 && syncError == 0)
            syncError = errno ? errno : EIO;
    };
    if (text.empty())
        return EINVAL;
    if (!marked) {
        if (!pwriteAll(ops.pwrite, file, "#", 0))
            return errno;
        sync();
    }
    if (!pwriteAll(ops.pwrite, file, text.substr(1), 1) ||
        ops.truncate(file, off_t(text.size())) != 0)
        return errno;
    sync();
    if (!pwriteAll(ops.pwrite, file, text.substr(0, 1), 0))
        return errno;
    sync();
    return 0;
}

// Puts the copied bytes (`size` of them) back into `file`, as writeMarked
// does. 0 or an errno value; `syncError` as writeMarked's.
int putBack(const FileOps &ops, int file, int copy, off_t size, int &syncError)
{
    syncError = 0;
    std::string bytes;
    bytes.reserve(std::size_t(size));
    if (const int error = copyBytes(ops, copy, 0, size, [&](std::string_view piece, off_t) {
            bytes += piece;
            return true;
        }))
        return error;
    return writeMarked(ops, file, bytes, syncError);
}

// Writes the whole text to a new temporary file beside the target and syncs
// it (unless `synced` is false: putting back what a failed write replaced,
// on a disk that may fail every sync, what shows counts most); `writing`
// before each piece and the sync. 0 or an errno value.
int writeTemp(const FileOps &ops, const Target &target, const Text &text, mode_t mode,
              const std::function<void()> &writing, Temp &temp, bool synced = true)
{
    if (const int error = createTemp(ops, target, mode, temp))
        return error;
    const int fd = temp.fd.get();
    bool ok = text([&](std::string_view piece) {
        if (writing)
            writing();
        return writeFully(ops, fd, piece);
    });
    if (ok && target.exists) {
        // Best effort, e.g. when run by root; before the mode, which a
        // change of owner could clear.
        if (target.st.st_uid != ::geteuid() || target.st.st_gid != ::getegid())
            ops.fchown(fd, target.st.st_uid, target.st.st_gid);
        ok = ops.fchmod(fd, target.st.st_mode & 07777) == 0;
    }
    if (ok && writing)
        writing();
    if (!ok || (ops.fsync(fd) != 0 && synced))
        return errno;
    return nameTemp(ops, target, temp);
}

// Renames the whole temporary file over the target, if the target is still
// the file that was read; else only sets `changed`. Should the folder not
// sync, the rename is undone: the file that was read (`old`, open; -1 when
// there was none) is put back the same way.
int renameOver(const FileOps &ops, const Target &target, Temp &temp, FolderLock &lock,
               const IsUnchanged &isUnchanged, int old, bool &changed)
{
    if (const int error = lock.take(target.dir.get()))
        return error;
    struct stat st
    {};
    const bool exists =
        ops.statAt(target.dir.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return errno;
    if (!isUnchanged(exists ? &st : nullptr)) {
        changed = true;
        return 0;
    }
    removeLeftovers(ops, target, temp.name);
    if (ops.renameAt(target.dir.get(), temp.name.c_str(), target.name.c_str()) != 0)
        return errno;
    temp.name.clear(); // it is the file now
    // The rename is durable only once the folder is.
    if (ops.fsync(target.dir.get()) == 0)
        return 0;
    const int error = errno;
    if (!exists) {
        removeDurably(ops, target.dir.get(), target.name);
        return error;
    }
    Temp back(ops, target.dir.get());
    struct stat was
    {};
    if (old >= 0 && ops.statAt(old, "", &was, AT_EMPTY_PATH) == 0) {
        const Text text = [&](const std::function<bool(std::string_view)> &sink) {
            return copyBytes(ops, old, 0, was.st_size,
                             [&](std::string_view piece, off_t) { return sink(piece); }) == 0;
        };
        if (writeTemp(ops, target, text, st.st_mode & 0777, {}, back, false) == 0 &&
            ops.renameAt(target.dir.get(), back.name.c_str(), target.name.c_str()) == 0) {
            back.name.clear();
            ops.fsync(target.dir.get());
        }
    }
    return error;
}

} // namespace

// Follows user.reg's links one by one, each relative one from the folder of
// the link itself, and at most maxLinks. Returns 0 or an errno value.
int resolve(const FileOps &ops, const std::filesystem::path &folder, const std::string &name,
            Target &target)
{
    target.dir.reset(ops.openAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!target.dir)
        return errno;
    target.name = name;
    for (int links = 0;; ++links) {
        if (ops.statAt(target.dir.get(), target.name.c_str(), &target.st, AT_SYMLINK_NOFOLLOW) !=
            0) {
            if (errno != ENOENT)
                return errno;
            target.exists = false; // a create makes it, through the links
            return 0;
        }
        if (!S_ISLNK(target.st.st_mode)) {
            target.exists = true;
            return 0;
        }
        if (links == maxLinks)
            return ELOOP;
        std::string link(PATH_MAX, '\0');
        const ssize_t n =
            ops.readLinkAt(target.dir.get(), target.name.c_str(), link.data(), link.size());
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOENT;
        if (std::size_t(n) >= link.size())
            return ENAMETOOLONG;
        link.resize(std::size_t(n));
        const std::size_t slash = link.rfind('/');
        std::string linked = slash == std::string::npos ? link : link.substr(slash + 1);
        if (linked.empty() || linked == "." || linked == "..")
            return EISDIR;
        if (slash != std::string::npos) {
            const std::string linkedFolder = slash == 0 ? "/" : link.substr(0, slash);
            const int dir = ops.openAt(target.dir.get(), linkedFolder.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
            if (dir < 0)
                return errno;
            target.dir.reset(dir);
        }
        target.name = std::move(linked);
    }
}

FolderLock::~FolderLock()
{
    if (fd_ >= 0)
        ops_.lock(fd_, LOCK_UN);
}

int FolderLock::take(int dir)
{
    if (fd_ >= 0)
        return 0;
    const auto until = std::chrono::steady_clock::now() + lockWait;
    while (ops_.lock(dir, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return 0;
        if (std::chrono::steady_clock::now() > until)
            return EWOULDBLOCK;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fd_ = dir;
    return 0;
}

int replace(const FileOps &ops, const Target &target, const Text &text, mode_t mode,
            FolderLock &lock, const IsUnchanged &unchanged, int old,
            const std::function<void()> &writing, bool &changed, Fd &written)
{
    Temp temp(ops, target.dir.get());
    if (const int error = writeTemp(ops, target, text, mode, writing, temp))
        return error;
    if (const int error = renameOver(ops, target, temp, lock, unchanged, old, changed))
        return error;
    if (!changed)
        written.reset(temp.fd.release());
    return 0;
}

int rewriteInPlace(const FileOps &ops, const Target &target, const Text &text, off_t size,
                   std::uint64_t made, FolderLock &lock, const IsUnchanged &isUnchanged,
                   const std::function<void()> &writing, bool &changed, Fd &file)
{
    // The new text whole, before anything else: from the mark to its end
    // nothing is worked out, and nothing is waited for but the disk.
    std::string newText;
    newText.reserve(std::size_t(size));
    if (!text([&](std::string_view piece) {
            if (writing)
                writing();
            newText += piece;
            return true;
        }))
        return errno ? errno : EIO;
    if (newText.empty())
        return EINVAL;
    if (const int error = lock.take(target.dir.get()))
        return error;
    file.reset(ops.openAt(target.dir.get(), target.name.c_str(),
                          O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    if (!file) {
        if (errno != ENOENT && errno != ELOOP)
            return errno;
        changed = true; // gone, or a link now
        return 0;
    }
    struct stat st
    {};
    if (ops.statAt(file.get(), "", &st, AT_EMPTY_PATH) != 0)
        return errno;
    if (!S_ISREG(st.st_mode) || !isUnchanged(&st)) {
        changed = true;
        return 0;
    }
    // The copy of what is there now, whole and named before anything of the
    // file changes.
    Temp copy(ops, target.dir.get());
    StreamHash hash;
    const Text old = [&](const std::function<bool(std::string_view)> &sink) {
        const int error =
            copyBytes(ops, file.get(), 0, st.st_size, [&](std::string_view piece, off_t) {
                hash.add(piece);
                return sink(piece);
            });
        if (error) {
            errno = error;
            return false;
        }
        return sink(trailer(std::uint64_t(st.st_size), hash.value(), made));
    };
    if (const int error = writeTemp(ops, target, old, 0600, writing, copy))
        return error;
    if (ops.fsync(target.dir.get()) != 0)
        return errno;
    // One copy at a time: any other goes, durably, before the mark, so that
    // a marked file has one copy beside it, and it is this one. One that
    // cannot go stops the write.
    if (const int error = removeLeftovers(ops, target, copy.name))
        return error;
    // A writer that takes no lock may have come meanwhile: the copy is of
    // the file that was read, or the write starts again.
    if (ops.statAt(file.get(), "", &st, AT_EMPTY_PATH) != 0)
        return errno;
    if (!isUnchanged(&st)) {
        changed = true;
        return 0;
    }
    // Where the file system can, the space first: a rewrite that runs out of
    // it half-way is what this order is there to survive, not to provoke.
    if (ops.reserve(file.get(), off_t(newText.size())) != 0 && errno != EOPNOTSUPP)
        return errno;
    char first = 0;
    if (ops.pread(file.get(), &first, 1, 0) != 1)
        return errno ? errno : EIO;
    if (!pwriteAll(ops.pwrite, file.get(), "#", 0) || ops.fsync(file.get()) != 0) {
        const int error = errno;
        // Nothing else was written: with its first byte back the file is as
        // it was; that it is not known to be on disk keeps the copy.
        copy.kept = true;
        if (pwriteAll(ops.pwrite, file.get(), std::string_view(&first, 1), 0) &&
            ops.fsync(file.get()) == 0)
            copy.remove();
        return error;
    }
    copy.kept = true; // from here on the only whole old text, until the end
    int syncError = 0;
    int error = writeMarked(ops, file.get(), newText, syncError, true);
    if (!error)
        error = syncError;
    if (error) {
        // The old text back, so that a write that failed changed nothing;
        // should that fail, or not be known to be on disk, the copy stays
        // for the next store.
        if (putBack(ops, file.get(), copy.fd.get(), st.st_size, syncError) == 0 && syncError == 0)
            copy.remove();
        return error;
    }
    copy.remove();
    return 0;
}

int putBackCopy(const FileOps &ops, const Target &target, FolderLock &lock,
                std::vector<std::string> &copies)
{
    copies.clear();
    if (const int error = lock.take(target.dir.get()))
        return error;
    const Fd file(ops, ops.openAt(target.dir.get(), target.name.c_str(),
                                  O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    if (!file)
        return errno;
    if (!isMarked(ops, file.get()))
        return ENOENT;
    // The whole copies of ours beside it; none is at work, the lock says.
    std::vector<std::string> names;
    if (const int error = ops.listNames(target.dir.get(), [&](const char *name) {
            if (isTempName(name, target.name))
                names.emplace_back(name);
        }))
        return error;
    std::sort(names.begin(), names.end());
    Fd only(ops);
    std::string onlyName;
    off_t size = 0;
    for (const std::string &name : names) {
        struct stat st
        {};
        Fd copy(ops, openOurs(ops, target.dir.get(), name, st));
        if (!copy)
            continue;
        if (const auto whole = wholeCopy(ops, copy.get(), st.st_size)) {
            copies.push_back(name);
            only.reset(copy.release());
            onlyName = name;
            size = whole->first;
        }
    }
    if (copies.empty())
        return ENOENT;
    // A rewrite leaves one copy; of two, nothing says which is the file's
    // old text (not their times, which a clock set back makes lie).
    if (copies.size() > 1)
        return ENOTUNIQ;
    int syncError = 0;
    if (const int error = putBack(ops, file.get(), only.get(), size, syncError))
        return error;
    // Back, but not known to be on disk: the copy stays.
    if (syncError)
        return syncError;
    copies.clear();
    removeDurably(ops, target.dir.get(), onlyName);
    return 0;
}

// Removes from the target's folder what writes that were killed left: files
// named as our temporary files (or an earlier version's journals), regular,
// ours, with one link, and not locked by a write still at work. A whole
// copy of the target's old text goes only once the target is known to be
// on disk, and durably.
int removeLeftovers(const FileOps &ops, const Target &target, const std::string &ours)
{
    // A folder that cannot be listed is passed over: should a copy that it
    // hid stay beside the next mark, putBackCopy finds two and takes none.
    std::vector<std::string> found;
    ops.listNames(target.dir.get(), [&](const char *name) {
        if (name != ours && (isTempName(name, target.name) || isOldJournal(name, target.name)))
            found.emplace_back(name);
    });
    int kept = 0;
    bool targetSynced = false;
    bool copyRemoved = false;
    for (const std::string &name : found) {
        struct stat st
        {};
        const Fd fd(ops, openOurs(ops, target.dir.get(), name, st));
        if (!fd || ops.lock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (!isTempName(name, target.name) || !wholeCopy(ops, fd.get(), st.st_size)) {
            ops.unlinkAt(target.dir.get(), name.c_str());
            continue;
        }
        if (!targetSynced) {
            const Fd file(ops,
                          ops.openAt(target.dir.get(), target.name.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
            if (!file || ops.fsync(file.get()) != 0) {
                kept = errno ? errno : EIO;
                break;
            }
            targetSynced = true;
        }
        if (ops.unlinkAt(target.dir.get(), name.c_str()) != 0) {
            kept = errno;
            continue;
        }
        copyRemoved = true;
    }
    if (copyRemoved && ops.fsync(target.dir.get()) != 0 && kept == 0)
        kept = errno ? errno : EIO;
    return kept;
}

} // namespace vexlo::durable
