// SPDX-License-Identifier: MIT
#include "registry_text.h"

#include "natural_order.h"
#include "registry_store.h"
#include "wine_case_table.h"

#include <algorithm>
#include <cstring>

namespace vexlo::winereg {

char16_t foldUnit(char16_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
    using detail::lowerCaseTable;
    return char16_t(
        c + lowerCaseTable[lowerCaseTable[lowerCaseTable[c >> 8] + ((c >> 4) & 15)] + (c & 15)]);
}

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

namespace {

// UTF-8 to UTF-16 units, each handed to `put`.
template <typename Put>
void decodeUtf8(std::string_view text, Put &&put)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            put(char16_t(b));
            ++i;
            continue;
        }
        char32_t cp = 0xFFFD;
        std::size_t length = 1;
        int extra = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra > 0 && i + extra < text.size()) {
            char32_t value = b & (0x3F >> extra);
            bool ok = true;
            for (int k = 1; k <= extra; ++k) {
                const auto c = static_cast<unsigned char>(text[i + k]);
                if ((c & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                value = (value << 6) | (c & 0x3F);
            }
            static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
            // Surrogates too: toUtf8 writes a lone one as its own three bytes.
            if (ok && value >= minimum[extra] && value <= 0x10FFFF) {
                cp = value;
                length = extra + 1;
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(char16_t(0xD800 + (cp >> 10)));
            put(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            put(char16_t(cp));
        }
        i += length;
    }
}

// `n` UTF-16 units, `unit(i)` each, as UTF-8 into `out`.
template <typename Unit>
void encodeUtf8(std::size_t n, Unit &&unit, std::string &out)
{
    // At most three bytes a unit (a surrogate pair, two units, makes four),
    // written in place rather than appended byte by byte.
    out.resize(n * 3);
    char *o = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = unit(i);
        if (cp < 0x80) {
            *o++ = char(cp);
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        }
        if (cp < 0x800) {
            *o++ = char(0xC0 | (cp >> 6));
            *o++ = char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o++ = char(0xE0 | (cp >> 12));
            *o++ = char(0x80 | ((cp >> 6) & 0x3F));
            *o++ = char(0x80 | (cp & 0x3F));
        } else {
            *o++ = char(0xF0 | (cp >> 18));
            *o++ = char(0x80 | ((cp >> 12) & 0x3F));
            *o++ = char(0x80 | ((cp >> 6) & 0x3F));
            *o++ = char(0x80 | (cp & 0x3F));
        }
    }
    out.resize(std::size_t(o - out.data()));
}

} // namespace

std::u16string fromUtf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    decodeUtf8(text, [&](char16_t c) { out.push_back(c); });
    return out;
}

void bytesOfUtf8(std::string_view text, std::vector<std::uint8_t> &utf16le)
{
    // At most a unit a byte (four bytes make a pair of two): written in place.
    utf16le.resize(text.size() * 2);
    std::uint8_t *out = utf16le.data();
    decodeUtf8(text, [&](char16_t c) {
        *out++ = std::uint8_t(c);
        *out++ = std::uint8_t(c >> 8);
    });
    utf16le.resize(std::size_t(out - utf16le.data()));
}

void toUtf8(std::u16string_view text, std::string &out)
{
    encodeUtf8(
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
    encodeUtf8(
        utf16le.size() / 2,
        [&](std::size_t i) { return char16_t(utf16le[2 * i] | (utf16le[2 * i + 1] << 8)); }, out);
}

std::u16string foldCase(std::u16string_view name)
{
    std::u16string folded(name);
    for (char16_t &c : folded)
        c = foldUnit(c);
    return folded;
}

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
