// SPDX-License-Identifier: MIT
// The lines of Wine's registry files: escaped strings and value lines,
// written as Wine writes them and read as Wine reads them.
#include "registry_lines.h"
#include "registry_store.h"
#include "utf16z.h"

#include <gtest/gtest.h>

#include <string>

using namespace vexlo;
using namespace vexlo::winereg;
using vexlo::testing::utf16z;
constexpr std::size_t npos = std::string::npos;

namespace {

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
    [](const auto &caseInfo) { return std::string(caseInfo.param.what); });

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
    [](const auto &caseInfo) { return std::string(caseInfo.param.what); });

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

// A listing reads a string from the file's text straight to UTF-8: the same
// text as the value's UTF-16 gives, NUL included; anything else is no string.
TEST(WineValueLine, AStringReadAsUtf8IsWhatItsUnitsGive)
{
    using namespace std::string_literals;
    const struct
    {
        std::string line;
        std::string utf8; // empty: not a string that Wine reads
    } cases[] = {
        {"\"v\"=\"plain\"", "plain\0"s},
        {"\"v\"=str(2):\"%PATH%\"", "%PATH%\0"s},
        {"\"v\"=str(7):\"a\\0b\\0\"", "a\0b\0\0"s},
        {"\"v\"=\"\"", "\0"s},
        {"\"v\"=\"\\x20ac \\\" \\\\ \\n\\101\"", "\xe2\x82\xac \" \\ \nA\0"s},
        {"\"v\"=\"p\xc3\xa4iv\xc3\xa4\"", "p\xc3\xa4iv\xc3\xa4\0"s},
        {"\"v\"=\"\\xd83d\\xde00\"", "\xf0\x9f\x98\x80\0"s},         // a pair
        {"\"v\"=\"\xf0\x9f\x98\x80\"", "\xf0\x9f\x98\x80\0"s},       // the same raw
        {"\"v\"=\"\\xd83dx\"", "\xed\xa0\xbdx\0"s},                  // lone high
        {"\"v\"=\"\\xd83d\"", "\xed\xa0\xbd\0"s},                    // ... at the end
        {"\"v\"=\"\\xde00\\xd83d\"", "\xed\xb8\x80\xed\xa0\xbd\0"s}, // low, high
        {"\"v\"=\"\\xd83d\\xd83d\\xde00\"", "\xed\xa0\xbd\xf0\x9f\x98\x80\0"s},
        {"\"v\"=\"bad \xff\xc3 utf-8\"", "bad  utf-8\0"s},
        {"\"v\"=\"unterminated", ""},
        {"\"v\"=hex(1):61,00,00,00", ""},
        {"\"v\"=dword:00000001", ""},
        {"\"v\"=foo", ""},
    };
    for (const auto &c : cases) {
        std::uint32_t type = 0;
        std::string utf8(lines::stringRoom(c.line), '~');
        const std::size_t size = lines::writeString(c.line, std::string::npos, type, utf8.data());
        const bool string = size != std::string::npos;
        utf8.resize(string ? size : 0);
        Value value;
        lines::readEntry(c.line, &value);
        ASSERT_EQ(string, !c.utf8.empty()) << c.line;
        if (!string)
            continue;
        EXPECT_EQ(utf8, c.utf8) << c.line;
        EXPECT_EQ(type, value.type) << c.line;
        std::string fromUnits;
        utf8OfBytes(value.data, fromUnits);
        EXPECT_EQ(utf8, fromUnits) << c.line;
    }
}

// A string's plain runs are looked at many bytes at once, its last bytes in
// the sixteen that end the line: an escape, a raw UTF-8 character or the
// closing quote at any place of a text of any length reads as it does
// anywhere else.
TEST(WineValueLine, AStringReadsAlikeWhereverAnEscapeOrItsEndFalls)
{
    using namespace std::string_literals;
    const struct
    {
        std::string written, read;
    } marks[] = {{"", ""},
                 {"\\\\", "\\"},
                 {"\\\"", "\""},
                 {"\\x20ac", "\xe2\x82\xac"},
                 {"\xc3\xa4", "\xc3\xa4"}};
    for (const auto &mark : marks) {
        for (std::size_t size = 0; size <= 40; ++size) {
            for (std::size_t at = 0; at <= size; ++at) {
                const std::string before(at, 'a'), after(size - at, 'b');
                const std::string line = "\"v\"=\"" + before + mark.written + after + "\"";
                const std::string want = before + mark.read + after + "\0"s;
                std::uint32_t type = 0;
                std::string utf8(lines::stringRoom(line), '~');
                const std::size_t got =
                    lines::writeString(line, std::string::npos, type, utf8.data());
                ASSERT_NE(got, std::string::npos) << line;
                utf8.resize(got);
                EXPECT_EQ(utf8, want) << line;
                Value value;
                lines::readEntry(line, &value);
                std::string fromUnits;
                utf8OfBytes(value.data, fromUnits);
                EXPECT_EQ(fromUnits, want) << line;
            }
        }
    }
}

// A line is plain as formatValue writes a plain REG_SZ only when every byte
// of its name and text is printable ASCII but the backslash and the quote;
// its bytes are judged sixteen at once, so each kind of other byte is put at
// every place of names and texts of many lengths.
TEST(WineValueLine, APlainLineHasNoOtherByteAnywhere)
{
    const char others[] = {'\\', '"', '\x1f', '\x7f', '\x80', '\xff', '\n', '\0'};
    for (std::size_t nameSize = 1; nameSize <= 20; nameSize += 19) {
        for (std::size_t textSize = 0; textSize <= 40; ++textSize) {
            const std::string name(nameSize, 'n'), text(textSize, 't');
            const std::string line = "\"" + name + "\"=\"" + text + "\"\n";
            std::string_view gotName, gotText;
            ASSERT_TRUE(lines::plainStringLine(line, gotName, gotText)) << line;
            EXPECT_EQ(gotName, name);
            EXPECT_EQ(gotText, text);
            for (const char other : others) {
                for (std::size_t at = 0; at < nameSize + textSize; ++at) {
                    std::string odd = line;
                    odd[at < nameSize ? 1 + at : nameSize + 4 + (at - nameSize)] = other;
                    EXPECT_FALSE(lines::plainStringLine(odd, gotName, gotText))
                        << int(other) << " at " << at << " of " << nameSize << "+" << textSize;
                }
            }
        }
    }
}

// Whether a line holds a value's data, told as its reading would tell it:
// texts that differ at the start, at the end, in length, or only in how
// they are written, lines cut short, and data of other types.
TEST(WineValueLine, SameDataIsWhatReadingTheLineGives)
{
    const auto text = [](std::u16string units, std::uint32_t type = REG_SZ) {
        units.push_back(0);
        return Value{u"v", type, utf16Bytes(units)};
    };
    const Value values[] = {
        text(u"plain"),
        text(u"plai"),
        text(u"plainer"),
        text(u"Plain"),
        text(u"plaiN"),
        text(u"\u20ac \" \\ \nA"),
        text(u"\u20ac \" \\ \nB"),
        text(u"p\u00e4iv\u00e4"),
        text(u"%PATH%", REG_EXPAND_SZ),
        text(u"%PATH%"),
        text(u""),
        text(u"abc"),
        text(std::u16string(u"abc\0x", 5)), // more after a NUL
        Value{u"v", REG_NONE, {}},
        Value{u"v", REG_DWORD, {1, 0, 0, 0}},
        Value{u"v", REG_SZ, {'a', 0, 'b'}}, // an odd number of bytes
    };
    const char *const lines[] = {
        "\"v\"=\"plain\"",
        "\"V\"=\"pl\\x61in\"",
        "\"v\"=\"\\x20ac \\\" \\\\ \\n\\101\"",
        "\"v\"=\"p\xc3\xa4iv\xc3\xa4\"",
        "\"v\"=str(2):\"%PATH%\"",
        "\"v\"=\"\"",
        "\"v\"=\"abc\"",
        "\"v\"=\"abc",
        "\"v\"=\"abd",
        "\"v\"=hex(1):61,00,62,00,63,00,00,00",
        "\"v\"=dword:00000001",
        "\"v\"=foo",
    };
    for (const char *line : lines) {
        Value read;
        lines::readEntry(line, &read);
        for (const Value &value : values) {
            std::u16string name = u"left over";
            const bool same = read.type == value.type && read.data == value.data;
            EXPECT_EQ(lines::sameData(line, value, name), same)
                << line << " against the " << value.data.size() << " bytes of type " << value.type;
            EXPECT_EQ(name, read.name) << line;
        }
    }
}

// A key line's name needs no reading when its levels are plain and joined by
// escaped backslashes; the parse judges that of most names 64 bytes at once,
// and must judge as a reading byte by byte does.
TEST(WineKeyLine, APlainNameIsTheSameWhetherJudgedManyBytesAtOnceOrOneByOne)
{
    const std::string longLevel(300, 'x');
    const std::string sixty(60, 'y');
    struct Case
    {
        std::string line;
        std::size_t end; // of the name, its ']', or npos: it needs reading
    };
    const Case cases[] = {
        {"[Software\\\\Netscape\\\\URL History] 1797606830", 32},
        {"[a] 1", 2},
        {"  [a\\\\b]", 7},
        {"[]", npos},                     // the root: read
        {"[\\\\a]", npos},                // an empty first level
        {"[a\\\\]", npos},                // an empty last level
        {"[a\\\\\\\\b]", npos},           // an empty level between
        {"[a\\\\\\b]", npos},             // three backslashes
        {"[a\\x41]", npos},               // an escape
        {"[a\\\\b\\]", npos},             // an escaped ']'
        {"[p\xc3\xa4iv\xc3\xa4]", npos},  // UTF-8
        {std::string("[a\0b]", 5), npos}, // a NUL
        {"[a\rb]", 4},                    // a control character is plain
        {"[abc", npos},                   // no end
        {"[abc\r", npos},                 // no end before the line's
        {"[" + sixty + "]", 61},          // past 16 and 32 bytes
        {"[" + sixty + "abc]", 64},       // its ']' the 64th byte
        {"[" + sixty + "abcd]", 65},      // past 64 bytes
        {"[" + sixty + "\\\\" + sixty + "]", 123},
        {"[" + longLevel + "]", npos}, // a level longer than Wine keeps
        {"[a] [b]", 2},
    };
    for (const Case &c : cases) {
        const std::size_t open = c.line.find('[');
        // The line, then the next lines, as in a file.
        const std::string text = c.line + "\n#time=1dd8f0262bdd72e\n" + std::string(80, '@');
        const std::string_view line = lines::lineAt(text, 0).content;
        EXPECT_EQ(lines::plainNameEnd(line, open), c.end) << c.line << ", byte by byte";
        EXPECT_EQ(lines::plainNameEnd(line, open, text.size()), c.end) << c.line << ", at once";
    }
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

} // namespace
