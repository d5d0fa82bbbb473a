// SPDX-License-Identifier: MIT
// The document of a whole user.reg: read, changed and written as Wine does,
// and at a cost that grows with the file, not faster.
#include "listed_key.h"
#include "registry_document.h"
#include "registry_store.h"
#include "sanitized.h"
#include "utf16z.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vexlo;
using namespace vexlo::winereg;
using vexlo::testing::utf16z;

namespace {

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

using Names = std::vector<std::u16string>;

// A key's text values as "name=text", in the order the document gives them.
Names textValues(const Document &doc, const KeyPath &path)
{
    Names found;
    for (const Value &v : doc.values(path))
        found.push_back(v.name + u"=" + utf16Text(v.data).substr(0, v.data.size() / 2 - 1));
    return found;
}

// A listed value is read into room for its entry's bytes and a NUL: its name
// and data in UTF-8 are never longer than what they were read from, also
// where an escape or a hex byte is as short as it can be for what it stands
// for.
TEST(WineDocument, AListedValueNeverTakesMoreRoomThanItsEntry)
{
    const std::string entries[] = {
        "\"a\"=\"plain\"",
        "\"\\x800\"=\"\\x800\\x7ff\\x80\\xfff\\x4\\777\\a\\q\\x\"",
        "\"\\xd800\"=\"\\xd800\\xdc00\\xd800x\\xdfff\"",
        "\"\xe2\x82\xac\"=\"\xf0\x9f\x98\x80\xc3\xa4\xff\"",
        "\"u\"=hex(1):0,8,0,8,0,d8,0,dc,ff,ff",
        "\"v\"=hex(2):0,8",
        "\"w\"=str(7):\"\\x800\\0\\x800\\0\"",
        "\"x\"=dword:0",
        "\"y\"=hex:0,1,2",
        "\"z\"=hex(7):0,8,\\\n  0,8",
        "@=\"\\x800\"",
    };
    std::string text = "WINE REGISTRY Version 2\n\n[K] 0\n";
    for (const std::string &entry : entries)
        text += entry + "\n";
    const Document doc = Document::parse(text);
    const auto &listed = doc.listed({u"K"});
    ASSERT_EQ(listed.size(), std::size(entries));
    constexpr std::size_t guard = 16;
    for (const Document::Listed &value : listed) {
        const std::size_t room = wine::ListedKey::room(value);
        std::string out(room + guard, '~');
        wine::ListedKey::Scratch scratch;
        const wine::ListedKey::Value read = wine::ListedKey::readOne(value, out.data(), scratch);
        EXPECT_LE(read.name.size() + read.data.size(), room) << value.entry;
        EXPECT_EQ(out.substr(room), std::string(guard, '~')) << value.entry;
    }
}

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

// A changed key keeps its lines where the file has them until each changes:
// lines changed once, twice and many times (until the key's own text is put
// in order again), lines deleted and added, among lines never touched, read
// as what the changes made, and written as they read; a copy taken on the
// way keeps what it had.
TEST(WineDocument, AKeyChangedAgainAndAgainIsWhatItsChangesMade)
{
    std::string text = "WINE REGISTRY Version 2\n\n[K] 1700000000\n#time=1da0000000000000\n";
    std::map<std::u16string, std::u16string> model;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "v" + std::to_string(100 + i);
        const bool escaped = i % 3 == 0;
        text += "\"" + name + "\"=\"" + (escaped ? "\\x20ac" : "") + "text " + name + "\"\n";
        model[fromUtf8(name)] = (escaped ? u"\u20ac" : u"") + fromUtf8("text " + name);
    }
    text += "\"hex\"=hex:01,02,\\\n  03\n\n[L] 1700000000\n\"w\"=\"kept\"\n";
    Document doc = Document::parse(text);
    const auto written = [](const Document &d) {
        std::string joined;
        d.writeText([&](std::string_view piece) {
            joined += piece;
            return true;
        });
        return joined;
    };
    const auto expectModel = [&](const std::string &step) {
        std::map<std::u16string, std::u16string> read;
        const Document again = Document::parse(written(doc));
        for (const Value &v : again.values({u"K"}))
            if (v.type == REG_SZ)
                read[v.name] = utf16Text(v.data).substr(0, v.data.size() / 2 - 1);
        EXPECT_EQ(read, model) << step;
        EXPECT_NE(written(doc).find("\"hex\"=hex:01,02,\\\n  03\n"), std::string::npos) << step;
        EXPECT_NE(written(doc).find("[L] 1700000000\n\"w\"=\"kept\"\n"), std::string::npos) << step;
    };
    const auto set = [&](const std::u16string &name, const std::u16string &data) {
        std::u16string units = data;
        units.push_back(0);
        ASSERT_TRUE(doc.setValue({u"K"}, {name, REG_SZ, utf16Bytes(units)}, later));
        model[name] = data;
    };
    for (int i = 0; i < 40; i += 2)
        set(fromUtf8("v" + std::to_string(100 + i)), u"once");
    expectModel("every other line once");
    const Document copy = doc;
    const std::string copied = written(copy);
    for (int i = 0; i < 40; i += 4)
        set(fromUtf8("v" + std::to_string(100 + i)), u"twice, and longer than before");
    for (int i = 1; i < 40; i += 7) {
        ASSERT_TRUE(doc.deleteValue({u"K"}, fromUtf8("v" + std::to_string(100 + i)), later));
        model.erase(fromUtf8("v" + std::to_string(100 + i)));
    }
    set(u"v0 new", u"added");
    set(u"zz new", u"added \u00e4");
    expectModel("changed again, deleted, added");
    for (int round = 0; round < 6; ++round)
        for (const auto &[name, data] : std::map(model))
            set(name, data + u"!");
    expectModel("every line many times");
    EXPECT_EQ(written(copy), copied) << "the copy changed with the document";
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

// A listing reads each value from its entry: the same names, types and data,
// in the same order, as the values read whole, before and after changes, with
// a name given twice (the later data wins, the first spelling stays) and a
// key written in two sections.
TEST(WineDocument, ListedEntriesReadAsTheValues)
{
    const std::string twice = sample +
                              "\n[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History] 1\n"
                              "\"url_1\"=\"later\"\n"
                              "\"URL_3\"=str(2):\"%c%\"\n"
                              "\"url_10\"=dword:00000007\n";
    const auto agree = [](const Document &doc, const KeyPath &key) {
        const std::vector<Value> values = doc.values(key);
        const auto &listed = doc.listed(key);
        ASSERT_EQ(listed.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            Value read;
            ASSERT_TRUE(lines::readEntry(listed[i].entry, &read).isValue);
            EXPECT_EQ(std::u16string(listed[i].name), values[i].name) << i;
            EXPECT_EQ(read.type, values[i].type) << i;
            EXPECT_EQ(read.data, values[i].data) << i;
        }
    };
    for (const std::string &text : {sample, twice}) {
        SCOPED_TRACE(text);
        Document doc = Document::parse(text);
        agree(doc, urlKey);
        ASSERT_TRUE(doc.setValue(urlKey, {u"URL_2", REG_SZ, utf16z(u"changed")}, later));
        agree(doc, urlKey);
        ASSERT_TRUE(doc.setValue(urlKey, {u"URL_11", REG_SZ, utf16z(u"added")}, later));
        ASSERT_TRUE(doc.deleteValue(urlKey, u"URL_1", later));
        agree(doc, urlKey);
        const Document copy = doc;
        agree(copy, urlKey);
    }
    const Document doc = Document::parse(twice);
    const auto &listed = doc.listed(urlKey);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0].name, u"URL_1");
    EXPECT_NE(listed[0].entry.find("later"), std::string_view::npos);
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

// A value set over a line: the same data, however the line writes it, is no
// change; other data is written as Wine writes it, under the line's name.
TEST(WineDocument, SetValueOverALineChangesOnlyWhatDiffers)
{
    struct Case
    {
        const char *what;
        std::string line; // of "a", or "A"
        Value set;
        std::string written; // empty: no change
    };
    const auto sz = [](std::u16string_view text) {
        return Value{u"a", REG_SZ, utf16z(text)};
    };
    const Case cases[] = {
        {"the same plain text", "\"a\"=\"http://x/?a=1\"\n", sz(u"http://x/?a=1"), ""},
        {"another plain text", "\"a\"=\"http://x/\"\n", sz(u"http://y/"), "\"a\"=\"http://y/\"\n"},
        {"a text one longer", "\"a\"=\"x\"\n", sz(u"xy"), "\"a\"=\"xy\"\n"},
        {"a text one shorter", "\"a\"=\"xy\"\n", sz(u"x"), "\"a\"=\"x\"\n"},
        {"the name keeps the line's case", "\"A\"=\"x\"\n", sz(u"y"), "\"A\"=\"y\"\n"},
        {"the same text escaped otherwise", "\"a\"=\"x\\x41\"\n", sz(u"xA"), ""},
        {"the same text after a blank", " \"a\"=\"x\"\n", sz(u"x"), ""},
        {"the same text, a CR before the newline", "\"a\"=\"x\"\r\n", sz(u"x"), ""},
        {"the same text under a name escaped otherwise", "\"\\x61\"=\"x\"\n", sz(u"x"), ""},
        {"escapes written", "\"a\"=\"x\"\n", sz(u"\"\\\t\u00e9"), "\"a\"=\"\\\"\\\\\\t\\xe9\"\n"},
        {"a plain text then an escape", "\"a\"=\"x\"\n", sz(u"ab\u00e91"),
         "\"a\"=\"ab\\x00e91\"\n"},
        {"another type of the same text",
         "\"a\"=\"x\"\n",
         {u"a", REG_EXPAND_SZ, utf16z(u"x")},
         "\"a\"=str(2):\"x\"\n"},
        {"the same text without its NUL",
         "\"a\"=\"x\"\n",
         {u"a", REG_SZ, {'x', 0}},
         "\"a\"=hex(1):78,00\n"},
        {"a text over a dword", "\"a\"=dword:00000001\n", sz(u"x"), "\"a\"=\"x\"\n"},
        // Its last quote opens a text that never closes: no plain text, and
        // set to what it reads as, nothing changes.
        {"a text that never closes, set to what it reads as",
         "\"a\"=\"\n",
         {u"a", REG_NONE, {}},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string head = "WINE REGISTRY Version 2\n\n[K] 1\n#time=1\n";
        const std::string text = head + c.line + "\"b\"=\"z\"\n";
        Document doc = Document::parse(text);
        EXPECT_EQ(doc.setValue({u"K"}, c.set, later), !c.written.empty());
        if (c.written.empty()) {
            EXPECT_EQ(doc.text(), text);
            continue;
        }
        EXPECT_EQ(doc.text(), "WINE REGISTRY Version 2\n\n[K] 1797595200\n#time=1dd8ee74eb42000\n" +
                                  c.written + "\"b\"=\"z\"\n");
    }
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
        if (!c.valid) {
            EXPECT_EQ(doc.text(), c.text);
        }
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
        return textValues(doc, path);
    };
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

// A key is found under any case of its name, and no name that differs from it
// passes for it, where the names differ within their first bytes or after.
TEST(WineDocument, AKeyIsFoundInAnyCaseAndOnlyWhereItsNameIs)
{
    const std::string text =
        "WINE REGISTRY Version 2\n"
        "\n[Soft] 1\n\"v\"=\"short\"\n"
        "\n[Soft@] 1\n\"v\"=\"at\"\n"
        "\n[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History] 1\n"
        "\"URL_1\"=\"a\"\n\"URL_2\"=\"b\"\n"
        "\n[SOFTWARE\\\\NETSCAPE\\\\NETSCAPE NAVIGATOR\\\\url history] 1\n"
        "\"url_2\"=\"B\"\n"
        "\n[Software\\\\Netscape\\\\Netscape Navigator\\\\URL Historx] 1\n"
        "\"URL_3\"=\"x\"\n"
        "\n[Software\\\\NetscapE\\\\Netscape Navigator\\\\URL History\\\\Sub] 1\n"
        "\"URL_4\"=\"sub\"\n";
    const Document doc = Document::parse(text);
    ASSERT_TRUE(doc.valid());
    const auto values = [&](const KeyPath &path) {
        return textValues(doc, path);
    };
    const KeyPath history{u"software", u"NETSCAPE", u"Netscape navigator", u"url HISTORY"};
    EXPECT_EQ(values(history), (Names{u"URL_1=a", u"URL_2=B"})); // a later line keeps the name
    EXPECT_EQ(values({u"SOFT"}), Names{u"v=short"});
    EXPECT_EQ(values({u"SOFT@"}), Names{u"v=at"});
    EXPECT_TRUE(values({u"soft`"}).empty()); // not a letter: no case
    EXPECT_EQ(values({u"software", u"netscapE", u"netscape navigator", u"url historx"}),
              Names{u"URL_3=x"});
    EXPECT_EQ(values({u"Software", u"Netscape", u"Netscape Navigator", u"URL History", u"sub"}),
              Names{u"URL_4=sub"});
    EXPECT_TRUE(doc.hasKey({u"software"}));
    EXPECT_TRUE(doc.hasKey({u"software", u"netscape", u"netscape navigator"}));
    EXPECT_FALSE(doc.hasKey({u"sof"}));
    EXPECT_FALSE(doc.hasKey({u"software", u"netscap"}));
    EXPECT_FALSE(doc.hasKey({u"software", u"netscape", u"netscape navigator", u"url"}));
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

// Built with AddressSanitizer, whose shadow no limit of 3 GB leaves room for,
// the hostile files are still read and checked for their values, in a child
// with no limit of its address space (ASan's own allocator limit and the
// machine's memory stand in), but their cost is printed, not judged.
using vexlo::testing::sanitized;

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
        if (!sanitized) {
            const rlimit space{3ul << 30, 3ul << 30};
            ::setrlimit(RLIMIT_AS, &space);
        }
        ::alarm(sanitized ? 300 : 60);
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
    if (sanitized)
        return;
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

std::size_t entriesOf(const std::string &text)
{
    return std::size_t(std::count(text.begin(), text.end(), '\n')) - 7;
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
