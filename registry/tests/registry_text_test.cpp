// SPDX-License-Identifier: MIT
// Names and texts of Wine's registry files: folded and compared as
// wineserver does, in natural order, and UTF-16 through UTF-8 and back.
#include "registry_lines.h"
#include "registry_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace vexlo;
using namespace vexlo::winereg;

namespace {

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

} // namespace
