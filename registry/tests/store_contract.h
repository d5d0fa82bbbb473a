// SPDX-License-Identifier: MIT
#pragma once
// The harness of the store contract (store_contract_test.cpp): what a case
// is (a key as it was, one action, what is expected of it), how an action
// runs on the platform's store, and the fixture with a key of its own.
#include "mdl_quorl.h"
#include "scratch_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace vexlo::testing::contract {

using Bytes = std::vector<unsigned char>;
using mdlQuorl::Value;

inline Bytes bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// `chars` letters and a NUL: a text value as the program writes it.
inline Bytes textOf(std::size_t chars)
{
    Bytes data(chars, 'a');
    data.push_back(0);
    return data;
}

inline std::string lower(std::string text)
{
    for (char &ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

struct Stored
{
    std::string name;
    std::uint32_t type;
    Bytes data;
    bool operator==(const Stored &) const = default;
};

inline void PrintTo(const Stored &v, std::ostream *out)
{
    *out << '"' << (v.name.size() > 40 ? v.name.substr(0, 40) + "..." : v.name) << "\" type "
         << v.type << ", " << v.data.size() << " bytes:";
    for (std::size_t i = 0; i < v.data.size() && i < 40; ++i)
        *out << ' ' << std::hex << int(v.data[i]) << std::dec;
}

// A key as a case finds it or leaves it. Values compare by name, whatever
// order the store keeps them in; the order cases look at order.
struct KeyState
{
    bool exists = true;
    std::vector<Stored> values;

    bool operator==(const KeyState &other) const
    {
        return exists == other.exists && sorted() == other.sorted();
    }
    std::vector<Stored> sorted() const
    {
        std::vector<Stored> all = values;
        std::sort(all.begin(), all.end(),
                  [](const Stored &a, const Stored &b) { return lower(a.name) < lower(b.name); });
        return all;
    }
};

inline void PrintTo(const KeyState &k, std::ostream *out)
{
    if (!k.exists) {
        *out << "no key";
        return;
    }
    *out << "key of " << k.values.size() << " values {";
    for (const Stored &v : k.sorted()) {
        *out << ' ';
        PrintTo(v, out);
        *out << ';';
    }
    *out << " }";
}

const KeyState missingKey{false, {}};

// Store operations. Those that take a key handle get the one RegOpenKeyA
// gives for the case's key, 0 when it is missing, as the routines do; each
// closes that handle again when it is not 0.
struct OpenKey
{};
struct CreateKey
{};
// RegOpenKeyA of this root and sub-key text (which may be null), not the case's key.
struct OpenOf
{
    KeyHandle root;
    const char *subKey;
};
// A create or open of this sub-key relative to the scratch key, which it
// creates first.
struct UnderKey
{
    std::string subKey;
    bool create = true;
};
struct EnumAt
{
    std::uint32_t index = 0;
    std::uint32_t nameCapacity = 2048;
    std::uint32_t dataCapacity = 2048;
    bool sizeOnly = false; // data buffer null
};
struct SetBytes
{
    std::string name;
    std::uint32_t type;
    Bytes data;
    bool nullData = false; // a null pointer with data's size as the count
};
struct DeleteNamed
{
    std::string name;
};
// On the case's key, or on this handle when given.
struct Flush
{
    std::optional<KeyHandle> handle = {};
};
struct Close
{
    std::optional<KeyHandle> handle = {};
};
// RegEnumValueA from index 0 on until it fails, through a fresh store.
struct EnumEveryIndex
{};

// The routines of mdlQuorl on the same store.
struct CallEnumValue
{
    std::int32_t index = 0;
};
// EnumValue from index 0 on until "Not Found", as the program lists the key.
struct CallEnumValueUntilNotFound
{};
struct CallSetValue
{
    std::string name;
    std::int32_t type;
    Value value;
};
struct CallDeleteValue
{
    std::string name;
};

using Action = std::variant<OpenKey, CreateKey, OpenOf, UnderKey, EnumAt, SetBytes, DeleteNamed,
                            Flush, Close, EnumEveryIndex, CallEnumValue, CallEnumValueUntilNotFound,
                            CallSetValue, CallDeleteValue>;

constexpr unsigned char untouched = 0xee;

// A read buffer of `capacity` bytes and one guard byte that nothing wrote.
inline Bytes untouchedBuffer(std::uint32_t capacity)
{
    return Bytes(capacity + 1, untouched);
}

// The same with `written` at its start.
inline Bytes bufferWith(const Bytes &written, std::uint32_t capacity)
{
    Bytes buffer = untouchedBuffer(capacity);
    std::copy(written.begin(), written.end(), buffer.begin());
    return buffer;
}

// A name buffer of `capacity` bytes and a guard, prefilled with '#', with
// `written` at its start.
inline std::string nameBufferWith(const std::string &written, std::uint32_t capacity)
{
    std::string buffer(capacity + 1, '#');
    buffer.replace(0, written.size(), written);
    return buffer;
}

// What a case expects; only what is given is checked.
struct Expected
{
    std::optional<std::int32_t> status{};   // of the store operation
    std::optional<bool> handle{};           // whether the open or create gave one
    std::optional<KeyHandle> handleValue{}; // which handle it gave
    std::optional<std::string> name{};      // read, or EnumResult position 1
    std::optional<std::uint32_t> nameLength{};
    std::optional<std::uint32_t> type{};             // read, or EnumResult position 0
    std::optional<std::uint32_t> dataLength{};       // read, or for moreData the size needed
    std::optional<Bytes> data{};                     // read; for a failed read the buffer as it was
    std::optional<Bytes> buffer{};                   // the whole data buffer and its guard byte
    std::optional<std::string> text{};               // EnumResult position 2
    std::optional<std::vector<std::string>> order{}; // names in enumeration order
    std::optional<KeyState> after{};                 // the key as a fresh store then finds it
};

// What a case got, in the same terms.
struct Outcome
{
    std::optional<std::int32_t> status;
    std::optional<bool> handle;
    std::optional<KeyHandle> handleValue;
    std::optional<std::string> name;
    std::optional<std::uint32_t> nameLength;
    std::optional<std::uint32_t> type;
    std::optional<std::uint32_t> dataLength;
    std::optional<Bytes> data;
    std::optional<Bytes> buffer;
    std::optional<std::string> text;
    std::vector<std::string> names; // in enumeration order
    std::vector<std::string> texts; // the same values' data texts
};

struct ContractCase
{
    const char *label;
    KeyState before;
    Action action;
    Expected expected;
    // Appended to the scratch key's path: where the case's key is.
    std::string subKey = {};
    // Put before the case's key path in the text the action passes; the key
    // made before and looked at after is the one without it.
    std::string leading = {};
    // When not 0, the action's text is the case's key path and one more level
    // of letters, this many characters in all.
    std::size_t pathLength = 0;
};

// Keeps the CTest names short and the same from run to run.
inline void PrintTo(const ContractCase &c, std::ostream *out)
{
    *out << c.label;
}

struct Read
{
    std::int32_t status = -1;
    std::string name;
    std::uint32_t nameLength = 0;
    std::uint32_t type = 0;
    Bytes data;
    Bytes buffer;
    std::uint32_t dataLength = 0;
};

// One RegEnumValueA call with buffers of the given capacities, prefilled so
// that whatever the store did not write can be seen.
inline Read enumAt(RegistryStore &store, KeyHandle key, const EnumAt &at)
{
    Read read;
    std::string name(at.nameCapacity + 1, '#');
    Bytes data = untouchedBuffer(at.dataCapacity);
    read.nameLength = at.nameCapacity;
    read.dataLength = at.dataCapacity;
    read.status =
        store.RegEnumValueA(key, at.index, name.data(), &read.nameLength, nullptr, &read.type,
                            at.sizeOnly ? nullptr : data.data(), &read.dataLength);
    read.name = name;
    read.data = data;
    read.buffer = data;
    if (read.status == status::success) {
        EXPECT_EQ(name[read.nameLength], '\0') << "name not terminated";
        read.name.resize(read.nameLength);
        if (!at.sizeOnly)
            read.data.resize(read.dataLength);
    }
    return read;
}

inline std::vector<Read> enumAll(RegistryStore &store, KeyHandle key)
{
    std::vector<Read> all;
    // Room for the longest name, and for data as much as it needs.
    constexpr std::uint32_t longestName = 16383 * 3 + 1;
    for (std::uint32_t i = 0;; ++i) {
        Read read = enumAt(store, key, EnumAt{i, longestName});
        if (read.status == status::moreData && read.dataLength > 2048)
            read = enumAt(store, key, EnumAt{i, longestName, read.dataLength});
        if (read.status != status::success) {
            EXPECT_EQ(read.status, status::noMoreItems) << "at index " << i;
            return all;
        }
        all.push_back(read);
    }
}

inline KeyState keyState(RegistryStore &store, const std::string &path)
{
    KeyHandle key = 0;
    const std::int32_t opened = store.RegOpenKeyA(HKEY_CURRENT_USER, path.c_str(), &key);
    if (opened != status::success) {
        EXPECT_EQ(opened, status::fileNotFound);
        return missingKey;
    }
    KeyState state;
    for (const Read &read : enumAll(store, key))
        state.values.push_back({read.name, read.type, read.data});
    EXPECT_EQ(store.RegCloseKey(key), status::success);
    return state;
}

// The platform's store with a key of its own.
class ScratchKey : public ::testing::Test
{
protected:
    void SetUp() override { scratch = makeScratchStore(); }

    RegistryStore &store() { return scratch->store(); }
    const std::string &path() { return scratch->path(); }

    // A guard byte follows the data: advapi32, like Windows NT, takes a NUL
    // right after a string's given bytes as a terminator the caller forgot.
    std::int32_t set(KeyHandle key, const Stored &value, bool nullData = false)
    {
        Bytes guarded = value.data;
        guarded.push_back('X');
        return store().RegSetValueExA(key, value.name.c_str(), 0, value.type,
                                      nullData ? nullptr : guarded.data(),
                                      static_cast<std::uint32_t>(value.data.size()));
    }

    // Makes the key with these values, in this order, and closes it again.
    void make(const std::string &keyPath, const std::vector<Stored> &values)
    {
        KeyHandle key = 0;
        ASSERT_EQ(store().RegCreateKeyA(HKEY_CURRENT_USER, keyPath.c_str(), &key), status::success);
        ASSERT_NE(key, 0u);
        for (const Stored &value : values)
            ASSERT_EQ(set(key, value), status::success) << value.name;
        EXPECT_EQ(store().RegFlushKey(key), status::success);
        EXPECT_EQ(store().RegCloseKey(key), status::success);
    }

    std::unique_ptr<ScratchStore> scratch;
};

class StoreContract : public ScratchKey, public ::testing::WithParamInterface<ContractCase>
{
protected:
    Outcome run(const std::string &text, const Action &action);
};

// `text` is what the action passes as the sub-key of HKEY_CURRENT_USER.
inline Outcome StoreContract::run(const std::string &text, const Action &action)
{
    Outcome got;
    RegistryStore &s = store();
    const char *const p = text.c_str();
    const auto withOpenKey = [&](auto &&operation) {
        KeyHandle key = 0;
        s.RegOpenKeyA(HKEY_CURRENT_USER, p, &key);
        operation(key);
        if (key != 0) {
            EXPECT_EQ(s.RegCloseKey(key), status::success);
        }
    };
    const auto call = [&](const auto &a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, OpenKey> || std::is_same_v<A, CreateKey>) {
            KeyHandle key = 0x1234;
            got.status = std::is_same_v<A, OpenKey> ? s.RegOpenKeyA(HKEY_CURRENT_USER, p, &key)
                                                    : s.RegCreateKeyA(HKEY_CURRENT_USER, p, &key);
            got.handle = key != 0;
            if (key != 0) {
                EXPECT_EQ(s.RegCloseKey(key), status::success);
            }
        } else if constexpr (std::is_same_v<A, OpenOf>) {
            KeyHandle key = 0x1234;
            got.status = s.RegOpenKeyA(a.root, a.subKey, &key);
            got.handle = key != 0;
            got.handleValue = key;
            if (key != 0) {
                EXPECT_EQ(s.RegCloseKey(key), status::success);
            }
        } else if constexpr (std::is_same_v<A, UnderKey>) {
            KeyHandle parent = 0;
            EXPECT_EQ(s.RegCreateKeyA(HKEY_CURRENT_USER, path().c_str(), &parent), status::success);
            KeyHandle key = 0x1234;
            got.status = a.create ? s.RegCreateKeyA(parent, a.subKey.c_str(), &key)
                                  : s.RegOpenKeyA(parent, a.subKey.c_str(), &key);
            got.handle = key != 0;
            if (key != 0) {
                EXPECT_EQ(s.RegCloseKey(key), status::success);
            }
            EXPECT_EQ(s.RegCloseKey(parent), status::success);
        } else if constexpr (std::is_same_v<A, EnumAt>) {
            withOpenKey([&](KeyHandle key) {
                const Read read = enumAt(s, key, a);
                got.status = read.status;
                got.name = read.name;
                got.nameLength = read.nameLength;
                got.type = read.type;
                got.dataLength = read.dataLength;
                got.data = read.data;
                got.buffer = read.buffer;
            });
        } else if constexpr (std::is_same_v<A, SetBytes>) {
            withOpenKey([&](KeyHandle key) {
                got.status = set(key, {a.name, a.type, a.data}, a.nullData);
            });
        } else if constexpr (std::is_same_v<A, DeleteNamed>) {
            withOpenKey(
                [&](KeyHandle key) { got.status = s.RegDeleteValueA(key, a.name.c_str()); });
        } else if constexpr (std::is_same_v<A, Flush>) {
            if (a.handle)
                got.status = s.RegFlushKey(*a.handle);
            else
                withOpenKey([&](KeyHandle key) { got.status = s.RegFlushKey(key); });
        } else if constexpr (std::is_same_v<A, Close>) {
            KeyHandle key = 0;
            if (a.handle)
                key = *a.handle;
            else
                s.RegOpenKeyA(HKEY_CURRENT_USER, p, &key);
            got.status = s.RegCloseKey(key);
        } else if constexpr (std::is_same_v<A, EnumEveryIndex>) {
            auto fresh = scratch->reopen();
            KeyHandle key = 0;
            EXPECT_EQ(fresh->RegOpenKeyA(HKEY_CURRENT_USER, p, &key), status::success);
            for (const Read &read : enumAll(*fresh, key)) {
                got.names.push_back(read.name);
                // Without the NUL, as EnumValue gives it.
                got.texts.push_back(
                    std::string(read.data.begin(), read.data.end() - (read.data.empty() ? 0 : 1)));
            }
            EXPECT_EQ(fresh->RegCloseKey(key), status::success);
        } else if constexpr (std::is_same_v<A, CallEnumValue>) {
            const mdlQuorl::EnumResult result =
                mdlQuorl::EnumValue(s, HKEY_CURRENT_USER, p, a.index);
            got.type = static_cast<std::uint32_t>(result.type);
            got.name = result.name;
            got.text = result.data;
        } else if constexpr (std::is_same_v<A, CallEnumValueUntilNotFound>) {
            for (std::int32_t i = 0; i < 100; ++i) {
                const mdlQuorl::EnumResult result = mdlQuorl::EnumValue(s, HKEY_CURRENT_USER, p, i);
                if (result.data == mdlQuorl::notFound)
                    break;
                got.names.push_back(result.name);
                got.texts.push_back(result.data);
            }
        } else if constexpr (std::is_same_v<A, CallSetValue>) {
            mdlQuorl::SetValue(s, HKEY_CURRENT_USER, p, a.name, a.type, a.value);
        } else if constexpr (std::is_same_v<A, CallDeleteValue>) {
            mdlQuorl::DeleteValue(s, HKEY_CURRENT_USER, p, a.name);
        }
    };
    std::visit(call, action);
    return got;
}

} // namespace vexlo::testing::contract
