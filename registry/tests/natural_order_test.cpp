// SPDX-License-Identifier: MIT
// The one order of a key's values that every store enumerates in.
#include "natural_order.h"

#ifndef _WIN32
#include "wine_registry_file.h"
#include "wine_registry_lines.h"
#endif

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace vexlo {
namespace {

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

bool less(std::u16string_view a, std::u16string_view b)
{
    return naturalOrder::less(a, b, asciiLower);
}

// In order; every pair is compared both ways, so that names sharing digits
// before they differ are compared too.
const std::u16string sorted[] = {
    u"",        u"0",       u"00",
    u"1",       u"01",      u"9",
    u"10",      u"a",       u"URL_",
    u"url_0",   u"URL_1",   u"URL_01",
    u"URL_001", u"URL_1_2", u"URL_1a",
    u"url_2",   u"URL_9",   u"URL_10",
    u"URL_11",  u"URL_19",  u"URL_19a",
    u"URL_19b", u"URL_99",  u"URL_100",
    u"URL_101", u"URL_110", u"URL_1000000000000000000000",
    u"URL_a",   u"URLa",    u"z",
};

TEST(NaturalOrder, NumbersByValueLettersFoldedShorterFirst)
{
    for (std::size_t i = 0; i < std::size(sorted); ++i) {
        for (std::size_t j = 0; j < std::size(sorted); ++j) {
            EXPECT_EQ(less(sorted[i], sorted[j]), i < j)
                << std::string(sorted[i].begin(), sorted[i].end()) << " and "
                << std::string(sorted[j].begin(), sorted[j].end());
        }
    }
}

TEST(NaturalOrder, NamesEqualButForCaseCompareByTheirUnits)
{
    EXPECT_FALSE(less(u"URL_1", u"URL_1"));
    EXPECT_TRUE(less(u"URL_1", u"url_1"));
    EXPECT_FALSE(less(u"url_1", u"URL_1"));
    EXPECT_TRUE(less(u"url_1", u"URL_2")) << "case folded before the number";
}

#ifndef _WIN32
// The user.reg store's own order, with Wine's folding of names: the same
// rule, so that the advapi32 store lists a key as the user.reg store does.
TEST(NaturalOrder, IsTheOrderOfTheUserRegStore)
{
    std::vector<std::u16string> names(std::begin(sorted), std::end(sorted));
    for (const char16_t *more :
         {u"\u00c4x", u"\u00e4y", u"P\u00c4IV\u00c4_3", u"p\u00e4iv\u00e4_12", u"\u03a3_1",
          u"\u03c3_2", u"\u0130", u"i", u"\U0001F600"})
        names.emplace_back(more);
    for (const std::u16string &a : names) {
        for (const std::u16string &b : names) {
            EXPECT_EQ(naturalOrder::less(a, b, winereg::lines::foldUnit),
                      winereg::naturalLess(a, b))
                << winereg::toUtf8(a) << " and " << winereg::toUtf8(b);
        }
    }
}
#endif

} // namespace
} // namespace vexlo
