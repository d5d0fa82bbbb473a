// SPDX-License-Identifier: MIT
// The user.reg store (user_reg_store.h holds its guarantees), in this order:
// the limits of advapi32's texts; looking at the file and reading it
// (refresh, load, putting back a rewrite cut short); the seven operations;
// making changes (apply, record) and writing them (writeAll, writeFile, which
// leaves the file itself to durable_file.h); then the queries beyond
// advapi32: dataTrouble, holder, a unit's begin and end, unsaved,
// discardUnsaved, finish.
#include "user_reg_store.h"

#include "durable_file.h"
#include "registry_lines.h"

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

using durable::Fd;
using durable::FolderLock;
using durable::Target;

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

// Writes of a file that another program keeps changing under us.
constexpr int maxAttempts = 5;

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

} // namespace

std::uint64_t UserRegStore::systemClock()
{
    using namespace std::chrono;
    const auto since1970 =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return static_cast<std::uint64_t>(since1970) + 116444736000000000ull;
}

UserRegStore::UserRegStore(std::filesystem::path prefix, Clock clock, FileOps ops)
    : prefix_(std::move(prefix)), file_(prefix_.empty() ? prefix_ : prefix_ / "user.reg"),
      clock_(std::move(clock)), ops_(std::move(ops)), wine_(prefix_, ops_)
{}

UserRegStore::~UserRegStore()
{
    // What the file lacks, but a unit that never ended: that is no change of
    // the user's, and half of it is not written.
    finish();
    hold(-1);
}

void UserRegStore::hold(int fd)
{
    if (loadedFd_ >= 0)
        ops_.close(loadedFd_);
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
            return status::fileNotFound;
        }
        if (!S_ISDIR(st.st_mode))
            return status::fileNotFound;
        if (error != ENOENT)
            id.exists = true; // a link loop, or a path through a file: not a registry
    }
    if (everLoaded_ && id == loaded_) {
        looked_ = true;
        return status::success;
    }
    load(st, id);
    ++parseCount_;
    ++changes_;
    loaded_ = id;
    everLoaded_ = true;
    // Our changes that are not in the file yet go on top of what is there now;
    // those it has already need no writing. In a file that is no registry
    // they wait.
    if (applyPending)
        std::erase_if(pending_,
                      [this](const Change &change) { return !apply(change) && document_.valid(); });
    // What killed writes left goes once a store has read a registry there;
    // not the copy of a put back that is not known to be on disk.
    if (!leftoversLooked_ && document_.valid() && loaded_.exists && !unsyncedRepair_) {
        leftoversLooked_ = true;
        Target target(ops_);
        if (!link) {
            target.dir.reset(
                ops_.openAt(AT_FDCWD, prefix_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
            target.name = "user.reg";
        }
        if ((!link && target.dir) ||
            (link && durable::resolve(ops_, prefix_, "user.reg", target) == 0))
            durable::removeLeftovers(ops_, target, "");
    }
    looked_ = true;
    return status::success;
}

void UserRegStore::load(struct stat &st, FileId &id)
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
        std::string text;
        if (fd >= 0) {
            id = idOf(st);
            text.assign(std::size_t(st.st_size), '\0');
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t n =
                    ops_.pread(fd, text.data() + done, text.size() - done, off_t(done));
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
            whole = done == text.size();
            if (whole && ops_.statAt(fd, "", &after, AT_EMPTY_PATH) != 0) {
                readError = errno;
                whole = false;
            }
            whole = whole && S_ISREG(after.st_mode) && idOf(after) == id;
        }
        hold(fd);
        // Marked: '#' for the 'W' of the header, or a first block that a
        // power cut left unwritten, zeros, where the '#' was to be.
        const bool hashMarked =
            whole && text.size() > winereg::lines::header.size() && text[0] == '#' &&
            std::string_view(text).substr(1, winereg::lines::header.size() - 1) ==
                winereg::lines::header.substr(1);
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
            document_ = winereg::Document::parse(std::move(text));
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

int UserRegStore::putBackCopy()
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

std::int32_t UserRegStore::lookFailed(int error, const std::filesystem::path &path)
{
    lookError_ = error;
    lookPath_ = path.string();
    return failWith(error);
}

std::int32_t UserRegStore::lookOnce()
{
    return looked_ || inUnit() ? status::success : refresh();
}

UserRegStore::Handle *UserRegStore::find(KeyHandle key)
{
    const auto it = handleAt(key);
    if (it != handles_.end() && it->first == key)
        return &it->second;
    // HKEY_CURRENT_USER is the root's handle, open from the start, never released.
    if (key != HKEY_CURRENT_USER)
        return nullptr;
    return &handles_.insert(it, {key, Handle{std::make_shared<const winereg::KeyPath>(), false}})
                ->second;
}

std::vector<std::pair<KeyHandle, UserRegStore::Handle>>::iterator
UserRegStore::handleAt(KeyHandle key)
{
    return std::lower_bound(handles_.begin(), handles_.end(), key,
                            [](const auto &entry, KeyHandle k) { return entry.first < k; });
}

std::int32_t UserRegStore::openKey(KeyHandle root, const char *subKey, bool create,
                                   KeyHandle *result)
{
    if (!result)
        return status::invalidParameter;
    *result = 0;
    wine_.forget(); // a routine starts with an open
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
    // Only an accepted text is kept, so a kept one needs no check.
    const bool parsed = subKey && parsed_.path && parsed_.root == root && parsed_.text == subKey;
    if (!parsed) {
        const std::u16string text = winereg::fromUtf8(subKey ? subKey : "");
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
        const Handle *parent = find(root);
        if (!parent)
            return status::invalidHandle;
        winereg::KeyPath path = *parent->path;
        const winereg::KeyPath levels = winereg::splitPath(text);
        path.insert(path.end(), levels.begin(), levels.end());
        SharedPath shared = std::make_shared<const winereg::KeyPath>(std::move(path));
        if (!subKey)
            return finishOpen(std::move(shared), create, false, result);
        parsed_ = {root, subKey, std::move(shared)};
    }
    // An open of the declared listing's key goes on with the file as its
    // start saw it; anything else looks at the file again.
    const bool listed =
        !create && declared_ && declared_->root == root && subKey && declared_->path == subKey;
    return finishOpen(parsed_.path, create, listed, result);
}

std::int32_t UserRegStore::finishOpen(SharedPath path, bool create, bool listed, KeyHandle *result)
{
    // Inside a unit the file is not looked at until its end.
    if (!listed && !inUnit()) {
        // A read goes on with the file as read last when a look at it
        // fails; dataTrouble() tells of the failure.
        if (std::int32_t s = refresh();
            s != status::success && !(!create && lookError_ && everLoaded_))
            return s;
    }
    Handle handle{std::move(path), false};
    if (!document_.hasKey(*handle.path)) {
        if (!create)
            return status::fileNotFound;
        if (!document_.valid())
            return refuse(status::badDatabase);
        if (std::int32_t s = record(handle, {Change::CreateKey, handle.path, {}, 0});
            s != status::success)
            return s;
    }
    handles_.insert(handleAt(nextHandle_), {nextHandle_, std::move(handle)});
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
    const std::int32_t result =
        enumValue(key, index, valueName, valueNameLen, reserved, type, data, dataLen);
    // How far a declared listing has read; a value read again with more room
    // (moreData first) is read in turn.
    if (declared_ && !declared_->whole && !declared_->broken) {
        if (index != declared_->next)
            declared_->broken = true;
        else if (result == status::success)
            ++declared_->next;
        else if (result == status::noMoreItems)
            declared_->whole = true;
        else if (result != status::moreData)
            declared_->broken = true;
    }
    return result;
}

std::int32_t UserRegStore::enumValue(KeyHandle key, std::uint32_t index, char *valueName,
                                     std::uint32_t *valueNameLen, std::uint32_t *reserved,
                                     std::uint32_t *type, unsigned char *data,
                                     std::uint32_t *dataLen)
{
    const Handle *handle = find(key);
    if (!handle)
        return status::invalidHandle;
    if (!valueName || !valueNameLen || reserved || (data && !dataLen))
        return status::invalidParameter;
    // The file was looked at when the key was opened (or its listing began);
    // a key is read with one open per value, so looking again here would only
    // double the stats. HKEY_CURRENT_USER is never opened: read the file once
    // at least.
    if (!everLoaded_)
        refresh(!inUnit());
    // The root is always there: a file that is no registry reads as empty.
    if (!handle->path->empty() && !document_.hasKey(*handle->path))
        return status::keyDeleted;
    const std::vector<winereg::Document::Listed> &values = document_.listed(*handle->path);
    if (index >= values.size())
        return status::noMoreItems;
    // Into buffers kept from call to call: a listing reads a value a call.
    // A string goes from the file's text to UTF-8 at once.
    winereg::Value &value = enumValue_;
    std::string &name = nameText_;
    std::string &text = dataText_;
    winereg::toUtf8(values[index].name, name);
    std::span<const std::uint8_t> bytes;
    if (winereg::lines::readString(values[index].entry, values[index].dataAt, value.type, text)) {
        bytes = {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
    } else {
        winereg::lines::readEntry(values[index].entry, &value);
        text.clear();
        bytes = value.data;
        if (winereg::isStringType(value.type)) {
            winereg::utf8OfBytes(value.data, text);
            bytes = {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
        }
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
        winereg::bytesOfUtf8(std::string_view(reinterpret_cast<const char *>(data), dataLen),
                             value.data);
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
    if (!inUnit() && wine_.holds()) {
        const auto &values = document_.listed(*handle->path);
        if (std::none_of(values.begin(), values.end(), [&](const winereg::Document::Listed &v) {
                return winereg::compareNames(v.name, change.value.name) == 0;
            }))
            return status::fileNotFound;
    }
    return record(*handle, std::move(change), status::fileNotFound);
}

std::int32_t UserRegStore::RegFlushKey(KeyHandle key)
{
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
        handles_.erase(handleAt(key));
    const std::int32_t result = changed && !inUnit() ? writeAll() : status::success;
    wine_.forget(); // and ends with a close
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
    if (!inUnit() && wine_.holds())
        return refuse(status::registryIoFailed);
    change.time = inUnit() ? unit_->time : clock_();
    if (!apply(change))
        return unchanged;
    ++changes_;
    pending_.push_back(std::move(change));
    handle.changed = true;
    return status::success;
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
    if (wine_.holds())
        return status::registryIoFailed;
    if (std::int32_t s = writeFile(writing); s != status::success)
        return s;
    forgetPending();
    return status::success;
}

void UserRegStore::forgetPending()
{
    pending_.clear();
    for (auto &[key, handle] : handles_)
        handle.changed = false;
}

std::int32_t UserRegStore::writeFile(const std::function<void()> &writing)
{
    for (int attempt = 1;; ++attempt) {
        Target target(ops_);
        if (const int error = durable::resolve(ops_, prefix_, "user.reg", target))
            return failWith(error);
        if (target.exists && !S_ISREG(target.st.st_mode))
            return status::badDatabase;
        FolderLock lock(ops_);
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

        const durable::Text text = [this](const std::function<bool(std::string_view)> &sink) {
            return document_.writeText(sink);
        };
        const durable::IsUnchanged unchanged = [this](const struct stat *st) {
            return st ? !S_ISLNK(st->st_mode) && idOf(*st) == loaded_ : !loaded_.exists;
        };
        bool changed = false;
        Fd file(ops_);
        int error = 0;
        if (target.exists && target.st.st_nlink > 1) {
            off_t size = 0;
            text([&](std::string_view piece) {
                size += off_t(piece.size());
                return true;
            });
            error = durable::rewriteInPlace(ops_, target, text, size, clock_(), lock, unchanged,
                                            writing, changed, file);
        } else {
            error = durable::replace(ops_, target, text,
                                     target.exists ? target.st.st_mode & 0777 : 0666, lock,
                                     unchanged, loadedFd_, writing, changed, file);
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
        ops_.lock(file.get(), LOCK_UN);
        struct stat written
        {};
        if (ops_.statAt(file.get(), "", &written, AT_EMPTY_PATH) == 0)
            loaded_ = idOf(written);
        hold(file.release());
        unsyncedRepair_ = 0; // the whole file written again, and synced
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
    using Kind = StoreTrouble::Kind;
    const std::int32_t looked = refresh();
    // A look or a read that failed since the last call: what is shown may
    // lack what that one would have read.
    if (lookError_) {
        const Kind kind = lookPath_ == prefix_.string() ? Kind::noFolder : Kind::notRegistry;
        const StoreTrouble trouble{kind, lookPath_, std::exchange(lookError_, 0)};
        return trouble;
    }
    if (looked != status::success)
        return {Kind::noFolder, prefix_.string()};
    if (cutShort_) {
        StoreTrouble trouble{Kind::cutShort, file_.string()};
        // Not tried yet (Wine holds the prefix, another store writes): 0.
        if (repairError_ != notTried && repairError_ != EWOULDBLOCK)
            trouble.error = repairError_;
        for (const std::string &name : repairCopies_)
            trouble.detail += (trouble.detail.empty() ? "" : ", ") + name;
        return trouble;
    }
    if (unsyncedRepair_) {
        StoreTrouble trouble{Kind::writeFailed, file_.string(), unsyncedRepair_};
        for (const std::string &name : repairCopies_)
            trouble.detail += (trouble.detail.empty() ? "" : ", ") + name;
        return trouble;
    }
    if (!loaded_.exists)
        return {Kind::notRegistry, file_.string(), ENOENT};
    if (!document_.valid())
        return {Kind::notRegistry, file_.string()};
    return {};
}

StoreTrouble UserRegStore::holder()
{
    std::string base;
    if (!wine_.holdsNow(&base))
        return {};
    StoreTrouble held{StoreTrouble::Kind::heldByWine, prefix_.string()};
    held.detail = std::move(base);
    return held;
}

bool UserRegStore::beginUnit(const std::function<bool()> &basis)
{
    if (unit_)
        return false; // units do not nest
    wine_.forget();
    looked_ = false;
    // Nothing is begun on a file that could not be looked at.
    if (refresh() != status::success && lookError_)
        return false;
    // Opened as a unit already: the basis reads the file as just looked at.
    unit_ = Unit{basis, clock_()};
    if (basis())
        return true;
    unit_.reset();
    return false;
}

StoreTrouble UserRegStore::endUnit(const std::function<void()> &writing)
{
    if (!unit_)
        return unsaved();
    wine_.forget();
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
        wine_.forget();
        writeAll();
    }
    if (!pending_.empty() && writeError_)
        return writeError_;
    return {};
}

void UserRegStore::discardUnsaved()
{
    forgetPending();
    refused_ = {};
    writeError_ = {};
    // Read the file afresh: the document holds the changes just dropped.
    everLoaded_ = false;
    ++changes_;
}

void UserRegStore::beginListing(KeyHandle root, std::string_view path)
{
    // Looked at once here; inside a unit, the unit looked at its start.
    // A prefix that is not there is looked for again at each open.
    declared_.reset();
    if (inUnit() || refresh() == status::success)
        declared_ = Listing{root, std::string(path), changes_};
}

std::uint64_t UserRegStore::endListing()
{
    const bool same =
        declared_ && declared_->whole && !declared_->broken && declared_->changes == changes_;
    declared_.reset();
    return same ? changes_ : 0;
}

bool UserRegStore::unchangedSince(std::uint64_t mark)
{
    // A file that cannot be looked at may have changed.
    if (!inUnit() && refresh() != status::success)
        return false;
    return mark != 0 && mark == changes_;
}

StoreTrouble UserRegStore::finish()
{
    if (unit_)
        return unsaved();
    wine_.forget();
    writeAll();
    return unsaved();
}

} // namespace vexlo
