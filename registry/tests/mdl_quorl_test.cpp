// SPDX-License-Identifier: MIT
#include "mdl_quorl.h"
#include "recording_store.h"
#include "url_history.h"

#include <gtest/gtest.h>

using namespace vexlo;
using namespace vexlo::mdlQuorl;
using vexlo::testing::RecordingStore;

namespace {

// The key that the routines are run on. The expected calls below spell it out by hand, so a change
// here has to be made there too.
const std::string path = "Software\\Test";

// Takes the whole length of the string, embedded NULs included, and adds none: a caller that wants
// a terminated value puts the NUL in itself. A literal needs its length given for that, as in
// std::string("x\0", 2), since the constructor without a length stops at the first NUL.
std::vector<unsigned char> bytes(const std::string &s)
{
    return {s.begin(), s.end()};
}

// The three routines share one store, so its list of calls shows not only the steps of each but
// that one closes its key before the next opens it. Writing goes through RegCreateKeyA and flushes
// before the close; reading and deleting only open the key, and neither flushes.
TEST(MdlQuorlOrder, EachRoutineOpensDoesOneThingAndCloses)
{
    RecordingStore store;
    store.values = {{"a", REG_SZ, bytes(std::string("x\0", 2))}};

    EnumValue(store, HKEY_CURRENT_USER, path, 0);
    SetValue(store, HKEY_CURRENT_USER, path, "b", 1, std::string("y"));
    DeleteValue(store, HKEY_CURRENT_USER, path, "a");

    // Handles stand in the recorded calls as decimal numbers: the root 0x80000001 is 2147483649
    // there.
    const std::string root = std::to_string(HKEY_CURRENT_USER);
    const std::string key = std::to_string(RecordingStore::openHandle);
    EXPECT_EQ(store.calls, (std::vector<std::string>{
                               "RegOpenKeyA(" + root + ",Software\\Test)",
                               "RegEnumValueA(" + key + ",0)",
                               "RegCloseKey(" + key + ")",
                               "RegCreateKeyA(" + root + ",Software\\Test)",
                               "RegSetValueExA(" + key + ",b,1)",
                               "RegFlushKey(" + key + ")",
                               "RegCloseKey(" + key + ")",
                               "RegOpenKeyA(" + root + ",Software\\Test)",
                               "RegDeleteValueA(" + key + ",a)",
                               "RegCloseKey(" + key + ")",
                           }));
}

// The status of the open does not end a routine: the steps after it are expected to run on the
// empty handle 0, the close included.
TEST(MdlQuorlOrder, CloseRunsAfterAFailedOpen)
{
    RecordingStore store;
    store.keyExists = false;

    // The text is written out rather than taken from notFound, so that a change of the constant
    // shows up here.
    EXPECT_EQ(EnumValue(store, HKEY_CURRENT_USER, path, 0).data, "Not Found");
    DeleteValue(store, HKEY_CURRENT_USER, path, "a");

    EXPECT_EQ(store.calls,
              (std::vector<std::string>{
                  "RegOpenKeyA(" + std::to_string(HKEY_CURRENT_USER) + ",Software\\Test)",
                  "RegEnumValueA(0,0)",
                  "RegCloseKey(0)",
                  "RegOpenKeyA(" + std::to_string(HKEY_CURRENT_USER) + ",Software\\Test)",
                  "RegDeleteValueA(0,a)",
                  "RegCloseKey(0)",
              }));
}

// A step that throws is passed over: the later steps still run and nothing
// escapes the routine.
struct ThrowingStep
{
    // The store operation that throws; it also names the test.
    const char *operation;
    // The operations expected of each routine, in order and without their arguments.
    std::vector<std::string> enumCalls, setCalls, deleteCalls;
    // The text that EnumValue is expected to return while this operation throws.
    const char *enumData;
    // GoogleTest finds this by argument-dependent lookup and prints the case by its name instead
    // of dumping its bytes.
    friend void PrintTo(const ThrowingStep &s, std::ostream *os) { *os << s.operation; }
};

class MdlQuorlGuarded : public ::testing::TestWithParam<ThrowingStep>
{};

// All three routines run in each case, also those that never reach the throwing operation: these
// must behave as if nothing had been set. throwIn stays set throughout.
TEST_P(MdlQuorlGuarded, LaterStepsStillRun)
{
    const ThrowingStep &step = GetParam();
    RecordingStore store;
    store.values = {{"a", REG_SZ, bytes(std::string("x\0", 2))}};
    store.throwIn = step.operation;

    // Declared outside the macro, whose statement has a scope of its own, because the result is
    // checked afterwards.
    EnumResult result;
    ASSERT_NO_THROW(result = EnumValue(store, HKEY_CURRENT_USER, path, 0));
    // The operation that throws is expected in the list as well, so it has to be recorded before
    // it throws.
    EXPECT_EQ(store.operations(), step.enumCalls);
    EXPECT_EQ(result.data, step.enumData);

    // Without this the list would still begin with the calls of the routine before.
    store.calls.clear();
    ASSERT_NO_THROW(SetValue(store, HKEY_CURRENT_USER, path, "b", 1, std::string("y")));
    EXPECT_EQ(store.operations(), step.setCalls);

    store.calls.clear();
    ASSERT_NO_THROW(DeleteValue(store, HKEY_CURRENT_USER, path, "b"));
    EXPECT_EQ(store.operations(), step.deleteCalls);
}

// The same three lists serve in every case: a throw neither drops a step nor adds one.
const std::vector<std::string> enumAll = {"RegOpenKeyA", "RegEnumValueA", "RegCloseKey"};
const std::vector<std::string> setAll = {"RegCreateKeyA", "RegSetValueExA", "RegFlushKey",
                                         "RegCloseKey"};
const std::vector<std::string> deleteAll = {"RegOpenKeyA", "RegDeleteValueA", "RegCloseKey"};

INSTANTIATE_TEST_SUITE_P(
    EachOperation, MdlQuorlGuarded,
    ::testing::Values(
        // The open throws before it hands out a handle, so the rest runs on 0.
        ThrowingStep{"RegOpenKeyA", enumAll, setAll, deleteAll, "Not Found"},
        // The enumeration had filled everything in, but its failure sets the error flag.
        ThrowingStep{"RegEnumValueA", enumAll, setAll, deleteAll, "Not Found"},
        // A failed close after a good read leaves the result as it was.
        ThrowingStep{"RegCloseKey", enumAll, setAll, deleteAll, "x"},
        ThrowingStep{"RegCreateKeyA", enumAll, setAll, deleteAll, "x"},
        ThrowingStep{"RegSetValueExA", enumAll, setAll, deleteAll, "x"},
        ThrowingStep{"RegFlushKey", enumAll, setAll, deleteAll, "x"},
        ThrowingStep{"RegDeleteValueA", enumAll, setAll, deleteAll, "x"}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.operation); });

// What EnumValue makes of one stored value.
struct ReadCase
{
    const char *what;
    std::string name;
    std::uint32_t type;
    std::vector<unsigned char> data;
    std::string expectedData;
    // False where the value cannot be read at all; its type and name are then not compared.
    bool read = true;
    friend void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.what; }
};

class MdlQuorlRead : public ::testing::TestWithParam<ReadCase>
{};

TEST_P(MdlQuorlRead, DataText)
{
    const ReadCase &c = GetParam();
    RecordingStore store;
    store.values = {{c.name, c.type, c.data}};

    const EnumResult result = EnumValue(store, HKEY_CURRENT_USER, path, 0);

    EXPECT_EQ(result.data, c.expectedData);
    // The text alone cannot tell a miss from a stored value that reads "Not Found". For that value
    // `read` stays true, and its type and name show that it was found.
    if (c.read) {
        // The result holds the type as a signed number, the store as an unsigned one.
        EXPECT_EQ(result.type, static_cast<std::int32_t>(c.type));
        EXPECT_EQ(result.name, c.name);
    }
}

// The size in bytes is one more than `chars` when there is a NUL: text(2047) just fills a buffer
// of 2048 bytes, text(2048) is one byte too long for it.
std::vector<unsigned char> text(std::size_t chars, bool nul = true)
{
    std::vector<unsigned char> data(chars, 'a');
    if (nul)
        data.push_back(0);
    return data;
}

// Counts pieces, not bytes: 16383 times a character of three bytes gives 49149 bytes.
std::string repeated(std::string_view piece, std::size_t times)
{
    std::string all;
    for (std::size_t i = 0; i < times; ++i)
        all += piece;
    return all;
}

// 1024 times "ä" in UTF-8: 2048 bytes, and the NUL makes 2049.
const std::string umlauts = repeated("\xc3\xa4", 1024);
// The longest name: 16383 characters of three bytes each ("€"), 49149 bytes.
const std::string longestName = repeated("\xe2\x82\xac", 16383);

INSTANTIATE_TEST_SUITE_P(
    Cases, MdlQuorlRead,
    ::testing::Values(ReadCase{"NineCharacters", "URL_1", REG_SZ,
                               bytes(std::string("abcdefghi\0", 10)), "abcdefghi"},
                      ReadCase{"SingleNul", "URL_1", REG_SZ, {0}, ""},
                      ReadCase{"NoNulKeepsLastCharacter", "URL_1", REG_SZ, bytes("abc"), "abc"},
                      ReadCase{"BinaryLosesLastByte", "b", REG_BINARY, bytes("abc"), "ab"},
                      ReadCase{"NoData", "URL_1", REG_SZ, {}, ""},
                      ReadCase{"Dword42", "n", REG_DWORD, {0x2a, 0, 0, 0}, "042"},
                      ReadCase{"Dword0", "n", REG_DWORD, {0, 0, 0, 0}, "000"},
                      ReadCase{"Dword263", "n", REG_DWORD, {7, 1, 0, 0}, "263"},
                      ReadCase{"DwordNotCut", "n", REG_DWORD, {0xe8, 3, 0, 0}, "1000"},
                      ReadCase{"DwordMax", "n", REG_DWORD, {0xff, 0xff, 0xff, 0xff}, "4294967295"},
                      ReadCase{"BinaryAsCharacters", "b", REG_BINARY, {'h', 'i', '!'}, "hi"},
                      ReadCase{"Data2048", "URL_1", REG_SZ, text(2047), std::string(2047, 'a')},
                      ReadCase{"Data2049", "URL_1", REG_SZ, text(2048), std::string(2048, 'a')},
                      ReadCase{"Address3000", "URL_1", REG_SZ, text(3000), std::string(3000, 'a')},
                      ReadCase{"Umlauts1024", "URL_1", REG_SZ, bytes(umlauts + '\0'), umlauts},
                      ReadCase{"Name2047", std::string(2047, 'n'), REG_SZ, text(1), "a"},
                      ReadCase{"Name2048", std::string(2048, 'n'), REG_SZ, text(1), "a"},
                      ReadCase{"Name3000", std::string(3000, 'n'), REG_SZ, text(1), "a"},
                      ReadCase{"NameOf16383Umlauts", repeated("\xc3\xa4", 16383), REG_SZ, text(1),
                               "a"},
                      ReadCase{"LongestName", longestName, REG_SZ, text(1), "a"},
                      ReadCase{"NameLongerThanAnyIsNotFound", longestName + "n", REG_SZ, text(1),
                               "Not Found", false},
                      ReadCase{"LongNameAndLongData", std::string(3000, 'n'), REG_SZ, text(3000),
                               std::string(3000, 'a')},
                      ReadCase{"DataThatReadsNotFound", "URL_1", REG_SZ,
                               bytes(std::string("Not Found\0", 10)), "Not Found"}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.what); });

// The first read has 2048 bytes for each; what does not fit is read again:
// the data with the size the store reported, the name, whose size the store
// does not report, in a buffer twice as large each time, up to the longest.
struct RereadCase
{
    const char *what;
    std::string name;
    std::vector<unsigned char> data;
    // Whether the store gives the length of a name that did not fit. The interface does not
    // promise it, but EnumValue is expected to use it when it comes.
    bool reportsNameLength;
    // The capacities offered in each read, in order: first the name's, then the data's, in bytes.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> capacities;
    friend void PrintTo(const RereadCase &c, std::ostream *os) { *os << c.what; }
};

class MdlQuorlReread : public ::testing::TestWithParam<RereadCase>
{};

// Compares the whole list, so a read too many fails as well as a wrong size.
TEST_P(MdlQuorlReread, CapacitiesOfEachRead)
{
    const RereadCase &c = GetParam();
    RecordingStore store;
    store.values = {{c.name, REG_SZ, c.data}};
    store.reportsNameLength = c.reportsNameLength;

    EnumValue(store, HKEY_CURRENT_USER, path, 0);

    EXPECT_EQ(store.enumCapacities, c.capacities);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MdlQuorlReread,
    ::testing::Values(
        RereadCase{"Fits", "URL_1", text(2047), false, {{2048, 2048}}},
        RereadCase{"LongData", "URL_1", text(3000), false, {{2048, 2048}, {2048, 3001}}},
        RereadCase{
            "LongName", std::string(3000, 'n'), text(1), false, {{2048, 2048}, {4096, 2048}}},
        RereadCase{"NameOf10000",
                   std::string(10000, 'n'),
                   text(1),
                   false,
                   {{2048, 2048}, {4096, 2048}, {8192, 2048}, {16384, 2048}}},
        RereadCase{"NameLengthReported",
                   std::string(10000, 'n'),
                   text(1),
                   true,
                   {{2048, 2048}, {10001, 2048}}},
        RereadCase{"DataFirstThenName",
                   std::string(3000, 'n'),
                   text(3000),
                   false,
                   {{2048, 2048}, {2048, 3001}, {4096, 3001}}},
        RereadCase{"NameLongerThanAny",
                   longestName + "n",
                   text(1),
                   false,
                   {{2048, 2048},
                    {4096, 2048},
                    {8192, 2048},
                    {16384, 2048},
                    {32768, 2048},
                    {49150, 2048}}}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.what); });

// Deleting URL_1 as the window does: the long address is listed, written one
// number lower and the last value deleted.
TEST(MdlQuorlRead, LongAddressIsListedAndMovesLikeAnyOther)
{
    RecordingStore store;
    // 22 characters and 3000 more, so 3023 bytes with the NUL: too long for the first read.
    const std::string address = "http://example.com/?q=" + std::string(3000, 'x');
    store.values = {{"URL_1", REG_SZ, text(3)}, {"URL_2", REG_SZ, bytes(address + '\0')}};

    std::vector<std::string> listed;
    // The number of values is not asked for; the text past the last index ends the list.
    for (std::int32_t i = 0;; ++i) {
        const EnumResult r = EnumValue(store, HKEY_CURRENT_USER, path, i);
        if (r.data == notFound)
            break;
        listed.push_back(r.data);
    }
    // Has to stop the test on failure, as listed[1] is used next.
    ASSERT_EQ(listed, (std::vector<std::string>{"aaa", address}));
    // Written before the old value is deleted, so that the address is in the store at every
    // moment, for a while under both names.
    SetValue(store, HKEY_CURRENT_USER, path, "URL_1", REG_SZ, listed[1]);
    DeleteValue(store, HKEY_CURRENT_USER, path, "URL_2");

    ASSERT_EQ(store.values.size(), 1u);
    EXPECT_EQ(store.values[0].name, "URL_1");
    // The NUL was dropped in the listing and is added again by SetValue: the moved bytes equal the
    // first ones.
    EXPECT_EQ(store.values[0].data, bytes(address + '\0'));
}

// Index 1 is the first past the only value. Index 0, which has just been read, is then not found
// either, once the key is missing.
TEST(MdlQuorlRead, NotFoundPastTheLastValueAndOnAMissingKey)
{
    RecordingStore store;
    store.values = {{"URL_1", REG_SZ, text(3)}};
    EXPECT_EQ(EnumValue(store, HKEY_CURRENT_USER, path, 0).data, "aaa");
    EXPECT_EQ(EnumValue(store, HKEY_CURRENT_USER, path, 1).data, "Not Found");

    store.keyExists = false;
    EXPECT_EQ(EnumValue(store, HKEY_CURRENT_USER, path, 0).data, "Not Found");
}

// What SetValue hands to the store.
struct WriteCase
{
    const char *what;
    std::int32_t type;
    // Holds a text or a 64-bit number; either can be given for either type.
    Value value;
    // False when no value may be stored; storedType and stored are then not looked at.
    bool written;
    std::uint32_t storedType;
    std::vector<unsigned char> stored;
    friend void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.what; }
};

class MdlQuorlWrite : public ::testing::TestWithParam<WriteCase>
{};

// Starts without the key, so each case also shows that SetValue creates it, even for a type that
// it then does not write.
TEST_P(MdlQuorlWrite, StoredBytes)
{
    const WriteCase &c = GetParam();
    RecordingStore store;
    store.keyExists = false;

    SetValue(store, HKEY_CURRENT_USER, path, "URL_3", c.type, c.value);

    EXPECT_TRUE(store.keyExists) << "the key is created";
    EXPECT_EQ(store.operations().front(), "RegCreateKeyA");
    if (!c.written) {
        EXPECT_TRUE(store.values.empty());
        // There is no values[0] to compare in this case.
        return;
    }
    ASSERT_EQ(store.values.size(), 1u);
    EXPECT_EQ(store.values[0].name, "URL_3");
    EXPECT_EQ(store.values[0].type, c.storedType);
    EXPECT_EQ(store.values[0].data, c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MdlQuorlWrite,
    ::testing::Values(
        WriteCase{"NineCharactersGetANul", 1, std::string("abcdefghi"), true, REG_SZ,
                  bytes(std::string("abcdefghi\0", 10))},
        WriteCase{"EmptyTextIsOneNul", 1, std::string(), true, REG_SZ, {0}},
        WriteCase{"NumberAsText", 1, std::int64_t{42}, true, REG_SZ, bytes(std::string("42\0", 3))},
        WriteCase{"Dword", 4, std::int64_t{263}, true, REG_DWORD, {7, 1, 0, 0}},
        WriteCase{"DwordNegative", 4, std::int64_t{-1}, true, REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
        WriteCase{"DwordFromText", 4, std::string("42"), true, REG_DWORD, {0x2a, 0, 0, 0}},
        WriteCase{"DwordUnconvertibleIsZero", 4, std::string("abc"), true, REG_DWORD, {0, 0, 0, 0}},
        WriteCase{
            "DwordOverflowIsZero", 4, std::int64_t{5000000000}, true, REG_DWORD, {0, 0, 0, 0}},
        WriteCase{"OtherTypeWritesNothing", 3, std::string("abc"), false, 0, {}}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.what); });

// Still one value afterwards, so it was replaced and not added beside the old one; none of its
// four old bytes remain behind the two new ones.
TEST(MdlQuorlWrite, ReplacesTypeAndData)
{
    RecordingStore store;
    store.values = {{"URL_1", REG_DWORD, {1, 0, 0, 0}}};
    SetValue(store, HKEY_CURRENT_USER, path, "URL_1", 1, std::string("x"));
    ASSERT_EQ(store.values.size(), 1u);
    EXPECT_EQ(store.values[0].type, REG_SZ);
    EXPECT_EQ(store.values[0].data, bytes(std::string("x\0", 2)));
}

// The values stay in the recording store while keyExists is false, so their number can be checked
// for the missing key too.
TEST(MdlQuorlDelete, MissingValueOrKeyChangesNothing)
{
    RecordingStore store;
    store.values = {{"URL_1", REG_SZ, text(1)}};
    DeleteValue(store, HKEY_CURRENT_USER, path, "URL_2");
    EXPECT_EQ(store.values.size(), 1u);

    store.keyExists = false;
    DeleteValue(store, HKEY_CURRENT_USER, path, "URL_1");
    EXPECT_EQ(store.values.size(), 1u);
}

// To the registry URL_1 and URL_01 are different names, so the exact spelling decides whether a
// value is found. The root is compared with the number itself, which is that of HKEY_CURRENT_USER.
TEST(UrlHistory, ValueNamesHaveNoBlankAndNoLeadingZero)
{
    EXPECT_EQ(urlHistory::valueName(1), "URL_1");
    EXPECT_EQ(urlHistory::valueName(10), "URL_10");
    EXPECT_EQ(urlHistory::keyPath, "Software\\Netscape\\Netscape Navigator\\URL History");
    EXPECT_EQ(urlHistory::root, 0x80000001u);
}

} // namespace
