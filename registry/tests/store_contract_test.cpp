// SPDX-License-Identifier: MIT
// What the routines of mdlQuorl rely on from a store, checked against the
// platform's real one: advapi32 on Windows (and Wine's under Wine), the
// user.reg store elsewhere. Both must pass the same cases.
#include "scratch_store.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vexlo::testing {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

struct Read
{
    std::int32_t status = -1;
    std::string name;
    std::uint32_t nameLength = 0;
    std::uint32_t type = 0;
    Bytes data;
    std::uint32_t dataLength = 0;
};

constexpr unsigned char untouched = 0xee;

// One RegEnumValueA call with buffers of the given capacities, prefilled so
// that whatever the store did not write can be seen.
Read enumAt(RegistryStore &store, KeyHandle key, std::uint32_t index,
            std::uint32_t nameCapacity = 2048, std::uint32_t dataCapacity = 2048,
            bool sizeOnly = false)
{
    Read read;
    std::string name(nameCapacity + 1, '#');
    Bytes data(dataCapacity + 1, untouched);
    read.nameLength = nameCapacity;
    read.dataLength = dataCapacity;
    read.status =
        store.RegEnumValueA(key, index, name.data(), &read.nameLength, nullptr, &read.type,
                            sizeOnly ? nullptr : data.data(), &read.dataLength);
    read.name = name;
    read.data = data;
    if (read.status == status::success) {
        EXPECT_EQ(name[read.nameLength], '\0') << "name not terminated";
        read.name.resize(read.nameLength);
        if (!sizeOnly)
            read.data.resize(read.dataLength);
    }
    return read;
}

std::vector<Read> enumAll(RegistryStore &store, KeyHandle key)
{
    std::vector<Read> all;
    for (std::uint32_t i = 0;; ++i) {
        Read read = enumAt(store, key, i);
        if (read.status != status::success) {
            EXPECT_EQ(read.status, status::noMoreItems) << "at index " << i;
            return all;
        }
        all.push_back(read);
    }
}

class StoreContract : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scratch = makeScratchStore();
        ASSERT_EQ(store().RegCreateKeyA(HKEY_CURRENT_USER, path().c_str(), &key), status::success);
        ASSERT_NE(key, 0u);
    }

    void TearDown() override
    {
        if (key != 0)
            EXPECT_EQ(store().RegCloseKey(key), status::success);
    }

    RegistryStore &store() { return scratch->store(); }
    const std::string &path() { return scratch->path(); }

    // A guard byte follows the data: advapi32, like Windows NT, takes a NUL
    // right after a string's given bytes as a terminator the caller forgot.
    void set(const std::string &name, std::uint32_t type, const Bytes &data)
    {
        Bytes guarded = data;
        guarded.push_back('X');
        EXPECT_EQ(store().RegSetValueExA(key, name.c_str(), 0, type, guarded.data(),
                                         static_cast<std::uint32_t>(data.size())),
                  status::success)
            << name;
    }

    // Flushes and closes our handle, then reads the key through a second
    // store, so that what is read has been to permanent storage and back.
    std::vector<Read> readBackFresh()
    {
        EXPECT_EQ(store().RegFlushKey(key), status::success);
        EXPECT_EQ(store().RegCloseKey(key), status::success);
        key = 0;
        auto fresh = scratch->reopen();
        KeyHandle freshKey = 0;
        EXPECT_EQ(fresh->RegOpenKeyA(HKEY_CURRENT_USER, path().c_str(), &freshKey),
                  status::success);
        std::vector<Read> all = enumAll(*fresh, freshKey);
        EXPECT_EQ(fresh->RegCloseKey(freshKey), status::success);
        return all;
    }

    std::unique_ptr<ScratchStore> scratch;
    KeyHandle key = 0;
};

TEST_F(StoreContract, OpenOfMissingKeyFailsWithEmptyHandleAndCreatesNothing)
{
    const std::string missing = path() + "\\Missing";
    for (int attempt = 0; attempt < 2; ++attempt) {
        KeyHandle handle = 0x1234;
        EXPECT_EQ(store().RegOpenKeyA(HKEY_CURRENT_USER, missing.c_str(), &handle),
                  status::fileNotFound);
        EXPECT_EQ(handle, 0u);
    }
}

// What the routines do after a failed open or create: every step runs on 0.
TEST_F(StoreContract, OperationsOnTheEmptyHandleGiveInvalidHandle)
{
    const unsigned char nul = 0;
    std::uint32_t nameLength = 2048, dataLength = 2048, type = 0;
    char name[2048];
    unsigned char data[2048];
    EXPECT_EQ(store().RegCloseKey(0), status::invalidHandle);
    EXPECT_EQ(store().RegEnumValueA(0, 0, name, &nameLength, nullptr, &type, data, &dataLength),
              status::invalidHandle);
    EXPECT_EQ(store().RegSetValueExA(0, "URL_1", 0, REG_SZ, &nul, 1), status::invalidHandle);
    EXPECT_EQ(store().RegFlushKey(0), status::invalidHandle);
    EXPECT_EQ(store().RegDeleteValueA(0, "URL_1"), status::invalidHandle);
}

TEST_F(StoreContract, EnumerationEndsWithNoMoreItems)
{
    EXPECT_EQ(enumAt(store(), key, 0).status, status::noMoreItems);
    set("URL_1", REG_SZ, bytes({"abc\0", 4}));
    EXPECT_EQ(enumAt(store(), key, 0).status, status::success);
    EXPECT_EQ(enumAt(store(), key, 1).status, status::noMoreItems);
    EXPECT_EQ(enumAt(store(), key, 7).status, status::noMoreItems);
}

TEST_F(StoreContract, EnumFillsNameAndDataWithTheirLengths)
{
    set("Name", REG_SZ, bytes({"abc\0", 4}));
    const Read read = enumAt(store(), key, 0);
    ASSERT_EQ(read.status, status::success);
    EXPECT_EQ(read.name, "Name");
    EXPECT_EQ(read.nameLength, 4u) << "the terminator is not counted";
    EXPECT_EQ(read.type, REG_SZ);
    EXPECT_EQ(read.dataLength, 4u) << "the stored NUL is counted";
    EXPECT_EQ(read.data, bytes({"abc\0", 4}));
}

struct CapacityCase
{
    const char *label;
    std::uint32_t type;
    Bytes stored;
    std::uint32_t nameCapacity; // the value is named "Name"
    std::uint32_t dataCapacity;
    bool sizeOnly;
    std::int32_t status;
    // Out: the length read, or for moreData the size needed. Not promised when
    // the name did not fit; nor is it that the data stays uncopied then (Wine
    // copies it).
    std::optional<std::uint32_t> dataLength;
};

// Keeps the CTest names short and the same from run to run.
void PrintTo(const CapacityCase &c, std::ostream *out)
{
    *out << c.label;
}

class StoreCapacity : public StoreContract, public ::testing::WithParamInterface<CapacityCase>
{};

TEST_P(StoreCapacity, DataOrNameThatDoesNotFitIsNotCopied)
{
    const CapacityCase &c = GetParam();
    set("Name", c.type, c.stored);
    const Read read = enumAt(store(), key, 0, c.nameCapacity, c.dataCapacity, c.sizeOnly);
    EXPECT_EQ(read.status, c.status);
    if (c.status == status::success) {
        EXPECT_EQ(read.name, "Name");
        EXPECT_EQ(std::optional(read.dataLength), c.dataLength);
        if (!c.sizeOnly)
            EXPECT_EQ(read.data, c.stored);
        return;
    }
    if (c.dataLength) {
        EXPECT_EQ(read.dataLength, *c.dataLength) << "the size needed";
        EXPECT_EQ(read.data, Bytes(c.dataCapacity + 1, untouched)) << "nothing copied";
    }
}

const Bytes abc{'a', 'b', 'c', 0};
const Bytes fiveBytes{1, 2, 3, 4, 5};

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreCapacity,
    ::testing::Values(
        CapacityCase{"TextFits", REG_SZ, abc, 2048, 4, false, status::success, 4},
        CapacityCase{"TextOneByteShort", REG_SZ, abc, 2048, 3, false, status::moreData, 4},
        CapacityCase{"TextSizeOnly", REG_SZ, abc, 2048, 0, true, status::success, 4},
        CapacityCase{"BinaryFits", REG_BINARY, fiveBytes, 2048, 5, false, status::success, 5},
        CapacityCase{"BinaryOneByteShort", REG_BINARY, fiveBytes, 2048, 4, false, status::moreData,
                     5},
        CapacityCase{"NameWithTerminatorFits", REG_SZ, abc, 5, 2048, false, status::success, 4},
        CapacityCase{"NameWithoutTerminatorRoom", REG_SZ, abc, 4, 2048, false, status::moreData,
                     std::nullopt}),
    [](const auto &info) { return std::string(info.param.label); });

struct StoredCase
{
    const char *name;
    std::uint32_t type;
    Bytes data;
};

// Every kind of data the file format spells differently must come back as the
// very bytes that were set.
TEST_F(StoreContract, SetStoresExactlyTheBytesGiven)
{
    Bytes longBinary(300);
    for (std::size_t i = 0; i < longBinary.size(); ++i)
        longBinary[i] = static_cast<unsigned char>(i * 7);
    const std::vector<StoredCase> cases = {
        {"", REG_SZ, bytes({"default\0", 8})},
        {"Text", REG_SZ, bytes({"abc\0", 4})},
        {"TextWithoutNul", REG_SZ, bytes("abc")},
        {"EmptyText", REG_SZ, {}},
        {"JustNul", REG_SZ, {0}},
        {"Escapes", REG_SZ, bytes({"q\"x\\y\tz\n[]\x01\x7f\0", 14})},
        {"Dword", REG_DWORD, {0x2a, 0, 0, 0}},
        {"Binary", REG_BINARY, {0, 0xff, '\n', '\\', '"'}},
        {"EmptyBinary", REG_BINARY, {}},
        {"LongBinary", REG_BINARY, longBinary},
        {"Expand", REG_EXPAND_SZ, bytes({"%TEMP%\\x\0", 9})},
        {"Multi", REG_MULTI_SZ, bytes({"a\0b\0\0", 5})},
    };
    for (const StoredCase &c : cases)
        set(c.name, c.type, c.data);

    std::map<std::string, Read> byName;
    for (Read &read : readBackFresh())
        byName[read.name] = read;
    EXPECT_EQ(byName.size(), cases.size());
    for (const StoredCase &c : cases) {
        SCOPED_TRACE(std::string("value \"") + c.name + "\"");
        const auto found = byName.find(c.name);
        ASSERT_NE(found, byName.end());
        EXPECT_EQ(found->second.type, c.type);
        EXPECT_EQ(found->second.dataLength, c.data.size());
        EXPECT_EQ(found->second.data, c.data);
    }
}

TEST_F(StoreContract, NamesAreCaseInsensitiveAndKeepTheirCase)
{
    set("MixedCase", REG_SZ, bytes({"one\0", 4}));
    set("MIXEDCASE", REG_DWORD, {7, 1, 0, 0});
    Read read = enumAt(store(), key, 0);
    ASSERT_EQ(read.status, status::success);
    EXPECT_EQ(read.name, "MixedCase") << "a replaced value keeps its first name";
    EXPECT_EQ(read.type, REG_DWORD);
    EXPECT_EQ(read.data, (Bytes{7, 1, 0, 0}));
    EXPECT_EQ(enumAt(store(), key, 1).status, status::noMoreItems);

    std::string upperPath = path();
    for (char &ch : upperPath)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    KeyHandle upperKey = 0;
    ASSERT_EQ(store().RegOpenKeyA(HKEY_CURRENT_USER, upperPath.c_str(), &upperKey),
              status::success);
    EXPECT_EQ(enumAt(store(), upperKey, 0).name, "MixedCase");
    EXPECT_EQ(store().RegCloseKey(upperKey), status::success);

    EXPECT_EQ(store().RegDeleteValueA(key, "mixedcase"), status::success);
    EXPECT_EQ(enumAt(store(), key, 0).status, status::noMoreItems);
}

TEST_F(StoreContract, DeleteOfMissingValueGivesFileNotFound)
{
    EXPECT_EQ(store().RegDeleteValueA(key, "URL_1"), status::fileNotFound);
    set("URL_1", REG_SZ, bytes({"abc\0", 4}));
    set("URL_2", REG_SZ, bytes({"def\0", 4}));
    EXPECT_EQ(store().RegDeleteValueA(key, "URL_1"), status::success);
    EXPECT_EQ(store().RegDeleteValueA(key, "URL_1"), status::fileNotFound);
    const std::vector<Read> left = readBackFresh();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "URL_2");
}

// The browser creates URL_1, URL_2, ... in that order, and the program takes
// enumeration index i for URL_(i + 1).
TEST_F(StoreContract, ValuesCreatedInNumericOrderEnumerateInThatOrder)
{
    if (const std::string caveat = scratch->orderCaveat(); !caveat.empty())
        GTEST_SKIP() << caveat;
    for (int n = 1; n <= 12; ++n)
        set("URL_" + std::to_string(n), REG_SZ, bytes("http://example.com/" + std::to_string(n)));
    const auto expectOrder = [](const std::vector<Read> &all) {
        ASSERT_EQ(all.size(), 12u);
        for (int n = 1; n <= 12; ++n)
            EXPECT_EQ(all[n - 1].name, "URL_" + std::to_string(n)) << "at index " << n - 1;
    };
    {
        SCOPED_TRACE("through the store that wrote them");
        expectOrder(enumAll(store(), key));
    }
    {
        SCOPED_TRACE("through a fresh store");
        expectOrder(readBackFresh());
    }
}

} // namespace
} // namespace vexlo::testing
