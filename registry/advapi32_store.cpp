// SPDX-License-Identifier: MIT
#include "advapi32_store.h"

#include "natural_order.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace vexlo {

namespace {

// Answers registry calls from Windows' own registry, with a sorted copy of one key's values in
// between. Enumeration is served from that copy, which is checked against the key's value count
// and last write time when a listing starts. The handle the copy was read through is lent to
// callers who open the same key, and counted. Successful changes make the copy stale, failed ones
// are recorded, and between beginUnit and endUnit the flushes are collected and done at the end.
// The root and path noted when a handle is opened tie these parts together.
bool isPredefined(KeyHandle key)
{
    return key >= 0x80000000u && key <= 0x800000ffu;
}

// Windows defines its predefined roots as 32-bit LONGs cast to HKEY, so on
// 64-bit they are sign-extended (0xffffffff80000001). Our handles carry them
// as the plain 32-bit value.
HKEY toHkey(KeyHandle key)
{
    if (isPredefined(key))
        return reinterpret_cast<HKEY>(
            static_cast<std::intptr_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(key))));
    return reinterpret_cast<HKEY>(key);
}

// A predefined root comes back as itself (RegOpenKeyA with no sub-key), so
// it goes back to its 32-bit value.
KeyHandle fromHkey(HKEY key)
{
    const auto value = reinterpret_cast<std::intptr_t>(key);
    // Sign-extended roots are negative here, from -2147483648 to -2147483393. Other handles pass
    // through unchanged.
    if (value >= std::int32_t(0x80000000u) && value <= std::int32_t(0x800000ffu))
        return static_cast<std::uint32_t>(value);
    return reinterpret_cast<KeyHandle>(key);
}

std::string rootName(KeyHandle root)
{
    switch (root) {
    case 0x80000000u:
        return "HKEY_CLASSES_ROOT";
    case 0x80000001u:
        return "HKEY_CURRENT_USER";
    case 0x80000002u:
        return "HKEY_LOCAL_MACHINE";
    case 0x80000003u:
        return "HKEY_USERS";
    default:
        break;
    }
    // An unnamed root still gets a text of its own, so identity() keeps two different roots apart.
    char name[24];
    std::snprintf(name, sizeof name, "0x%08lx", static_cast<unsigned long>(root));
    return name;
}

std::wstring wideOf(const std::string &text, UINT codePage)
{
    // The conversion call treats a length of 0 as an error, so empty text is answered here. With
    // an explicit length no terminator is counted or written.
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string utf8Of(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// The system's text for a status, in UTF-8 as the program's messages are:
// in Finnish where the system has it, else in its own language, without the
// full stop and line end it comes with.
std::string systemText(std::int32_t status)
{
    constexpr DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // Language 0 leaves the choice to the system and is tried only when there is no Finnish text.
    for (const DWORD language : {DWORD(MAKELANGID(LANG_FINNISH, SUBLANG_DEFAULT)), DWORD(0)}) {
        wchar_t *buffer = nullptr;
        const DWORD length = FormatMessageW(flags, nullptr, static_cast<DWORD>(status), language,
                                            reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
        if (length == 0)
            continue;
        // Copied before LocalFree, because Windows allocated the buffer. "Access is denied." with
        // its line end becomes "Access is denied".
        std::wstring text(buffer, length);
        LocalFree(buffer);
        while (!text.empty() && (text.back() == L'.' || text.back() == L'\r' ||
                                 text.back() == L'\n' || text.back() == L' '))
            text.pop_back();
        return utf8Of(text);
    }
    return {};
}

// A null or empty sub-key means the key itself. Backslashes at the end are dropped so that one key
// does not get two texts; "Software" and "Demo" give "Software\Demo".
std::string joined(const std::string &path, const char *subKey)
{
    std::string sub = subKey ? subKey : "";
    while (!sub.empty() && sub.back() == '\\')
        sub.pop_back();
    if (sub.empty())
        return path;
    return path.empty() ? sub : path + "\\" + sub;
}

// Names of keys are case-insensitive: one key, one text.
std::string identity(KeyHandle root, const std::string &path)
{
    std::string text = rootName(root) + "\\" + path;
    // Only A to Z are folded. Two spellings that differ in the case of other letters count as two
    // keys, which costs another reading but never mixes up their values.
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

struct KeyInfo
{
    std::uint32_t count = 0;
    std::uint32_t longestName = 0;
    std::uint32_t longestData = 0;
    std::uint64_t written = 0;
};

bool keyInfo(HKEY key, KeyInfo &info)
{
    DWORD count = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    FILETIME written{};
    if (::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                           &longestName, &longestData, nullptr, &written) != ERROR_SUCCESS)
        return false;
    info.count = count;
    info.longestName = longestName;
    info.longestData = longestData;
    // The two halves form one 64-bit time, used only to see whether the key was written to in
    // between.
    info.written = (std::uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    return true;
}

bool isText(std::uint32_t type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The copy keeps data up to this size; larger values are read from Windows.
constexpr std::size_t copiedData = 1 << 20;
// The longest value name, 16383 units, in the most bytes an ANSI code page
// (UTF-8) takes for each, and the terminator.
constexpr std::size_t longestName = 16383 * 3 + 1;

} // namespace

Advapi32Store::~Advapi32Store()
{
    if (held_.handle)
        ::RegCloseKey(toHkey(held_.handle));
    // Closed whatever their lent counts say, so a borrowed handle must not be used after the store
    // is gone. Keys in opened_ belong to the callers and are left alone.
    for (const Held &held : retired_)
        ::RegCloseKey(toHkey(held.handle));
}

Advapi32Store::Where Advapi32Store::whereIs(KeyHandle key) const
{
    if (isPredefined(key))
        return {key, {}, true};
    // held_.handle is 0 while nothing is held, so without the first test a null key would pass for
    // the held one.
    if (key != 0 && key == held_.handle)
        return held_.where;
    for (const Held &held : retired_) {
        if (key == held.handle)
            return held.where;
    }
    const auto found = opened_.find(key);
    return found != opened_.end() ? found->second : Where{};
}

std::string Advapi32Store::keyOf(KeyHandle key, const Where &where) const
{
    if (where.known)
        return identity(where.root, where.path);
    // The leading # cannot clash with an identity(), which begins with a root's name or 0x.
    char unknown[32];
    std::snprintf(unknown, sizeof unknown, "#%llx", static_cast<unsigned long long>(key));
    return unknown;
}

void Advapi32Store::opened(KeyHandle root, const char *subKey, KeyHandle result,
                           std::int32_t status)
{
    const Where parent = whereIs(root);
    // Noted even when the opening failed: failedThrough needs it to name the key that a null
    // handle was meant for.
    lastOpen_ = {parent.root, joined(parent.path, subKey), parent.known};
    lastOpenStatus_ = status;
    // Opening a key without a sub-key can give back the handle passed in, whose place is already
    // known. Otherwise the entry is overwritten, since Windows may reuse the value of a closed
    // handle.
    if (status == ERROR_SUCCESS && result != root && !isPredefined(result))
        opened_[result] = lastOpen_;
}

// Gives 0 when the held handle does not fit and the caller must ask Windows. Roots are never lent,
// as their path is empty. Each loan raises the count that RegCloseKey lowers again, and is noted
// in lastOpen_ like a real opening.
KeyHandle Advapi32Store::lend(const Where &where)
{
    if (!held_.handle || !where.known || where.path.empty() ||
        identity(where.root, where.path) != held_.key)
        return 0;
    ++held_.lent;
    lastOpen_ = where;
    lastOpenStatus_ = ERROR_SUCCESS;
    return held_.handle;
}

// Closes the handle only when nobody has it on loan. Otherwise it moves to retired_ with its
// count, and the last RegCloseKey on it closes it; closing it here would break a caller still
// using it. Either way held_ is free for a new handle.
void Advapi32Store::release(Held &held)
{
    if (held.handle && held.lent == 0)
        ::RegCloseKey(toHkey(held.handle));
    else if (held.handle)
        retired_.push_back(held);
    held = {};
}

void Advapi32Store::changed(KeyHandle key)
{
    copy_.fresh = false;
    // -2 and not -1, because index 0 would count as the one following -1 and be taken for a
    // listing under way.
    lastIndex_ = -2;
    // A key changed inside a unit is flushed at its end even if the caller never asks for a flush.
    if (inUnit_)
        flushAtEnd(whereIs(key));
}

void Advapi32Store::flushAtEnd(const Where &where)
{
    const auto same = [&](const Where &w) {
        return identity(w.root, w.path) == identity(where.root, where.path);
    };
    // One entry for each key, however many of its values change. A key whose place is unknown
    // cannot be opened again by path, so it is not listed.
    if (where.known && std::none_of(toFlush_.begin(), toFlush_.end(), same))
        toFlush_.push_back(where);
}

void Advapi32Store::failed(const Where &at, std::int32_t status)
{
    // Set before the early return below, so that a unit counts as failed even when an earlier
    // trouble is already recorded.
    if (inUnit_)
        unitFailed_ = true;
    // The first trouble is kept; later ones are often only its consequences.
    if (failed_)
        return;
    failed_.kind = StoreTrouble::Kind::writeFailed;
    // Paths are held in the ANSI code page and go through UTF-16 to become UTF-8.
    failed_.path = at.known ? utf8Of(wideOf(joined(rootName(at.root), at.path.c_str()), CP_ACP))
                            : std::string();
    failed_.error = 0;
    failed_.status = status;
    failed_.detail = systemText(status);
}

void Advapi32Store::failedThrough(KeyHandle key, std::int32_t status)
{
    // A caller that went on with the null handle of a failed opening gets Windows' invalid handle
    // status, 6. If the opening was refused with 5, it is that 5, with the key's path, that is
    // recorded.
    if (key == 0 && lastOpenStatus_ != ERROR_SUCCESS)
        failed(lastOpen_, lastOpenStatus_);
    else
        failed(whereIs(key), status);
}

std::int32_t Advapi32Store::openKey(KeyHandle root, const char *subKey, KeyHandle *result,
                                    bool create)
{
    const Where parent = whereIs(root);
    // Tried before Windows is asked, for creating as well as for opening. Without a result pointer
    // nothing is lent, so that no loan is counted that the caller could not give back.
    if (const KeyHandle lent =
            result ? lend({parent.root, joined(parent.path, subKey), parent.known}) : 0) {
        *result = lent;
        return ERROR_SUCCESS;
    }
    HKEY key = nullptr;
    const LONG status = create ? ::RegCreateKeyA(toHkey(root), subKey, result ? &key : nullptr)
                               : ::RegOpenKeyA(toHkey(root), subKey, result ? &key : nullptr);
    const KeyHandle handle = status == ERROR_SUCCESS ? fromHkey(key) : 0;
    if (result)
        *result = handle;
    // Must come before failed(), which reads the lastOpen_ set here.
    opened(root, subKey, handle, status);
    // A key that cannot be made is a change not made; one that cannot be
    // opened is none.
    if (create && status != ERROR_SUCCESS)
        failed(lastOpen_, status);
    return status;
}

std::int32_t Advapi32Store::RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result)
{
    return openKey(root, subKey, result, false);
}

std::int32_t Advapi32Store::RegCreateKeyA(KeyHandle root, const char *subKey, KeyHandle *result)
{
    return openKey(root, subKey, result, true);
}

// Makes copy_ hold the key's present values, or returns false with copy_ emptied, upon which
// RegEnumValueA asks Windows directly. A key of known place is read through a new handle kept in
// held_; a root or an unknown handle is read through the caller's own.
bool Advapi32Store::lookAt(KeyHandle key, const Where &where, const std::string &id)
{
    KeyHandle source = key;
    if (where.known && !where.path.empty()) {
        // Opened afresh, with the access the key gives now; one that is lent
        // out stays open until it comes back.
        release(held_);
        HKEY fresh = nullptr;
        if (::RegOpenKeyA(toHkey(where.root), where.path.c_str(), &fresh) != ERROR_SUCCESS) {
            copy_ = {};
            return false;
        }
        held_ = {fromHkey(fresh), id, where, 0};
        source = held_.handle;
    }
    KeyInfo info;
    if (!keyInfo(toHkey(source), info)) {
        copy_ = {};
        return false;
    }
    // Nothing was written since the copy was made, so one query replaces reading all values. Our
    // own changes clear fresh and so force a reading even if the time stamp did not move.
    if (copy_.fresh && copy_.key == id && copy_.written == info.written &&
        copy_.count == info.count)
        return true;
    return readCopy(source, id);
}

bool Advapi32Store::readCopy(KeyHandle source, const std::string &id)
{
    const HKEY key = toHkey(source);
    copy_ = {};
    KeyInfo info;
    if (!keyInfo(key, info))
        return false;
    // Read until the key holds still while it is read.
    std::vector<Value> values;
    for (int attempt = 0;; ++attempt) {
        // After eight readings disturbed by other writers it gives up, leaving copy_ empty.
        if (attempt == 8)
            return false;
        values.clear();
        // A longest name of 10 units gives 31 bytes, three for each and the terminator. In the
        // same way 100 bytes of data, which are 50 units of text, get 152.
        std::string name(std::size_t(info.longestName) * 3 + 1, '\0');
        // Text data grows by at most half from UTF-16 to UTF-8.
        std::string data(
            std::min<std::size_t>(std::size_t(info.longestData) * 3 / 2 + 2, copiedData), '\0');
        bool whole = true;
        for (std::uint32_t i = 0; i < info.count && whole; ++i) {
            Value value;
            // Windows' own index, kept because sorting changes the positions while Windows still
            // has to be asked by this one.
            value.native = i;
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD dataLength = static_cast<DWORD>(data.size());
            DWORD type = 0;
            LONG status = ::RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE *>(data.data()), &dataLength);
            if (status == ERROR_MORE_DATA && dataLength > data.size() && dataLength <= copiedData) {
                data.assign(dataLength, '\0');
                // The failed call may have overwritten both lengths, so they are set to the full
                // buffer sizes again.
                nameLength = static_cast<DWORD>(name.size());
                dataLength = static_cast<DWORD>(data.size());
                status = ::RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type,
                                         reinterpret_cast<BYTE *>(data.data()), &dataLength);
            }
            if (status == ERROR_MORE_DATA) {
                // A name that does not fit, or data too large to copy: the
                // name alone, the rest read from Windows when it is asked for.
                name.assign(longestName, '\0');
                nameLength = static_cast<DWORD>(name.size());
                // With no data buffer passed, the size of the data can no longer make the call
                // fail.
                status = ::RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type, nullptr,
                                         nullptr);
            } else {
                value.whole = status == ERROR_SUCCESS;
                if (value.whole)
                    value.data.assign(data.data(), dataLength);
            }
            // Any other failure, such as a value deleted meanwhile so that the index is past the
            // end, stops this pass and leads to another.
            whole = status == ERROR_SUCCESS;
            if (whole) {
                value.name.assign(name.data(), nameLength);
                value.type = type;
                values.push_back(std::move(value));
            }
        }
        KeyInfo after;
        if (!keyInfo(key, after))
            return false;
        if (whole && after.written == info.written && after.count == info.count)
            break;
        // The next pass takes its count and buffer sizes from the newest state.
        info = after;
    }

    // Folded once each, by the system's lower-case mapping, as names compare.
    std::vector<std::wstring> folded;
    folded.reserve(values.size());
    for (const Value &value : values) {
        std::wstring text = wideOf(value.name, CP_ACP);
        if (!text.empty())
            CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
        folded.push_back(std::move(text));
    }
    // Positions are sorted instead of the values, so that values and folded names stay paired by
    // index and each value is moved just once.
    std::vector<std::uint32_t> order(values.size());
    std::iota(order.begin(), order.end(), 0u);
    const auto view = [&](std::uint32_t i) {
        // wchar_t is 16 bits wide on Windows, so the same units can be viewed as char16_t.
        return std::u16string_view(reinterpret_cast<const char16_t *>(folded[i].data()),
                                   folded[i].size());
    };
    // Stable, so names that compare equal keep the order Windows gave them. The names are folded
    // already, hence the mapping that returns each character as it is.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return naturalOrder::less(view(a), view(b), [](char16_t c) { return c; });
    });

    // Filled in only now that a whole, undisturbed reading is there; the early returns above leave
    // the empty copy.
    copy_.key = id;
    copy_.written = info.written;
    copy_.count = info.count;
    copy_.fresh = true;
    copy_.values.reserve(values.size());
    for (const std::uint32_t i : order)
        copy_.values.push_back(std::move(values[i]));
    return true;
}

std::int32_t Advapi32Store::RegEnumValueA(KeyHandle key, std::uint32_t index, char *valueName,
                                          std::uint32_t *valueNameLen, std::uint32_t *reserved,
                                          std::uint32_t *type, unsigned char *data,
                                          std::uint32_t *dataLen)
{
    const Where where = whereIs(key);
    const std::string id = keyOf(key, where);
    // A listing goes index after index, and asks at an index again only
    // when a buffer was too small.
    const bool listing =
        copy_.fresh && copy_.key == id &&
        (std::int64_t(index) == lastIndex_ + 1 || (std::int64_t(index) == lastIndex_ && again_));
    // Only the start of a listing checks the key. After index 5, index 6 is served from the same
    // copy, while 0 leads to lookAt; so positions do not shift in the middle of a listing when
    // another program writes.
    const bool copied = listing || lookAt(key, where, id);
    lastIndex_ = copied ? std::int64_t(index) : -2;
    again_ = false;

    // An index past the end gives null and goes to Windows unchanged, which then reports that
    // there are no more items.
    const Value *value = copied && index < copy_.values.size() ? &copy_.values[index] : nullptr;
    // What the copy answers as Windows would: the whole value, into buffers
    // that hold it, its terminator too.
    if (value && value->whole && valueName && valueNameLen && !reserved && data && dataLen &&
        *valueNameLen > value->name.size() && *dataLen >= value->data.size() &&
        !(isText(value->type) && (value->data.empty() || value->data.back() != '\0'))) {
        std::memcpy(valueName, value->name.data(), value->name.size());
        // The terminator is written but not counted in the name's length, whereas the data's
        // length includes the terminator stored with it.
        valueName[value->name.size()] = '\0';
        *valueNameLen = static_cast<std::uint32_t>(value->name.size());
        std::memcpy(data, value->data.data(), value->data.size());
        *dataLen = static_cast<std::uint32_t>(value->data.size());
        if (type)
            *type = value->type;
        return ERROR_SUCCESS;
    }

    // DWORD is unsigned long here, not our uint32_t: go through copies, and
    // start them from the caller's values so that what Windows leaves alone
    // reads back unchanged.
    DWORD nameLength = valueNameLen ? *valueNameLen : 0;
    DWORD typeCode = type ? *type : 0;
    DWORD dataLength = dataLen ? *dataLen : 0;
    DWORD reservedWord = 0;
    // Turns the sorted position back into Windows' index: if the second value in Windows' order
    // sorts first, index 0 is asked for as 1.
    const DWORD at = value ? value->native : index;
    const LONG status =
        ::RegEnumValueA(toHkey(key), at, valueName, valueNameLen ? &nameLength : nullptr,
                        reserved ? &reservedWord : nullptr, type ? &typeCode : nullptr, data,
                        dataLen ? &dataLength : nullptr);
    // Copied back on failure too, since a caller whose buffer was too small learns the needed size
    // from it.
    if (valueNameLen)
        *valueNameLen = nameLength;
    if (type)
        *type = typeCode;
    if (dataLen)
        *dataLen = dataLength;
    // Lets the caller repeat this index with a larger buffer and still be within the listing, so
    // the same value answers.
    again_ = status == ERROR_MORE_DATA;
    return status;
}

std::int32_t Advapi32Store::RegSetValueExA(KeyHandle key, const char *valueName,
                                           std::uint32_t reserved, std::uint32_t type,
                                           const unsigned char *data, std::uint32_t dataLen)
{
    // When changes are barred Windows is not called at all, and the caller gets the status already
    // recorded.
    if (!mayChange())
        return failed_.status;
    LONG status = ERROR_SUCCESS;
    // Wine's looks at a string's last byte before anything else, and crashes
    // on a null pointer; for the other types it gives noAccess.
    if (!data && dataLen && isText(type))
        status = ERROR_NOACCESS;
    else
        status = ::RegSetValueExA(toHkey(key), valueName, reserved, type, data, dataLen);
    // Only a write that took place makes the copy stale; after a refused one it still matches the
    // key.
    if (status == ERROR_SUCCESS)
        changed(key);
    else
        failedThrough(key, status);
    return status;
}

std::int32_t Advapi32Store::RegFlushKey(KeyHandle key)
{
    if (!mayChange())
        return failed_.status;
    const Where where = whereIs(key);
    // Inside a unit success is reported before anything is flushed; a failure shows up in endUnit.
    // A key of unknown place has to be flushed now, through the handle at hand.
    if (inUnit_ && where.known) {
        flushAtEnd(where);
        return ERROR_SUCCESS;
    }
    const LONG status = ::RegFlushKey(toHkey(key));
    if (status != ERROR_SUCCESS)
        failedThrough(key, status);
    return status;
}

std::int32_t Advapi32Store::RegDeleteValueA(KeyHandle key, const char *valueName)
{
    if (!mayChange())
        return failed_.status;
    const LONG status = ::RegDeleteValueA(toHkey(key), valueName);
    if (status == ERROR_SUCCESS)
        changed(key);
    // A value that is not there, or whose key is not, is as good as deleted.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND)
        return status;
    // The status for a null handle does not say why it is null, so the last opening is asked: a
    // key that was not found holds no value to delete.
    if (key == 0 && lastOpenStatus_ == ERROR_FILE_NOT_FOUND)
        return status;
    failedThrough(key, status);
    return status;
}

std::int32_t Advapi32Store::RegCloseKey(KeyHandle key)
{
    if (key != 0 && key == held_.handle) {
        // With no loan outstanding the handle is the store's alone, so a surplus close is refused.
        // A proper one only lowers the count and keeps the handle open for the next loan.
        if (held_.lent == 0)
            return ERROR_INVALID_HANDLE;
        --held_.lent;
        return ERROR_SUCCESS;
    }
    for (auto held = retired_.begin(); held != retired_.end(); ++held) {
        if (held->handle == key) {
            // The last borrower's close is the real one. Erasing invalidates the iterator, which
            // is why the loop is left right after.
            if (--held->lent == 0) {
                ::RegCloseKey(toHkey(key));
                retired_.erase(held);
            }
            return ERROR_SUCCESS;
        }
    }
    // Forgotten together with the handle, as Windows may give the same value to another key later.
    opened_.erase(key);
    return ::RegCloseKey(toHkey(key));
}

bool Advapi32Store::beginUnit(const std::function<bool()> &basis)
{
    // Asked before any state is touched, so a refusal leaves no unit begun.
    if (!basis())
        return false;
    inUnit_ = true;
    unitFailed_ = false;
    toFlush_.clear();
    return true;
}

StoreTrouble Advapi32Store::endUnit(const std::function<void()> &writing)
{
    // Cleared first, so that failures while flushing are recorded without marking a unit as
    // failed, and the remaining keys are still flushed.
    inUnit_ = false;
    // After a failed change the flushes are skipped; changes that did succeed are not taken back.
    if (!unitFailed_) {
        for (const Where &where : toFlush_) {
            if (writing)
                writing();
            // Opened anew by path, because the caller may have closed its handle since the change.
            // A root needs no opening and is flushed as it is.
            HKEY key = nullptr;
            LONG status = where.path.empty()
                              ? ERROR_SUCCESS
                              : ::RegOpenKeyA(toHkey(where.root), where.path.c_str(), &key);
            if (status == ERROR_SUCCESS)
                status = ::RegFlushKey(key ? key : toHkey(where.root));
            if (key)
                ::RegCloseKey(key);
            if (status != ERROR_SUCCESS)
                failed(where, status);
        }
    }
    toFlush_.clear();
    unitFailed_ = false;
    return unsaved();
}

} // namespace vexlo
