// SPDX-License-Identifier: MIT
#include "user_reg_store.h"

#include "wine_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo {

namespace {

// Windows' limit on a value name, in UTF-16 code units.
constexpr std::size_t maxValueName = 16383;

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

bool writeAll(const UserRegStore::FileOps &ops, int fd, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ops.write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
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
    ops.mkostemp = ::mkostemp;
    ops.write = ::write;
    ops.fchmod = ::fchmod;
    ops.fsync = ::fsync;
    ops.close = ::close;
    ops.rename = ::rename;
    ops.openDir = [](const char *path) {
        return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
        document_ = winereg::Document();
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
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
        if (fd >= 0)
            ::close(fd);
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
    return it == handles_.end() ? nullptr : &it->second;
}

std::int32_t UserRegStore::openKey(KeyHandle root, const char *subKey, bool create,
                                   KeyHandle *result)
{
    if (!result)
        return status::invalidParameter;
    *result = 0;
    if (subKey && (!subKeyKnown_ || subKeyText_ != subKey)) {
        subKeyText_ = subKey;
        subKeyPath_ = winereg::splitPath(winereg::fromUtf8(subKey));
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
    std::int32_t result = status::success;
    if (dataLen) {
        if (data && bytes.size() > *dataLen)
            result = status::moreData;
        *dataLen = static_cast<std::uint32_t>(bytes.size());
    }
    if (name.size() + 1 > *valueNameLen)
        result = status::moreData;
    if (result != status::success)
        return result;
    std::memcpy(valueName, name.c_str(), name.size() + 1);
    *valueNameLen = static_cast<std::uint32_t>(name.size());
    if (type)
        *type = value.type;
    if (data && !bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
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
        return status::invalidParameter;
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
    const std::int32_t result = writeFile();
    if (result == status::success) {
        writeError_ = {};
    } else if (!pending_.empty() && result == status::registryIoFailed) {
        writeError_ = {StoreTrouble::Kind::heldByWine, prefix_.string(), 0, result};
    } else if (!pending_.empty()) {
        writeError_ = {StoreTrouble::Kind::writeFailed, file_.string(), lastErrno_, result};
    }
    return result;
}

std::int32_t UserRegStore::writeFile()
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

    mode_t mode = 0666;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
    struct stat old
    {};
    const bool replacing = ::stat(file_.c_str(), &old) == 0;
    if (replacing)
        mode = old.st_mode & 07777;

    std::string temp = (prefix_ / "user.reg.XXXXXX").string();
    const int fd = ops_.mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        lastErrno_ = errno;
        return statusOf(lastErrno_);
    }
    bool ok = document_.writeText([&](std::string_view piece) {
        return writeAll(ops_, fd, piece);
    }) && ops_.fchmod(fd, mode) == 0;
    if (ok && replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void)!::fchown(fd, old.st_uid, old.st_gid); // best effort, e.g. when run by root
    ok = ok && ops_.fsync(fd) == 0;
    int error = errno;
    struct stat written
    {};
    if (ops_.close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ops_.rename(temp.c_str(), file_.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        lastErrno_ = error;
        return statusOf(error);
    }
    // The rename is durable only once the folder is.
    if (const int dir = ops_.openDir(prefix_.c_str()); dir >= 0) {
        ops_.fsync(dir);
        ops_.close(dir);
    }
    if (::stat(file_.c_str(), &written) == 0)
        loaded_ = idOf(written);
    pending_.clear();
    for (auto &[key, handle] : handles_)
        handle.changed = false;
    return status::success;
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
