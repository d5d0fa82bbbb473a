// SPDX-License-Identifier: MIT
#include "user_reg_store.h"

#include "wine_server.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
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
    const int fd = ops.openAt(target.dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR)
        return errno;
    if (fd >= 0) {
        temp.fd.reset(fd);
    } else {
        for (int tries = 0;; ++tries) {
            std::string name = tempName(target.name);
            const int named =
                ops.openAt(target.dir.get(), name.c_str(),
                           O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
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

// Removes from the target's folder what writes that were killed left: files
// named as our temporary files, regular, ours, with one link, and not locked
// by a write still at work. Best effort.
void removeLeftovers(const Target &target, const std::string &ours)
{
    const int listing = ::openat(target.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR *folder = ::fdopendir(listing);
    if (!folder) {
        ::close(listing);
        return;
    }
    while (const dirent *entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == ours || !isTempName(name, target.name))
            continue;
        struct stat st
        {};
        if (::fstatat(target.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
            continue;
        const int fd = ::openat(target.dir.get(), name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened
        {};
        if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(target.dir.get(), name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(folder);
}

// Whether the file is still the one that was read (null: it does not exist).
using IsRead = std::function<bool(const struct stat *st)>;

// Renames the whole temporary file over the target, if the target is still
// the file that was read; else only sets `changed`. Returns 0 or an errno value.
int replace(const FileOps &ops, const Target &target, Temp &temp, FolderLock &lock,
            const IsRead &isRead, bool &changed)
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
    removeLeftovers(target, temp.name);
    if (ops.renameAt(target.dir.get(), temp.name.c_str(), target.name.c_str()) != 0)
        return errno;
    temp.name.clear(); // it is the file now
    // The rename is durable only once the folder is.
    ops.fsync(target.dir.get());
    return 0;
}

// Writes the text into the target itself, keeping its inode, if the target
// is still the file that was read; `copy` holds the whole text already. The
// order is the one the class comment gives. Returns 0 or an errno value.
int rewriteInPlace(const FileOps &ops, const Target &target, Temp &copy,
                   const winereg::Document &document, std::string_view first, off_t size,
                   FolderLock &lock, const IsRead &isRead, bool &changed, Fd &file)
{
    // The copy's name must be on disk before user.reg stops being a registry.
    if (ops.fsync(target.dir.get()) != 0)
        return errno;
    if (const int error = lock.take(target.dir.get()))
        return error;
    file.reset(ops.openAt(target.dir.get(), target.name.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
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
    removeLeftovers(target, copy.name);
    // Old and new text start alike, with the 'W' of Wine's header line.
    if (first.size() != 1)
        return EIO;
    // Where the file system can, the space first: a rewrite that runs out of
    // it half-way is what this order is there to survive, not to provoke.
    if (ops.reserve(file.get(), size) != 0 && errno != EOPNOTSUPP)
        return errno;
    if (!pwriteAll(ops.pwrite, file.get(), "#", 0) || ops.fsync(file.get()) != 0) {
        const int error = errno;
        // Nothing else was written: with its 'W' back the file is as it was.
        if (pwriteAll(ops.pwrite, file.get(), first, 0))
            ops.fsync(file.get());
        return error;
    }
    copy.kept = true; // from here on the only whole text, until the end
    off_t at = 0;
    bool ok = document.writeText([&](std::string_view piece) {
        std::string_view rest = piece;
        off_t where = at;
        if (at == 0 && !rest.empty()) {
            rest.remove_prefix(1);
            where = 1;
        }
        at += off_t(piece.size());
        return pwriteAll(ops.pwrite, file.get(), rest, where);
    });
    ok = ok && ops.truncate(file.get(), at) == 0 && ops.fsync(file.get()) == 0;
    ok = ok && pwriteAll(ops.pwrite, file.get(), first, 0) && ops.fsync(file.get()) == 0;
    if (!ok)
        return errno;
    copy.kept = false;
    if (ops.unlinkAt(target.dir.get(), copy.name.c_str()) == 0)
        ops.fsync(target.dir.get());
    copy.name.clear();
    return 0;
}

// A 64-bit hash of a stream of bytes, the same however the stream comes in
// pieces: it tells the file a journal names from another, and a whole
// record from a torn one. Not against forgery; four lanes, so that a file
// of megabytes takes about a millisecond.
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

std::uint64_t hashOf(std::string_view bytes)
{
    StreamHash hash;
    hash.add(bytes);
    return hash.value();
}

// The journal, beside the file under its name and this tag: its first bytes,
// then records, each its payload's length (4 bytes), a checksum of both (8)
// and the payload. The first record names the file it applies to, each
// later one is a change. Numbers are little-endian.
constexpr std::string_view journalTag = ".vexlo-journal";
constexpr std::string_view staleTag = "-stale-";
constexpr std::string_view journalMagic = "VEXLO JOURNAL 1\n";
constexpr std::size_t frameSize = 12;
// Zeros a new journal has after its records, for about 45 moves.
constexpr std::size_t journalReserve = 16 * 1024;
// Far beyond any real one: a length beyond it is a torn or foreign record.
constexpr std::size_t maxRecord = std::size_t(1) << 28;
constexpr off_t maxJournal = off_t(1) << 31;
enum RecordKind : char
{
    baseRecord = 'B',
    createKeyRecord = 'K',
    setValueRecord = 'S',
    deleteValueRecord = 'D'
};

struct RecordWriter
{
    std::string out;
    void number(std::uint64_t v, int size)
    {
        char bytes[8];
        for (int i = 0; i < size; ++i)
            bytes[i] = char(v >> (8 * i));
        out.append(bytes, std::size_t(size));
    }
    void u32(std::uint32_t v) { number(v, 4); }
    void u64(std::uint64_t v) { number(v, 8); }
    void text(std::u16string_view s)
    {
        u32(std::uint32_t(s.size()));
        const std::size_t at = out.size();
        out.resize(at + 2 * s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            out[at + 2 * i] = char(s[i]);
            out[at + 2 * i + 1] = char(s[i] >> 8);
        }
    }
    void bytes(const std::vector<std::uint8_t> &b)
    {
        u32(std::uint32_t(b.size()));
        out.append(reinterpret_cast<const char *>(b.data()), b.size());
    }
};

struct RecordReader
{
    std::string_view in;
    std::size_t pos = 0;
    bool ok = true;
    bool has(std::size_t n)
    {
        ok = ok && in.size() - pos >= n;
        return ok;
    }
    std::uint64_t number(int size)
    {
        if (!has(std::size_t(size)))
            return 0;
        std::uint64_t v = 0;
        for (int i = size - 1; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(in[pos + std::size_t(i)]);
        pos += std::size_t(size);
        return v;
    }
    std::uint32_t u32() { return std::uint32_t(number(4)); }
    std::uint64_t u64() { return number(8); }
    std::u16string text()
    {
        const std::size_t n = u32();
        if (n > in.size() || !has(2 * n))
            return {};
        std::u16string s(n, u'\0');
        for (std::size_t i = 0; i < n; ++i)
            s[i] = char16_t(static_cast<unsigned char>(in[pos + 2 * i]) |
                            static_cast<unsigned char>(in[pos + 2 * i + 1]) << 8);
        pos += 2 * n;
        return s;
    }
    std::vector<std::uint8_t> bytes()
    {
        const std::size_t n = u32();
        if (!has(n))
            return {};
        const auto *p = reinterpret_cast<const std::uint8_t *>(in.data() + pos);
        pos += n;
        return {p, p + n};
    }
    bool done() const { return ok && pos == in.size(); }
};

void frame(std::string &out, std::string_view payload)
{
    RecordWriter length;
    length.u32(std::uint32_t(payload.size()));
    StreamHash sum;
    sum.add(length.out);
    sum.add(payload);
    RecordWriter head;
    head.out = std::move(length.out);
    head.u64(sum.value());
    out += head.out;
    out += payload;
}

// The payload of the record at `pos`, which moves past it; nothing when
// the record is not whole.
std::optional<std::string_view> unframe(std::string_view text, std::size_t &pos)
{
    RecordReader head{text.substr(std::min(pos, text.size()))};
    const std::size_t length = head.u32();
    const std::uint64_t sum = head.u64();
    if (!head.ok || length > maxRecord || !head.has(length))
        return std::nullopt;
    StreamHash check;
    check.add(text.substr(pos, 4));
    check.add(text.substr(pos + frameSize, length));
    if (check.value() != sum)
        return std::nullopt;
    const std::string_view payload = text.substr(pos + frameSize, length);
    pos += frameSize + length;
    return payload;
}

// YYYYMMDD-HHMMSS in local time, of a FILETIME.
std::string stamp(std::uint64_t filetime)
{
    const std::time_t seconds = std::time_t(
        (filetime - std::min<std::uint64_t>(filetime, 116444736000000000ull)) / 10000000);
    std::tm local{};
    char text[32] = "00000000-000000";
    if (::localtime_r(&seconds, &local))
        std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

bool writeFully(const UserRegStore::FileOps &ops, int fd, std::string_view text)
{
    return putAll(text, [&](const char *bytes, std::size_t size, std::size_t) {
        return ops.write(fd, bytes, size);
    });
}

} // namespace

std::uint64_t UserRegStore::contentHash(std::string_view bytes)
{
    return hashOf(bytes);
}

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
    ops.truncate = [](int fd, off_t size) {
        return ::ftruncate(fd, size);
    };
    ops.reserve = [](int fd, off_t size) {
        return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
    };
    ops.fchmod = ::fchmod;
    ops.fsync = ::fsync;
    ops.append = [](int fd, const void *data, std::size_t size, off_t at) {
        return ::pwrite(fd, data, size, at);
    };
    ops.fdatasync = ::fdatasync;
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
    return ops;
}

UserRegStore::UserRegStore(std::filesystem::path prefix, Clock clock, FileOps ops)
    : prefix_(std::move(prefix)), file_(prefix_.empty() ? prefix_ : prefix_ / "user.reg"),
      clock_(std::move(clock)), ops_(std::move(ops))
{}

UserRegStore::~UserRegStore()
{
    wineHeld_ = -1;
    writeAll();
    closeJournal();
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

std::int32_t UserRegStore::refresh()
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
    fileIsLink_ = false;
    if (::lstat(file_.c_str(), &st) == 0 &&
        (!S_ISLNK(st.st_mode) || (fileIsLink_ = true, ::stat(file_.c_str(), &st) == 0))) {
        id = idOf(st);
    } else {
        const int error = errno;
        if (::stat(prefix_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return status::fileNotFound;
        if (error != ENOENT)
            id.exists = true; // there but not readable: treated as not a registry
    }
    if (everLoaded_ && id == loaded_) {
        if (recoverDue_)
            recover();
        looked_ = true;
        return status::success;
    }

    unhashed_.reset();
    if (!id.exists) {
        document_ = winereg::Document::newFile();
    } else {
        // Only a whole read counts: a part of the file must never be written back.
        // Only a regular file is opened, and without blocking: a FIFO put there
        // since the stat would wait for a writer forever. One that another
        // program changed while it was read (written in place) is read again.
        document_ = winereg::Document();
        for (int attempt = 1;; ++attempt) {
            const int fd = S_ISREG(st.st_mode)
                               ? ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                               : -1;
            // O_NONBLOCK does nothing to the reads of a regular file. The
            // look before the open says how much to read, the one after the
            // read that it was that file, whole: a file put there meanwhile,
            // growing or written meanwhile shows in its inode, size or time.
            bool whole = false;
            if (fd >= 0) {
                id = idOf(st);
                std::string text(std::size_t(st.st_size), '\0');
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
                whole = done == text.size() && ::fstat(fd, &after) == 0 &&
                        S_ISREG(after.st_mode) && idOf(after) == id;
                if (whole) {
                    unhashed_ = std::make_shared<const std::string>(std::move(text));
                    document_ = winereg::Document::parse(unhashed_);
                }
            }
            hold(fd);
            if (whole || fd < 0 || attempt == maxAttempts || ::stat(file_.c_str(), &st) != 0)
                break;
        }
    }
    ++parseCount_;
    loaded_ = id;
    everLoaded_ = true;
    // Our changes that are not in the file yet go on top of what is there now;
    // those it has already need no writing. In a file that is no registry
    // they wait.
    for (std::vector<Change> *changes : {&journaled_, &pending_})
        std::erase_if(*changes,
                      [this](const Change &change) { return !apply(change) && document_.valid(); });
    recoverDue_ = true;
    recover();
    looked_ = true;
    return status::success;
}

std::int32_t UserRegStore::lookOnce()
{
    return looked_ ? status::success : refresh();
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
        if (root == HKEY_CURRENT_USER)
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
    lookAtEnum_ = listing;
    if (!listing) {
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
        refresh();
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
    // The window's delete ends here whatever becomes of this value: its
    // close brings the file up to date.
    handle->deletes = true;
    if (std::int32_t s = lookOnce(); s != status::success)
        return s;
    if (!document_.hasKey(*handle->path))
        return status::keyDeleted;
    Change change{Change::DeleteValue, handle->path, {}, 0};
    change.value.name = winereg::fromUtf8(valueName ? valueName : "");
    // A value that is not there is not found, whether or not Wine holds the prefix.
    if (wineHolds() && !wouldChange(change))
        return status::fileNotFound;
    return record(*handle, std::move(change), status::fileNotFound);
}

std::int32_t UserRegStore::RegFlushKey(KeyHandle key)
{
    listing_.reset();
    if (!find(key))
        return status::invalidHandle;
    return flushPending();
}

std::int32_t UserRegStore::RegCloseKey(KeyHandle key)
{
    Handle *handle = find(key);
    if (!handle)
        return status::invalidHandle;
    const bool changed = handle->changed;
    const bool deletes = handle->deletes;
    if (key != HKEY_CURRENT_USER)
        handles_.erase(key);
    else
        handle->deletes = false;
    const std::int32_t result = deletes ? writeAll() : changed ? flushPending() : status::success;
    wineHeld_ = -1; // and ends with a close
    looked_ = false;
    return result;
}

std::uint64_t UserRegStore::loadedHash()
{
    if (unhashed_) {
        loadedHash_ = hashOf(*unhashed_);
        unhashed_.reset();
    }
    return loadedHash_;
}

bool UserRegStore::apply(const Change &change)
{
    loadedHash(); // of the text as read, which the change is not in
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

bool UserRegStore::wouldChange(const Change &change) const
{
    if (change.kind == Change::CreateKey)
        return !document_.hasKey(*change.path);
    if (!document_.hasKey(*change.path))
        return change.kind == Change::SetValue;
    const std::vector<winereg::Value> &values = document_.values(*change.path);
    const auto it = std::find_if(values.begin(), values.end(), [&](const winereg::Value &v) {
        return winereg::compareNames(v.name, change.value.name) == 0;
    });
    if (change.kind == Change::DeleteValue)
        return it != values.end();
    return it == values.end() || it->type != change.value.type || it->data != change.value.data;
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
    if (wineHolds())
        return refuse(status::registryIoFailed);
    change.time = clock_();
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

std::int32_t UserRegStore::flushPending()
{
    return noted(journalPending());
}

std::int32_t UserRegStore::writeAll()
{
    return noted(writeOutstanding());
}

std::int32_t UserRegStore::noted(std::int32_t result)
{
    if (result == status::success)
        writeError_ = {};
    else if (outstanding() && result == status::registryIoFailed)
        writeError_ = {StoreTrouble::Kind::heldByWine, prefix_.string(), 0, result};
    else if (outstanding())
        writeError_ = {StoreTrouble::Kind::writeFailed, file_.string(), lastErrno_, result};
    return result;
}

std::int32_t UserRegStore::journalPending()
{
    lastErrno_ = 0;
    if (pending_.empty())
        return status::success;
    if (std::int32_t s = lookOnce(); s != status::success)
        return s;
    if (pending_.empty())
        return status::success;
    if (!document_.valid())
        return status::badDatabase;
    if (wineHolds())
        return status::registryIoFailed;
    // No file yet: the write makes one.
    if (!loaded_.exists)
        return writeOutstanding();
    if (journal_.fd >= 0 && !journalFits()) {
        // The file changed under the journal: what it holds goes into the
        // file now; or, when the file has it all, it goes.
        if (!journaled_.empty())
            return writeOutstanding();
        removeJournal();
        if (journal_.fd >= 0)
            return writeOutstanding();
    }
    const std::string records = encode(pending_);
    const int error = journal_.fd >= 0 ? appendJournal(records) : startJournal(records);
    if (error == notHere)
        return writeOutstanding();
    if (error)
        return failWith(error);
    journaled_.insert(journaled_.end(), std::make_move_iterator(pending_.begin()),
                      std::make_move_iterator(pending_.end()));
    pending_.clear();
    for (auto &[key, handle] : handles_)
        handle.changed = false;
    return status::success;
}

std::int32_t UserRegStore::writeOutstanding()
{
    lastErrno_ = 0;
    if (outstanding()) {
        if (std::int32_t s = refresh(); s != status::success)
            return s;
    }
    if (!outstanding()) {
        removeJournal();
        return status::success;
    }
    if (!document_.valid())
        return status::badDatabase;
    if (wineHolds())
        return status::registryIoFailed;
    // The journal first, so that a write of the file cut short loses none of
    // them; that it fails is no reason not to write the file.
    if (!pending_.empty() && journal_.fd >= 0 && journalFits() &&
        appendJournal(encode(pending_)) == 0) {
        journaled_.insert(journaled_.end(), std::make_move_iterator(pending_.begin()),
                          std::make_move_iterator(pending_.end()));
        pending_.clear();
    }
    if (std::int32_t s = writeFile(); s != status::success)
        return s;
    pending_.clear();
    journaled_.clear();
    for (auto &[key, handle] : handles_)
        handle.changed = false;
    removeJournal();
    return status::success;
}

std::int32_t UserRegStore::writeFile()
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
            if (std::int32_t s = refresh(); s != status::success)
                return s;
            if (!document_.valid())
                return status::badDatabase;
        }

        Temp temp(ops_, target.dir.get());
        if (const int error =
                createTemp(ops_, target, target.exists ? target.st.st_mode & 0777 : 0666, temp))
            return failWith(error);
        const int fd = temp.fd.get();
        std::string first; // the text's first byte, for a rewrite in place
        off_t size = 0;
        StreamHash hash;
        bool ok = document_.writeText([&](std::string_view piece) {
            if (first.empty() && !piece.empty())
                first = piece.substr(0, 1);
            size += off_t(piece.size());
            hash.add(piece);
            return writeFully(ops_, fd, piece);
        });
        if (ok && target.exists) {
            // Best effort, e.g. when run by root; before the mode, which a
            // change of owner could clear.
            if (target.st.st_uid != ::geteuid() || target.st.st_gid != ::getegid())
                (void)!::fchown(fd, target.st.st_uid, target.st.st_gid);
            ok = ops_.fchmod(fd, target.st.st_mode & 07777) == 0;
        }
        ok = ok && ops_.fsync(fd) == 0;
        if (!ok)
            return failWith(errno);
        if (const int error = nameTemp(ops_, target, temp))
            return failWith(error);

        const IsRead isRead = [this](const struct stat *st) {
            return st ? !S_ISLNK(st->st_mode) && idOf(*st) == loaded_ : !loaded_.exists;
        };
        bool changed = false;
        Fd file;
        const int error = target.exists && target.st.st_nlink > 1
                              ? rewriteInPlace(ops_, target, temp, document_, first, size, lock,
                                               isRead, changed, file)
                              : replace(ops_, target, temp, lock, isRead, changed);
        if (error)
            return failWith(error);
        if (changed) {
            if (attempt == maxAttempts)
                return failWith(EBUSY); // another program keeps changing the file
            continue;
        }
        if (!file)
            file.reset(temp.fd.release());
        ::flock(file.get(), LOCK_UN);
        struct stat written
        {};
        if (::fstat(file.get(), &written) == 0)
            loaded_ = idOf(written);
        loadedHash_ = hash.value();
        unhashed_.reset();
        hold(file.release());
        return status::success;
    }
}

std::int32_t UserRegStore::failWith(int error)
{
    lastErrno_ = error;
    return statusOf(error);
}

namespace {

// Removes a journal whose changes the file has, and makes that last.
void removeName(const FileOps &ops, int dir, const std::string &name)
{
    if (ops.unlinkAt(dir, name.c_str()) == 0)
        ops.fsync(dir);
}

// Moves a journal that must not be applied out of the way, under a name that
// says what it is and since when.
void setAside(const FileOps &ops, int dir, const std::string &name, std::uint64_t now)
{
    const std::string stale = name + std::string(staleTag) + stamp(now);
    for (int n = 1; n <= 100; ++n) {
        const std::string aside = n == 1 ? stale : stale + "-" + std::to_string(n);
        struct stat st
        {};
        if (::fstatat(dir, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (ops.renameAt(dir, name.c_str(), aside.c_str()) == 0)
            ops.fsync(dir);
        return;
    }
}

} // namespace

int UserRegStore::startJournal(const std::string &records)
{
    Target target;
    if (const int error = resolve(ops_, prefix_, target))
        return error;
    // The journal names the file as it was read; one changed since is written whole.
    if (!target.exists || !S_ISREG(target.st.st_mode) || idOf(target.st) != loaded_)
        return notHere;
    // Whole before it has its name, so that no store ever finds half a journal.
    Temp temp(ops_, target.dir.get());
    if (const int error = createTemp(ops_, target, 0600, temp))
        return error;
    RecordWriter base;
    base.out.push_back(baseRecord);
    base.u64(std::uint64_t(loaded_.device));
    base.u64(std::uint64_t(loaded_.inode));
    base.u64(std::uint64_t(loaded_.size));
    base.u64(std::uint64_t(loaded_.mtimeNs));
    base.u64(loadedHash());
    std::string text(journalMagic);
    frame(text, base.out);
    const off_t headerEnd = off_t(text.size());
    text += records;
    if (!pwriteAll(ops_.append, temp.fd.get(), text, 0))
        return errno;
    if (ops_.fdatasync(temp.fd.get()) != 0)
        return errno;
    const std::string name = target.name + std::string(journalTag);
    if (ops_.linkTemp(temp.fd.get(), target.dir.get(), name.c_str()) != 0)
        return errno == EEXIST ? notHere : errno; // another store's journal
    Journal journal;
    journal.name = name;
    if (!temp.name.empty()) {
        if (ops_.unlinkAt(target.dir.get(), temp.name.c_str()) != 0)
            journal.strayTemp = temp.name;
        temp.name.clear();
    }
    struct stat st
    {};
    ::fstat(temp.fd.get(), &st);
    journal.device = st.st_dev;
    journal.inode = st.st_ino;
    journal.fd = temp.fd.release(); // with its flock: a journal at work
    journal.dir = target.dir.release();
    journal.base = loaded_;
    journal.baseHash = loadedHash();
    journal.headerEnd = headerEnd;
    journal.end = headerEnd;
    journal.reserved = off_t(text.size());
    journal_ = std::move(journal);
    // Its records count once its name is on disk too; till then the next
    // append writes them again.
    if (ops_.fsync(journal_.dir) != 0)
        return errno;
    journal_.dirSynced = true;
    journal_.end = off_t(text.size());
    return 0;
}

int UserRegStore::appendJournal(const std::string &records)
{
    // Zeros after the records, which read as a torn one: an append within
    // them leaves the size as it is, and its fdatasync has only the data to
    // write, about a third less time here (ext4) than one that grows the
    // file. Past them, more come with the records, twice as many; they are
    // a help, not a need, which a file size limit may not leave room for.
    const off_t end = journal_.end + off_t(records.size());
    off_t reserved = std::max(journal_.reserved, end);
    bool ok = pwriteAll(ops_.append, journal_.fd, records, journal_.end);
    if (ok && end > journal_.reserved) {
        const std::string zeros(
            std::size_t(std::max(2 * journal_.reserved - end, off_t(journalReserve))), '\0');
        if (pwriteAll(ops_.append, journal_.fd, zeros, end))
            reserved = end + off_t(zeros.size());
    }
    if (!ok || ops_.fdatasync(journal_.fd) != 0) {
        const int error = errno;
        // As it was: the next append writes them again from the same place.
        ops_.truncate(journal_.fd, journal_.end);
        journal_.reserved = journal_.end;
        return error;
    }
    journal_.reserved = reserved;
    if (!journal_.dirSynced) {
        if (ops_.fsync(journal_.dir) != 0)
            return errno;
        journal_.dirSynced = true;
    }
    journal_.end += off_t(records.size());
    return 0;
}

bool UserRegStore::journalFits()
{
    return journal_.fd >= 0 && journal_.base == loaded_ && journal_.baseHash == loadedHash();
}

void UserRegStore::removeJournal()
{
    if (journal_.fd < 0)
        return;
    // Only while the name is still ours: another store may have replayed it
    // and started one of its own.
    struct stat st
    {};
    const bool named =
        ::fstatat(journal_.dir, journal_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == journal_.device && st.st_ino == journal_.inode;
    if (named && ops_.unlinkAt(journal_.dir, journal_.name.c_str()) != 0)
        return; // kept for the next write to remove
    if (!journal_.strayTemp.empty())
        ops_.unlinkAt(journal_.dir, journal_.strayTemp.c_str());
    // Not synced: user.reg has its changes, durably, so a journal that a
    // crash brings back is one a store finds done with and removes.
    closeJournal();
}

void UserRegStore::discardJournal()
{
    if (journal_.fd < 0)
        return;
    // Emptied first, so that a journal whose removal fails, or does not last,
    // replays nothing; failing that, without its first bytes it is no journal.
    if (ops_.truncate(journal_.fd, journal_.headerEnd) == 0 && ops_.fdatasync(journal_.fd) == 0) {
        journal_.end = journal_.headerEnd;
    } else if (pwriteAll(ops_.append, journal_.fd, "X", 0)) {
        ops_.fdatasync(journal_.fd);
        journal_.base = {}; // no journal to append to
    }
    removeJournal();
}

void UserRegStore::closeJournal()
{
    if (journal_.fd >= 0)
        ::close(journal_.fd);
    if (journal_.dir >= 0)
        ::close(journal_.dir);
    journal_ = Journal{};
}

void UserRegStore::recover()
{
    recoverDue_ = false;
    if (recovering_ || !document_.valid() || !loaded_.exists || outstanding())
        return;
    // Most often there is none: one look tells, unless user.reg is a link,
    // whose journal sits beside the file it names.
    struct stat seen
    {};
    if (!fileIsLink_ && ::lstat((file_.string() + std::string(journalTag)).c_str(), &seen) != 0 &&
        errno == ENOENT)
        return;
    // Looking is reading: the calls that can fail a write come later.
    static const FileOps reading = FileOps::system();
    Target target;
    if (resolve(reading, prefix_, target) != 0 || !target.exists || !S_ISREG(target.st.st_mode))
        return;
    const int dir = target.dir.get();
    const std::string name = target.name + std::string(journalTag);
    struct stat st
    {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || st.st_size > maxJournal)
        return;
    if (journal_.fd >= 0 && st.st_dev == journal_.device && st.st_ino == journal_.inode)
        return; // our own
    if (wineHolds()) {
        recoverDue_ = true; // nothing is written now; looked at again later
        return;
    }
    Fd fd(::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened
    {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        return;
    // Another store that still writes it holds its lock.
    const bool live = ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
    std::string text(std::size_t(opened.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pread(fd.get(), text.data() + done, text.size() - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    text.resize(done);

    struct Recovering
    {
        bool &flag;
        ~Recovering() { flag = false; }
    } guard{recovering_ = true};

    // The file it names, then its changes up to the first that is not whole.
    FileId base;
    std::uint64_t baseHash = 0;
    std::size_t pos = journalMagic.size();
    std::optional<std::string_view> head;
    if (std::string_view(text).substr(0, pos) == journalMagic)
        head = unframe(text, pos);
    RecordReader header{head.value_or(std::string_view())};
    if (head && !head->empty() && (*head)[0] == baseRecord) {
        header.pos = 1;
        base = {true, dev_t(header.u64()), ino_t(header.u64()), off_t(header.u64()),
                std::int64_t(header.u64())};
        baseHash = header.u64();
    }
    if (!header.done() || !head || head->empty()) {
        if (!live)
            setAside(ops_, dir, name, clock_());
        return;
    }
    const off_t headerEnd = off_t(pos);
    std::vector<Change> changes;
    for (;;) {
        const std::size_t at = pos;
        const std::optional<std::string_view> payload = unframe(text, pos);
        Change change{Change::CreateKey, changes.empty() ? nullptr : changes.back().path, {}, 0};
        if (!payload || !decode(*payload, change)) {
            pos = at;
            break;
        }
        changes.push_back(std::move(change));
    }

    // Still the file it names: the same bytes. Its inode and time are named
    // too, but may differ for the same bytes: an inode number is reused once
    // the killed store no longer holds it, and a write in place that reserved
    // space and was cut short before writing anything changes the time.
    const bool same = base.size == loaded_.size && baseHash == loadedHash();
    if (!same) {
        // The file was saved since: never applied over it. Done with, when
        // the file has every change already.
        if (live)
            return;
        if (std::none_of(changes.begin(), changes.end(),
                         [this](const Change &change) { return wouldChange(change); }))
            removeName(ops_, dir, name);
        else
            setAside(ops_, dir, name, clock_());
        return;
    }
    std::vector<Change> replayed;
    for (Change &change : changes)
        if (apply(change))
            replayed.push_back(std::move(change));
    if (live) {
        // Its store goes on with it, and finds the file changed.
        if (!replayed.empty())
            writeFile();
        return;
    }
    if (replayed.empty()) {
        removeName(ops_, dir, name);
        return;
    }
    // Ours now: the file gets it once, and should that fail, it stays for
    // a later write.
    Journal journal;
    journal.name = name;
    journal.device = opened.st_dev;
    journal.inode = opened.st_ino;
    journal.fd = fd.release();
    journal.dir = target.dir.release();
    journal.base = base;
    journal.baseHash = baseHash;
    journal.headerEnd = headerEnd;
    journal.end = off_t(pos);
    journal.reserved = off_t(text.size());
    journal.dirSynced = true;
    closeJournal();
    journal_ = std::move(journal);
    journaled_ = std::move(replayed);
    writeAll();
}

std::string UserRegStore::encode(const std::vector<Change> &changes)
{
    std::string out;
    for (const Change &change : changes) {
        RecordWriter r;
        r.out.push_back(change.kind == Change::CreateKey  ? createKeyRecord
                        : change.kind == Change::SetValue ? setValueRecord
                                                          : deleteValueRecord);
        r.u64(change.time);
        r.u32(std::uint32_t(change.path->size()));
        for (const std::u16string &level : *change.path)
            r.text(level);
        if (change.kind != Change::CreateKey)
            r.text(change.value.name);
        if (change.kind == Change::SetValue) {
            r.u32(change.value.type);
            r.bytes(change.value.data);
        }
        frame(out, r.out);
    }
    return out;
}

bool UserRegStore::decode(std::string_view payload, Change &change)
{
    if (payload.empty())
        return false;
    switch (payload[0]) {
    case createKeyRecord:
        change.kind = Change::CreateKey;
        break;
    case setValueRecord:
        change.kind = Change::SetValue;
        break;
    case deleteValueRecord:
        change.kind = Change::DeleteValue;
        break;
    default:
        return false;
    }
    RecordReader r{payload, 1};
    change.time = r.u64();
    const std::size_t levels = r.u32();
    if (levels > payload.size())
        return false;
    winereg::KeyPath path;
    for (std::size_t i = 0; i < levels && r.ok; ++i) {
        std::u16string level = r.text();
        if (level.empty() || level.find(u'\\') != std::u16string::npos)
            return false;
        path.push_back(std::move(level));
    }
    // Changes to one key mostly follow each other: they share its path.
    if (!change.path || *change.path != path)
        change.path = std::make_shared<const winereg::KeyPath>(std::move(path));
    change.value = {};
    if (change.kind != Change::CreateKey)
        change.value.name = r.text();
    if (change.kind == Change::SetValue) {
        change.value.type = r.u32();
        change.value.data = r.bytes();
    }
    return r.done();
}

} // namespace vexlo

namespace vexlo {

StoreTrouble UserRegStore::dataTrouble()
{
    if (refresh() != status::success)
        return {StoreTrouble::Kind::noFolder, prefix_.string()};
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

StoreTrouble UserRegStore::unsaved()
{
    if (refused_)
        return refused_;
    // Only the journal holds them: none is reported once the file has them.
    if (outstanding() && !writeError_) {
        wineHeld_ = -1;
        writeAll();
    }
    if (outstanding() && writeError_)
        return writeError_;
    return {};
}

void UserRegStore::discardUnsaved()
{
    pending_.clear();
    journaled_.clear();
    discardJournal();
    for (auto &[key, handle] : handles_)
        handle.changed = false;
    refused_ = {};
    writeError_ = {};
    // Read the file afresh: the document holds the changes just dropped.
    everLoaded_ = false;
}

StoreTrouble UserRegStore::finish()
{
    wineHeld_ = -1;
    writeAll();
    return unsaved();
}

} // namespace vexlo
