// SPDX-License-Identifier: MIT
#include "registry_store.h"
#include "registry_document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vexlo;
using namespace vexlo::winereg;

namespace {

std::vector<std::uint8_t> utf16z(std::u16string_view text)
{
    std::vector<std::uint8_t> data;
    for (char16_t c : text) {
        data.push_back(std::uint8_t(c));
        data.push_back(std::uint8_t(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

struct EscapeCase
{
    const char *what;
    std::u16string text;
    std::string escaped;
    friend void PrintTo(const EscapeCase &c, std::ostream *os) { *os << c.what; }
};

class WineEscape : public ::testing::TestWithParam<EscapeCase>
{};

TEST_P(WineEscape, WritesWhatWineWritesAndReadsItBack)
{
    const EscapeCase &c = GetParam();
    EXPECT_EQ(escape(c.text, "\""), c.escaped);
    const std::string quoted = c.escaped + "\"";
    std::size_t pos = 0;
    EXPECT_EQ(unescape(quoted, pos, '"'), c.text);
    EXPECT_EQ(pos, quoted.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WineEscape,
    ::testing::Values(EscapeCase{"QuoteAndBackslash", u"a\"b\\c", "a\\\"b\\\\c"},
                      EscapeCase{"Latin1", u"p\u00e4iv\u00e4", "p\\xe4iv\\xe4"},
                      EscapeCase{"HexPaddedBeforeHexDigit", u"\u00e4a", "\\x00e4a"},
                      EscapeCase{"NotPaddedBeforeOtherLetter", u"\u00e4g", "\\xe4g"},
                      EscapeCase{"Euro", u"\u20ac", "\\x20ac"},
                      EscapeCase{"OutsideBmpAsSurrogates", u"\U0001F600", "\\xd83d\\xde00"},
                      EscapeCase{"CLetters", u"\a\b\t\n\v\f\r\x1b", "\\a\\b\\t\\n\\v\\f\\r\\e"},
                      EscapeCase{"OctalShortest", u"\x01x", "\\1x"},
                      EscapeCase{"OctalPaddedBeforeOctalDigit", u"\x01\x35", "\\0015"},
                      EscapeCase{"Nul", std::u16string(u"a\0b", 3), "a\\0b"},
                      EscapeCase{"DelIsRaw", u"\x7f", "\x7f"},
                      EscapeCase{"BracketsNotEscapedInValues", u"[x]", "[x]"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(WineEscape, KeyNamesEscapeBracketsNotQuotes)
{
    EXPECT_EQ(escape(u"a[b]\"c", "[]"), "a\\[b\\]\"c");
}

TEST(WineUnescape, ReadsAsWineDoes)
{
    struct Case
    {
        std::string in;
        std::optional<std::u16string> out;
    };
    const Case cases[] = {
        {"\\x\"", u"x"}, // \x without digits is the letter
        {"\\q\"", u"q"}, // any other escaped character stands for itself
        {"\\x41424\"", u"\x4142"
                       u"4"},                       // at most four hex digits
        {"\\1012\"", u"A2"},                        // at most three octal digits
        {"p\xc3\xa4\"", u"p\u00e4"},                // raw bytes are UTF-8
        {"abc", std::nullopt},                      // no terminator
        {"abc\\", std::nullopt},                    // backslash at the end of the line
        {std::string("ab\0cd\"", 6), std::nullopt}, // a NUL ends the line
        // Raw bytes that are not UTF-8 are dropped, as Wine 8.0 reads them.
        {"p\xe4iv\xe4\"", u"piv"},
        {"a\x80"
         "b\xf5\xff\"",
         u"ab"}, // no lead byte; no sequence starts so
        {"a\xc2"
         "A\xe4\xb8"
         "B\"",
         u"aAB"},              // cut short: the next byte stands
        {"a\xe4\xb8\"", u"a"}, // cut short by the terminator
        {"a\xc0\x80"
         "b\"",
         u"ab"}, // overlong
        {"a\xf4\x90\x80\x80"
         "b\"",
         u"ab"}, // past U+10FFFF
        {"\xf0\x9f\x98\x80\"", u"\U0001F600"},
        {"a\xed\xa0\x80"
         "b\"",
         u"a\xd800"
         "b"}, // a surrogate's three bytes are taken
        {"\xed\xa0\xbd\xed\xb8\x80\"", u"\U0001F600"},
        {"\\\xc3\xa4\"", u"\u00e4"}, // an escaped raw character is itself
    };
    for (const Case &c : cases) {
        std::size_t pos = 0;
        EXPECT_EQ(unescape(c.in, pos, '"'), c.out) << c.in;
    }
}

struct ValueCase
{
    const char *what;
    Value value;
    std::string line;
    friend void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.what; }
};

class WineValueLine : public ::testing::TestWithParam<ValueCase>
{};

TEST_P(WineValueLine, WritesWhatWineWritesAndReadsItBack)
{
    const ValueCase &c = GetParam();
    EXPECT_EQ(formatValue(c.value), c.line);
    auto back = parseValue(c.line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, c.value.name);
    EXPECT_EQ(back->type, c.value.type);
    EXPECT_EQ(back->data, c.value.data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WineValueLine,
    ::testing::Values(
        ValueCase{"String", {u"URL_1", REG_SZ, utf16z(u"http://a/")}, "\"URL_1\"=\"http://a/\"\n"},
        ValueCase{"Default", {u"", REG_SZ, utf16z(u"x")}, "@=\"x\"\n"},
        ValueCase{"EscapedName", {u"a\"b", REG_SZ, utf16z(u"")}, "\"a\\\"b\"=\"\"\n"},
        ValueCase{"ExpandString", {u"e", REG_EXPAND_SZ, utf16z(u"%P%")}, "\"e\"=str(2):\"%P%\"\n"},
        ValueCase{"MultiString",
                  {u"m", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
                  "\"m\"=str(7):\"a\\0b\\0\"\n"},
        ValueCase{"StringWithoutNul", {u"s", REG_SZ, {'a', 0}}, "\"s\"=hex(1):61,00\n"},
        ValueCase{"StringOddLength", {u"s", REG_SZ, {'a', 0, 0}}, "\"s\"=hex(1):61,00,00\n"},
        ValueCase{"StringEmpty", {u"s", REG_SZ, {}}, "\"s\"=hex(1):\n"},
        ValueCase{"Dword", {u"d", REG_DWORD, {0x2a, 0, 0, 0}}, "\"d\"=dword:0000002a\n"},
        ValueCase{"DwordOfOtherLength", {u"d", REG_DWORD, {1, 2}}, "\"d\"=hex(4):01,02\n"},
        ValueCase{"Binary", {u"b", REG_BINARY, {0, 0xff}}, "\"b\"=hex:00,ff\n"},
        ValueCase{"NoneType", {u"n", REG_NONE, {}}, "\"n\"=hex(0):\n"},
        ValueCase{"TypeInLowercaseHex", {u"q", 11, {1}}, "\"q\"=hex(b):01\n"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(WineValueLine, LongHexWrapsAsWineDoes)
{
    Value value{u"v", REG_BINARY, std::vector<std::uint8_t>(60, 0xab)};
    const std::string text = formatValue(value);
    // 23 bytes fit after `"v"=hex:`, then 25 on each continuation line.
    std::string expected = "\"v\"=hex:";
    for (int i = 0; i < 60; ++i) {
        expected += "ab";
        if (i < 59)
            expected += (i == 22 || i == 47) ? ",\\\n  " : ",";
    }
    EXPECT_EQ(text, expected + "\n");
    auto back = parseValue(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, value.data);
}

Value dwordValue(std::uint32_t number)
{
    return {u"v",
            REG_DWORD,
            {std::uint8_t(number), std::uint8_t(number >> 8), std::uint8_t(number >> 16),
             std::uint8_t(number >> 24)}};
}

// Lines written by hand, as Wine 8.0 read them (each case loaded from a
// user.reg by wineserver and saved back by it).
TEST(WineValueLine, ReadsHandWrittenLinesAsWineDoes)
{
    const std::vector<std::uint8_t> none;
    const struct
    {
        std::string line;
        Value value;
    } cases[] = {
        // dword: strtoul in base 16 on 64 bits, then cut to 32.
        {"\"v\"=dword:123456789", dwordValue(0x23456789)},
        {"\"v\"=dword:-1", dwordValue(0xffffffff)},
        {"\"v\"=dword:-123456789", dwordValue(0xdcba9877)},
        {"\"v\"=dword:-ffffffffffffffff", dwordValue(1)},
        {"\"v\"=dword:10000000000000000", dwordValue(0xffffffff)}, // past 64 bits
        {"\"v\"=dword:00000000000000000000002a", dwordValue(0x2a)},
        {"\"v\"=dword:  +0x2a junk", dwordValue(0x2a)},
        {"\"v\"=dword:0xg", dwordValue(0)},
        {"\"v\"=dword:", dwordValue(0)},
        // hex(N): the type as strtoul reads it, cut to 32 bits.
        {"\"v\"=hex(0x3):01,02", {u"v", REG_BINARY, {1, 2}}},
        {"\"v\"=hex( 3):01", {u"v", REG_BINARY, {1}}},
        {"\"v\"=hex(100000003):01", {u"v", REG_BINARY, {1}}},
        {"\"v\"=hex(-1):01", {u"v", 0xffffffff, {1}}},
        {"\"v\"=hex(+7):61,00,00,00", {u"v", REG_MULTI_SZ, {0x61, 0, 0, 0}}},
        {"\"v\"=hex():01", {u"v", REG_NONE, {1}}},
        {"\"v\"=hex(0x):01", {u"v", REG_NONE, none}},
        // Each byte is strtoul's number too: "0x" and leading zeros go, and
        // it is cut to 32 bits before it must fit in a byte.
        {"\"v\"=hex:0x1,0002", {u"v", REG_BINARY, {1, 2}}},
        {"\"v\"=hex:100000000,1000000ff", {u"v", REG_BINARY, {0, 0xff}}},
        {"\"v\"=hex:10000000000000000", {u"v", REG_NONE, none}},
        {"\"v\"=hex:01 02 , 03", {u"v", REG_BINARY, {1, 2, 3}}},
        {"\"v\"=hex:01,,02", {u"v", REG_NONE, none}},
        // What follows the backslash on its line is not read.
        {"\"v\"=hex:01,\\ junk\n  02\n", {u"v", REG_BINARY, {1, 2}}},
        {"\"v\"=hex:01,\\\n\\\n\"w\"=\"x\"\n", {u"v", REG_NONE, none}},
        // A line ends at a NUL byte.
        {std::string("\"v\"=\"ab\0cd\"", 12), {u"v", REG_NONE, none}},
        {std::string("\"v\"=\"x\"\0junk", 12), {u"v", REG_SZ, utf16z(u"x")}},
        {"\"v\"=\"x\" junk", {u"v", REG_SZ, utf16z(u"x")}},
        {"\"v\"=\"p\xe4iv\xe4\"", {u"v", REG_SZ, utf16z(u"piv")}},
        {" \t\"v\" \t= \t\"x\"\r\n", {u"v", REG_SZ, utf16z(u"x")}},
        {"@ = \"d\"", {u"", REG_SZ, utf16z(u"d")}},
        {"\"" + std::string(16383, 'n') + "\"=\"x\"",
         {std::u16string(16383, u'n'), REG_SZ, utf16z(u"x")}},
    };
    for (const auto &c : cases) {
        auto value = parseValue(c.line);
        ASSERT_TRUE(value) << c.line;
        EXPECT_EQ(value->name, c.value.name) << c.line;
        EXPECT_EQ(value->type, c.value.type) << c.line;
        EXPECT_EQ(value->data, c.value.data) << c.line;
    }
    EXPECT_FALSE(parseValue("\"" + std::string(16384, 'n') + "\"=\"x\""))
        << "Wine takes no value name of more than 16383 units";
}

TEST(WineValueLine, UnreadableDataIsAnEmptyNoneValue)
{
    for (const char *line :
         {"\"a\"=foo", "\"a\"=\"abc", "\"a\"=hex:zz", "\"a\"=hex(1:00", "\"a\"=\"abc\\"}) {
        auto value = parseValue(line);
        ASSERT_TRUE(value) << line;
        EXPECT_EQ(value->name, u"a");
        EXPECT_EQ(value->type, REG_NONE) << line;
        EXPECT_TRUE(value->data.empty()) << line;
    }
    EXPECT_FALSE(parseValue("\"a=\"x\""));
    EXPECT_FALSE(parseValue("a=\"x\""));
    auto dword = parseValue("\"d\"=dword:zz");
    ASSERT_TRUE(dword);
    EXPECT_EQ(dword->data, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(WineNames, NaturalOrderAndFolding)
{
    // Every pair, so that names sharing digits before they differ are compared too.
    const std::u16string sorted[] = {u"",        u"a",       u"URL_1",   u"url_2",   u"URL_9",
                                     u"URL_10",  u"URL_11",  u"URL_19",  u"URL_19a", u"URL_19b",
                                     u"URL_100", u"URL_101", u"URL_110", u"URL_a",   u"\u00c4x"};
    for (std::size_t i = 0; i < std::size(sorted); ++i) {
        for (std::size_t j = i + 1; j < std::size(sorted); ++j) {
            EXPECT_TRUE(naturalLess(sorted[i], sorted[j])) << i << " " << j;
            EXPECT_FALSE(naturalLess(sorted[j], sorted[i])) << i << " " << j;
        }
    }
    EXPECT_TRUE(naturalLess(u"URL_1", u"URL_01"));
    EXPECT_FALSE(naturalLess(u"URL_01", u"URL_1"));
    EXPECT_EQ(compareNames(u"URL_10", u"URL_2"), -1) << "Wine's own order is textual";
    EXPECT_EQ(compareNames(u"P\u00c4IV\u00c4", u"p\u00e4iv\u00e4"), 0);
    EXPECT_EQ(compareNames(u"ab", u"abc"), -1);
}

// Pairs of names as wineserver 8.0 compares them: a user.reg with both names
// of a pair in one key loads as one value when they are equal.
TEST(WineNames, CompareAsWineserverDoes)
{
    struct Case
    {
        const char *what;
        std::u16string a, b;
        bool same;
    };
    const Case cases[] = {
        {"ASCII", u"URL_1", u"url_1", true},
        {"Latin-1", u"\u00c4\u00d6\u00c5\u00de", u"\u00e4\u00f6\u00e5\u00fe", true},
        {"Y with diaeresis and its small letter", u"\u0178", u"\u00ff", true},
        {"Y with diaeresis is not Z with acute", u"\u0178", u"\u017a", false},
        {"Latin Extended-A", u"\u0139\u017d", u"\u013a\u017e", true},
        {"fullwidth A", u"\uff21", u"\uff41", true},
        {"Armenian", u"\u0531\u0556", u"\u0561\u0586", true},
        {"Cyrillic", u"\u0416\u0401", u"\u0436\u0451", true},
        {"Greek sigma", u"\u03a3", u"\u03c3", true},
        {"final sigma is not sigma", u"\u03c2", u"\u03c3", false},
        {"final sigma is not capital sigma", u"\u03c2", u"\u03a3", false},
        {"dotted capital I is not i", u"\u0130", u"i", false},
        {"dotted capital I is not I", u"\u0130", u"I", false},
        {"dotless i is not i", u"\u0131", u"i", false},
        {"dotless i is not I", u"\u0131", u"I", false},
        {"Kelvin sign is not k", u"\u212a", u"k", false},
        {"Angstrom sign is not a with ring", u"\u212b", u"\u00e5", false},
        {"capital sharp s is not sharp s", u"\u1e9e", u"\u00df", false},
        {"DZ with caron", u"\u01c4", u"\u01c6", true},
        {"titlecase Dz with caron is neither", u"\u01c5", u"\u01c6", false},
        {"Deseret, outside the Basic Multilingual Plane", u"\U00010400", u"\U00010428", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(compareNames(c.a, c.b) == 0, c.same) << c.what;
        EXPECT_EQ(foldCase(c.a) == foldCase(c.b), c.same) << c.what;
    }
    // Wine sorts by the folded units: k (0x6b) before the Kelvin sign.
    EXPECT_LT(compareNames(u"k", u"\u212a"), 0);
    EXPECT_LT(compareNames(u"\u00ff", u"\u0100"), 0);
    EXPECT_GT(compareNames(u"\u0178", u"\u00fe"), 0) << "U+0178 sorts as U+00FF";
}

// Every code unit against the case table of the Wine on this machine, the
// one wineserver loads to compare names (nls/l_intl.nls: an offset, the
// uppercase table, then the lowercase one, each three levels deep).
TEST(WineNames, FoldEveryUnitAsTheInstalledWine)
{
    std::string nls;
    for (const char *path :
         {"/usr/share/wine/nls/l_intl.nls", "/usr/local/share/wine/nls/l_intl.nls"}) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        nls = bytes.str();
        if (!nls.empty())
            break;
    }
    ASSERT_FALSE(nls.empty()) << "Wine's case table l_intl.nls was not found: install wine "
                                 "(apt-get install wine); this test needs it";
    const auto word = [&](std::size_t i) -> std::uint16_t {
        return i * 2 + 1 < nls.size()
                   ? std::uint16_t(std::uint8_t(nls[i * 2]) | std::uint8_t(nls[i * 2 + 1]) << 8)
                   : 0;
    };
    const std::size_t lower = word(0) + word(word(0)) + 1;
    ASSERT_GT(nls.size(), lower * 2 + 512);
    const auto table = [&](std::size_t i) {
        return word(lower + i);
    };
    int wrong = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
        const auto expected =
            char16_t(c + table(table(table(c >> 8) + ((c >> 4) & 15)) + (c & 15)));
        const std::u16string unit(1, char16_t(c));
        if (foldCase(unit) != std::u16string(1, expected) && ++wrong <= 10)
            ADD_FAILURE() << std::hex << "U+" << unsigned(c) << " folds to U+"
                          << unsigned(foldCase(unit)[0]) << ", Wine's to U+" << unsigned(expected);
    }
    EXPECT_EQ(wrong, 0);
}

TEST(WineNames, Utf8RoundTripAndMalformedInput)
{
    const std::string text = "p\xc3\xa4iv\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80";
    EXPECT_EQ(fromUtf8(text), u"p\u00e4iv\u00e4 \u20ac \U0001F600");
    EXPECT_EQ(toUtf8(fromUtf8(text)), text);
    EXPECT_EQ(fromUtf8("a\xff"
                       "b"),
              u"a\uFFFDb");
    EXPECT_EQ(fromUtf8("\xc3"), u"\uFFFD");
    EXPECT_EQ(fromUtf8("\xed"), u"\uFFFD");
    EXPECT_EQ(fromUtf8("\xf4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD") << "past U+10FFFF";
    EXPECT_EQ(fromUtf8("\xe0\x80\x80"), u"\uFFFD\uFFFD\uFFFD") << "overlong";
}

// Text that is not proper UTF-16 survives the trip through UTF-8 and back.
TEST(WineNames, LoneSurrogatesRoundTrip)
{
    const std::u16string texts[] = {
        u"a\xd800"
        u"b",
        u"\xdc00",
        std::u16string(u"\xd83d") + u"x\xde00",
        u"\xde00\xd83d",
        u"\xd800\xd800",
        std::u16string(u"\xdbff"),
        u"ok \U0001F600 \xd800",
    };
    for (const std::u16string &text : texts)
        EXPECT_EQ(fromUtf8(toUtf8(text)), text) << toUtf8(text);
    EXPECT_EQ(toUtf8(u"\xd800x"), "\xed\xa0\x80x");
    EXPECT_EQ(fromUtf8("\xed\xb0\x80"), u"\xdc00");
    EXPECT_EQ(toUtf8(u"\xd83d\xde00"), "\xf0\x9f\x98\x80") << "a pair is one code point";
}

const std::string sample =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[A\\\\B] 1700000000\n"
    "#time=1da0000000000000\n"
    "\"x\"=\"1\"\n"
    "\n"
    "[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History] 1700000000\n"
    "#time=1da0000000000000\n"
    "#class=\"c\"\n"
    "\"URL_1\"=\"a\"\n"
    "\"URL_10\"=\"j\"\n"
    "\"URL_2\"=\"b\"\n"
    "garbage line Wine skips\n"
    "\"Z\"=hex:01,02,\\\n"
    "  03\n"
    "\n"
    "[Zeta] 1700000000\n"
    "#time=1da0000000000000\n"
    "\"y\"=dword:00000001\n";

const KeyPath urlKey = {u"Software", u"Netscape", u"Netscape Navigator", u"URL History"};
// 2026-12-18 12:00:00 UTC
constexpr std::uint64_t later = 0x1dd8ee74eb42000ull;

TEST(WineDocument, UnchangedDocumentGivesBackItsBytes)
{
    const Document doc = Document::parse(sample);
    ASSERT_TRUE(doc.valid());
    EXPECT_EQ(doc.text(), sample);
}

TEST(WineDocument, WrittenInPiecesItIsItsText)
{
    // Keys for several pieces, and one key with a wrapped hex value longer than a piece.
    std::string text = "WINE REGISTRY Version 2\n";
    for (int i = 0; i < 3000; ++i)
        text += "\n[Key " + std::to_string(i) + "] 1700000000\n\"v\"=\"" + std::string(40, 'x') +
                "\"\n";
    text += "\n[Big] 1700000000\n";
    text += formatValue({u"Blob", REG_BINARY, std::vector<std::uint8_t>(40000, 0xab)});
    text += "\"Z\"=\"last\"";
    const Document doc = Document::parse(text);
    std::string joined;
    int pieces = 0;
    constexpr std::size_t pieceSize = 64 * 1024;
    EXPECT_TRUE(doc.writeText(
        [&](std::string_view piece) {
            joined += piece;
            ++pieces;
            return true;
        },
        pieceSize));
    EXPECT_EQ(joined, text);
    EXPECT_GT(pieces, 2);

    int calls = 0;
    EXPECT_FALSE(doc.writeText([&](std::string_view) { return ++calls < 2; }, pieceSize));
    EXPECT_EQ(calls, 2);
}

// Unchanged sections are written as they were read; every change must show.
TEST(WineDocument, WrittenInPiecesAfterChanges)
{
    Document doc = Document::parse(sample);
    const auto written = [&] {
        std::string joined;
        doc.writeText([&](std::string_view piece) {
            joined += piece;
            return true;
        });
        return joined;
    };
    ASSERT_EQ(written(), sample);
    const std::function<bool()> changes[] = {
        [&] {
            return doc.setValue(urlKey, {u"URL_2", REG_SZ, utf16z(u"changed")}, later);
        },
        [&] {
            return doc.setValue(urlKey, {u"URL_9", REG_SZ, utf16z(u"added")}, later);
        },
        [&] { return doc.deleteValue(urlKey, u"URL_1", later); },
        [&] {
            return doc.createKey({u"Software", u"Zzz last"}, later);
        },
        [&] {
            return doc.setValue({u"Software", u"Zzz last"}, {u"v", REG_SZ, utf16z(u"x")}, later);
        },
        [&] { return doc.createKey({u"Aaa first"}, later); },
    };
    for (const auto &change : changes) {
        ASSERT_TRUE(change());
        EXPECT_EQ(written(), doc.text());
    }
}

TEST(WineDocument, ValuesInNaturalOrderWithContinuations)
{
    const Document doc = Document::parse(sample);
    std::vector<std::u16string> names;
    for (const Value &v : doc.values(urlKey))
        names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"URL_1", u"URL_2", u"URL_10", u"Z"}));
    EXPECT_EQ(doc.values(urlKey).back().data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(doc.hasKey({u"software", u"NETSCAPE"})) << "implied parent, any case";
    EXPECT_TRUE(doc.hasKey({}));
    EXPECT_FALSE(doc.hasKey({u"Software", u"Other"}));
}

// Names that are one text and a number sort by the number; those that only
// look so must still come in the general natural order.
TEST(WineDocument, ValuesComeInNaturalOrderWhateverTheirNamesLookLike)
{
    const struct
    {
        std::vector<std::string> stored; // in the file's order
        std::vector<std::u16string> listed;
    } cases[] = {
        {{"URL_1", "URL_10", "URL_100", "URL_2", "URL_9"},
         {u"URL_1", u"URL_2", u"URL_9", u"URL_10", u"URL_100"}},
        {{"10", "2", "7"}, {u"2", u"7", u"10"}},
        {{"URL_01", "URL_1", "URL_2"}, {u"URL_1", u"URL_01", u"URL_2"}},
        {{"URL_1", "URL_3", "url_2"}, {u"URL_1", u"url_2", u"URL_3"}},
        {{"URL_1", "URL_1a", "URL_2"}, {u"URL_1", u"URL_1a", u"URL_2"}},
        {{"N1234567890123456789", "N999"}, {u"N999", u"N1234567890123456789"}},
        {{"URL_", "URL_2"}, {u"URL_", u"URL_2"}},
    };
    for (const auto &c : cases) {
        std::string text = "WINE REGISTRY Version 2\n\n[K] 1\n";
        for (const std::string &name : c.stored)
            text += "\"" + name + "\"=\"x\"\n";
        const Document doc = Document::parse(text);
        std::vector<std::u16string> names;
        for (const Value &v : doc.values({u"K"}))
            names.push_back(v.name);
        EXPECT_EQ(names, c.listed) << text;
    }
}

TEST(WineDocument, SetValueRewritesOnlyItsLineAndTheKeysTime)
{
    Document doc = Document::parse(sample);
    ASSERT_TRUE(doc.setValue(urlKey, {u"url_2", REG_SZ, utf16z(u"c")}, later));
    std::string expected = sample;
    const std::string oldKey = "URL History] 1700000000\n#time=1da0000000000000\n";
    expected.replace(expected.find(oldKey), oldKey.size(),
                     "URL History] 1797595200\n#time=1dd8ee74eb42000\n");
    expected.replace(expected.find("\"URL_2\"=\"b\""), 11, "\"URL_2\"=\"c\"");
    EXPECT_EQ(doc.text(), expected);

    EXPECT_FALSE(doc.setValue(urlKey, {u"URL_2", REG_SZ, utf16z(u"c")}, later + 1))
        << "the same data is no change";
}

TEST(WineDocument, NewValueGoesWhereWineSortsIt)
{
    Document doc = Document::parse(sample);
    ASSERT_TRUE(doc.setValue(urlKey, {u"URL_11", REG_SZ, utf16z(u"k")}, later));
    const std::string text = doc.text();
    EXPECT_NE(text.find("\"URL_10\"=\"j\"\n\"URL_11\"=\"k\"\n\"URL_2\""), std::string::npos)
        << text;
}

TEST(WineDocument, DeleteValueRemovesAllItsLines)
{
    Document doc = Document::parse(sample);
    ASSERT_TRUE(doc.deleteValue(urlKey, u"z", later));
    EXPECT_EQ(doc.text().find("\"Z\""), std::string::npos);
    EXPECT_EQ(doc.text().find("  03\n"), std::string::npos);
    EXPECT_NE(doc.text().find("garbage line Wine skips\n"), std::string::npos);
    EXPECT_FALSE(doc.deleteValue(urlKey, u"Z", later));
}

TEST(WineDocument, NewKeyGoesWhereWineSortsIt)
{
    Document doc = Document::parse(sample);
    ASSERT_TRUE(doc.createKey({u"M"}, later));
    EXPECT_FALSE(doc.createKey({u"m"}, later));
    EXPECT_FALSE(doc.createKey({u"Software"}, later)) << "an implied key exists";
    const std::string text = doc.text();
    EXPECT_NE(text.find("\"x\"=\"1\"\n\n[M] 1797595200\n#time=1dd8ee74eb42000\n\n[Software"),
              std::string::npos)
        << text;

    ASSERT_TRUE(doc.createKey({u"zz", u"a[1]"}, later));
    EXPECT_TRUE(doc.text().ends_with("\"y\"=dword:00000001\n\n[zz\\\\a\\[1\\]] 1797595200\n"
                                     "#time=1dd8ee74eb42000\n"))
        << doc.text();
    ASSERT_TRUE(Document::parse(doc.text()).hasKey({u"ZZ", u"A[1]"}));
}

TEST(WineDocument, LaterDuplicatesWin)
{
    const std::string text = "WINE REGISTRY Version 2\n\n[K] 1\n\"a\"=\"1\"\n\"A\"=\"2\"\n\n"
                             "[k] 1\n\"a\"=\"3\"\n\"b\"=\"4\"\n";
    Document doc = Document::parse(text);
    const auto values = doc.values({u"K"});
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].data, utf16z(u"3"));
    ASSERT_TRUE(doc.setValue({u"K"}, {u"a", REG_SZ, utf16z(u"5")}, later));
    EXPECT_EQ(Document::parse(doc.text()).values({u"K"})[0].data, utf16z(u"5"));
    ASSERT_TRUE(doc.deleteValue({u"K"}, u"A", later));
    EXPECT_EQ(Document::parse(doc.text()).values({u"K"}).size(), 1u);
}

TEST(WineDocument, WhatWineRejects)
{
    const std::string body = "\n[K] 1\n\"a\"=\"1\"\n";
    struct Case
    {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"WINE REGISTRY Version 2" + body, true},
        {"WINE REGISTRY Version 2\r\n\r\n[K] 1\r\n\"a\"=\"1\"\r\n", true},
        {"WINE REGISTRY Version 2\n#arch=win32" + body, true},
        {"\xef\xbb\xbfWINE REGISTRY Version 2" + body, false},
        {"\nWINE REGISTRY Version 2" + body, false},
        {"WINE REGISTRY Version 1" + body, false},
        {"WINE REGISTRY Version 2\n#arch=win16" + body, false},
        {"", false},
        // The first line exactly, but for one "\r" before its line end.
        {"WINE REGISTRY Version 2 " + body, false},
        {"WINE REGISTRY Version 2\r\r" + body, false},
        {"WINE REGISTRY Version 2\r", false},
        {"WINE REGISTRY Version 2\n#arch=win64 " + body, false},
        // After a key line Wine cannot read, # lines are the file's options again.
        {"WINE REGISTRY Version 2\n#arch=win64\n[bad\n#arch=win32" + body, false},
        {"WINE REGISTRY Version 2\n#arch=win64\n[bad\n#arch=win64" + body, true},
    };
    for (const Case &c : cases) {
        Document doc = Document::parse(c.text);
        EXPECT_EQ(doc.valid(), c.valid) << c.text;
        EXPECT_EQ(doc.values({u"K"}).size(), c.valid ? 1u : 0u) << c.text;
        EXPECT_EQ(doc.setValue({u"K"}, {u"b", REG_SZ, utf16z(u"")}, later), c.valid);
        if (!c.valid)
            EXPECT_EQ(doc.text(), c.text);
    }
}

TEST(WineDocument, ValuesUnderAnUnreadableKeyLineBelongToNoKey)
{
    Document doc =
        Document::parse("WINE REGISTRY Version 2\n\n[K] 1\n\"a\"=\"1\"\n\n[bad\n\"b\"=\"2\"\n");
    EXPECT_EQ(doc.values({u"K"}).size(), 1u);
    EXPECT_FALSE(doc.hasKey({u"bad"}));
}

} // namespace

namespace {

TEST(WineDocument, OnlyHexDataContinuesOnTheNextLine)
{
    const Document doc =
        Document::parse("WINE REGISTRY Version 2\n\n[K] 1\n\"a\"=\"abc\\\n\"b\"=\"2\"\n"
                        "\"c\"=hex:01,\\\n  02\n");
    const auto &values = doc.values({u"K"});
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].type, REG_NONE) << "a string ending in a backslash is malformed";
    EXPECT_EQ(values[1].data, utf16z(u"2"));
    EXPECT_EQ(values[2].data, (std::vector<std::uint8_t>{1, 2}));
}

// Hex data over several lines as Wine 8.0 reads it (checked with wine reg query):
// it goes on only while the bytes so far are well formed, a blank line ends
// it, and a line that makes it malformed is taken with it.
TEST(WineDocument, HexContinuesWhileWellFormed)
{
    struct Case
    {
        const char *what;
        std::string body;
        std::vector<Value> values; // of K
        bool otherKey;             // whether [L] exists
    };
    const std::vector<std::uint8_t> none;
    const Case cases[] = {
        {"a blank line ends the data",
         "\"a\"=hex:01,\\\n\n[L] 1\n\"b\"=\"x\"\n",
         {{u"a", REG_BINARY, {1}}},
         true},
        {"a line of blanks too",
         "\"a\"=hex:01,\\\n   \n\"b\"=\"v\"\n",
         {{u"a", REG_BINARY, {1}}, {u"b", REG_SZ, utf16z(u"v")}},
         false},
        {"a key line after a backslash is taken as data",
         "\"a\"=hex:01,\\\n[L] 1\n\"b\"=\"y\"\n",
         {{u"a", REG_NONE, none}, {u"b", REG_SZ, utf16z(u"y")}},
         false},
        {"malformed bytes do not go on",
         "\"a\"=hex:01,zz,\\\n\"b\"=\"z\"\n",
         {{u"a", REG_NONE, none}, {u"b", REG_SZ, utf16z(u"z")}},
         false},
        {"a malformed tag does not go on",
         "\"a\"=hex(zz):01,\\\n\"b\"=\"z\"\n",
         {{u"a", REG_NONE, none}, {u"b", REG_SZ, utf16z(u"z")}},
         false},
        {"the line that makes it malformed goes with it",
         "\"a\"=hex:01,\\\n  02,\\\n  zz\n\"b\"=\"u\"\n",
         {{u"a", REG_NONE, none}, {u"b", REG_SZ, utf16z(u"u")}},
         false},
        {"a backslash at the end of the file", "\"a\"=hex:01,\\", {{u"a", REG_NONE, none}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "WINE REGISTRY Version 2\n\n[K] 1\n" + c.body;
        const Document doc = Document::parse(text);
        EXPECT_EQ(doc.text(), text);
        const auto &values = doc.values({u"K"});
        ASSERT_EQ(values.size(), c.values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(values[i].name, c.values[i].name);
            EXPECT_EQ(values[i].type, c.values[i].type);
            EXPECT_EQ(values[i].data, c.values[i].data);
        }
        EXPECT_EQ(doc.hasKey({u"L"}), c.otherKey);
    }
}

// What we add after hex data that ends the file in a backslash is read back
// as what we added, not as more data, and that value stays what Wine read it
// as: malformed, so an empty REG_NONE.
TEST(WineDocument, AddedLinesAfterADanglingBackslashStayLinesOfTheirOwn)
{
    struct Case
    {
        const char *what;
        std::string text;
        bool addValue; // else a key
    };
    const std::string header = "WINE REGISTRY Version 2\n";
    const Case cases[] = {
        {"a value after it", header + "\n[K] 1\n\"a\"=hex:01,\\", true},
        {"a value after it, over lines", header + "\n[K] 1\n\"a\"=hex:01,\\\n  02,\\\n", true},
        {"a key after it", header + "\n[K] 1\n\"a\"=hex:01,\\", false},
        {"a key after a line before any key", header + "\"a\"=hex:01,\\", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Document doc = Document::parse(c.text);
        const std::vector<Value> old = doc.values({u"K"});
        if (c.addValue)
            ASSERT_TRUE(doc.setValue({u"K"}, {u"b", REG_SZ, utf16z(u"new")}, later));
        else
            ASSERT_TRUE(doc.createKey({u"L"}, later));
        const Document reread = Document::parse(doc.text());
        EXPECT_EQ(reread.text(), doc.text());
        const auto &values = reread.values({u"K"});
        ASSERT_EQ(values.size(), old.size() + (c.addValue ? 1 : 0)) << doc.text();
        for (std::size_t i = 0; i < old.size(); ++i) {
            EXPECT_EQ(values[i].type, old[i].type) << doc.text();
            EXPECT_EQ(values[i].data, old[i].data);
        }
        if (c.addValue) {
            EXPECT_EQ(values.back().name, u"b");
            EXPECT_EQ(values.back().data, utf16z(u"new"));
        } else {
            EXPECT_TRUE(reread.hasKey({u"L"})) << doc.text();
        }
    }
}

// A value added before such a line leaves it as it was: nothing follows it.
TEST(WineDocument, AValueAddedBeforeADanglingBackslashLeavesItsBytes)
{
    const std::string text = "WINE REGISTRY Version 2\n\n[K] 1\n\"b\"=hex:01,\\";
    Document doc = Document::parse(text);
    ASSERT_TRUE(doc.setValue({u"K"}, {u"a", REG_SZ, utf16z(u"new")}, later));
    EXPECT_TRUE(doc.text().ends_with("\"a\"=\"new\"\n\"b\"=hex:01,\\")) << doc.text();
}

// Key lines and the lines under them as Wine 8.0 read them.
TEST(WineDocument, ReadsHandWrittenKeysAsWineDoes)
{
    const std::string longName(16384, 'n');
    const std::string text =
        "WINE REGISTRY Version 2\n"
        "\n[A\\\\\\\\Double\\\\\\\\Separators] 1\n\"v\"=\"1\"\n"
        "\n[\\\\B\\\\Leading] 1\n\"v\"=\"2\"\n"
        "\n[C\\\\Trailing\\\\] 1\n\"v\"=\"3\"\n"
        // Levels of up to 256 units; a longer one fails the line, after its parents were made.
        "\n[D\\\\" +
        std::string(256, 'y') +
        "] 1\n\"v\"=\"4\"\n"
        "\n[E\\\\Parent\\\\" +
        std::string(257, 'z') +
        "] 1\n\"lost\"=\"5\"\n"
        // An empty name, or one that starts with a NUL, is the root.
        "\n[] 1\n\"root1\"=\"6\"\n"
        "\n[\\0F] 1\n\"root2\"=\"7\"\n"
        // A raw NUL ends the line: this key line has no ']'.
        "\n[G\\\\Nul" +
        std::string(1, '\0') +
        "Key] 1\n\"lost\"=\"8\"\n"
        "\n[H] 1\n" +
        std::string(1, '\0') +
        "\"lost\"=\"9\"\n\"shown\"=\"10\"\n"
        // Not values, so their backslashes take no next line.
        "\n[I] 1\n\"" +
        longName +
        "\"=hex:01,\\\n[J] 1\n\"v\"=\"11\"\n"
        "\n[bad\n\"a\"=hex:01,\\\n[K] 1\n\"v\"=\"12\"\n";
    const Document doc = Document::parse(text);
    ASSERT_TRUE(doc.valid());
    EXPECT_EQ(doc.text(), text);
    const auto names = [&](const KeyPath &path) {
        std::vector<std::u16string> found;
        for (const Value &v : doc.values(path))
            found.push_back(v.name + u"=" + utf16Text(v.data).substr(0, v.data.size() / 2 - 1));
        return found;
    };
    using Names = std::vector<std::u16string>;
    EXPECT_EQ(names({u"A", u"Double", u"Separators"}), Names{u"v=1"});
    EXPECT_EQ(names({u"B", u"Leading"}), Names{u"v=2"});
    EXPECT_EQ(names({u"C", u"Trailing"}), Names{u"v=3"});
    EXPECT_EQ(names({u"D", std::u16string(256, u'y')}), Names{u"v=4"});
    EXPECT_TRUE(doc.hasKey({u"E", u"Parent"}));
    EXPECT_FALSE(doc.hasKey({u"E", u"Parent", std::u16string(257, u'z')}));
    EXPECT_TRUE(names({u"E", u"Parent"}).empty());
    EXPECT_EQ(names({}), (Names{u"root1=6", u"root2=7"}));
    EXPECT_FALSE(doc.hasKey({u"G"}));
    EXPECT_EQ(names({u"H"}), Names{u"shown=10"});
    EXPECT_TRUE(names({u"I"}).empty());
    EXPECT_EQ(names({u"J"}), Names{u"v=11"});
    EXPECT_EQ(names({u"K"}), Names{u"v=12"});

    // A value set in a key whose line Wine could not read goes under a new
    // key line, where Wine reads it.
    Document changed = doc;
    ASSERT_TRUE(changed.setValue({u"E", u"Parent"}, {u"new", REG_SZ, utf16z(u"13")}, later));
    EXPECT_EQ(Document::parse(changed.text()).values({u"E", u"Parent"}).size(), 1u);
}

// A key line is one whose first character that is no blank is a '[', unless
// hex data goes on into it.
TEST(WineDocument, KeyLinesAreTheLinesWineTakesForThem)
{
    struct Case
    {
        const char *what;
        std::string between; // after [K]'s value, before the line that may be [L]
        bool keyLine;
        std::size_t valuesOfK;
    };
    const Case cases[] = {
        {"after blanks", "  \t", true, 1},
        {"after a carriage return", "\r", true, 1},
        {"after other text", "x ", false, 1},
        {"after a NUL", std::string(1, '\0'), false, 1},
        {"after a string ending in an escaped backslash", "\"p\"=\"C:\\\\\"\n", true, 2},
        {"after a string with a backslash inside", "\"p\"=\"a\\\\b\"\n", true, 2},
        {"after hex data with a backslash after it", "\"p\"=hex:01,\\\n", false, 2},
        {"after hex data with more after its backslash", "\"p\"=hex:01,\\ [x]\n", false, 2},
        {"after a dword", "\"p\"=dword:00000001\n", true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "WINE REGISTRY Version 2\n\n[K] 1\n\"a\"=\"1\"\n" + c.between +
                                 "[L] 1 [M]\n\"b\"=\"2\"\n";
        const Document doc = Document::parse(text);
        ASSERT_TRUE(doc.valid());
        EXPECT_EQ(doc.text(), text);
        EXPECT_EQ(doc.hasKey({u"L"}), c.keyLine);
        EXPECT_FALSE(doc.hasKey({u"M"}));
        EXPECT_EQ(doc.values({u"K"}).size(), c.valuesOfK + (c.keyLine ? 0 : 1));
        EXPECT_EQ(doc.values({u"L"}).size(), c.keyLine ? 1u : 0u);
    }
}

TEST(WineDocument, NewKeyKeepsTheSpellingOfExistingLevels)
{
    Document doc =
        Document::parse("WINE REGISTRY Version 2\n\n[software\\\\netscape\\\\Other] 1\n");
    ASSERT_TRUE(doc.createKey({u"Software", u"Netscape", u"New"}, later));
    EXPECT_NE(doc.text().find("[software\\\\netscape\\\\New]"), std::string::npos) << doc.text();
}

} // namespace

namespace {

std::string wineWritten()
{
    std::ifstream in(VEXLO_FIXTURES_DIR "/wine_written_user.reg", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Our writer against Wine's, on every value line of a file Wine wrote.
TEST(WineWrittenFile, EveryValueLineIsWhatWeWouldWrite)
{
    const std::string text = wineWritten();
    ASSERT_FALSE(text.empty());
    const Document doc = Document::parse(text);
    ASSERT_TRUE(doc.valid());
    EXPECT_EQ(doc.text(), text);

    std::size_t checked = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with('"') && !line.starts_with('@'))
            continue;
        std::string entry = line + "\n";
        while (line.ends_with('\\') && std::getline(lines, line))
            entry += line + "\n";
        auto value = parseValue(entry);
        ASSERT_TRUE(value) << entry;
        EXPECT_EQ(formatValue(*value), entry);
        ++checked;
    }
    EXPECT_GT(checked, 100u);
}

TEST(WineWrittenFile, HistoryInNumericOrder)
{
    const Document doc = Document::parse(wineWritten());
    std::vector<std::u16string> names;
    for (const Value &v :
         doc.values(splitPath(u"Software\\Netscape\\Netscape Navigator\\URL History")))
        names.push_back(v.name);
    std::vector<std::u16string> expected;
    for (int i = 1; i <= 12; ++i)
        expected.push_back(fromUtf8("URL_" + std::to_string(i)));
    EXPECT_EQ(names, expected);
}

} // namespace

// Files made to hurt: time and memory must grow with the file's size, not
// faster. Each case runs in a child process of its own, whose address space
// and time are limited, so that a cost out of bounds fails the test and not
// the machine; what it costs is compared at two sizes and against generous
// bounds.
namespace {

struct Cost
{
    bool right = false;   // the work ran to its end and found what it should
    double seconds = 0;   // processor time of the work alone, which other loads barely move
    double megabytes = 0; // peak resident memory of the work over what the child held before
};

double processorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

// `make` builds the file's text, then `work` runs on it, measured. The child
// may map at most 3 GB and run for 60 s.
Cost measure(const std::function<std::string()> &make,
             const std::function<bool(const std::string &)> &work)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const rlimit space{3ul << 30, 3ul << 30};
        ::setrlimit(RLIMIT_AS, &space);
        ::alarm(60);
        Cost cost;
        try {
            const std::string text = make();
            std::ofstream("/proc/self/clear_refs") << "5"; // restarts the peak at what is held now
            const long before = peakResidentKiB();
            const double start = processorSeconds();
            cost.right = work(text);
            cost.seconds = processorSeconds() - start;
            cost.megabytes = double(peakResidentKiB() - before) / 1024;
        } catch (...) {
            cost.right = false;
        }
        (void)!::write(pipe[1], &cost, sizeof cost);
        ::_exit(0);
    }
    ::close(pipe[1]);
    Cost cost;
    if (child < 0 || ::read(pipe[0], &cost, sizeof cost) != sizeof cost)
        cost = {};
    ::close(pipe[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return cost;
}

// The cheaper of two runs.
Cost cheaper(const std::function<std::string()> &make,
             const std::function<bool(const std::string &)> &work)
{
    const Cost a = measure(make, work);
    const Cost b = measure(make, work);
    return a.seconds <= b.seconds ? a : b;
}

// `work` on files of `size` and of four times that: the larger may cost at
// most twice four times as much (twice sixteen, were it quadratic), and at
// most `seconds` and `perByte` bytes of memory a byte of the file.
void expectLinear(const char *what, std::size_t size,
                  const std::function<std::string(std::size_t)> &make,
                  const std::function<bool(const std::string &)> &work, double seconds,
                  double perByte)
{
    SCOPED_TRACE(what);
    std::size_t bytes = 0;
    const Cost small = cheaper([&] { return make(size); }, work);
    const Cost large = cheaper(
        [&] {
            std::string text = make(4 * size);
            bytes = text.size();
            return text;
        },
        work);
    ASSERT_TRUE(small.right && large.right)
        << "the work failed, ran out of its 3 GB or of its 60 s, or found the wrong values";
    const double fileMegabytes = double(make(4 * size).size()) / (1 << 20);
    std::cout << what << ": " << small.seconds << " s, " << small.megabytes << " MB; four times "
              << "the file (" << fileMegabytes << " MB): " << large.seconds << " s, "
              << large.megabytes << " MB\n";
    EXPECT_LT(large.seconds, seconds);
    EXPECT_LT(large.seconds, 8 * small.seconds + 0.05);
    EXPECT_LT(large.megabytes, perByte * fileMegabytes + 4);
    EXPECT_LT(large.megabytes, 8 * small.megabytes + 4);
}

const std::string fileStart = "WINE REGISTRY Version 2\n"
                              ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
                              "\n#arch=win64\n";
const std::string historyLine =
    "\n[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History] 1700000000\n"
    "#time=1da0000000000000\n";
const KeyPath history = {u"Software", u"Netscape", u"Netscape Navigator", u"URL History"};

// What the window does on a file: list the history, then delete its first
// entry (the second moves to URL_1, the last value goes), and write the file.
bool listAndDelete(Document &doc, std::size_t expected)
{
    const std::vector<Value> &listed = doc.values(history);
    if (listed.size() != expected || expected < 2)
        return false;
    const Value moved{u"URL_1", REG_SZ, listed[1].data};
    std::size_t written = 0;
    return doc.setValue(history, moved, later) &&
           doc.deleteValue(history, fromUtf8("URL_" + std::to_string(expected)), later) &&
           doc.values(history).size() == expected - 1 && doc.writeText([&](std::string_view piece) {
               written += piece.size();
               return true;
           }) &&
           written > 0;
}

TEST(WineHostileFile, DeepKeys)
{
    // A key n levels deep: three bytes a level.
    const auto make = [](std::size_t levels) {
        std::string text = fileStart + "\n[";
        text.reserve(text.size() + 3 * levels + 100);
        for (std::size_t i = 1; i < levels; ++i)
            text += "a\\\\";
        return text + "a] 1700000000\n\"v\"=\"x\"\n" + historyLine +
               "\"URL_1\"=\"a\"\n\"URL_2\"=\"b\"\n";
    };
    const auto work = [](const std::string &text) {
        Document doc = Document::parse(text);
        return doc.valid() && doc.hasKey(KeyPath(1000, u"A")) && !doc.hasKey({u"a", u"b"}) &&
               listAndDelete(doc, 2) && doc.createKey({u"a", u"b"}, later) &&
               doc.hasKey({u"A", u"B"});
    };
    expectLinear("100,000 levels", 25000, make, work, 1.0, 8);
}

// A history of `count` addresses, sorted as Wine sorts them, so the file is
// one Wine could have written.
std::string historyOf(std::size_t count)
{
    std::string text = fileStart + historyLine;
    text.reserve(text.size() + 40 * count);
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 1; i <= count; ++i)
        names.push_back("URL_" + std::to_string(i));
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        text += "\"" + name + "\"=\"http://e.fi/" + name.substr(4) + "\"\n";
    return text;
}

std::size_t entriesOf(const std::string &history)
{
    return std::size_t(std::count(history.begin(), history.end(), '\n')) - 7;
}

TEST(WineHostileFile, AMillionValuesInOneKey)
{
    const auto work = [](const std::string &text) {
        Document doc = Document::parse(text);
        return doc.valid() && listAndDelete(doc, entriesOf(text));
    };
    expectLinear("1,000,000 values", 250000, historyOf, work, 10.0, 8);
}

TEST(WineHostileFile, EveryValueOfALongKeyChangedInTurn)
{
    // The window's whole delete of the first entry: every later one moves
    // down a number, each with a change of its own, then the last goes.
    const auto work = [](const std::string &text) {
        Document doc = Document::parse(text);
        const std::size_t count = entriesOf(text);
        std::vector<std::vector<std::uint8_t>> data(count + 1);
        for (const Value &value : doc.values(history))
            data[std::stoul(toUtf8(value.name).substr(4))] = value.data;
        std::uint64_t now = later;
        for (std::size_t p = 1; p < count; ++p) {
            if (!doc.setValue(history, {fromUtf8("URL_" + std::to_string(p)), REG_SZ, data[p + 1]},
                              ++now))
                return false;
        }
        if (!doc.deleteValue(history, fromUtf8("URL_" + std::to_string(count)), ++now))
            return false;
        const Document read = Document::parse(doc.text());
        const std::vector<Value> &values = read.values(history);
        return values.size() == count - 1 && values.front().data == data[2] &&
               values.back().data == data[count];
    };
    expectLinear("20,000 values changed in turn", 5000, historyOf, work, 5.0, 8);
}

TEST(WineHostileFile, AHundredMegabyteLine)
{
    // The second address of the history is one line of n bytes.
    const auto make = [](std::size_t bytes) {
        std::string text = fileStart + historyLine + "\"URL_1\"=\"a\"\n\"URL_2\"=\"";
        text.reserve(text.size() + bytes + 10);
        text.append(bytes, 'x');
        return text + "\"\n";
    };
    const auto work = [](const std::string &text) {
        Document doc = Document::parse(text);
        const std::vector<Value> &listed = doc.values(history);
        if (listed.size() != 2 || listed[1].data.size() < text.size())
            return false;
        std::size_t written = 0;
        return doc.setValue(history, {u"URL_1", REG_SZ, utf16z(u"b")}, later) &&
               doc.writeText([&](std::string_view piece) {
                   written += piece.size();
                   return true;
               }) &&
               written + 10 > text.size();
    };
    expectLinear("a line of 100 MB", 25 << 20, make, work, 10.0, 5);
}

} // namespace
