// SPDX-License-Identifier: MIT
// The lines of a user.reg as wineserver reads and writes them
// (registry_lines.h holds the rules), in this order: the pieces a line is
// made of (hex, numbers, escaped strings, data tags); the lines:: helpers of
// the document (time lines, paths, key lines, value entries, the natural
// sort of a key's values); then escaping, formatting and parsing a value's
// line.
#include "registry_lines.h"

#include "registry_store.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexlo::winereg {

using namespace lines;

namespace {

constexpr std::uint64_t ticks1601To1970 = 116444736000000000ull;
constexpr std::uint64_t ticksPerSecond = 10000000ull;

bool isHexDigit(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char hexDigits[] = "0123456789abcdef";

// `value` in lowercase hex, at least `digits` long (at most 8), as printf's
// %0*x gives it, written at `out`; the end of what it wrote.
char *writeHex(char *out, std::uint32_t value, int digits = 1)
{
    char text[8];
    int n = 0;
    do {
        text[n++] = hexDigits[value & 15];
        value >>= 4;
    } while (value != 0 && n < 8);
    while (n < digits)
        text[n++] = '0';
    while (n > 0)
        *out++ = text[--n];
    return out;
}

// The same added to `out`.
void appendHex(std::string &out, std::uint32_t value, int digits = 1)
{
    char text[8];
    out.append(text, std::size_t(writeHex(text, value, digits) - text));
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool isDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

// wineserver's limits, in UTF-16 units: a key name level, a value name.
constexpr std::size_t maxLevelLength = 256;
constexpr std::size_t maxValueNameLength = 16383;

// glibc's strtoul(s + pos, &end, 16) on a 64-bit system, as wineserver reads
// numbers: blanks, a sign and "0x" may come first, a negative number wraps, one
// past 64 bits is all ones. `pos` moves past the number; it stays where it
// was when there is none.
std::uint64_t strtoulHex(std::string_view s, std::size_t &pos)
{
    std::size_t p = pos;
    while (p < s.size() && isSpace(s[p]))
        ++p;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-'))
        negative = s[p++] == '-';
    // Without a digit after it, "0x" is the number 0 and the end is the 'x'.
    if (p + 2 < s.size() && s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X') &&
        isHexDigit(s[p + 2]))
        p += 2;
    const std::size_t digits = p;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; p < s.size() && isHexDigit(s[p]); ++p) {
        overflow = overflow || (value >> 60) != 0;
        value = value * 16 + std::uint64_t(hexValue(s[p]));
    }
    if (p == digits)
        return 0;
    pos = p;
    if (overflow)
        return ~std::uint64_t(0);
    return negative ? 0 - value : value;
}

#if defined(__SSE2__)
// Where the first byte from `p` on that `stopsAt(at)` flags among the sixteen
// from `at` is, or the end `n`: sixteen bytes at once, the last ones in the
// sixteen that end the text (a run mostly ends within them, a string's
// closing quote). A text shorter than sixteen bytes is left to the caller,
// from `p`.
template <typename StopsAt>
std::size_t sixteenAtOnce(std::size_t p, std::size_t n, StopsAt &&stopsAt)
{
    for (; p + 16 <= n; p += 16) {
        if (const unsigned mask = stopsAt(p))
            return p + static_cast<std::size_t>(std::countr_zero(mask));
    }
    if (p < n && n >= 16) {
        if (const unsigned mask = stopsAt(n - 16) >> (p - (n - 16)))
            return p + static_cast<std::size_t>(std::countr_zero(mask));
        return n;
    }
    return p;
}
#endif

// Where a run of bytes that stand for themselves, from `p`, ends: at the
// first backslash, `end`, NUL or byte from 0x80 (or the end of `s`). A
// string's data is mostly such a run, so it is looked at many bytes at once.
std::size_t plainRunEnd(std::string_view s, std::size_t p, char end)
{
    const char *const text = s.data();
    const std::size_t n = s.size();
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i terminator = _mm_set1_epi8(end);
    const __m128i zero = _mm_setzero_si128();
    p = sixteenAtOnce(p, n, [&](std::size_t at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
        const __m128i stops =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, backslash), _mm_cmpeq_epi8(x, terminator)),
                         _mm_or_si128(_mm_cmpeq_epi8(x, zero), x)); // x: its bytes from 0x80
        return static_cast<unsigned>(_mm_movemask_epi8(stops));
    });
#else
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes a word: the lowest byte flagged by each test is exact.
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        const auto zeroBytes = [](std::uint64_t x) {
            return (x - ones) & ~x & highs;
        };
        const std::uint64_t backslashes = ones * std::uint8_t('\\');
        const std::uint64_t terminators = ones * std::uint8_t(end);
        for (; p + 8 <= n; p += 8) {
            std::uint64_t w;
            std::memcpy(&w, text + p, 8);
            const std::uint64_t stops = (w & highs) | zeroBytes(w) | zeroBytes(w ^ backslashes) |
                                        zeroBytes(w ^ terminators);
            if (stops)
                return p + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
        }
    }
#endif
    while (p < n) {
        const auto c = static_cast<unsigned char>(text[p]);
        if (c >= 0x80 || c == 0 || c == '\\' || c == static_cast<unsigned char>(end))
            break;
        ++p;
    }
    return p;
}

// Wine's reading of an escaped string from `pos` up to the character `end`:
// each code unit goes to `out`. The position after `end`, or npos when the
// line has none. Raw bytes are UTF-8 as Wine takes it: the three bytes of a
// surrogate too, while a byte that starts no sequence, a sequence cut short
// (its lead and what came of it), an overlong one and one past U+10FFFF are
// dropped.
// `run(text)`, when given, takes a run of ASCII characters that are
// themselves, each a unit, in place of `out` for each. Once `stop()` says so,
// the reading ends there, with npos.
template <typename Out, typename Run, typename Stop>
std::size_t parseString(std::string_view s, std::size_t pos, char end, Out &&out, Run &&run,
                        Stop &&stop)
{
    const auto at = [&](std::size_t i) {
        return static_cast<unsigned char>(s[i]);
    };
    std::size_t p = pos;
    while (p < s.size() && s[p] != end && s[p] != '\0') {
        if (stop())
            return npos;
        // Most of an address is such a run.
        const std::size_t plain = plainRunEnd(s, p, end);
        if (plain > p) {
            run(s.substr(p, plain - p));
            p = plain;
            continue;
        }
        unsigned char c = at(p);
        if (c == '\\') {
            if (++p == s.size() || s[p] == '\0')
                return npos;
            c = at(p);
            static constexpr std::string_view letters = "abtnvfre";
            static constexpr char16_t controls[] = {7, 8, 9, 10, 11, 12, 13, 27};
            if (const std::size_t k = letters.find(char(c)); k != npos) {
                out(controls[k]);
                ++p;
                continue;
            }
            if (c == 'x') {
                if (++p == s.size() || !isHexDigit(s[p])) {
                    out(u'x');
                    continue;
                }
                unsigned value = 0;
                for (int k = 0; k < 4 && p < s.size() && isHexDigit(s[p]); ++k)
                    value = value * 16 + unsigned(hexValue(s[p++]));
                out(char16_t(value));
                continue;
            }
            if (c >= '0' && c <= '7') {
                unsigned value = 0;
                for (int k = 0; k < 3 && p < s.size() && s[p] >= '0' && s[p] <= '7'; ++k)
                    value = value * 8 + unsigned(s[p++] - '0');
                out(char16_t(value));
                continue;
            }
            // Any other escaped character is read as itself, below.
        }
        ++p;
        if (c < 0x80) {
            out(char16_t(c));
            continue;
        }
        const int extra = c >= 0xC0 && c <= 0xDF   ? 1
                          : c >= 0xE0 && c <= 0xEF ? 2
                          : c >= 0xF0 && c <= 0xF4 ? 3
                                                   : 0;
        if (!extra)
            continue;
        char32_t value = c & (0x7F >> (extra + 1));
        int taken = 0;
        for (; taken < extra && p < s.size() && (at(p) ^ 0x80) < 0x40; ++taken)
            value = (value << 6) | (at(p++) ^ 0x80);
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (taken < extra || value < minimum[extra] || value > 0x10FFFF)
            continue;
        if (value < 0x10000) {
            out(char16_t(value));
        } else {
            value -= 0x10000;
            out(char16_t(0xD800 | (value >> 10)));
            out(char16_t(0xDC00 | (value & 0x3FF)));
        }
    }
    if (p == s.size() || s[p] == '\0')
        return npos;
    return p + 1;
}

template <typename Out, typename Run>
std::size_t parseString(std::string_view s, std::size_t pos, char end, Out &&out, Run &&run)
{
    return parseString(s, pos, end, out, run, [] { return false; });
}

template <typename Out>
std::size_t parseString(std::string_view s, std::size_t pos, char end, Out &&out)
{
    return parseString(s, pos, end, out, [&](std::string_view text) {
        for (const char c : text)
            out(char16_t(c));
    });
}

// Wine's reading of hex bytes from `i`: numbers as strtoul reads them, cut
// to 32 bits, each then at most 0xff, separated by blanks and at most one
// comma. False on a number that is too big; `i` is left after the last one.
bool hexBytes(std::string_view s, std::size_t &i, std::vector<std::uint8_t> *out)
{
    while (i < s.size() && isHexDigit(s[i])) {
        const auto number = std::uint32_t(strtoulHex(s, i));
        if (number > 0xff)
            return false;
        if (out)
            out->push_back(std::uint8_t(number));
        while (i < s.size() && isSpace(s[i]))
            ++i;
        if (i < s.size() && s[i] == ',')
            ++i;
        while (i < s.size() && isSpace(s[i]))
            ++i;
    }
    return true;
}

// How Wine goes on from the tag of a value's data.
enum class DataKind
{
    Unknown,
    String,
    Dword,
    Hex
};

// Wine's data tags: the kind, the type, and `pos` moved past the tag.
DataKind dataTag(std::string_view data, std::size_t &pos, std::uint32_t &type)
{
    struct Tag
    {
        std::string_view text;
        std::uint32_t type;
        DataKind kind;
    };
    static constexpr Tag tags[] = {{"\"", REG_SZ, DataKind::String},
                                   {"str:\"", REG_SZ, DataKind::String},
                                   {"str(2):\"", REG_EXPAND_SZ, DataKind::String},
                                   {"str(7):\"", REG_MULTI_SZ, DataKind::String},
                                   {"hex:", REG_BINARY, DataKind::Hex},
                                   {"dword:", REG_DWORD, DataKind::Dword}};
    const std::string_view rest = data.substr(pos);
    for (const Tag &tag : tags) {
        if (rest.starts_with(tag.text)) {
            pos += tag.text.size();
            type = tag.type;
            return tag.kind;
        }
    }
    if (!rest.starts_with("hex("))
        return DataKind::Unknown;
    // Whatever strtoul makes of it, also nothing at all ("hex():" is type 0).
    std::size_t p = pos + 4;
    type = std::uint32_t(strtoulHex(data, p));
    if (data.substr(p, 2) != "):")
        return DataKind::Unknown;
    pos = p + 2;
    return DataKind::Hex;
}

// The number after `prefix` when `name` is that prefix and then 1 to 18
// digits without a leading zero; -1 otherwise.
std::int64_t numberAfter(std::u16string_view name, std::u16string_view prefix)
{
    if (name.size() <= prefix.size() || name.size() - prefix.size() > 18 ||
        name.substr(0, prefix.size()) != prefix || name[prefix.size()] == u'0')
        return -1;
    std::int64_t number = 0;
    for (char16_t c : name.substr(prefix.size())) {
        if (!isDigit(c))
            return -1;
        number = number * 10 + (c - u'0');
    }
    return number;
}

} // namespace

namespace lines {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trimLeft(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string filetimeLines(std::uint64_t now)
{
    std::string line = "#time=";
    appendHex(line, std::uint32_t(now >> 32));
    appendHex(line, std::uint32_t(now), 8);
    line += '\n';
    return line;
}

std::string secondsText(std::uint64_t now)
{
    const std::uint64_t seconds =
        now > ticks1601To1970 ? (now - ticks1601To1970) / ticksPerSecond : 0;
    return std::to_string(static_cast<unsigned>(seconds));
}

// A key's levels joined by backslashes, which no level holds; empty levels
// are left out.
std::u16string joinedPath(const KeyPath &path)
{
    std::u16string joined;
    for (const std::u16string &level : path) {
        if (level.empty())
            continue;
        if (!joined.empty())
            joined += u'\\';
        joined += level;
    }
    return joined;
}

// Wine's order of keys, on joined paths: level by level, each level as
// compareNames orders names, so a key comes right before its subkeys.
int comparePaths(std::u16string_view a, std::u16string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        const int ca = a[i] == u'\\' ? -1 : int(foldUnit(a[i]));
        const int cb = b[i] == u'\\' ? -1 : int(foldUnit(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// How many units at the start of joined paths `a` and `b` are whole levels
// that compare equal (folded units have the same length in both).
std::size_t commonLevels(std::u16string_view a, std::u16string_view b)
{
    std::size_t common = 0;
    for (std::size_t i = 0;; ++i) {
        const bool endA = i == a.size() || a[i] == u'\\';
        const bool endB = i == b.size() || b[i] == u'\\';
        if (endA != endB)
            return common;
        if (endA) {
            common = i;
            if (i == a.size() || i == b.size())
                return common;
        } else if (a[i] != b[i] && foldUnit(a[i]) != foldUnit(b[i])) {
            return common;
        }
    }
}

// Whether the joined path `path` is the folded joined path `key`, or one of
// its subkeys.
bool startsWithKey(std::u16string_view path, std::u16string_view key)
{
    if (path.size() < key.size() || (path.size() > key.size() && path[key.size()] != u'\\'))
        return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (foldUnit(path[i]) != key[i])
            return false;
    return true;
}

WineLine lineAt(std::string_view text, std::size_t pos)
{
    std::size_t end = text.find('\n', pos);
    const bool ended = end != npos;
    if (!ended)
        end = text.size();
    std::string_view content = text.substr(pos, end - pos);
    const std::size_t next = ended ? end + 1 : end;
    if (const std::size_t nul = content.find('\0'); nul != npos)
        return {content.substr(0, nul), next};
    if (ended && content.ends_with('\r'))
        content.remove_suffix(1);
    return {content, next};
}

// Where the data of the value line `line` starts, after its name and '=';
// npos when Wine takes the line for no value: a name it cannot read, or one
// longer than it keeps. The name goes to `name` when one is given.
std::size_t dataStart(std::string_view line, std::u16string *name)
{
    std::size_t pos = 0;
    while (pos < line.size() && isSpace(line[pos]))
        ++pos;
    std::size_t units = 0;
    if (pos < line.size() && line[pos] == '@') {
        ++pos;
    } else if (pos < line.size() && line[pos] == '"') {
        pos = parseString(
            line, pos + 1, '"',
            [&](char16_t c) {
                if (name)
                    name->push_back(c);
                ++units;
            },
            [&](std::string_view text) {
                if (name) {
                    const std::size_t at = name->size();
                    name->resize(at + text.size());
                    std::copy(text.begin(), text.end(), name->begin() + std::ptrdiff_t(at));
                }
                units += text.size();
            });
        if (pos == npos)
            return npos;
    } else {
        return npos;
    }
    while (pos < line.size() && isSpace(line[pos]))
        ++pos;
    if (pos == line.size() || line[pos] != '=' || units > maxValueNameLength)
        return npos;
    ++pos;
    while (pos < line.size() && isSpace(line[pos]))
        ++pos;
    return pos;
}

namespace {

// readEntry, with the name added to `name` when there is no `value`, and
// where the data starts.
Entry readEntryAs(std::string_view text, Value *value, std::u16string *name, std::size_t *dataAt)
{
    const WineLine first = lineAt(text, 0);
    Entry entry{first.next, first.content.size()};
    const std::string_view line = first.content;
    if (value) {
        value->name.clear();
        value->type = REG_NONE;
        value->data.clear();
    }
    std::size_t pos = dataStart(line, value ? &value->name : name);
    if (dataAt)
        *dataAt = pos;
    if (pos == npos)
        return entry;
    entry.isValue = true;

    std::uint32_t type = 0;
    switch (dataTag(line, pos, type)) {
    case DataKind::Unknown:
        return entry;
    case DataKind::String: {
        if (!value)
            return entry;
        // No more units than bytes: room for them all, then cut to what came.
        // In the value's own buffer, so that one read again and again keeps it.
        std::vector<std::uint8_t> &bytes = value->data;
        bytes.resize(2 * (line.size() - pos) + 2);
        std::uint8_t *out = bytes.data();
        const auto unit = [&](char16_t c) {
            *out++ = std::uint8_t(c);
            *out++ = std::uint8_t(c >> 8);
        };
        const auto run = [&](std::string_view ascii) {
            for (const char c : ascii) {
                *out++ = std::uint8_t(c);
                *out++ = 0;
            }
        };
        if (parseString(line, pos, '"', unit, run) == npos) {
            bytes.clear();
            return entry;
        }
        *out++ = 0;
        *out++ = 0;
        bytes.resize(std::size_t(out - bytes.data()));
        value->type = type;
        return entry;
    }
    case DataKind::Dword:
        if (value) {
            const auto number = std::uint32_t(strtoulHex(line, pos));
            value->type = type;
            value->data = {std::uint8_t(number), std::uint8_t(number >> 8),
                           std::uint8_t(number >> 16), std::uint8_t(number >> 24)};
        }
        return entry;
    case DataKind::Hex:
        break;
    }
    std::vector<std::uint8_t> bytes;
    std::string_view rest = line.substr(pos);
    for (;;) {
        std::size_t i = 0;
        if (!hexBytes(rest, i, value ? &bytes : nullptr))
            return entry;
        while (i < rest.size() && isSpace(rest[i]))
            ++i;
        if (i == rest.size())
            break;
        if (rest[i] != '\\')
            return entry;
        if (entry.length == text.size()) {
            entry.wantsMore = true;
            return entry;
        }
        const WineLine more = lineAt(text, entry.length);
        entry.length = more.next;
        rest = trimLeft(more.content);
    }
    if (value) {
        value->type = type;
        value->data = std::move(bytes);
    }
    return entry;
}

} // namespace

Entry readEntry(std::string_view text, Value *value)
{
    return readEntryAs(text, value, nullptr, nullptr);
}

Entry readEntry(std::string_view text, std::u16string &name, std::size_t &dataAt)
{
    return readEntryAs(text, nullptr, &name, &dataAt);
}

bool sameData(std::string_view text, const Value &value, std::u16string &name)
{
    const std::string_view line = lineAt(text, 0).content;
    name.clear();
    std::size_t pos = dataStart(line, &name);
    std::uint32_t type = 0;
    if (pos != npos && dataTag(line, pos, type) == DataKind::String && type == value.type) {
        // Unit by unit against the value's bytes, up to the first that
        // differs: a line that breaks off later reads as no data of this
        // type, which is no match either.
        const std::vector<std::uint8_t> &bytes = value.data;
        std::size_t i = 0;
        bool same = true;
        const auto unit = [&](char16_t c) {
            same = same && i + 2 <= bytes.size() && bytes[i] == std::uint8_t(c) &&
                   bytes[i + 1] == std::uint8_t(c >> 8);
            i += 2;
        };
        const auto run = [&](std::string_view ascii) {
            for (std::size_t k = 0; k < ascii.size() && same; ++k)
                unit(char16_t(ascii[k]));
        };
        if (parseString(line, pos, '"', unit, run, [&] { return !same; }) == npos)
            return false;
        unit(0); // the terminator that readEntry gives the data
        return same && i == bytes.size();
    }
    Value current;
    readEntry(text, &current);
    name = std::move(current.name);
    return current.type == value.type && current.data == value.data;
}

std::size_t stringRoom(std::string_view text)
{
    // No more bytes than were read, and the NUL: a character written as
    // itself is its own bytes, and every escape is at least as long as the
    // UTF-8 of what it stands for ("\\x20ac", six bytes, is three; a
    // surrogate pair escaped, twelve, is four).
    return text.size() + 1;
}

std::size_t writeString(std::string_view text, std::size_t dataAt, std::uint32_t &type, char *out,
                        std::size_t lineSize)
{
    const std::string_view line =
        lineSize == npos ? lineAt(text, 0).content : text.substr(0, lineSize);
    std::size_t pos = dataAt == npos ? dataStart(line, nullptr) : dataAt;
    if (pos == npos || pos > line.size() || dataTag(line, pos, type) != DataKind::String)
        return npos;
    // The units as toUtf8 gives them: a pair of surrogates as one character,
    // a lone one as its own three bytes.
    char *o = out;
    const auto put = [&](char32_t cp) {
        if (cp < 0x80) {
            *o++ = char(cp);
        } else if (cp < 0x800) {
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
    };
    char16_t high = 0;
    const auto unit = [&](char16_t c) {
        if (high) {
            if (c >= 0xDC00 && c <= 0xDFFF) {
                put(0x10000 + ((char32_t(high) - 0xD800) << 10) + (c - 0xDC00));
                high = 0;
                return;
            }
            put(high);
            high = 0;
        }
        if (c >= 0xD800 && c <= 0xDBFF)
            high = c;
        else
            put(c);
    };
    // ASCII as it is, after a lone surrogate that it ends.
    const auto run = [&](std::string_view ascii) {
        if (high) {
            put(high);
            high = 0;
        }
        std::memcpy(o, ascii.data(), ascii.size());
        o += ascii.size();
    };
    if (parseString(line, pos, '"', unit, run) == npos)
        return npos;
    unit(0); // the terminator that readEntry gives the data
    return std::size_t(o - out);
}

namespace {

// The characters that escape() writes as they are, in names and in data:
// printable ASCII but the backslash and the quote.
constexpr auto plainTable = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7f; ++c)
        plain[std::size_t(c)] = c != '\\' && c != '"';
    return plain;
}();

bool isPlain(char c)
{
    return plainTable[static_cast<unsigned char>(c)];
}

// The first byte from `p` on that is not plain (isPlain), or the end of `s`.
std::size_t plainEnd(std::string_view s, std::size_t p)
{
    const std::size_t n = s.size();
#if defined(__SSE2__)
    p = sixteenAtOnce(p, n, [&](std::size_t at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + at));
        // Signed: the bytes from 0x80 are below 0x20 too.
        const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x1f)),
                                                _mm_cmplt_epi8(x, _mm_set1_epi8(0x7f)));
        const __m128i quoting = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')),
                                             _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
        return static_cast<unsigned>(
                   _mm_movemask_epi8(_mm_andnot_si128(printable, _mm_set1_epi8(-1)))) |
               static_cast<unsigned>(_mm_movemask_epi8(quoting));
    });
#endif
    while (p < n && isPlain(s[p]))
        ++p;
    return p;
}

char asciiLower(char16_t c)
{
    return char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

} // namespace

bool plainStringLine(std::string_view line, std::string_view &name, std::string_view &text)
{
    if (line.size() < 6 || line[0] != '"' || !line.ends_with("\"\n"))
        return false;
    const std::size_t i = plainEnd(line, 1);
    if (line.substr(i, 3) != "\"=\"" || i - 1 > maxValueNameLength)
        return false;
    const std::size_t from = i + 3;
    const std::size_t end = line.size() - 2;
    // "NAME"=" alone: its last quote opens the text, which never closes.
    if (from > end || plainEnd(line.substr(0, end), from) != end)
        return false;
    name = line.substr(1, i - 1);
    text = line.substr(from, end - from);
    return true;
}

bool isPlainData(std::string_view text, const std::vector<std::uint8_t> &data)
{
    if (data.size() != 2 * text.size() + 2 || data[data.size() - 2] != 0 || data.back() != 0)
        return false;
    const std::uint8_t *d = data.data();
    for (const char c : text) {
        if (d[0] != std::uint8_t(c) || d[1] != 0)
            return false;
        d += 2;
    }
    return true;
}

bool isNamed(std::string_view line, std::u16string_view name)
{
    const std::size_t n = name.size();
    if (line.size() > n + 1 && line[0] == '"' && line[n + 1] == '"') {
        bool plain = true;
        bool same = true;
        for (std::size_t i = 0; i < n && plain; ++i) {
            const char c = line[i + 1];
            plain = isPlain(c) && name[i] < 0x80;
            same = same && asciiLower(char16_t(c)) == asciiLower(name[i]);
        }
        if (plain)
            return same;
    }
    thread_local std::u16string read; // kept: a key's lines are looked for one after another
    read.clear();
    dataStart(lineAt(line, 0).content, &read);
    return compareNames(read, name) == 0;
}

KeyLine readKeyLine(std::string_view line, std::size_t open)
{
    KeyLine key;
    std::u16string name;
    const std::size_t after =
        parseString(line, open + 1, ']', [&](char16_t c) { name.push_back(c); });
    if (after == npos)
        return key;
    key.nameEnd = after - 1;
    if (name.empty() || name[0] == u'\0') {
        key.made = true;
        return key;
    }
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = name.find(u'\\', start);
        if (end == std::u16string::npos)
            end = name.size();
        if (end - start > maxLevelLength)
            return key;
        if (end > start) {
            if (!key.path.empty())
                key.path += u'\\';
            key.path.append(name, start, end - start);
        }
        start = end + 1;
    }
    key.made = true;
    return key;
}

// Sorts in naturalLess order. The browser's names are one text and a number
// (URL_1, URL_2, ...); when every name is, the numbers alone give that order.
// The values are moved in place, cycle by cycle, so that a key of a million
// values needs no second array of them.
namespace {

// naturalOrder of the `n` names `names(i)`.
template <typename Names>
void orderNaturally(std::size_t n, Names &&names, std::vector<std::size_t> &order)
{
    order.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    bool numbered = n > 0;
    std::vector<std::int64_t> numbers;
    if (numbered) {
        const std::u16string_view first = names(0);
        std::size_t digits = first.size();
        while (digits > 0 && isDigit(first[digits - 1]))
            --digits;
        const std::u16string_view prefix = first.substr(0, digits);
        numbers.reserve(n);
        for (std::size_t i = 0; i < n && numbered; ++i) {
            numbers.push_back(numberAfter(names(i), prefix));
            numbered = numbers.back() >= 0;
        }
    }
    if (numbered) {
        // Numbers that each come once and none far past their count, as a
        // history's do, go straight to their places; any others are sorted.
        const auto slots = static_cast<std::int64_t>(n + 16);
        bool placed = n < UINT32_MAX;
        std::vector<std::uint32_t> byNumber(placed ? std::size_t(slots) : 0, UINT32_MAX);
        for (std::size_t i = 0; i < n && placed; ++i) {
            placed = numbers[i] < slots && byNumber[std::size_t(numbers[i])] == UINT32_MAX;
            if (placed)
                byNumber[std::size_t(numbers[i])] = std::uint32_t(i);
        }
        if (placed) {
            std::size_t k = 0;
            for (const std::uint32_t i : byNumber)
                if (i != UINT32_MAX)
                    order[k++] = i;
            return;
        }
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return numbers[a] < numbers[b]; });
    } else
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return naturalLess(names(a), names(b)); });
}

} // namespace

void naturalOrder(const std::vector<std::u16string_view> &names, std::vector<std::size_t> &order)
{
    orderNaturally(
        names.size(), [&](std::size_t i) { return names[i]; }, order);
}

void sortNaturally(std::vector<Value> &values)
{
    const std::size_t n = values.size();
    std::vector<std::size_t> from; // from[i]: the value that goes to place i
    orderNaturally(
        n, [&](std::size_t i) { return std::u16string_view(values[i].name); }, from);
    for (std::size_t i = 0; i < n; ++i) {
        if (from[i] == i)
            continue;
        Value held = std::move(values[i]);
        std::size_t j = i;
        for (;;) {
            const std::size_t k = from[j];
            from[j] = j;
            if (k == i) {
                values[j] = std::move(held);
                break;
            }
            values[j] = std::move(values[k]);
            j = k;
        }
    }
}

#if defined(__SSE2__)
namespace {

// Of the 64 bytes at `at`, a bit each: those where a plain name must stop
// (']', NUL, line end, a byte from 0x80), and the backslashes.
void nameBytes(const char *at, std::uint64_t &stops, std::uint64_t &backslashes)
{
    stops = backslashes = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 16 * i));
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(']')),
                                      _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                         _mm_or_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()), x)); // x: from 0x80
        const auto bits = [](__m128i mask) {
            return std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(mask)));
        };
        stops |= bits(stop) << (16 * i);
        backslashes |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))) << (16 * i);
    }
}

} // namespace
#endif

// Where a key line's name ends (its ']') when the name needs no reading:
// levels of printable ASCII, none empty, joined by escaped backslashes, each
// within Wine's limit. Its path is its text with each "\\\\" one backslash.
// npos for any other name.
std::size_t plainNameEnd(std::string_view line, std::size_t open, std::size_t readable)
{
#if defined(__SSE2__)
    // A name that ends within 64 bytes, as most do, is judged by the masks of
    // its bytes at once: it ends at the first ']', NUL, byte from 0x80 or line
    // end, which must be a ']', and its backslashes come in pairs, each between
    // two levels that are not empty.
    if (const char *name = line.data() + open + 1;
        readable >= line.size() && readable - open - 1 >= 64) {
        std::uint64_t stops = 0, backslashes = 0;
        nameBytes(name, stops, backslashes);
        if (stops) {
            const int first = std::countr_zero(stops);
            if (open + 1 + std::size_t(first) > line.size() || name[first] != ']' || first == 0)
                return npos;
            const std::uint64_t before = (std::uint64_t(1) << first) - 1;
            const std::uint64_t pairs = backslashes & before;
            const std::uint64_t starts = pairs & ~(pairs << 1);
            if (pairs != (starts | starts << 1) || (starts << 2 & pairs) != 0 || (pairs & 1) != 0 ||
                (pairs >> (first - 1) & 1) != 0)
                return npos;
            return open + 1 + std::size_t(first);
        }
    }
#else
    (void)readable;
#endif
    std::size_t level = 0;
    for (std::size_t p = open + 1; p < line.size();) {
        // Up to the next ']', backslash, NUL or byte from 0x80.
        const std::size_t stop = plainRunEnd(line, p, ']');
        level += stop - p;
        if (level > maxLevelLength || stop == line.size())
            return npos;
        const char c = line[stop];
        if (c == ']')
            return level > 0 ? stop : npos;
        if (c != '\\' || level == 0 || stop + 1 == line.size() || line[stop + 1] != '\\')
            return npos;
        p = stop + 2;
        level = 0;
    }
    return npos;
}

std::u16string plainPath(std::string_view name)
{
    std::u16string path;
    path.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        path.push_back(char16_t(name[i]));
        if (name[i] == '\\')
            ++i;
    }
    return path;
}

// Whether the path of a plain name is the folded joined path `key` or one of
// its subkeys; `equal` tells which.
bool plainStartsWithKey(std::string_view name, std::u16string_view key, bool &equal)
{
    std::size_t j = 0;
    for (const char16_t unit : key) {
        if (j == name.size())
            return false;
        if (name[j] == '\\') {
            if (unit != u'\\')
                return false;
            j += 2;
            continue;
        }
        // A plain name is ASCII, folded here as foldUnit folds it.
        const char c = name[j];
        if (unit == u'\\' || char16_t(c >= 'A' && c <= 'Z' ? c + 32 : c) != unit)
            return false;
        ++j;
    }
    equal = j == name.size();
    return equal || name[j] == '\\';
}

bool plainKeyText(std::u16string_view key, std::string &text)
{
    text.clear();
    std::size_t level = 0;
    for (const char16_t unit : key) {
        if (unit == u'\\') {
            if (level == 0)
                return false;
            text += "\\\\";
            level = 0;
            continue;
        }
        if (unit == 0 || unit >= 0x80 || unit == u']' || ++level > maxLevelLength)
            return false;
        text += char(unit);
    }
    return level > 0;
}

} // namespace lines

namespace {

// The `n` units `unit(i)` escaped as escape() gives them, added to `out`.
template <typename Unit>
void appendEscaped(std::string &out, std::size_t n, Unit &&unit, std::string_view quotes)
{
    static constexpr char letters[33] = ".......abtnvfr.............e....";
    // The printable ASCII characters that go as they are, a bit each.
    std::uint64_t plainBits[2] = {~std::uint64_t(0) << 32, ~std::uint64_t(0)};
    const auto escaped = [&](unsigned char c) {
        plainBits[c >> 6 & 1] &= ~(std::uint64_t(1) << (c & 63));
    };
    escaped('\\');
    for (const char c : quotes)
        escaped(static_cast<unsigned char>(c));
    // Room for the longest escape of every unit ("\\x" and four digits),
    // written in place and cut to what was written.
    const std::size_t start = out.size();
    out.resize(start + 6 * n);
    char *o = out.data() + start;
    const auto hex = [&](std::uint32_t value, int digits) {
        o = writeHex(o, value, digits);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = unit(i);
        if (c < 128 && (plainBits[c >> 6] >> (c & 63) & 1)) {
            *o++ = char(c);
            continue;
        }
        *o++ = '\\';
        if (c >= 32 && c < 128) {
            *o++ = char(c);
            continue;
        }
        const bool hasNext = i + 1 < n;
        const char16_t next = hasNext ? unit(i + 1) : 0;
        if (c > 127) {
            // Padded only where a following hex digit would otherwise join the escape.
            *o++ = 'x';
            hex(c, hasNext && next < 128 && isHexDigit(next) ? 4 : 1);
        } else if (letters[c] != '.') {
            *o++ = letters[c];
        } else {
            // Octal, three digits where a following one would join the escape.
            const bool pad = hasNext && next >= '0' && next <= '7';
            if (pad)
                *o++ = '0';
            if (pad || c >= 8)
                *o++ = char('0' + (c >> 3));
            *o++ = char('0' + (c & 7));
        }
    }
    out.resize(std::size_t(o - out.data()));
}

void appendEscaped(std::string &out, std::u16string_view text, std::string_view quotes)
{
    appendEscaped(
        out, text.size(), [&](std::size_t i) { return text[i]; }, quotes);
}

} // namespace

std::string escape(std::u16string_view text, std::string_view quotes)
{
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text, quotes);
    return out;
}

std::optional<std::u16string> unescape(std::string_view line, std::size_t &pos, char end)
{
    std::u16string out;
    const std::size_t after = parseString(line, pos, end, [&](char16_t c) { out.push_back(c); });
    if (after == npos)
        return std::nullopt;
    pos = after;
    return out;
}

std::string formatValue(const Value &value)
{
    std::string line;
    formatValue(value, value.name, line);
    return line;
}

void formatValue(const Value &value, std::u16string_view name, std::string &line)
{
    line.clear();
    line.reserve(name.size() + 2 * value.data.size() + 16);
    if (name.empty()) {
        line += "@=";
    } else {
        line += '"';
        appendEscaped(line, name, "\"");
        line += "\"=";
    }
    appendData(value, line);
}

void appendData(const Value &value, std::string &line)
{
    const std::vector<std::uint8_t> &data = value.data;
    if (isStringType(value.type) && data.size() >= 2 && data.size() % 2 == 0 &&
        data[data.size() - 2] == 0 && data.back() == 0) {
        if (value.type != REG_SZ)
            line += "str(" + std::to_string(value.type) + "):";
        line += '"';
        // The units without the final NUL, read from the bytes as they are.
        // Plain characters at the start, all of most texts, are copied: an
        // escape depends only on its unit and the next.
        const std::size_t units = data.size() / 2 - 1;
        const std::size_t start = line.size();
        line.resize(start + units);
        std::size_t plain = 0;
#if defined(__SSE2__)
        // Eight units at once: each from 0x20 to 0x7e, and neither a
        // backslash nor a quote.
        for (; plain + 8 <= units; plain += 8) {
            const __m128i v =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(data.data() + 2 * plain));
            const __m128i escaped =
                _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(0x7e)),
                                          _mm_cmplt_epi16(v, _mm_set1_epi16(0x20))),
                             _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('\\')),
                                          _mm_cmpeq_epi16(v, _mm_set1_epi16('"'))));
            if (_mm_movemask_epi8(escaped) != 0)
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(line.data() + start + plain),
                             _mm_packus_epi16(v, v));
        }
#endif
        while (plain < units && data[2 * plain + 1] == 0 && isPlain(char(data[2 * plain]))) {
            line[start + plain] = char(data[2 * plain]);
            ++plain;
        }
        line.resize(start + plain);
        appendEscaped(
            line, units - plain,
            [&](std::size_t i) {
                i += plain;
                return char16_t(data[2 * i] | (data[2 * i + 1] << 8));
            },
            "\"");
        line += "\"\n";
        return;
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        const std::uint32_t number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                                     (std::uint32_t(value.data[3]) << 24);
        line += "dword:";
        appendHex(line, number, 8);
        line += '\n';
        return;
    }
    if (value.type == REG_BINARY) {
        line += "hex:";
    } else {
        line += "hex(";
        appendHex(line, value.type);
        line += "):";
    }
    // Wine counts the columns of the name and type prefix too, and breaks
    // after the comma that takes a line past 76.
    std::size_t count = line.size();
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        appendHex(line, value.data[i], 2);
        count += 2;
        if (i + 1 < value.data.size()) {
            line += ',';
            if (++count > 76) {
                line += "\\\n  ";
                count = 2;
            }
        }
    }
    line += '\n';
}

std::optional<Value> parseValue(std::string_view entry)
{
    Value value;
    if (!readEntry(entry, &value).isValue)
        return std::nullopt;
    return value;
}

} // namespace vexlo::winereg
