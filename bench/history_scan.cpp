// SPDX-License-Identifier: MIT
#include "history_scan.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vexlo::bench {

namespace {

// The key line as Wine writes it: levels joined by an escaped backslash.
constexpr std::string_view historyKey =
    "[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History]";

// Folds only A to Z, whatever the locale; bytes of 0x80 and above pass unchanged.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

char16_t lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

// Names are case-insensitive; the key's name is ASCII, so folding ASCII is enough.
bool isHistoryKeyLine(std::string_view line)
{
    // The length is tested first because std::equal is given no end for the line and would read
    // past a shorter one.
    if (line.size() < historyKey.size() ||
        !std::equal(historyKey.begin(), historyKey.end(), line.begin(),
                    [](char a, char b) { return lower(a) == lower(b); }))
        return false;
    // The closing bracket in historyKey keeps subkeys from matching. Only a space or a '\r' may
    // follow it; the '\r' is still there because scanHistory strips it from value lines only.
    return line.size() == historyKey.size() || line[historyKey.size()] == ' ' ||
           line[historyKey.size()] == '\r';
}

// Gives -1 for any other character, which ends the digit loop in decodeQuoted.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf16(std::u16string &out, char32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(char16_t(cp));
    } else {
        // A surrogate pair holds 20 bits: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and
        // 0xDE00.
        cp -= 0x10000;
        out.push_back(char16_t(0xD800 + (cp >> 10)));
        out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    }
}

// One raw UTF-8 sequence at text[p]; a malformed one is one U+FFFD a byte.
char32_t rawCodePoint(std::string_view text, std::size_t &p)
{
    // p passes the first byte at once and the others only on success, so after a failure the next
    // byte is tried as a new start.
    const auto b = static_cast<unsigned char>(text[p++]);
    const int extra = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 0;
    if (extra == 0 || p + extra > text.size())
        return 0xFFFD;
    // Drops the length bits of the first byte: for C3 A9 the mask is 0x1F, leaving 3, and the next
    // byte makes it 0xE9.
    char32_t cp = b & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        const auto c = static_cast<unsigned char>(text[p + k]);
        if ((c & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest code point for each count of extra bytes. A longer form than needed is refused:
    // C0 80 would decode to 0, below 0x80.
    static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    p += std::size_t(extra);
    return cp;
}

// A quoted string from just after its opening quote; p is left after the
// closing one. False when the line ends first.
bool decodeQuoted(std::string_view line, std::size_t &p, std::u16string &out)
{
    while (p < line.size() && line[p] != '"') {
        const char c = line[p];
        if (c != '\\') {
            if (static_cast<unsigned char>(c) < 0x80) {
                out.push_back(char16_t(c));
                ++p;
            } else {
                appendUtf16(out, rawCodePoint(line, p));
            }
            continue;
        }
        if (++p == line.size())
            return false;
        const char e = line[p];
        static constexpr std::string_view letters = "abtnvfre";
        // Matched to letters by position: 'n' is at index 3 and gives 10.
        static constexpr char16_t codes[] = {7, 8, 9, 10, 11, 12, 13, 27};
        if (const std::size_t k = letters.find(e); k != std::string_view::npos) {
            out.push_back(codes[k]);
            ++p;
        } else if (e == 'x') {
            ++p;
            char16_t unit = 0;
            int digits = 0;
            // Takes at most four digits, so in \x00e9a the final 'a' is ordinary text. A character
            // above U+FFFF takes two such escapes, which utf8 joins later.
            for (; digits < 4 && p < line.size() && hexDigit(line[p]) >= 0; ++digits)
                unit = char16_t(unit * 16 + hexDigit(line[p++]));
            // With no hex digit after it, the x stands for itself.
            out.push_back(digits ? unit : u'x');
        } else if (e >= '0' && e <= '7') {
            // One to three octal digits: \101 gives 65, 'A'. The largest, \777, is 511 and fits
            // the unit.
            char16_t unit = 0;
            for (int digits = 0; digits < 3 && p < line.size() && line[p] >= '0' && line[p] <= '7';
                 ++digits)
                unit = char16_t(unit * 8 + (line[p++] - '0'));
            out.push_back(unit);
        } else if (static_cast<unsigned char>(e) < 0x80) {
            // Escaped quotes and backslashes come through here, so an escaped quote does not end
            // the string.
            out.push_back(char16_t(e));
            ++p;
        }
        // A backslash before a raw non-ASCII character: the character follows as raw.
    }
    if (p == line.size())
        return false;
    ++p;
    return true;
}

std::string utf8(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Takes both units of the pair: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Runs of digits compare as numbers, everything else folded to lower case.
bool naturalLess(std::u16string_view a, std::u16string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Leading zeros do not count towards the value, so they must go before the lengths are
            // compared.
            while (i < a.size() && a[i] == u'0')
                ++i;
            while (j < b.size() && b[j] == u'0')
                ++j;
            const std::size_t si = i;
            const std::size_t sj = j;
            while (i < a.size() && isDigit(a[i]))
                ++i;
            while (j < b.size() && isDigit(b[j]))
                ++j;
            // Without leading zeros the longer run is the larger number: URL_2 has one digit,
            // URL_10 two. Nothing is converted, so no number is too long.
            if (i - si != j - sj)
                return i - si < j - sj;
            const auto ra = a.substr(si, i - si);
            const auto rb = b.substr(sj, j - sj);
            if (ra != rb)
                return ra < rb;
            continue;
        }
        if (lower(a[i]) != lower(b[j]))
            return lower(a[i]) < lower(b[j]);
        ++i;
        ++j;
    }
    // At least one name is used up here, and the shorter sorts first. Two equal names give false
    // both ways, as sorting requires.
    return a.size() - i < b.size() - j;
}

// Digits are not read as numbers here: URL_02 and URL_2 tie in naturalLess but are different
// names.
bool sameName(std::u16string_view a, std::u16string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

} // namespace

// Skips lines up to the key's line, then decodes values until the next line that starts with '[',
// leaving the rest of the text unread. Sorting and dropping of duplicates wait until the whole
// section has been read.
ScannedHistory scanHistory(std::string_view text)
{
    ScannedHistory result;
    std::vector<std::pair<std::u16string, std::u16string>> values;
    bool inKey = false;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // For a last line without '\n' this goes past the end of the text, which ends the loop.
        pos = end + 1;
        if (!inKey) {
            inKey = !line.empty() && line[0] == '[' && isHistoryKeyLine(line);
            continue;
        }
        if (!line.empty() && line[0] == '[')
            break;
        // A '\r' left in place would fail the check below that the closing quote ends the line.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        std::u16string name;
        std::u16string data;
        // Just after the opening quote, or at the '=' that follows '@', whose name stays empty.
        std::size_t p = 1;
        if (line[0] == '@') {
            if (line.size() < 2 || line[1] != '=') {
                result.error = "a value line without '=': " + std::string(line);
                break;
            }
        } else if (line[0] != '"' || !decodeQuoted(line, p, name) || p == line.size() ||
                   line[p] != '=') {
            result.error = "a value line whose name does not read: " + std::string(line);
            break;
        }
        p += 1;
        // Other types, such as dword: and hex: data, stop here because they do not open with a
        // quote.
        if (p == line.size() || line[p] != '"') {
            result.error = "a value that is not a string: " + std::string(line);
            break;
        }
        ++p;
        if (!decodeQuoted(line, p, data) || p != line.size()) {
            result.error =
                "a string value that does not end where its line does: " + std::string(line);
            break;
        }
        values.emplace_back(std::move(name), std::move(data));
    }
    // Values decoded before the bad line are dropped, so an error comes with no entries.
    if (!result.error.empty())
        return result;
    // Stable, so that equal names keep their file order, on which the choice of the last one below
    // depends.
    std::stable_sort(values.begin(), values.end(),
                     [](const auto &a, const auto &b) { return naturalLess(a.first, b.first); });
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Of values with the same name, the last one in the file counts.
        if (i + 1 < values.size() && sameName(values[i].first, values[i + 1].first))
            continue;
        result.entries.push_back(utf8(values[i].second));
    }
    return result;
}

} // namespace vexlo::bench
