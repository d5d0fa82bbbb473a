// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The texts of Wine's registry files: UTF-16 as our 8-bit texts and back, and
// names and paths as wineserver folds, compares and splits them.
namespace vexlo::winereg {

// A key below the file's root, one name a level.
using KeyPath = std::vector<std::u16string>;

// UTF-8 to UTF-16 and back, losing nothing of any UTF-16 text: a surrogate
// that is not part of a pair (registry data may hold one) is written as the
// three bytes that UTF-8 would give its code point, and read back as that
// unit (the generalized UTF-8 known as WTF-8). Other malformed input becomes
// U+FFFD, as Windows' converters do without their strict flag.
std::u16string fromUtf8(std::string_view text);
std::string toUtf8(std::u16string_view text);
// How many UTF-16 units fromUtf8 makes of `text`.
std::size_t utf16Length(std::string_view text);
// The same into a buffer the caller keeps, which a listing reuses: `out`
// becomes the converted text (UTF-8 of UTF-16LE bytes, an odd last byte
// dropped; UTF-16LE bytes of UTF-8).
void toUtf8(std::u16string_view text, std::string &out);
void fromUtf8(std::string_view text, std::u16string &out);
void utf8OfBytes(const std::vector<std::uint8_t> &utf16le, std::string &out);
void bytesOfUtf8(std::string_view text, std::vector<std::uint8_t> &utf16le);

// String data as the registry keeps it: UTF-16LE bytes. An odd last byte is dropped.
std::vector<std::uint8_t> utf16Bytes(std::u16string_view text);
std::u16string utf16Text(const std::vector<std::uint8_t> &data);
// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ: the types whose data is text.
bool isStringType(std::uint32_t type);

// What wineserver compares in place of a unit of a name: the unit folded to
// lower case by its table, made from Unicode's data at build time.
char16_t foldUnit(char16_t c);
// Key and value names are compared as wineserver compares them: code unit by
// code unit, each folded by Unicode's simple lowercase mapping where that
// mapping comes back by the uppercase one (so U+0178 is U+00FF and Σ is σ, but
// ς, İ, ı and the Kelvin sign stay themselves). Units outside the Basic
// Multilingual Plane are surrogates and never fold.
std::u16string foldCase(std::u16string_view name);
// Wine's order of names within a key: folded units, a shorter prefix first.
int compareNames(std::u16string_view a, std::u16string_view b);
// Natural order: digit runs compare as numbers (URL_2 before URL_10), the
// rest as compareNames does.
bool naturalLess(std::u16string_view a, std::u16string_view b);

// Splits a backslash-separated path; empty levels are dropped.
KeyPath splitPath(std::u16string_view path);
// Whether two paths are the same levels written the same way: as ==, but by
// bytes (a key is asked for at every call of a routine).
bool samePath(const KeyPath &a, const KeyPath &b);

} // namespace vexlo::winereg
