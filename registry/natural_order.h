// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

// The order in which every store enumerates a key's values: the browser's
// URL_1, URL_2, ..., URL_10, whatever order the system keeps them in. Knows
// nothing of any platform; each store brings the case folding of its own
// registry, since that is how it tells names apart.
namespace vexlo::naturalOrder {

inline bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Whether `a` comes before `b`. Runs of digits compare as numbers (URL_2
// before URL_10; of equal numbers, the one with fewer leading zeros first:
// URL_1 before URL_01); everything else unit by unit after `fold` (a
// function of char16_t to char16_t), a shorter prefix first. Names that
// differ in nothing of that compare by their units as they are.
template <typename Fold>
bool less(std::u16string_view a, std::u16string_view b, Fold fold)
{
    // Names of one key mostly share their start ("URL_"): equal units compare
    // equal however they are folded, so the walk starts where they differ, or
    // at the start of the run of digits that it falls into.
    std::size_t same = 0;
    while (same < a.size() && same < b.size() && a[same] == b[same])
        ++same;
    while (same > 0 && isDigit(a[same - 1]))
        --same;
    std::size_t i = same;
    std::size_t j = same;
    std::ptrdiff_t zerosTie = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::size_t si = i;
            const std::size_t sj = j;
            while (i < a.size() && isDigit(a[i]))
                ++i;
            while (j < b.size() && isDigit(b[j]))
                ++j;
            std::u16string_view ra = a.substr(si, i - si);
            std::u16string_view rb = b.substr(sj, j - sj);
            // A run of zeros keeps its last one: the number 0.
            const std::size_t za = std::min(ra.find_first_not_of(u'0'), ra.size() - 1);
            const std::size_t zb = std::min(rb.find_first_not_of(u'0'), rb.size() - 1);
            ra.remove_prefix(za);
            rb.remove_prefix(zb);
            if (ra.size() != rb.size())
                return ra.size() < rb.size();
            if (ra != rb)
                return ra < rb;
            if (!zerosTie)
                zerosTie = std::ptrdiff_t(za) - std::ptrdiff_t(zb);
            continue;
        }
        const char16_t ca = fold(a[i]);
        const char16_t cb = fold(b[j]);
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    if ((i < a.size()) != (j < b.size()))
        return j < b.size();
    if (zerosTie)
        return zerosTie < 0;
    return a < b;
}

} // namespace vexlo::naturalOrder
