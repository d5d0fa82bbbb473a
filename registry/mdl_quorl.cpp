// SPDX-License-Identifier: MIT
#include "mdl_quorl.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vexlo::mdlQuorl {

namespace {

// The longest value name: 16383 UTF-16 code units, each up to three bytes in
// UTF-8 (the most any 8-bit text takes), and the terminator.
constexpr std::size_t maxNameBuffer = 16383 * 3 + 1;
// Every growth of the name from 2048 bytes to that and a few of the data,
// should the value change between the reads.
constexpr int maxRereads = 12;

// Runs one step of a routine. A step that throws is abandoned; the routine
// goes on with its next step, and the caller learns of it only through the flag.
template <typename Step>
void guarded(bool &failed, Step &&step) noexcept
{
    try {
        step();
    } catch (...) {
        failed = true;
    }
}

std::int32_t toInt32(const Value &value)
{
    std::int64_t number = 0;
    if (const auto *n = std::get_if<std::int64_t>(&value)) {
        number = *n;
    } else {
        const std::string &text = std::get<std::string>(value);
        const char *end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), end, number);
        if (ec != std::errc() || ptr != end)
            return 0;
    }
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(number);
}

std::string toText(const Value &value)
{
    if (const auto *n = std::get_if<std::int64_t>(&value))
        return std::to_string(*n);
    return std::get<std::string>(value);
}

// A text as a C string, on the stack when it is as short as a key's or a
// value's name is: a listing or a delete runs a routine for every entry.
class CText
{
public:
    explicit CText(std::string_view text)
    {
        if (text.size() < sizeof short_) {
            std::memcpy(short_, text.data(), text.size());
            short_[text.size()] = '\0';
        } else {
            long_.assign(text);
        }
    }
    CText(const CText &) = delete;
    CText &operator=(const CText &) = delete;
    const char *c_str() const { return long_.empty() ? short_ : long_.c_str(); }

private:
    char short_[256];
    std::string long_;
};

// The first read's buffers, kept from call to call on each thread: a listing
// makes a call a value, and filling two fresh buffers of 2 KB with blanks
// for each cost more than reading the value. Before a read, only what the
// last one may have written is blanked again: a name and its NUL and the
// data with the NUL that Windows NT adds after a read that succeeded, every
// byte after any other. Plain bytes, so that each thread's copy needs no
// code at its start or end (on Windows that would bring imports that the
// oldest ones lack).
struct FirstBuffers
{
    char name[bufferSize];
    char data[bufferSize];
    // At first all of it: the first read blanks them.
    std::size_t nameWritten = bufferSize;
    std::size_t dataWritten = bufferSize;

    void blank()
    {
        std::memset(name, ' ', nameWritten);
        std::memset(data, ' ', dataWritten);
        // Until the read says otherwise.
        nameWritten = dataWritten = bufferSize;
    }
};

// A read's buffer: the first one, or a larger one of its own.
struct Buffer
{
    char *bytes;
    std::size_t size;
};

} // namespace

EnumResult EnumValue(RegistryStore &store, KeyHandle root, std::string_view path,
                     const std::int32_t &index)
{
    bool failed = false;
    KeyHandle key = 0;
    std::uint32_t type = 0;
    std::uint32_t nameLength = 0;
    std::uint32_t dataLength = 0;
    std::int32_t enumStatus = -1;
    constinit thread_local FirstBuffers first{};
    // Larger ones, when a value does not fit.
    std::string grownName;
    std::string grownData;
    Buffer nameBuffer{first.name, bufferSize};
    Buffer dataBuffer{first.data, bufferSize};
    EnumResult result;

    guarded(failed, [&] { store.RegOpenKeyA(root, CText(path).c_str(), &key); });
    first.blank();
    nameLength = bufferSize;
    dataLength = bufferSize;
    const auto read = [&] {
        enumStatus = store.RegEnumValueA(
            key, static_cast<std::uint32_t>(index), nameBuffer.bytes, &nameLength, nullptr, &type,
            reinterpret_cast<unsigned char *>(dataBuffer.bytes), &dataLength);
    };
    guarded(failed, read);
    // A value that does not fit is read again with room for it: the store
    // reports the size its data needs, but not what its name needs, so the
    // name buffer grows until the longest name there can be fits.
    guarded(failed, [&] {
        for (int attempt = 0; enumStatus == status::moreData && attempt < maxRereads; ++attempt) {
            if (dataLength > dataBuffer.size) {
                grownData.assign(dataLength, ' ');
                dataBuffer = {grownData.data(), grownData.size()};
            } else if (nameBuffer.size < maxNameBuffer) {
                const std::size_t grown = std::max<std::size_t>(
                    nameBuffer.size * 2, nameLength >= nameBuffer.size ? nameLength + 1 : 0);
                grownName.assign(std::min(grown, maxNameBuffer), ' ');
                nameBuffer = {grownName.data(), grownName.size()};
            } else {
                break;
            }
            nameLength = static_cast<std::uint32_t>(nameBuffer.size);
            dataLength = static_cast<std::uint32_t>(dataBuffer.size);
            read();
        }
    });
    result.type = static_cast<std::int32_t>(type);
    if (failed || enumStatus != status::success) {
        // The name is the buffer of the last read, uncut.
        guarded(failed, [&] { result.name.assign(nameBuffer.bytes, nameBuffer.size); });
        guarded(failed, [&] { result.data = notFound; });
    } else {
        // Read into the first buffers: only what that read wrote is theirs to blank.
        if (nameBuffer.bytes == first.name && dataBuffer.bytes == first.data) {
            first.nameWritten = std::min<std::size_t>(bufferSize, std::size_t(nameLength) + 1);
            first.dataWritten = std::min<std::size_t>(bufferSize, std::size_t(dataLength) + 1);
        }
        const char *bytes = dataBuffer.bytes;
        guarded(failed, [&] {
            if (type == REG_DWORD) {
                // A malformed DWORD shorter than four bytes counts its missing bytes as 0.
                std::uint32_t number = 0;
                for (std::uint32_t i = 0; i < 4 && i < dataLength; ++i)
                    number |= std::uint32_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
                char digits[16];
                std::snprintf(digits, sizeof digits, "%03u", number);
                result.data = digits;
            } else if ((type == REG_SZ || type == REG_EXPAND_SZ) && dataLength > 0 &&
                       bytes[dataLength - 1] != '\0') {
                // A text stored without its NUL (a hand-made .reg, another
                // program) keeps its last character; cutting it would write
                // the address back one character short when it is moved.
                result.data.assign(bytes, std::min<std::size_t>(dataLength, dataBuffer.size));
            } else {
                result.data.assign(
                    bytes,
                    std::min<std::size_t>(dataLength == 0 ? 0 : dataLength - 1, dataBuffer.size));
            }
        });
        guarded(failed, [&] {
            result.name.assign(nameBuffer.bytes,
                               std::min<std::size_t>(nameLength, nameBuffer.size));
        });
    }
    guarded(failed, [&] { store.RegCloseKey(key); });
    return result;
}

void SetValue(RegistryStore &store, KeyHandle root, std::string_view path, std::string_view name,
              std::int32_t type, const Value &value)
{
    bool failed = false;
    KeyHandle key = 0;
    guarded(failed, [&] { store.RegCreateKeyA(root, CText(path).c_str(), &key); });
    guarded(failed, [&] {
        const CText valueName(name);
        if (type == static_cast<std::int32_t>(REG_DWORD)) {
            const auto number = static_cast<std::uint32_t>(toInt32(value));
            const unsigned char bytes[4] = {
                static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                static_cast<unsigned char>(number >> 16), static_cast<unsigned char>(number >> 24)};
            store.RegSetValueExA(key, valueName.c_str(), 0, REG_DWORD, bytes, 4);
        } else if (type == static_cast<std::int32_t>(REG_SZ)) {
            // The text and the NUL after it, which a std::string always has.
            const std::string *given = std::get_if<std::string>(&value);
            const std::string number = given ? std::string() : toText(value);
            const std::string &text = given ? *given : number;
            store.RegSetValueExA(key, valueName.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const unsigned char *>(text.c_str()),
                                 static_cast<std::uint32_t>(text.size() + 1));
        }
    });
    guarded(failed, [&] { store.RegFlushKey(key); });
    guarded(failed, [&] { store.RegCloseKey(key); });
}

void DeleteValue(RegistryStore &store, KeyHandle root, std::string_view path, std::string_view name)
{
    bool failed = false;
    KeyHandle key = 0;
    guarded(failed, [&] { store.RegOpenKeyA(root, CText(path).c_str(), &key); });
    guarded(failed, [&] { store.RegDeleteValueA(key, CText(name).c_str()); });
    guarded(failed, [&] { store.RegCloseKey(key); });
}

} // namespace vexlo::mdlQuorl
