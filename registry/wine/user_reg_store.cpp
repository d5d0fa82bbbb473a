// SPDX-License-Identifier: MIT
#include "user_reg_store.h"

#include "registry_lines.h"
#include "wine_server.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <span>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vexlo {

namespace {

// Windows' limit on a value name, in UTF-16 code units.
constexpr std::size_t maxValueName = 16383;
// advapi32's A functions turn a sub-key text into a buffer of 260 code units
// (moreData beyond), and the server takes a key name level of up to 256.
constexpr std::size_t maxSubKey = 260;
constexpr std::size_t maxKeyLevel = 256;

// Whether advapi32 would pass this sub-key text on to look for a key, and
// with which status it refuses it otherwise. For a level that is too long,
// *levelStart is where it starts.
std::int32_t subKeyStatus(std::u16string_view text, std::size_t *levelStart)
{
    if (text.size() > maxSubKey)
        return status::moreData;
    if (!text.empty() && text.front() == u'\\')
        return status::badPathName;
    std::size_t level = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        level = text[i] == u'\\' ? 0 : level + 1;
        if (level > maxKeyLevel) {
            *levelStart = i + 1 - level;
            return status::invalidParameter;
        }
    }
    return status::success;
}

// The longest start of a UTF-8 text that fits in `size` bytes without
// splitting a character.
std::size_t cutUtf8(std::string_view text, std::size_t size)
{
    if (size >= text.size())
        return text.size();
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xc0) == 0x80)
        --size;
    return size;
}

std::int32_t statusOf(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return status::accessDenied;
    default:
        return status::writeFault;
    }
}

using FileOps = UserRegStore::FileOps;

// How many links a chain may have, as the kernel's own limit.
constexpr int maxLinks = 40;
// Writes of a file that another program keeps changing under us.
constexpr int maxAttempts = 5;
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

// A descriptor closed at the end of its scope.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Where a write goes: the file that user.reg names once its links are followed.
struct Target
{
    Fd dir;           // the folder that holds it
    std::string name; // its name there; not a link
    bool exists = false;
    struct stat st
    {};
};

// Follows user.reg's links one by one, each relative one from the folder of
// the link itself, and at most maxLinks. Returns 0 or an errno value.
int resolve(const FileOps &ops, const std::filesystem::path &prefix, Target &target)
{
    target.dir.reset(ops.openAt(AT_FDCWD, prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!target.dir)
        return errno;
    target.name = "user.reg";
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
        std::string name = slash == std::string::npos ? link : link.substr(slash + 1);
        if (name.empty() || name == "." || name == "..")
            return EISDIR;
        if (slash != std::string::npos) {
            const std::string folder = slash == 0 ? "/" : link.substr(0, slash);
            const int dir =
                ops.openAt(target.dir.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
            if (dir < 0)
                return errno;
            target.dir.reset(dir);
        }
        target.name = std::move(name);
    }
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

// The new text on its way. It holds an flock while the write is at work, so
// that another store's clean-up leaves it alone; a name it got is removed
// unless kept.
struct Temp
{
    Temp(const FileOps &ops, int dir) : ops(ops), dir(dir) {}
    ~Temp()
    {
        if (!name.empty() && !kept)
            ops.unlinkAt(dir, name.c_str());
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
    ::flock(temp.fd.get(), LOCK_EX | LOCK_NB);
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

// The folder's lock, which every store holds from its check that the file
// is unchanged until its rename: another store cannot replace the file in
// between. Where the file system has no such locks, the check alone guards.
class FolderLock
{
public:
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_UN);
    }
    // 0, or EWOULDBLOCK when another writer held it for too long.
    int take(int dir)
    {
        if (fd_ >= 0)
            return 0;
        const auto until = std::chrono::steady_clock::now() + lockWait;
        while (::flock(dir, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return 0;
            if (std::chrono::steady_clock::now() > until)
                return EWOULDBLOCK;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        fd_ = dir;
        return 0;
    }

private:
    int fd_ = -1;
};

// What an earlier version's journal was named, beside `target`.
bool isOldJournal(std::string_view name, std::string_view target)
{
    if (!name.starts_with(target))
        return false;
    name.remove_prefix(target.size());
    return name == oldJournalTag || (name.starts_with(oldJournalTag) &&
                                     name.substr(oldJournalTag.size()).starts_with("-stale-"));
}

// Removes from the target's folder what writes that were killed left: files
// named as our temporary files (or an earlier version's journals), regular,
// ours, with one link, and not locked by a write still at work. Best effort.
void removeLeftovers(const FileOps &ops, const Target &target, const std::string &ours)
{
    std::vector<std::string> found;
    ops.listNames(target.dir.get(), [&](const char *name) {
        if (name != ours && (isTempName(name, target.name) || isOldJournal(name, target.name)))
            found.emplace_back(name);
    });
    for (const std::string &name : found) {
        const Fd fd(ops.openAt(target.dir.get(), name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
        struct stat st
        {};
        if (fd && ops.statAt(fd.get(), "", &st, AT_EMPTY_PATH) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && st.st_nlink == 1 &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            ops.unlinkAt(target.dir.get(), name.c_str());
    }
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
// `size` bytes) is a whole copy of a Wine registry: nothing else is ever
// put back.
std::optional<std::pair<off_t, std::uint64_t>> wholeCopy(const FileOps &ops, int fd, off_t size)
{
    if (size < off_t(trailerSize + winereg::lines::header.size() + 1))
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
    std::string head;
    if (copyBytes(ops, fd, 0, bytes,
                  [&](std::string_view piece, off_t) {
                      if (head.size() < winereg::lines::header.size() + 2)
                          head += piece.substr(0, winereg::lines::header.size() + 2);
                      hash.add(piece);
                      return true;
                  }) != 0 ||
        hash.value() != number(16))
        return std::nullopt;
    const std::string_view first(head);
    if (!first.starts_with(winereg::lines::header) ||
        (first[winereg::lines::header.size()] != '\n' &&
         first.substr(winereg::lines::header.size(), 2) != "\r\n"))
        return std::nullopt;
    return std::pair{bytes, number(24)};
}

// Puts the copied bytes back into `file`, keeping its inode: the first byte
// marks it as no registry until the rest is in place and synced. A sync
// that fails does not stop it, what shows being the old file then, but
// clears `synced`. 0 or an errno value.
int putBack(const FileOps &ops, int file, int copy, off_t size, bool &synced)
{
    synced = true;
    const auto sync = [&] {
        if (ops.fsync(file) != 0)
            synced = false;
    };
    char first = 0;
    if (ops.pread(copy, &first, 1, 0) != 1)
        return errno ? errno : EIO;
    if (!pwriteAll(ops.pwrite, file, "#", 0))
        return errno;
    sync();
    if (const int error = copyBytes(ops, copy, 1, size, [&](std::string_view piece, off_t at) {
            return pwriteAll(ops.pwrite, file, piece, at);
        }))
        return error;
    if (ops.truncate(file, size) != 0)
        return errno;
    sync();
    if (!pwriteAll(ops.pwrite, file, std::string_view(&first, 1), 0))
        return errno;
    sync();
    return 0;
}

// Whether the file is still the one that was read (null: it does not exist).
using IsRead = std::function<bool(const struct stat *st)>;
// The new text, handed to `sink` in pieces; false as soon as `sink` is.
using Text = std::function<bool(const std::function<bool(std::string_view)> &sink)>;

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
            (void)!::fchown(fd, target.st.st_uid, target.st.st_gid);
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
// there was none) is put back the same way. Returns 0 or an errno value.
int replace(const FileOps &ops, const Target &target, Temp &temp, FolderLock &lock,
            const IsRead &isRead, int old, bool &changed)
{
    if (const int error = lock.take(target.dir.get()))
        return error;
    struct stat st
    {};
    const bool exists =
        ops.statAt(target.dir.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return errno;
    if (!isRead(exists ? &st : nullptr)) {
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
        if (ops.unlinkAt(target.dir.get(), target.name.c_str()) == 0)
            ops.fsync(target.dir.get());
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

// Writes the new text into the target itself, keeping its inode, if the
// target is still the file that was read, with a copy of the old text
// beside it in the order the class comment gives. `size` is the new text's.
// Returns 0 or an errno value.
int rewriteInPlace(const FileOps &ops, const Target &target, const Text &text, off_t size,
                   std::uint64_t now, FolderLock &lock, const IsRead &isRead,
                   const std::function<void()> &writing, bool &changed, Fd &file)
{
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
    if (!S_ISREG(st.st_mode) || !isRead(&st)) {
        changed = true;
        return 0;
    }
    removeLeftovers(ops, target, "");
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
        return sink(trailer(std::uint64_t(st.st_size), hash.value(), now));
    };
    if (const int error = writeTemp(ops, target, old, 0600, writing, copy))
        return error;
    if (ops.fsync(target.dir.get()) != 0)
        return errno;
    // A writer that takes no lock may have come meanwhile: the copy is of
    // the file that was read, or the write starts again.
    if (ops.statAt(file.get(), "", &st, AT_EMPTY_PATH) != 0)
        return errno;
    if (!isRead(&st)) {
        changed = true;
        return 0;
    }
    // Where the file system can, the space first: a rewrite that runs out of
    // it half-way is what this order is there to survive, not to provoke.
    if (ops.reserve(file.get(), size) != 0 && errno != EOPNOTSUPP)
        return errno;
    char first = 0;
    if (ops.pread(file.get(), &first, 1, 0) != 1)
        return errno ? errno : EIO;
    if (!pwriteAll(ops.pwrite, file.get(), "#", 0) || ops.fsync(file.get()) != 0) {
        const int error = errno;
        // Nothing else was written: with its first byte back the file is as it was.
        if (pwriteAll(ops.pwrite, file.get(), std::string_view(&first, 1), 0))
            ops.fsync(file.get());
        return error;
    }
    copy.kept = true; // from here on the only whole old text, until the end
    off_t at = 0;
    std::string newFirst;
    bool ok = text([&](std::string_view piece) {
        if (writing)
            writing();
        std::string_view rest = piece;
        off_t where = at;
        if (at == 0 && !rest.empty()) {
            newFirst = rest.substr(0, 1);
            rest.remove_prefix(1);
            where = 1;
        }
        at += off_t(piece.size());
        return pwriteAll(ops.pwrite, file.get(), rest, where);
    });
    if (ok && writing)
        writing();
    ok = ok && newFirst.size() == 1 && ops.truncate(file.get(), at) == 0 &&
         ops.fsync(file.get()) == 0;
    ok = ok && pwriteAll(ops.pwrite, file.get(), newFirst, 0) && ops.fsync(file.get()) == 0;
    if (!ok) {
        const int error = errno ? errno : EIO;
        // The old text back, so that a write that failed changed nothing;
        // should that fail, or not be known to be on disk, the copy stays
        // for the next store.
        bool synced = false;
        if (putBack(ops, file.get(), copy.fd.get(), st.st_size, synced) == 0 && synced) {
            copy.kept = false;
            if (ops.unlinkAt(target.dir.get(), copy.name.c_str()) == 0)
                ops.fsync(target.dir.get());
            copy.name.clear();
        }
        return error;
    }
    copy.kept = false;
    if (ops.unlinkAt(target.dir.get(), copy.name.c_str()) == 0)
        ops.fsync(target.dir.get());
    copy.name.clear();
    return 0;
}

} // namespace

std::uint64_t UserRegStore::systemClock()
{
    using namespace std::chrono;
    const auto since1970 =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return static_cast<std::uint64_t>(since1970) + 116444736000000000ull;
}

UserRegStore::FileOps UserRegStore::FileOps::system()
{
    FileOps ops;
    ops.openAt = [](int dir, const char *path, int flags, mode_t mode) {
        return ::openat(dir, path, flags, mode);
    };
    ops.statAt = [](int dir, const char *path, struct stat *st, int flags) {
        return ::fstatat(dir, path, st, flags);
    };
    ops.readLinkAt = [](int dir, const char *path, char *text, std::size_t size) {
        return ::readlinkat(dir, path, text, size);
    };
    ops.write = ::write;
    ops.pwrite = [](int fd, const void *data, std::size_t size, off_t at) {
        return ::pwrite(fd, data, size, at);
    };
    ops.pread = [](int fd, void *data, std::size_t size, off_t at) {
        return ::pread(fd, data, size, at);
    };
    ops.truncate = [](int fd, off_t size) {
        return ::ftruncate(fd, size);
    };
    ops.reserve = [](int fd, off_t size) {
        return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
    };
    ops.fchmod = ::fchmod;
    ops.fsync = ::fsync;
    ops.linkTemp = [](int fd, int dir, const char *name) {
        // Through /proc, as any process may; linking the descriptor itself
        // (AT_EMPTY_PATH) needs a privilege, and is the way without /proc.
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, path, dir, name, AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0)
            return -1;
        return ::linkat(fd, "", dir, name, AT_EMPTY_PATH);
    };
    ops.renameAt = [](int dir, const char *from, const char *to) {
        return ::renameat(dir, from, dir, to);
    };
    ops.unlinkAt = [](int dir, const char *name) {
        return ::unlinkat(dir, name, 0);
    };
    ops.listNames = [](int dir, const std::function<void(const char *name)> &each) {
        // Straight from the kernel: no stream to make and free for a look.
        if (::lseek(dir, 0, SEEK_SET) != 0)
            return errno;
        alignas(dirent64) char buffer[8192];
        for (;;) {
            const ssize_t n = ::getdents64(dir, buffer, sizeof buffer);
            if (n <= 0)
                return n == 0 ? 0 : errno;
            for (ssize_t at = 0; at < n;) {
                const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
                each(entry->d_name);
                at += entry->d_reclen;
            }
        }
    };
    return ops;
}

UserRegStore::UserRegStore(std::filesystem::path prefix, Clock clock, FileOps ops)
    : prefix_(std::move(prefix)), file_(prefix_.empty() ? prefix_ : prefix_ / "user.reg"),
      clock_(std::move(clock)), ops_(std::move(ops))
{}

UserRegStore::~UserRegStore()
{
    // A unit that never ended is no change of the user's: half of it is not written.
    if (!unit_) {
        wineHeld_ = -1;
        writeAll();
    }
    hold(-1);
}

void UserRegStore::hold(int fd)
{
    if (loadedFd_ >= 0)
        ::close(loadedFd_);
    loadedFd_ = fd;
}

std::filesystem::path UserRegStore::defaultPrefix()
{
    if (const char *wine = std::getenv("WINEPREFIX"); wine && *wine) {
        std::string path = wine;
        // Wine refuses a relative prefix.
        if (path.front() != '/')
            return {};
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }
    if (const char *home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".wine";
    return {};
}

UserRegStore::FileId UserRegStore::idOf(const struct stat &st)
{
    return {true, st.st_dev, st.st_ino, st.st_size,
            std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::int32_t UserRegStore::refresh(bool applyPending)
{
    struct stat st
    {};
    if (prefix_.empty())
        return status::fileNotFound;
    // Every open, change and write looks here, so one stat when the file is
    // found: a path that resolves through the prefix proves that the prefix
    // is a folder.
    FileId id;
    // lstat is the stat of a file that is no link, the most common case.
    bool link = false;
    if (::lstat(file_.c_str(), &st) == 0 &&
        (!(link = S_ISLNK(st.st_mode)) || ::stat(file_.c_str(), &st) == 0)) {
        id = idOf(st);
    } else {
        const int error = errno;
        if (::stat(prefix_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return status::fileNotFound;
        if (error != ENOENT)
            id.exists = true; // there but not readable: treated as not a registry
    }
    if (everLoaded_ && id == loaded_) {
        looked_ = true;
        return status::success;
    }
    load(st, id);
    ++parseCount_;
    loaded_ = id;
    everLoaded_ = true;
    // Our changes that are not in the file yet go on top of what is there now;
    // those it has already need no writing. In a file that is no registry
    // they wait.
    if (applyPending)
        std::erase_if(pending_,
                      [this](const Change &change) { return !apply(change) && document_.valid(); });
    // What killed writes left goes once a store has read a registry there.
    if (!leftoversLooked_ && document_.valid() && loaded_.exists) {
        leftoversLooked_ = true;
        Target target;
        if (!link) {
            target.dir.reset(
                ops_.openAt(AT_FDCWD, prefix_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
            target.name = "user.reg";
        }
        if ((!link && target.dir) || (link && resolve(ops_, prefix_, target) == 0))
            removeLeftovers(ops_, target, "");
    }
    looked_ = true;
    return status::success;
}

void UserRegStore::load(struct stat &st, FileId &id)
{
    cutShort_ = false;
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
    bool putBack = false;
    for (int attempt = 1;; ++attempt) {
        const int fd = S_ISREG(st.st_mode)
                           ? ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                           : -1;
        // O_NONBLOCK does nothing to the reads of a regular file. The
        // look before the open says how much to read, the one after the
        // read that it was that file, whole: a file put there meanwhile,
        // growing or written meanwhile shows in its inode, size or time.
        bool whole = false;
        std::string text;
        if (fd >= 0) {
            id = idOf(st);
            text.assign(std::size_t(st.st_size), '\0');
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += std::size_t(n);
            }
            struct stat after
            {};
            whole = done == text.size() && ::fstat(fd, &after) == 0 && S_ISREG(after.st_mode) &&
                    idOf(after) == id;
        }
        hold(fd);
        const bool marked = whole && text.size() > winereg::lines::header.size() &&
                            text[0] == '#' &&
                            std::string_view(text).substr(1, winereg::lines::header.size() - 1) ==
                                winereg::lines::header.substr(1);
        if (marked && !putBack && putBackCopy()) {
            putBack = true;
        } else {
            cutShort_ = marked;
            if (whole)
                document_ = winereg::Document::parse(std::move(text));
            if (whole || fd < 0 || attempt >= maxAttempts)
                return;
        }
        if (::stat(file_.c_str(), &st) != 0)
            return;
    }
}

bool UserRegStore::putBackCopy()
{
    if (wineHolds())
        return false;
    Target target;
    if (resolve(ops_, prefix_, target) != 0 || !target.exists || !S_ISREG(target.st.st_mode))
        return false;
    FolderLock lock;
    if (lock.take(target.dir.get()) != 0)
        return false;
    const Fd file(ops_.openAt(target.dir.get(), target.name.c_str(),
                              O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    char first = 0;
    if (!file || ops_.pread(file.get(), &first, 1, 0) != 1 || first != '#')
        return false;
    // The newest whole copy of ours beside it; none is at work, the lock says.
    std::vector<std::string> names;
    ops_.listNames(target.dir.get(), [&](const char *name) {
        if (isTempName(name, target.name))
            names.emplace_back(name);
    });
    Fd best;
    std::string bestName;
    std::pair<off_t, std::uint64_t> bestCopy{0, 0};
    for (const std::string &name : names) {
        Fd copy(ops_.openAt(target.dir.get(), name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
        struct stat st
        {};
        if (!copy || ops_.statAt(copy.get(), "", &st, AT_EMPTY_PATH) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || st.st_nlink != 1)
            continue;
        const auto whole = wholeCopy(ops_, copy.get(), st.st_size);
        if (whole && (!best || whole->second > bestCopy.second)) {
            best.reset(copy.release());
            bestName = name;
            bestCopy = *whole;
        }
    }
    bool synced = false;
    if (!best || putBack(ops_, file.get(), best.get(), bestCopy.first, synced) != 0)
        return false;
    if (!synced)
        return true; // back, but not known to be on disk: the copy stays
    if (ops_.unlinkAt(target.dir.get(), bestName.c_str()) == 0)
        ops_.fsync(target.dir.get());
    return true;
}

std::int32_t UserRegStore::lookOnce()
{
    return looked_ || inUnit() ? status::success : refresh();
}

UserRegStore::Handle *UserRegStore::find(KeyHandle key)
{
    auto it = handles_.find(key);
    // HKEY_CURRENT_USER is the root's handle, open from the start, never released.
    if (it == handles_.end() && key == HKEY_CURRENT_USER)
        it = handles_.emplace(key, Handle{std::make_shared<const winereg::KeyPath>(), false}).first;
    return it == handles_.end() ? nullptr : &it->second;
}

std::int32_t UserRegStore::openKey(KeyHandle root, const char *subKey, bool create,
                                   KeyHandle *result)
{
    if (!result)
        return status::invalidParameter;
    *result = 0;
    wineHeld_ = -1; // a routine starts with an open
    looked_ = false;
    // As advapi32 does: no sub-key to open is the root itself, whatever it is.
    // Reads through it look at the file as those through an opened key do.
    if (!create && (!subKey || !*subKey)) {
        *result = root;
        if (root == HKEY_CURRENT_USER && !inUnit())
            refresh();
        return status::success;
    }
    if (root != HKEY_CURRENT_USER && !find(root))
        return status::invalidHandle;
    // Only an accepted text is remembered, so a remembered one needs no check.
    if (subKey && (!subKeyKnown_ || subKeyText_ != subKey)) {
        const std::u16string text = winereg::fromUtf8(subKey);
        std::size_t longLevel = 0;
        if (std::int32_t s = subKeyStatus(text, &longLevel); s != status::success) {
            // Wine's server has made the levels before a level that is too long.
            KeyHandle made = 0;
            if (create && s == status::invalidParameter && longLevel > 0 &&
                openKey(root, winereg::toUtf8(text.substr(0, longLevel)).c_str(), true, &made) ==
                    status::success)
                RegCloseKey(made);
            return s;
        }
        subKeyText_ = subKey;
        subKeyPath_ = winereg::splitPath(text);
        subKeyKnown_ = true;
    }
    const winereg::KeyPath none;
    const winereg::KeyPath &levels = subKey ? subKeyPath_ : none;
    if (root == HKEY_CURRENT_USER) {
        if (!lastOpened_ || *lastOpened_ != levels)
            lastOpened_ = std::make_shared<const winereg::KeyPath>(levels);
    } else {
        const Handle *parent = find(root);
        if (!parent)
            return status::invalidHandle;
        winereg::KeyPath path = *parent->path;
        path.insert(path.end(), levels.begin(), levels.end());
        lastOpened_ = std::make_shared<const winereg::KeyPath>(std::move(path));
    }
    // The next read of a listing goes on with the file its first read saw;
    // anything else looks at the file again.
    const bool listing = !create && listing_ && *listing_->path == *lastOpened_;
    if (!listing)
        listing_.reset();
    // Inside a unit the file is not looked at until its end.
    lookAtEnum_ = listing && !inUnit();
    if (!listing && !inUnit()) {
        if (std::int32_t s = refresh(); s != status::success)
            return s;
    }
    Handle handle{lastOpened_, false};
    if (!document_.hasKey(*handle.path)) {
        if (!create)
            return status::fileNotFound;
        if (!document_.valid())
            return refuse(status::badDatabase);
        if (std::int32_t s = record(handle, {Change::CreateKey, handle.path, {}, 0});
            s != status::success)
            return s;
    }
    handles_[nextHandle_] = std::move(handle);
    *result = nextHandle_;
    nextHandle_ += 4;
    return status::success;
}

std::int32_t UserRegStore::RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result)
{
    return openKey(root, subKey, false, result);
}

std::int32_t UserRegStore::RegCreateKeyA(KeyHandle root, const char *subKey, KeyHandle *result)
{
    return openKey(root, subKey, true, result);
}

std::int32_t UserRegStore::RegEnumValueA(KeyHandle key, std::uint32_t index, char *valueName,
                                         std::uint32_t *valueNameLen, std::uint32_t *reserved,
                                         std::uint32_t *type, unsigned char *data,
                                         std::uint32_t *dataLen)
{
    const Handle *handle = find(key);
    if (!handle)
        return status::invalidHandle;
    if (!valueName || !valueNameLen || reserved || (data && !dataLen))
        return status::invalidParameter;
    // The file was looked at when the key was opened; a key is read with one
    // open per value, so looking again here would only double the stats.
    // HKEY_CURRENT_USER is never opened: read the file once at least. An open
    // that went on with a listing did not look: unless this reads the
    // listing's next value, it looks now.
    const bool goesOn =
        lookAtEnum_ && listing_ && *listing_->path == *handle->path && listing_->next == index;
    if (!everLoaded_ || (lookAtEnum_ && !goesOn))
        refresh(!inUnit());
    lookAtEnum_ = false;
    listing_ = Listing{handle->path, index + 1};
    // The root is always there: a file that is no registry reads as empty.
    if (!handle->path->empty() && !document_.hasKey(*handle->path))
        return status::keyDeleted;
    const std::vector<winereg::Value> &values = document_.values(*handle->path);
    if (index >= values.size())
        return status::noMoreItems;
    const winereg::Value &value = values[index];

    const std::string name = winereg::toUtf8(value.name);
    std::string text;
    std::span<const std::uint8_t> bytes(value.data);
    if (winereg::isStringType(value.type)) {
        text = winereg::toUtf8(winereg::utf16Text(value.data));
        bytes = {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
    }
    // As advapi32 does: the type always, then the data, then the name, which
    // is cut to fit, and its needed length is not reported.
    if (type)
        *type = value.type;
    if (dataLen) {
        const std::uint32_t capacity = *dataLen;
        *dataLen = static_cast<std::uint32_t>(bytes.size());
        if (data && bytes.size() > capacity)
            return status::moreData;
        if (data && !bytes.empty()) {
            std::memcpy(data, bytes.data(), bytes.size());
            // Windows NT terminates a string stored without a NUL when there is room.
            if (!text.empty() && text.back() != '\0' && bytes.size() < capacity)
                data[bytes.size()] = 0;
        }
    }
    if (name.size() + 1 > *valueNameLen) {
        if (*valueNameLen > 0) {
            const std::size_t cut = cutUtf8(name, *valueNameLen - 1);
            std::memcpy(valueName, name.data(), cut);
            valueName[cut] = '\0';
        }
        return status::moreData;
    }
    std::memcpy(valueName, name.c_str(), name.size() + 1);
    *valueNameLen = static_cast<std::uint32_t>(name.size());
    return status::success;
}

std::int32_t UserRegStore::RegSetValueExA(KeyHandle key, const char *valueName, std::uint32_t,
                                          std::uint32_t type, const unsigned char *data,
                                          std::uint32_t dataLen)
{
    listing_.reset();
    Handle *handle = find(key);
    if (!handle)
        return status::invalidHandle;
    if (!data && dataLen)
        return status::noAccess;
    winereg::Value value;
    value.name = winereg::fromUtf8(valueName ? valueName : "");
    if (value.name.size() > maxValueName)
        return status::invalidParameter;
    value.type = type;
    if (winereg::isStringType(type))
        value.data = winereg::utf16Bytes(
            winereg::fromUtf8(std::string_view(reinterpret_cast<const char *>(data), dataLen)));
    else if (dataLen)
        value.data.assign(data, data + dataLen);
    if (std::int32_t s = lookOnce(); s != status::success)
        return s;
    if (!document_.valid())
        return refuse(status::badDatabase);
    return record(*handle, {Change::SetValue, handle->path, std::move(value), 0});
}

std::int32_t UserRegStore::RegDeleteValueA(KeyHandle key, const char *valueName)
{
    listing_.reset();
    Handle *handle = find(key);
    if (!handle)
        return status::invalidHandle;
    if (std::int32_t s = lookOnce(); s != status::success)
        return s;
    if (!document_.hasKey(*handle->path))
        return status::keyDeleted;
    Change change{Change::DeleteValue, handle->path, {}, 0};
    change.value.name = winereg::fromUtf8(valueName ? valueName : "");
    // A value that is not there is not found, whether or not Wine holds the prefix.
    if (!inUnit() && wineHolds()) {
        const std::vector<winereg::Value> &values = document_.values(*handle->path);
        if (std::none_of(values.begin(), values.end(), [&](const winereg::Value &v) {
                return winereg::compareNames(v.name, change.value.name) == 0;
            }))
            return status::fileNotFound;
    }
    return record(*handle, std::move(change), status::fileNotFound);
}

std::int32_t UserRegStore::RegFlushKey(KeyHandle key)
{
    listing_.reset();
    if (!find(key))
        return status::invalidHandle;
    // A unit's changes are made durable together, at its end.
    return inUnit() ? status::success : writeAll();
}

std::int32_t UserRegStore::RegCloseKey(KeyHandle key)
{
    Handle *handle = find(key);
    if (!handle)
        return status::invalidHandle;
    const bool changed = handle->changed;
    if (key != HKEY_CURRENT_USER)
        handles_.erase(key);
    const std::int32_t result = changed && !inUnit() ? writeAll() : status::success;
    wineHeld_ = -1; // and ends with a close
    looked_ = false;
    return result;
}

bool UserRegStore::apply(const Change &change)
{
    switch (change.kind) {
    case Change::CreateKey:
        return document_.createKey(*change.path, change.time);
    case Change::SetValue:
        return document_.setValue(*change.path, change.value, change.time);
    case Change::DeleteValue:
        return document_.deleteValue(*change.path, change.value.name, change.time);
    }
    return false;
}

std::int32_t UserRegStore::refuse(std::int32_t result)
{
    // The change is lost, not pending: say so until the caller has seen it.
    if (result == status::registryIoFailed)
        refused_ = {StoreTrouble::Kind::heldByWine, prefix_.string(), 0, result};
    else
        refused_ = {StoreTrouble::Kind::writeFailed, file_.string(), 0, result};
    return result;
}

std::int32_t UserRegStore::record(Handle &handle, Change change, std::int32_t unchanged)
{
    // A unit asks at its end, before anything is written.
    if (!inUnit() && wineHolds())
        return refuse(status::registryIoFailed);
    change.time = inUnit() ? unit_->time : clock_();
    if (!apply(change))
        return unchanged;
    pending_.push_back(std::move(change));
    handle.changed = true;
    return status::success;
}

bool UserRegStore::wineHolds()
{
    if (wineHeld_ < 0)
        wineHeld_ = wine::serverHolds(prefix_) ? 1 : 0;
    return wineHeld_ == 1;
}

std::int32_t UserRegStore::writeAll(const std::function<void()> &writing)
{
    const std::int32_t result = writeOutstanding(writing);
    if (result == status::success)
        writeError_ = {};
    else if (!pending_.empty() && result == status::registryIoFailed)
        writeError_ = {StoreTrouble::Kind::heldByWine, prefix_.string(), 0, result};
    else if (!pending_.empty())
        writeError_ = {StoreTrouble::Kind::writeFailed, file_.string(), lastErrno_, result};
    return result;
}

std::int32_t UserRegStore::writeOutstanding(const std::function<void()> &writing)
{
    lastErrno_ = 0;
    if (pending_.empty())
        return status::success;
    // Outside a unit, what another program wrote since is read first, and
    // the changes go on top; a unit's write looks under the lock.
    if (!inUnit()) {
        if (std::int32_t s = refresh(); s != status::success)
            return s;
        if (pending_.empty())
            return status::success;
    }
    if (!document_.valid())
        return status::badDatabase;
    if (wineHolds())
        return status::registryIoFailed;
    if (std::int32_t s = writeFile(writing); s != status::success)
        return s;
    pending_.clear();
    for (auto &[key, handle] : handles_)
        handle.changed = false;
    return status::success;
}

std::int32_t UserRegStore::writeFile(const std::function<void()> &writing)
{
    for (int attempt = 1;; ++attempt) {
        Target target;
        if (const int error = resolve(ops_, prefix_, target))
            return failWith(error);
        if (target.exists && !S_ISREG(target.st.st_mode))
            return status::badDatabase;
        FolderLock lock;
        if (attempt > 1) {
            // The file changed while we wrote: read it again, under the lock,
            // so that no other store changes it before our rename.
            if (const int error = lock.take(target.dir.get()))
                return failWith(error);
            everLoaded_ = false;
            if (std::int32_t s = refresh(!inUnit()); s != status::success)
                return s;
            if (!document_.valid())
                return status::badDatabase;
            if (inUnit()) {
                // The unit was worked out from a file that is gone: only
                // while what it was based on still holds do its changes go
                // on top of the new one.
                if (!unit_->basis()) {
                    unit_->gone = true;
                    pending_.clear();
                    return status::success;
                }
                std::erase_if(pending_, [this](const Change &change) { return !apply(change); });
                if (pending_.empty())
                    return status::success;
            }
        }

        const Text text = [this](const std::function<bool(std::string_view)> &sink) {
            return document_.writeText(sink);
        };
        const IsRead isRead = [this](const struct stat *st) {
            return st ? !S_ISLNK(st->st_mode) && idOf(*st) == loaded_ : !loaded_.exists;
        };
        bool changed = false;
        Fd file;
        int error = 0;
        if (target.exists && target.st.st_nlink > 1) {
            off_t size = 0;
            text([&](std::string_view piece) {
                size += off_t(piece.size());
                return true;
            });
            error = rewriteInPlace(ops_, target, text, size, clock_(), lock, isRead, writing,
                                   changed, file);
        } else {
            Temp temp(ops_, target.dir.get());
            error = writeTemp(ops_, target, text, target.exists ? target.st.st_mode & 0777 : 0666,
                              writing, temp);
            if (!error)
                error = replace(ops_, target, temp, lock, isRead, loadedFd_, changed);
            if (!error && !changed)
                file.reset(temp.fd.release());
        }
        if (error) {
            // The file may have been put back: what is there is read again.
            everLoaded_ = false;
            return failWith(error);
        }
        if (changed) {
            if (attempt == maxAttempts)
                return failWith(EBUSY); // another program keeps changing the file
            continue;
        }
        ::flock(file.get(), LOCK_UN);
        struct stat written
        {};
        if (::fstat(file.get(), &written) == 0)
            loaded_ = idOf(written);
        hold(file.release());
        return status::success;
    }
}

std::int32_t UserRegStore::failWith(int error)
{
    lastErrno_ = error;
    return statusOf(error);
}

StoreTrouble UserRegStore::dataTrouble()
{
    if (refresh() != status::success)
        return {StoreTrouble::Kind::noFolder, prefix_.string()};
    if (cutShort_)
        return {StoreTrouble::Kind::cutShort, file_.string()};
    if (!loaded_.exists)
        return {StoreTrouble::Kind::notRegistry, file_.string(), ENOENT};
    if (!document_.valid())
        return {StoreTrouble::Kind::notRegistry, file_.string()};
    return {};
}

StoreTrouble UserRegStore::holder()
{
    if (wine::serverHolds(prefix_))
        return {StoreTrouble::Kind::heldByWine, prefix_.string()};
    return {};
}

bool UserRegStore::beginUnit(const std::function<bool()> &basis)
{
    if (unit_)
        return false; // units do not nest
    wineHeld_ = -1;
    looked_ = false;
    listing_.reset();
    refresh();
    // Opened as a unit already: the basis reads the file as just looked at.
    unit_ = Unit{basis, loaded_, clock_()};
    if (basis())
        return true;
    unit_.reset();
    return false;
}

StoreTrouble UserRegStore::endUnit(const std::function<void()> &writing)
{
    if (!unit_)
        return unsaved();
    listing_.reset();
    wineHeld_ = -1;
    writeAll(writing);
    const bool gone = unit_->gone;
    unit_.reset();
    looked_ = false;
    if (gone)
        return {StoreTrouble::Kind::changedMeanwhile, file_.string()};
    return unsaved();
}

StoreTrouble UserRegStore::unsaved()
{
    if (refused_)
        return refused_;
    // Changes not written yet, with no failure so far, are written first:
    // none means that user.reg has every change made.
    if (!pending_.empty() && !writeError_ && !inUnit()) {
        wineHeld_ = -1;
        writeAll();
    }
    if (!pending_.empty() && writeError_)
        return writeError_;
    return {};
}

void UserRegStore::discardUnsaved()
{
    pending_.clear();
    for (auto &[key, handle] : handles_)
        handle.changed = false;
    refused_ = {};
    writeError_ = {};
    // Read the file afresh: the document holds the changes just dropped.
    everLoaded_ = false;
}

StoreTrouble UserRegStore::finish()
{
    if (unit_)
        return unsaved();
    wineHeld_ = -1;
    writeAll();
    return unsaved();
}

} // namespace vexlo
