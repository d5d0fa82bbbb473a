// SPDX-License-Identifier: MIT
#include "user_reg_store.h"

#include "wine_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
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

// Errors set errno; a write that writes nothing is an I/O error too.
bool pwriteAll(const FileOps &ops, int fd, std::string_view text, off_t at)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ops.pwrite(fd, text.data() + done, text.size() - done, at + off_t(done));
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
    if (!pwriteAll(ops, file.get(), "#", 0) || ops.fsync(file.get()) != 0) {
        const int error = errno;
        // Nothing else was written: with its 'W' back the file is as it was.
        if (pwriteAll(ops, file.get(), first, 0))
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
        return pwriteAll(ops, file.get(), rest, where);
    });
    ok = ok && ops.truncate(file.get(), at) == 0 && ops.fsync(file.get()) == 0;
    ok = ok && pwriteAll(ops, file.get(), first, 0) && ops.fsync(file.get()) == 0;
    if (!ok)
        return errno;
    copy.kept = false;
    if (ops.unlinkAt(target.dir.get(), copy.name.c_str()) == 0)
        ops.fsync(target.dir.get());
    copy.name.clear();
    return 0;
}

bool writeAll(const UserRegStore::FileOps &ops, int fd, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ops.write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that writes nothing is an I/O error too.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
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
    return ops;
}

UserRegStore::UserRegStore(std::filesystem::path prefix, Clock clock, FileOps ops)
    : prefix_(std::move(prefix)), file_(prefix_.empty() ? prefix_ : prefix_ / "user.reg"),
      clock_(std::move(clock)), ops_(std::move(ops))
{}

UserRegStore::~UserRegStore()
{
    writePending();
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
    if (::stat(file_.c_str(), &st) == 0) {
        id = idOf(st);
    } else {
        const int error = errno;
        if (::stat(prefix_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return status::fileNotFound;
        if (error != ENOENT)
            id.exists = true; // there but not readable: treated as not a registry
    }
    if (everLoaded_ && id == loaded_)
        return status::success;

    if (!id.exists) {
        document_ = winereg::Document::newFile();
    } else {
        // Only a whole read counts: a part of the file must never be written back.
        // Only a regular file is opened, and without blocking: a FIFO put there
        // since the stat would wait for a writer forever.
        document_ = winereg::Document();
        const int fd = S_ISREG(st.st_mode)
                           ? ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                           : -1;
        const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
        if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && ::fstat(fd, &st) == 0 &&
            S_ISREG(st.st_mode)) {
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
            char more;
            if (done == text.size() && ::read(fd, &more, 1) == 0)
                document_ = winereg::Document::parse(text);
        }
        hold(fd);
    }
    ++parseCount_;
    loaded_ = id;
    everLoaded_ = true;
    // Our changes that are not in the file yet go on top of what is there now.
    const std::uint64_t now = clock_();
    for (const Change &change : pending_)
        apply(change, now);
    return status::success;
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
    // As advapi32 does: no sub-key to open is the root itself, whatever it is.
    if (!create && (!subKey || !*subKey)) {
        *result = root;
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
    if (std::int32_t s = refresh(); s != status::success)
        return s;
    Handle handle{lastOpened_, false};
    if (!document_.hasKey(*handle.path)) {
        if (!create)
            return status::fileNotFound;
        if (!document_.valid())
            return status::badDatabase;
        if (std::int32_t s = record(handle, {Change::CreateKey, *handle.path, {}});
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
    if (!document_.hasKey(*handle->path))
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
    if (std::int32_t s = refresh(); s != status::success)
        return s;
    if (!document_.valid())
        return status::badDatabase;
    return record(*handle, {Change::SetValue, *handle->path, std::move(value)});
}

std::int32_t UserRegStore::RegDeleteValueA(KeyHandle key, const char *valueName)
{
    Handle *handle = find(key);
    if (!handle)
        return status::invalidHandle;
    if (std::int32_t s = refresh(); s != status::success)
        return s;
    if (!document_.hasKey(*handle->path))
        return status::keyDeleted;
    winereg::Value named;
    named.name = winereg::fromUtf8(valueName ? valueName : "");
    const auto &values = document_.values(*handle->path);
    const bool exists = std::any_of(values.begin(), values.end(), [&](const winereg::Value &v) {
        return winereg::compareNames(v.name, named.name) == 0;
    });
    if (!exists)
        return status::fileNotFound;
    return record(*handle, {Change::DeleteValue, *handle->path, std::move(named)});
}

std::int32_t UserRegStore::RegFlushKey(KeyHandle key)
{
    if (!find(key))
        return status::invalidHandle;
    return writePending();
}

std::int32_t UserRegStore::RegCloseKey(KeyHandle key)
{
    Handle *handle = find(key);
    if (!handle)
        return status::invalidHandle;
    const bool changed = handle->changed;
    if (key != HKEY_CURRENT_USER)
        handles_.erase(key);
    return changed ? writePending() : status::success;
}

bool UserRegStore::apply(const Change &change, std::uint64_t now)
{
    switch (change.kind) {
    case Change::CreateKey:
        return document_.createKey(change.path, now);
    case Change::SetValue:
        return document_.setValue(change.path, change.value, now);
    case Change::DeleteValue:
        return document_.deleteValue(change.path, change.value.name, now);
    }
    return false;
}

std::int32_t UserRegStore::record(Handle &handle, Change change)
{
    if (wine::serverHolds(prefix_)) {
        // The change is lost, not pending: say so until the caller has seen it.
        refused_ = StoreTrouble{StoreTrouble::Kind::heldByWine, prefix_.string(), 0,
                                status::registryIoFailed};
        return status::registryIoFailed;
    }
    if (apply(change, clock_())) {
        pending_.push_back(std::move(change));
        handle.changed = true;
    }
    return status::success;
}

std::int32_t UserRegStore::writePending()
{
    const std::int32_t result = writeChanges();
    if (result == status::success) {
        writeError_ = {};
    } else if (!pending_.empty() && result == status::registryIoFailed) {
        writeError_ = {StoreTrouble::Kind::heldByWine, prefix_.string(), 0, result};
    } else if (!pending_.empty()) {
        writeError_ = {StoreTrouble::Kind::writeFailed, file_.string(), lastErrno_, result};
    }
    return result;
}

std::int32_t UserRegStore::writeChanges()
{
    lastErrno_ = 0;
    if (pending_.empty())
        return status::success;
    if (std::int32_t s = refresh(); s != status::success)
        return s;
    if (!document_.valid())
        return status::badDatabase;
    if (wine::serverHolds(prefix_))
        return status::registryIoFailed;

    if (std::int32_t s = writeFile(); s != status::success)
        return s;
    pending_.clear();
    for (auto &[key, handle] : handles_)
        handle.changed = false;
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
        bool ok = document_.writeText([&](std::string_view piece) {
            if (first.empty() && !piece.empty())
                first = piece.substr(0, 1);
            size += off_t(piece.size());
            return writeAll(ops_, fd, piece);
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
        hold(file.release());
        return status::success;
    }
}

std::int32_t UserRegStore::failWith(int error)
{
    lastErrno_ = error;
    return statusOf(error);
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
    writePending();
    return unsaved();
}

} // namespace vexlo
