// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 and UTF-16 into each other, losing nothing of any UTF-16 text: a
// surrogate that is not part of a pair (registry data may hold one) is
// written as the three bytes that UTF-8 would give its code point, and read
// back as that unit (the generalized UTF-8 known as WTF-8). Other malformed
// UTF-8 becomes U+FFFD, as Windows' converters do without their strict flag.
// Both the Wine file store and the Windows registry store turn their UTF-16
// texts into 8-bit ones with these, so that they give the same bytes.
namespace vexlo::wtf8 {

// UTF-8 to UTF-16 units, each handed to `put`; a byte that starts no
// sequence, or a sequence cut short or too long, becomes U+FFFD.
template <typename Put>
void decode(std::string_view text, Put &&put)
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
        // The bytes that follow a lead byte; 0 for a byte that leads nothing.
        const std::size_t extra = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 0;
        if (extra > 0 && i + extra < text.size()) {
            char32_t value = b & (0x3F >> extra);
            bool ok = true;
            for (std::size_t k = 1; k <= extra; ++k) {
                const auto c = static_cast<unsigned char>(text[i + k]);
                if ((c & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                value = (value << 6) | (c & 0x3F);
            }
            static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
            // Surrogates too: encode writes a lone one as its own three bytes.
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
void encode(std::size_t n, Unit &&unit, std::string &out)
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

} // namespace vexlo::wtf8
