// SPDX-License-Identifier: MIT
#include "registry_text.h"

#include "natural_order.h"
#include "registry_store.h"
#include "wine_case_table.h"
#include "wtf8.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexlo::winereg {

// Folds one UTF-16 unit for comparisons that ignore case. ASCII is settled without the table; for
// the rest, three chained lookups use the high byte, the next four bits and the last four: 0x0416
// is looked up by 0x04, then 1, then 6.
char16_t foldUnit(char16_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
    using detail::lowerCaseTable;
    // The last lookup yields a difference, not a letter. The cast keeps the low 16 bits of the
    // sum, so a difference can wrap past 0xFFFF to lower a unit.
    return char16_t(
        c + lowerCaseTable[lowerCaseTable[lowerCaseTable[c >> 8] + ((c >> 4) & 15)] + (c & 15)]);
}

// Writes the low byte first whatever the host's byte order, and adds no final NUL.
std::vector<std::uint8_t> utf16Bytes(std::u16string_view text)
{
    std::vector<std::uint8_t> data;
    data.reserve(text.size() * 2);
    for (char16_t c : text) {
        data.push_back(std::uint8_t(c));
        data.push_back(std::uint8_t(c >> 8));
    }
    return data;
}

// Inverse of utf16Bytes. An odd last byte is ignored, so 5 bytes give 2 units, and NULs stay in
// the text.
std::u16string utf16Text(const std::vector<std::uint8_t> &data)
{
    std::u16string text(data.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    return text;
}

bool isStringType(std::uint32_t type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

void fromUtf8(std::string_view text, std::u16string &out)
{
    // ASCII, as names mostly are, a unit a byte.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.resize(text.size());
        std::copy(text.begin(), text.end(), out.begin());
        return;
    }
    out.clear();
    out.reserve(text.size());
    wtf8::decode(text, [&](char16_t c) { out.push_back(c); });
}

std::u16string fromUtf8(std::string_view text)
{
    std::u16string out;
    fromUtf8(text, out);
    return out;
}

std::size_t utf16Length(std::string_view text)
{
    std::size_t units = 0;
    wtf8::decode(text, [&](char16_t) { ++units; });
    return units;
}

void bytesOfUtf8(std::string_view text, std::vector<std::uint8_t> &utf16le)
{
    // At most a unit a byte (four bytes make a pair of two): written in place.
    utf16le.resize(text.size() * 2);
    std::uint8_t *out = utf16le.data();
    // ASCII, most of an address, a unit a byte, sixteen at once where it can.
    std::size_t ascii = 0;
#if defined(__SSE2__)
    for (; ascii + 16 <= text.size(); ascii += 16, out += 32) {
        const __m128i bytes =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + ascii));
        if (_mm_movemask_epi8(bytes) != 0)
            break; // a byte from 0x80
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    for (; ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80; ++ascii) {
        *out++ = static_cast<std::uint8_t>(text[ascii]);
        *out++ = 0;
    }
    text.remove_prefix(ascii);
    wtf8::decode(text, [&](char16_t c) {
        *out++ = std::uint8_t(c);
        *out++ = std::uint8_t(c >> 8);
    });
    utf16le.resize(std::size_t(out - utf16le.data()));
}

void toUtf8(std::u16string_view text, std::string &out)
{
    wtf8::encode(
        text.size(), [&](std::size_t i) { return text[i]; }, out);
}

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    toUtf8(text, out);
    return out;
}

void utf8OfBytes(const std::vector<std::uint8_t> &utf16le, std::string &out)
{
    wtf8::encode(
        utf16le.size() / 2,
        [&](std::size_t i) { return char16_t(utf16le[2 * i] | (utf16le[2 * i + 1] << 8)); }, out);
}

// Folds unit by unit, so the length never changes.
std::u16string foldCase(std::u16string_view name)
{
    std::u16string folded(name);
    for (char16_t &c : folded)
        c = foldUnit(c);
    return folded;
}

// Orders by the first units that differ once folded; if none do, the shorter name comes first.
int compareNames(std::u16string_view a, std::u16string_view b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] == b[i])
            continue;
        const char16_t ca = foldUnit(a[i]);
        const char16_t cb = foldUnit(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool naturalLess(std::u16string_view a, std::u16string_view b)
{
    return naturalOrder::less(a, b, foldUnit);
}

// Exact comparison: levels differing only in case are different here, unlike in compareNames.
bool samePath(const KeyPath &a, const KeyPath &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() ||
            std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(char16_t)) != 0)
            return false;
    return true;
}

KeyPath splitPath(std::u16string_view path)
{
    KeyPath levels;
    std::size_t start = 0;
    // After a trailing backslash `start` equals the size, which finds an empty level and ends the
    // loop. Empty levels are dropped, so "\a\\b\" gives "a" and "b".
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = path.size();
        if (end > start)
            levels.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

} // namespace vexlo::winereg
