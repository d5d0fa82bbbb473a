// SPDX-License-Identifier: MIT
// The one order of a key's values that every store enumerates in.
#include "natural_order.h"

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

} // namespace
} // namespace vexlo
