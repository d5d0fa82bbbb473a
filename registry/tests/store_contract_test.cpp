// SPDX-License-Identifier: MIT
// What the routines of mdlQuorl rely on from a store, and what they make of
// it, checked against the platform's real one: advapi32 on Windows (and
// Wine's under Wine), the user.reg store elsewhere. One table serves both and
// must give the same results, the enumeration order too: natural name order
// (URL_2 before URL_10), whatever order the values were created in and
// whatever order the system keeps them in.
#include "store_contract.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vexlo::testing::contract {
namespace {

TEST_P(StoreContract, Case)
{
    const ContractCase &c = GetParam();
    const Expected &e = c.expected;
    const std::string keyPath = path() + c.subKey;
    if (c.before.exists)
        make(keyPath, c.before.values);
    std::string text = c.leading + keyPath;
    if (c.pathLength) {
        ASSERT_GT(c.pathLength, text.size() + 1);
        const std::size_t fill = c.pathLength - text.size() - 1;
        text += '\\';
        text.append(fill, 'p');
    }

    const Outcome got = run(text, c.action);

    if (e.status) {
        EXPECT_EQ(got.status, e.status) << "status";
    }
    if (e.handle) {
        EXPECT_EQ(got.handle, e.handle) << "whether a handle came back";
    }
    if (e.handleValue) {
        EXPECT_EQ(got.handleValue, e.handleValue) << "the handle";
    }
    if (e.name) {
        EXPECT_EQ(got.name, e.name) << "name";
    }
    if (e.nameLength) {
        EXPECT_EQ(got.nameLength, e.nameLength) << "name length";
    }
    if (e.type) {
        EXPECT_EQ(got.type, e.type) << "type";
    }
    if (e.dataLength) {
        EXPECT_EQ(got.dataLength, e.dataLength) << "data length";
    }
    if (e.data) {
        EXPECT_EQ(got.data, e.data) << "data";
    }
    if (e.buffer) {
        EXPECT_EQ(got.buffer, e.buffer) << "the whole data buffer";
    }
    if (e.text) {
        EXPECT_EQ(got.text, e.text) << "EnumValue's data text";
    }
    if (e.order) {
        EXPECT_EQ(got.names, *e.order) << "not in natural name order";
        // Each name with its own data, wherever the order put it.
        std::map<std::string, std::string> textOfName;
        for (const Stored &v : c.before.values)
            textOfName[v.name] = std::string(v.data.begin(), v.data.end() - 1);
        ASSERT_EQ(got.texts.size(), got.names.size());
        for (std::size_t i = 0; i < got.names.size(); ++i)
            EXPECT_EQ(got.texts[i], textOfName[got.names[i]]) << "at index " << i;
    }
    if (e.after) {
        EXPECT_EQ(keyState(*scratch->reopen(), keyPath), *e.after) << "the key afterwards";
    }
}

std::vector<Stored> history(const std::vector<int> &numbers)
{
    std::vector<Stored> values;
    for (int n : numbers) {
        std::string text = "http://www.example" + std::to_string(n) + ".com/";
        text.push_back('\0');
        values.push_back({"URL_" + std::to_string(n), REG_SZ, bytes(text)});
    }
    return values;
}

std::vector<std::string> names(const std::vector<int> &numbers)
{
    std::vector<std::string> all;
    for (int n : numbers)
        all.push_back("URL_" + std::to_string(n));
    return all;
}

const Bytes abc{'a', 'b', 'c', 0};
const Bytes nine = bytes({"abcdefghi\0", 10});
const Bytes fiveBytes{1, 2, 3, 4, 5};
const Bytes dword42{0x2a, 0, 0, 0};
const std::string name2047(2047, 'n');
const std::string name2048(2048, 'n');
const std::string name3000(3000, 'n');
const std::string nineChars = "abcdefghi";
// 1024 times "ä" in UTF-8 (2048 bytes), which the store takes as its 8-bit
// text, whatever it means there: 2049 bytes with the NUL.
const std::string umlauts = [] {
    std::string text;
    for (int i = 0; i < 1024; ++i)
        text += "\xc3\xa4";
    return text;
}();
// What a read that does not fit leaves of a name buffer it did not touch.
const std::string untouchedName = std::string(2049, '#');

KeyState with(std::vector<Stored> values)
{
    return {true, std::move(values)};
}

const std::vector<int> oneToTwelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
// Neither as created (Windows' own order) nor by name as text (Wine's).
const std::vector<int> shuffled = {2, 1, 10};
const std::vector<int> twelveBackwards = {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
// Names of all kinds, as a hand-made or imported key may hold them: letters
// fold, a number's zeros come after it, a text before a number after it.
const std::vector<Stored> mixedNames = {
    {"URL_10", REG_SZ, bytes({"j\0", 2})}, {"url_9", REG_SZ, bytes({"i\0", 2})},
    {"b", REG_SZ, bytes({"b\0", 2})},      {"URL_01", REG_SZ, bytes({"0\0", 2})},
    {"A", REG_SZ, bytes({"a\0", 2})},      {"URL_1", REG_SZ, bytes({"1\0", 2})},
    {"URL_1b", REG_SZ, bytes({"x\0", 2})}, {"URL_", REG_SZ, bytes({"_\0", 2})},
};
const std::vector<std::string> mixedInOrder = {"A",      "b",      "URL_",  "URL_1",
                                               "URL_01", "URL_1b", "url_9", "URL_10"};

const std::vector<ContractCase> cases = {
    // Opening and creating.
    {"RegOpenKeyA_MissingKeyFailsWithEmptyHandle",
     missingKey,
     OpenKey{},
     {.status = status::fileNotFound, .handle = false, .after = missingKey}},
    {"RegCreateKeyA_MissingPathMakesEveryLevel",
     missingKey,
     CreateKey{},
     {.status = status::success, .handle = true, .after = with({})},
     "\\Two\\Levels"},
    {"RegOpenKeyA_LeadingBackslashIsABadPathName",
     with({}),
     OpenKey{},
     {.status = status::badPathName, .handle = false},
     "",
     "\\"},
    {"RegCreateKeyA_LeadingBackslashIsABadPathName",
     missingKey,
     CreateKey{},
     {.status = status::badPathName, .handle = false, .after = missingKey},
     "",
     "\\"},
    // advapi32 turns the text into a buffer of 260 characters.
    {"RegCreateKeyA_PathOf260Characters",
     missingKey,
     CreateKey{},
     {.status = status::success, .handle = true, .after = with({})},
     "",
     "",
     260},
    {"RegCreateKeyA_PathOf261CharactersIsMoreData",
     missingKey,
     CreateKey{},
     {.status = status::moreData, .handle = false, .after = missingKey},
     "",
     "",
     261},
    {"RegOpenKeyA_PathOf261CharactersIsMoreData",
     with({}),
     OpenKey{},
     {.status = status::moreData, .handle = false},
     "",
     "",
     261},
    // A key name level takes up to 256 characters.
    {"RegCreateKeyA_LevelOf256Characters",
     missingKey,
     UnderKey{std::string(256, 'k')},
     {.status = status::success, .handle = true}},
    {"RegCreateKeyA_LevelOf257CharactersIsInvalid",
     missingKey,
     UnderKey{std::string(257, 'k')},
     {.status = status::invalidParameter, .handle = false}},
    {"RegOpenKeyA_LevelOf257CharactersIsInvalid",
     missingKey,
     UnderKey{std::string(257, 'k'), false},
     {.status = status::invalidParameter, .handle = false}},
    // Wine's server makes each level in turn, up to the one it refuses.
    {"RegCreateKeyA_LevelOf257CharactersAfterTheLevelsBeforeIt",
     missingKey,
     UnderKey{"B\\" + std::string(257, 'k')},
     {.status = status::invalidParameter, .handle = false, .after = with({})},
     "\\B"},
    // No sub-key to open: the root itself, whatever it is.
    {"RegOpenKeyA_CurrentUserWithoutSubKeyIsItself",
     missingKey,
     OpenOf{HKEY_CURRENT_USER, nullptr},
     {.status = status::success, .handleValue = HKEY_CURRENT_USER}},
    {"RegOpenKeyA_CurrentUserWithEmptySubKeyIsItself",
     missingKey,
     OpenOf{HKEY_CURRENT_USER, ""},
     {.status = status::success, .handleValue = HKEY_CURRENT_USER}},
    {"RegOpenKeyA_EmptyRootWithoutSubKeyIsEmpty",
     missingKey,
     OpenOf{0, nullptr},
     {.status = status::success, .handleValue = 0}},
    {"RegOpenKeyA_EmptyRootWithSubKeyIsAnInvalidHandle",
     missingKey,
     OpenOf{0, "Software"},
     {.status = status::invalidHandle, .handle = false}},

    // What the routines do after a failed open: every step runs on 0.
    {"RegEnumValueA_EmptyHandle", missingKey, EnumAt{}, {.status = status::invalidHandle}},
    {"RegSetValueExA_EmptyHandle",
     missingKey,
     SetBytes{"URL_1", REG_SZ, {0}},
     {.status = status::invalidHandle, .after = missingKey}},
    {"RegFlushKey_EmptyHandle", missingKey, Flush{}, {.status = status::invalidHandle}},
    {"RegDeleteValueA_EmptyHandle",
     missingKey,
     DeleteNamed{"URL_1"},
     {.status = status::invalidHandle, .after = missingKey}},
    {"RegCloseKey_AfterFailedOpen", missingKey, Close{}, {.status = status::invalidHandle}},

    // The predefined root is never released.
    {"RegFlushKey_CurrentUser", missingKey, Flush{HKEY_CURRENT_USER}, {.status = status::success}},
    {"RegCloseKey_CurrentUser", missingKey, Close{HKEY_CURRENT_USER}, {.status = status::success}},

    // Enumeration: statuses, lengths and bytes.
    {"RegEnumValueA_EmptyKeyHasNoMoreItems", with({}), EnumAt{0}, {.status = status::noMoreItems}},
    {"RegEnumValueA_IndexAtCountHasNoMoreItems",
     with({{"URL_1", REG_SZ, abc}}),
     EnumAt{1},
     {.status = status::noMoreItems}},
    {"RegEnumValueA_IndexPastCountHasNoMoreItems",
     with({{"URL_1", REG_SZ, abc}}),
     EnumAt{7},
     {.status = status::noMoreItems}},
    {"RegEnumValueA_FillsNameAndDataWithTheirLengths",
     with({{"Name", REG_SZ, abc}}),
     EnumAt{},
     {.status = status::success,
      .name = "Name",
      .nameLength = 4, // the terminator is not counted
      .type = REG_SZ,
      .dataLength = 4, // the stored NUL is
      .data = abc}},
    {"RegEnumValueA_NineCharactersAndNul",
     with({{"URL_1", REG_SZ, nine}}),
     EnumAt{},
     {.status = status::success, .type = REG_SZ, .dataLength = 10, .data = nine}},
    {"RegEnumValueA_SingleNul",
     with({{"URL_1", REG_SZ, {0}}}),
     EnumAt{},
     {.status = status::success, .dataLength = 1, .data = Bytes{0}}},
    {"RegEnumValueA_TextWithoutNul",
     with({{"URL_1", REG_SZ, bytes("abc")}}),
     EnumAt{},
     {.status = status::success, .dataLength = 3, .data = bytes("abc")}},
    {"RegEnumValueA_TextOfNoBytes",
     with({{"URL_1", REG_SZ, {}}}),
     EnumAt{},
     {.status = status::success, .type = REG_SZ, .dataLength = 0, .data = Bytes{}}},
    {"RegEnumValueA_DwordBytes",
     with({{"n", REG_DWORD, dword42}}),
     EnumAt{},
     {.status = status::success, .type = REG_DWORD, .dataLength = 4, .data = dword42}},
    {"RegEnumValueA_Data2048Fits",
     with({{"URL_1", REG_SZ, textOf(2047)}}),
     EnumAt{},
     {.status = status::success, .dataLength = 2048, .data = textOf(2047)}},
    // On moreData the type is filled in, the name length left as it was.
    {"RegEnumValueA_Data2049IsNotCopied",
     with({{"URL_1", REG_SZ, textOf(2048)}}),
     EnumAt{},
     {.status = status::moreData,
      .name = untouchedName,
      .nameLength = 2048,
      .type = REG_SZ,
      .dataLength = 2049,
      .data = untouchedBuffer(2048)}},
    {"RegEnumValueA_Umlauts1024AndNulAre2049Bytes",
     with({{"URL_1", REG_SZ, bytes(umlauts + '\0')}}),
     EnumAt{},
     {.status = status::moreData, .type = REG_SZ, .dataLength = 2049}},
    {"RegEnumValueA_Name2047Fits",
     with({{name2047, REG_SZ, abc}}),
     EnumAt{},
     {.status = status::success, .name = name2047, .nameLength = 2047, .data = abc}},
    // The name is cut to fit, its length not reported; the data is read.
    {"RegEnumValueA_Name2048DoesNotFit",
     with({{name2048, REG_SZ, abc}}),
     EnumAt{},
     {.status = status::moreData,
      .name = nameBufferWith(name2047 + '\0', 2048),
      .nameLength = 2048,
      .type = REG_SZ,
      .dataLength = 4,
      .data = bufferWith(abc, 2048)}},
    // The data is looked at first: the name is not touched then.
    {"RegEnumValueA_NameAndDataDoNotFit",
     with({{name3000, REG_SZ, textOf(3000)}}),
     EnumAt{},
     {.status = status::moreData,
      .name = untouchedName,
      .nameLength = 2048,
      .type = REG_SZ,
      .dataLength = 3001,
      .data = untouchedBuffer(2048)}},
    {"RegEnumValueA_TextFitsExactly",
     with({{"Name", REG_SZ, abc}}),
     EnumAt{.dataCapacity = 4},
     {.status = status::success, .dataLength = 4, .data = abc}},
    {"RegEnumValueA_TextOneByteShort",
     with({{"Name", REG_SZ, abc}}),
     EnumAt{.dataCapacity = 3},
     {.status = status::moreData, .type = REG_SZ, .dataLength = 4, .data = untouchedBuffer(3)}},
    // A text stored without a NUL gets one after it where there is room,
    // not counted in the length; other types never do.
    {"RegEnumValueA_TextWithoutNulGetsOneWhereThereIsRoom",
     with({{"URL_1", REG_SZ, bytes("abc")}}),
     EnumAt{.dataCapacity = 4},
     {.status = status::success, .dataLength = 3, .buffer = bufferWith(abc, 4)}},
    {"RegEnumValueA_TextWithoutNulFillingTheBuffer",
     with({{"URL_1", REG_SZ, bytes("abc")}}),
     EnumAt{.dataCapacity = 3},
     {.status = status::success, .dataLength = 3, .buffer = bufferWith(bytes("abc"), 3)}},
    {"RegEnumValueA_BinaryGetsNoNul",
     with({{"Name", REG_BINARY, {1, 2, 3}}}),
     EnumAt{.dataCapacity = 4},
     {.status = status::success, .dataLength = 3, .buffer = bufferWith({1, 2, 3}, 4)}},
    {"RegEnumValueA_TextSizeOnly",
     with({{"Name", REG_SZ, abc}}),
     EnumAt{.dataCapacity = 0, .sizeOnly = true},
     {.status = status::success, .name = "Name", .dataLength = 4}},
    {"RegEnumValueA_BinaryFitsExactly",
     with({{"Name", REG_BINARY, fiveBytes}}),
     EnumAt{.dataCapacity = 5},
     {.status = status::success, .dataLength = 5, .data = fiveBytes}},
    {"RegEnumValueA_BinaryOneByteShort",
     with({{"Name", REG_BINARY, fiveBytes}}),
     EnumAt{.dataCapacity = 4},
     {.status = status::moreData, .dataLength = 5, .data = untouchedBuffer(4)}},
    {"RegEnumValueA_NameWithTerminatorFits",
     with({{"Name", REG_SZ, abc}}),
     EnumAt{.nameCapacity = 5},
     {.status = status::success, .name = "Name", .data = abc}},
    {"RegEnumValueA_NameWithoutTerminatorRoom",
     with({{"Name", REG_SZ, abc}}),
     EnumAt{.nameCapacity = 4},
     {.status = status::moreData,
      .name = nameBufferWith(std::string("Nam\0", 4), 4),
      .nameLength = 4,
      .type = REG_SZ,
      .dataLength = 4,
      .data = bufferWith(abc, 2048)}},

    // Setting and deleting.
    {"RegSetValueExA_ReplacesTypeAndData",
     with({{"Name", REG_SZ, abc}}),
     SetBytes{"Name", REG_DWORD, {7, 1, 0, 0}},
     {.status = status::success, .after = with({{"Name", REG_DWORD, {7, 1, 0, 0}}})}},
    {"RegSetValueExA_NullDataWithACountIsNoAccess",
     with({}),
     SetBytes{"Name", REG_BINARY, fiveBytes, true},
     {.status = status::noAccess, .after = with({})}},
    {"RegSetValueExA_NullTextWithACountIsNoAccess",
     with({}),
     SetBytes{"Name", REG_SZ, abc, true},
     {.status = status::noAccess, .after = with({})}},
    {"RegSetValueExA_OtherCaseReplacesAndKeepsTheFirstName",
     with({{"MixedCase", REG_SZ, abc}}),
     SetBytes{"MIXEDCASE", REG_DWORD, {7, 1, 0, 0}},
     {.status = status::success, .after = with({{"MixedCase", REG_DWORD, {7, 1, 0, 0}}})}},
    {"RegDeleteValueA_MissingValueGivesFileNotFound",
     with({{"URL_2", REG_SZ, abc}}),
     DeleteNamed{"URL_1"},
     {.status = status::fileNotFound, .after = with({{"URL_2", REG_SZ, abc}})}},
    {"RegDeleteValueA_RemovesOnlyThatValue",
     with({{"URL_1", REG_SZ, abc}, {"URL_2", REG_SZ, bytes({"def\0", 4})}}),
     DeleteNamed{"URL_1"},
     {.status = status::success, .after = with({{"URL_2", REG_SZ, bytes({"def\0", 4})}})}},
    {"RegDeleteValueA_IgnoresCase",
     with({{"MixedCase", REG_SZ, abc}}),
     DeleteNamed{"mixedcase"},
     {.status = status::success, .after = with({})}},

    // The browser creates URL_1, URL_2, ... in that order, and the program
    // takes enumeration index i for URL_(i + 1), whatever made the key.
    {"RegEnumValueA_OrderOfTwelveCreatedInOrder",
     with(history(oneToTwelve)),
     EnumEveryIndex{},
     {.order = names(oneToTwelve)}},
    {"RegEnumValueA_OrderOfThreeCreatedOutOfOrder",
     with(history(shuffled)),
     EnumEveryIndex{},
     {.order = names({1, 2, 10})}},
    {"RegEnumValueA_OrderOfTwelveCreatedBackwards",
     with(history(twelveBackwards)),
     EnumEveryIndex{},
     {.order = names(oneToTwelve)}},
    {"RegEnumValueA_OrderOfNamesOfAllKinds",
     with(mixedNames),
     EnumEveryIndex{},
     {.order = mixedInOrder}},

    // What the routines make of it.
    {"EnumValue_MissingKeyIsNotFound",
     missingKey,
     CallEnumValue{0},
     {.name = std::string(2048, ' '), .type = 0, .text = "Not Found"}},
    {"EnumValue_IndexAtCountIsNotFound",
     with({{"URL_1", REG_SZ, abc}}),
     CallEnumValue{1},
     {.text = "Not Found"}},
    {"EnumValue_NineCharactersAndNul",
     with({{"URL_1", REG_SZ, nine}}),
     CallEnumValue{0},
     {.name = "URL_1", .type = REG_SZ, .text = nineChars}},
    {"EnumValue_SingleNulIsEmpty",
     with({{"URL_1", REG_SZ, {0}}}),
     CallEnumValue{0},
     {.type = REG_SZ, .text = ""}},
    {"EnumValue_TextWithoutNulKeepsItsLastCharacter",
     with({{"URL_1", REG_SZ, bytes("abc")}}),
     CallEnumValue{0},
     {.text = "abc"}},
    {"EnumValue_BinaryLosesItsLastByte",
     with({{"b", REG_BINARY, bytes("abc")}}),
     CallEnumValue{0},
     {.text = "ab"}},
    {"EnumValue_NoDataIsEmpty", with({{"URL_1", REG_SZ, {}}}), CallEnumValue{0}, {.text = ""}},
    {"EnumValue_Dword42",
     with({{"n", REG_DWORD, dword42}}),
     CallEnumValue{0},
     {.name = "n", .type = REG_DWORD, .text = "042"}},
    {"EnumValue_Dword0", with({{"n", REG_DWORD, {0, 0, 0, 0}}}), CallEnumValue{0}, {.text = "000"}},
    {"EnumValue_Dword263",
     with({{"n", REG_DWORD, {7, 1, 0, 0}}}),
     CallEnumValue{0},
     {.text = "263"}},
    {"EnumValue_Dword1000NotCut",
     with({{"n", REG_DWORD, {0xe8, 3, 0, 0}}}),
     CallEnumValue{0},
     {.text = "1000"}},
    {"EnumValue_Data2048IsRead",
     with({{"URL_1", REG_SZ, textOf(2047)}}),
     CallEnumValue{0},
     {.text = std::string(2047, 'a')}},
    // What does not fit the first read's 2048 bytes is read again.
    {"EnumValue_Data2049IsRead",
     with({{"URL_1", REG_SZ, textOf(2048)}}),
     CallEnumValue{0},
     {.type = REG_SZ, .text = std::string(2048, 'a')}},
    {"EnumValue_Address3000IsRead",
     with({{"URL_1", REG_SZ, textOf(3000)}}),
     CallEnumValue{0},
     {.name = "URL_1", .type = REG_SZ, .text = std::string(3000, 'a')}},
    {"EnumValue_Umlauts1024AreRead",
     with({{"URL_1", REG_SZ, bytes(umlauts + '\0')}}),
     CallEnumValue{0},
     {.type = REG_SZ, .text = umlauts}},
    {"EnumValue_Name2047IsRead",
     with({{name2047, REG_SZ, abc}}),
     CallEnumValue{0},
     {.name = name2047, .text = "abc"}},
    {"EnumValue_Name2048IsRead",
     with({{name2048, REG_SZ, abc}}),
     CallEnumValue{0},
     {.name = name2048, .type = REG_SZ, .text = "abc"}},
    // The registry's longest name, read after the buffer doubled three times.
    {"EnumValue_Name16383IsRead",
     with({{std::string(16383, 'n'), REG_SZ, abc}}),
     CallEnumValue{0},
     {.name = std::string(16383, 'n'), .text = "abc"}},
    {"EnumValue_LongNameAndLongDataAreRead",
     with({{name3000, REG_SZ, textOf(3000)}}),
     CallEnumValue{0},
     {.name = name3000, .text = std::string(3000, 'a')}},
    {"EnumValue_TextNotFoundReadsLikeAFailure",
     with({{"URL_1", REG_SZ, bytes({"Not Found\0", 10})}}),
     CallEnumValue{0},
     {.name = "URL_1", .text = "Not Found"}},
    {"EnumValue_OrderOfTwelveCreatedInOrder",
     with(history(oneToTwelve)),
     CallEnumValueUntilNotFound{},
     {.order = names(oneToTwelve)}},
    {"EnumValue_OrderOfThreeCreatedOutOfOrder",
     with(history(shuffled)),
     CallEnumValueUntilNotFound{},
     {.order = names({1, 2, 10})}},
    {"EnumValue_OrderOfTwelveCreatedBackwards",
     with(history(twelveBackwards)),
     CallEnumValueUntilNotFound{},
     {.order = names(oneToTwelve)}},
    {"EnumValue_LongAddressIsListedInItsPlace",
     with({{"URL_1", REG_SZ, abc}, {"URL_2", REG_SZ, textOf(3000)}, {"URL_3", REG_SZ, nine}}),
     CallEnumValueUntilNotFound{},
     {.order = names({1, 2, 3})}},
    {"SetValue_LongAddress",
     with({{"URL_1", REG_SZ, abc}}),
     CallSetValue{"URL_1", REG_SZ, std::string(3000, 'a')},
     {.after = with({{"URL_1", REG_SZ, textOf(3000)}})}},
    {"SetValue_LeadingBackslashWritesNothing",
     missingKey,
     CallSetValue{"URL_1", REG_SZ, nineChars},
     {.after = missingKey},
     "",
     "\\"},
    {"SetValue_MissingPathCreatesKeyAndValue",
     missingKey,
     CallSetValue{"URL_3", REG_SZ, nineChars},
     {.after = with({{"URL_3", REG_SZ, nine}})},
     "\\Missing\\Path"},
    {"SetValue_EmptyTextIsOneNul",
     with({}),
     CallSetValue{"URL_1", REG_SZ, std::string()},
     {.after = with({{"URL_1", REG_SZ, {0}}})}},
    {"SetValue_Dword",
     with({}),
     CallSetValue{"n", REG_DWORD, std::int64_t{263}},
     {.after = with({{"n", REG_DWORD, {7, 1, 0, 0}}})}},
    {"SetValue_ReplacesTypeAndData",
     with({{"URL_1", REG_DWORD, {1, 0, 0, 0}}}),
     CallSetValue{"URL_1", REG_SZ, std::string("x")},
     {.after = with({{"URL_1", REG_SZ, bytes({"x\0", 2})}})}},
    {"DeleteValue_RemovesTheValue",
     with({{"URL_1", REG_SZ, abc}, {"URL_2", REG_SZ, nine}}),
     CallDeleteValue{"URL_2"},
     {.after = with({{"URL_1", REG_SZ, abc}})}},
    {"DeleteValue_MissingValueChangesNothing",
     with({{"URL_1", REG_SZ, abc}}),
     CallDeleteValue{"URL_2"},
     {.after = with({{"URL_1", REG_SZ, abc}})}},
    {"DeleteValue_MissingKeyChangesNothing",
     missingKey,
     CallDeleteValue{"URL_1"},
     {.after = missingKey}},
};

INSTANTIATE_TEST_SUITE_P(Cases, StoreContract, ::testing::ValuesIn(cases),
                         [](const auto &caseInfo) { return std::string(caseInfo.param.label); });

// Every kind of data the file format spells differently must come back as the
// very bytes that were set, also with all of them in one key.
TEST_F(ScratchKey, SetStoresExactlyTheBytesGiven)
{
    Bytes longBinary(300);
    for (std::size_t i = 0; i < longBinary.size(); ++i)
        longBinary[i] = static_cast<unsigned char>(i * 7);
    const KeyState all = with({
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
    });
    make(path(), all.values);
    EXPECT_EQ(keyState(*scratch->reopen(), path()), all);
}

TEST_F(ScratchKey, KeyPathsAreCaseInsensitive)
{
    make(path(), {{"MixedCase", REG_SZ, abc}});
    std::string upperPath = path();
    for (char &ch : upperPath)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(keyState(store(), upperPath), with({{"MixedCase", REG_SZ, abc}}));
}

// The names a listing finds, in the order it finds them, as the window lists
// the key: EnumValue from index 0 on.
std::vector<std::string> listedNames(RegistryStore &store, const std::string &path)
{
    std::vector<std::string> all;
    for (std::int32_t i = 0; i < 1000; ++i) {
        const mdlQuorl::EnumResult result = mdlQuorl::EnumValue(store, HKEY_CURRENT_USER, path, i);
        if (result.data == mdlQuorl::notFound)
            break;
        all.push_back(result.name);
    }
    return all;
}

// Another run of the program (or the browser) deletes and creates values
// after this store has listed the key; its next listing is in natural order
// again, the new names in their places.
TEST_F(ScratchKey, OrderFollowsWhatAnotherStoreChanged)
{
    make(path(), history({1, 2, 3, 4}));
    ASSERT_EQ(listedNames(store(), path()), names({1, 2, 3, 4}));
    {
        auto other = scratch->reopen();
        mdlQuorl::DeleteValue(*other, HKEY_CURRENT_USER, path(), "URL_2");
        for (const int n : {11, 2, 10})
            mdlQuorl::SetValue(*other, HKEY_CURRENT_USER, path(), "URL_" + std::to_string(n),
                               REG_SZ, std::string("x"));
        mdlQuorl::DeleteValue(*other, HKEY_CURRENT_USER, path(), "URL_3");
        EXPECT_FALSE(other->finish());
    }
    EXPECT_EQ(listedNames(store(), path()), names({1, 2, 4, 10, 11}));
    // And this store's own changes.
    mdlQuorl::DeleteValue(store(), HKEY_CURRENT_USER, path(), "URL_4");
    mdlQuorl::SetValue(store(), HKEY_CURRENT_USER, path(), "URL_3", REG_SZ, std::string("y"));
    EXPECT_EQ(listedNames(store(), path()), names({1, 2, 3, 10, 11}));
}

} // namespace
} // namespace vexlo::testing::contract
