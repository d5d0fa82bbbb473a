// SPDX-License-Identifier: MIT
// The user.reg store (user_reg_store.h holds its guarantees): the handles
// and the seven operations, composing four rooms: the file as read last
// (loaded_file.h), the changes it lacks and their unit (pending_unit.h), the
// listing of a declared listing's key, found once (listed_key.h), and Wine's
// answer (wine_check.h). In this order: the limits of advapi32's
// texts; looking at the file (refresh); the seven operations; making changes
// (record) and writing them (writeAll, writeFile, which leaves the file
// itself to durable_file.h); then the queries beyond advapi32: dataTrouble,
// holder, a unit's begin and end, unsaved, discardUnsaved, finish.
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

// What the interface tells: every trouble is made here, whole.
StoreTrouble trouble(StoreTrouble::Kind kind, const std::filesystem::path &path, int error = 0,
                     std::int32_t status = 0)
{
    StoreTrouble told;
    told.kind = kind;
    told.path = path.string();
    told.error = error;
    told.status = status;
    return told;
}

// One currency inside: every step that looks at or writes the file gives 0,
// the errno of the system call that failed, or one of the store's own
// refusals below. statusOf() alone turns it into a Windows status, at the
// interface (the operations, writeAll), and writeAll alone into a trouble.
constexpr int noFolder = -1;        // no prefix folder: fileNotFound
constexpr int noRegistry = -2;      // the file is no registry: badDatabase
constexpr int wineHoldsPrefix = -3; // a wineserver would overwrite it: registryIoFailed

std::int32_t statusOf(int fault)
{
    switch (fault) {
    case 0:
        return status::success;
    case noFolder:
        return status::fileNotFound;
    case noRegistry:
        return status::badDatabase;
    case wineHoldsPrefix:
        return status::registryIoFailed;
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
    : prefix_(std::move(prefix)), clock_(std::move(clock)), ops_(std::move(ops)),
      wine_(prefix_, ops_), loaded_(prefix_, ops_, wine_)
{}

UserRegStore::~UserRegStore()
{
    // What the file lacks, but a unit that never ended: that is no change of
    // the user's, and half of it is not written.
    finish();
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

int UserRegStore::refresh(bool applyPending)
{
    bool reread = false;
    if (const int error = loaded_.look(&reread))
        return error == ENOENT ? noFolder : error;
    if (reread) {
        pending_.countRead();
        // Our changes that are not in the file yet go on top of what is
        // there now; those it has already need no writing. In a file that
        // is no registry they wait.
        if (applyPending)
            pending_.reapply(loaded_.document());
    }
    looked_ = true;
    return 0;
}

int UserRegStore::lookOnce()
{
    return looked_ || inUnit() ? 0 : refresh();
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
    // One pass over the text (both are C strings), as each open of a
    // listing compares it.
    const bool parsed = subKey && parsed_.path && parsed_.root == root &&
                        std::strcmp(parsed_.text.c_str(), subKey) == 0;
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
    const bool listed = !create && declared_ && declared_->root == root && subKey &&
                        declared_->named && std::strcmp(declared_->path.c_str(), subKey) == 0;
    return finishOpen(parsed_.path, create, listed, result);
}

std::int32_t UserRegStore::finishOpen(SharedPath path, bool create, bool listed, KeyHandle *result)
{
    // Inside a unit the file is not looked at until its end.
    if (!listed && !inUnit()) {
        // A read goes on with the file as read last when a look at it
        // fails; dataTrouble() tells of the failure.
        if (const int fault = refresh();
            fault && !(!create && loaded_.lookError() && loaded_.everRead()))
            return statusOf(fault);
    }
    // The declared listing's key, read already at this count, is there.
    const bool known = listed && listed_.values(loaded_.document(), path, pending_.count());
    Handle handle{std::move(path), false};
    if (!known && !loaded_.document().hasKey(*handle.path)) {
        if (!create)
            return status::fileNotFound;
        if (!loaded_.document().valid())
            return refuse(noRegistry);
        if (std::int32_t s = record(handle, {Change::CreateKey, handle.path, {}, 0, {}, 0});
            s != status::success)
            return s;
    }
    // Its values are listed at once, for the calls of the listing to read.
    if (listed && !known)
        listed_.read(loaded_.document(), handle.path, pending_.count());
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
    if (!loaded_.everRead())
        refresh(!inUnit());
    const winereg::Document &document = loaded_.document();
    const std::vector<winereg::Document::Listed> *values =
        listed_.values(document, handle->path, pending_.count());
    if (!values) {
        // The root is always there: a file that is no registry reads as empty.
        if (!handle->path->empty() && !document.hasKey(*handle->path))
            return status::keyDeleted;
        values = &document.listed(*handle->path);
    }
    if (index >= values->size())
        return status::noMoreItems;
    // Into a buffer kept from call to call, which only grows.
    const winereg::Document::Listed &value = (*values)[index];
    if (const std::size_t room = wine::ListedKey::room(value); room > readText_.size())
        readText_.resize(room);
    return answer(wine::ListedKey::readOne(value, readText_.data(), readScratch_), valueName,
                  valueNameLen, type, data, dataLen);
}

std::int32_t UserRegStore::answer(const wine::ListedKey::Value &value, char *valueName,
                                  std::uint32_t *valueNameLen, std::uint32_t *type,
                                  unsigned char *data, std::uint32_t *dataLen)
{
    const std::string_view name = value.name;
    const std::string_view bytes = value.data;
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
            if (value.unterminated && bytes.size() < capacity)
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
    std::memcpy(valueName, name.data(), name.size());
    valueName[name.size()] = '\0';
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
    const std::string_view name = valueName ? valueName : "";
    // No more units than bytes: only a long name needs counting.
    if (name.size() > maxValueName && winereg::utf16Length(name) > maxValueName)
        return status::invalidParameter;
    if (const int fault = lookOnce())
        return statusOf(fault);
    if (!loaded_.document().valid())
        return refuse(noRegistry);
    Change change{Change::SetValue, handle->path, std::string(name), type, {}, 0};
    if (dataLen)
        change.data.assign(reinterpret_cast<const char *>(data), dataLen);
    return record(*handle, std::move(change));
}

std::int32_t UserRegStore::RegDeleteValueA(KeyHandle key, const char *valueName)
{
    Handle *handle = find(key);
    if (!handle)
        return status::invalidHandle;
    if (const int fault = lookOnce())
        return statusOf(fault);
    if (!loaded_.document().hasKey(*handle->path))
        return status::keyDeleted;
    Change change{Change::DeleteValue, handle->path, valueName ? valueName : "", 0, {}, 0};
    // A value that is not there is not found, whether or not Wine holds the prefix.
    if (!inUnit() && wine_.holds()) {
        const std::u16string name = winereg::fromUtf8(change.name);
        const auto &values = loaded_.document().listed(*handle->path);
        if (std::none_of(values.begin(), values.end(), [&](const winereg::Document::Listed &v) {
                return winereg::compareNames(v.name, name) == 0;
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
    bool changed = false;
    if (key == HKEY_CURRENT_USER) {
        changed = find(key)->changed; // the root is never released
    } else {
        const auto it = handleAt(key);
        if (it == handles_.end() || it->first != key)
            return status::invalidHandle;
        changed = it->second.changed;
        handles_.erase(it);
    }
    const std::int32_t result = changed && !inUnit() ? writeAll() : status::success;
    wine_.forget(); // and ends with a close
    looked_ = false;
    return result;
}

std::int32_t UserRegStore::refuse(int fault)
{
    // The change is lost, not pending: say so until the caller has seen it.
    const std::int32_t result = statusOf(fault);
    if (fault == wineHoldsPrefix)
        refused_ = trouble(StoreTrouble::Kind::heldByWine, prefix_, 0, result);
    else
        refused_ = trouble(StoreTrouble::Kind::writeFailed, loaded_.path(), 0, result);
    return result;
}

std::int32_t UserRegStore::record(Handle &handle, Change change, std::int32_t unchanged)
{
    // A unit asks at its end, before anything is written.
    if (!inUnit() && wine_.holds())
        return refuse(wineHoldsPrefix);
    if (!pending_.make(loaded_.document(), std::move(change), clock_))
        return unchanged;
    handle.changed = true;
    return status::success;
}

std::int32_t UserRegStore::writeAll(const std::function<void()> &writing)
{
    loaded_.clearFailure();
    const int fault = writeOutstanding(writing);
    const std::int32_t result = statusOf(fault);
    // A file that is no registry because a read of it failed: that errno.
    const int error = fault > 0 ? fault : fault == noRegistry ? loaded_.failedNow() : 0;
    if (!fault)
        writeError_ = {};
    else if (!pending_.empty() && fault == wineHoldsPrefix)
        writeError_ = trouble(StoreTrouble::Kind::heldByWine, prefix_, 0, result);
    else if (!pending_.empty())
        writeError_ = trouble(StoreTrouble::Kind::writeFailed, loaded_.path(), error, result);
    return result;
}

int UserRegStore::writeOutstanding(const std::function<void()> &writing)
{
    if (pending_.empty())
        return 0;
    // Outside a unit, what another program wrote since is read first, and
    // the changes go on top; a unit's write looks under the lock.
    if (!inUnit()) {
        if (const int fault = refresh())
            return fault;
        if (pending_.empty())
            return 0;
    }
    if (!loaded_.document().valid())
        return noRegistry;
    if (wine_.holds())
        return wineHoldsPrefix;
    if (const int fault = writeFile(writing))
        return fault;
    forgetPending();
    return 0;
}

void UserRegStore::forgetPending()
{
    pending_.clear();
    for (auto &[key, handle] : handles_)
        handle.changed = false;
}

int UserRegStore::writeFile(const std::function<void()> &writing)
{
    for (int attempt = 1;; ++attempt) {
        Target target(ops_);
        if (const int error = durable::resolve(ops_, prefix_, "user.reg", target))
            return error;
        if (target.exists && !S_ISREG(target.st.st_mode))
            return noRegistry;
        FolderLock lock(ops_);
        if (attempt > 1) {
            // The file changed while we wrote: read it again, under the lock,
            // so that no other store changes it before our rename.
            if (const int error = lock.take(target.dir.get()))
                return error;
            loaded_.forget();
            if (const int fault = refresh(!inUnit()))
                return fault;
            if (!loaded_.document().valid())
                return noRegistry;
            if (inUnit() && !pending_.reapplyForWrite(loaded_.document()))
                return 0;
        }

        const durable::Text text = [this](const std::function<bool(std::string_view)> &sink) {
            return loaded_.document().writeText(sink);
        };
        const durable::IsUnchanged unchanged = [this](const struct stat *st) {
            return loaded_.isTheOneRead(st);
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
                                     unchanged, loaded_.heldFd(), writing, changed, file);
        }
        if (error) {
            // The file may have been put back: what is there is read again.
            loaded_.forget();
            return error;
        }
        if (changed) {
            if (attempt == maxAttempts)
                return EBUSY; // another program keeps changing the file
            continue;
        }
        ops_.lock(file.get(), LOCK_UN);
        loaded_.written(file.release());
        return 0;
    }
}

StoreTrouble UserRegStore::dataTrouble()
{
    using Kind = StoreTrouble::Kind;
    const int looked = refresh();
    // A look or a read that failed since the last call: what is shown may
    // lack what that one would have read.
    std::string lookPath;
    if (const int error = loaded_.takeLookError(&lookPath)) {
        const Kind kind = lookPath == prefix_.string() ? Kind::noFolder : Kind::notRegistry;
        return trouble(kind, lookPath, error);
    }
    if (looked)
        return trouble(Kind::noFolder, prefix_);
    const std::filesystem::path &file = loaded_.path();
    if (loaded_.cutShort()) {
        StoreTrouble told = trouble(Kind::cutShort, file);
        // Not tried yet (Wine holds the prefix, another store writes): 0.
        const int repair = loaded_.repairError();
        if (repair != wine::LoadedFile::notTried && repair != EWOULDBLOCK)
            told.error = repair;
        for (const std::string &name : loaded_.repairCopies())
            told.detail += (told.detail.empty() ? "" : ", ") + name;
        return told;
    }
    if (const int unsynced = loaded_.unsyncedRepair()) {
        StoreTrouble told = trouble(Kind::writeFailed, file, unsynced);
        for (const std::string &name : loaded_.repairCopies())
            told.detail += (told.detail.empty() ? "" : ", ") + name;
        return told;
    }
    if (!loaded_.exists())
        return trouble(Kind::notRegistry, file, ENOENT);
    if (!loaded_.document().valid())
        return trouble(Kind::notRegistry, file);
    return {};
}

StoreTrouble UserRegStore::holder()
{
    std::string base;
    if (!wine_.holdsNow(&base))
        return {};
    StoreTrouble held = trouble(StoreTrouble::Kind::heldByWine, prefix_);
    held.detail = std::move(base);
    return held;
}

bool UserRegStore::beginUnit(const std::function<bool()> &basis)
{
    if (inUnit())
        return false; // units do not nest
    wine_.forget();
    looked_ = false;
    // Nothing is begun on a file that could not be looked at.
    if (refresh() && loaded_.lookError())
        return false;
    // Opened as a unit already: the basis reads the file as just looked at.
    return pending_.begin(basis, clock_());
}

StoreTrouble UserRegStore::endUnit(const std::function<void()> &writing)
{
    if (!inUnit())
        return unsaved();
    wine_.forget();
    writeAll(writing);
    const bool gone = pending_.end();
    looked_ = false;
    if (gone)
        return trouble(StoreTrouble::Kind::changedMeanwhile, loaded_.path());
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
    loaded_.forget();
    pending_.countRead();
}

void UserRegStore::beginListing(KeyHandle root, std::string_view path)
{
    // Looked at once here; inside a unit, the unit looked at its start.
    // A prefix that is not there is looked for again at each open.
    declared_.reset();
    if (inUnit() || !refresh()) {
        declared_ = Listing{root, std::string(path), pending_.count()};
        // A path with a NUL in it is no key an open can name.
        declared_->named = path.find('\0') == std::string_view::npos;
    }
}

std::uint64_t UserRegStore::endListing()
{
    listed_.forget();
    const bool same = declared_ && declared_->whole && !declared_->broken &&
                      declared_->changes == pending_.count();
    declared_.reset();
    return same ? pending_.count() : 0;
}

bool UserRegStore::unchangedSince(std::uint64_t mark)
{
    // A file that cannot be looked at may have changed.
    if (!inUnit() && refresh())
        return false;
    return mark != 0 && mark == pending_.count();
}

StoreTrouble UserRegStore::finish()
{
    if (inUnit())
        return unsaved();
    wine_.forget();
    writeAll();
    return unsaved();
}

} // namespace vexlo
