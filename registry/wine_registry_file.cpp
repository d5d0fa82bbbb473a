// SPDX-License-Identifier: MIT
#include "wine_registry_file.h"

#include "registry_store.h"
#include "wine_case_table.h"

#include <algorithm>
#include <cstdio>

namespace vexlo::winereg {

namespace {

constexpr std::string_view header = "WINE REGISTRY Version 2";
constexpr std::uint64_t ticks1601To1970 = 116444736000000000ull;
constexpr std::uint64_t ticksPerSecond = 10000000ull;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isHexDigit(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Wine's reader drops trailing blanks and the line end before parsing a line.
std::string_view trimRight(std::string_view s)
{
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view trimLeft(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    return s;
}

// What wineserver compares in place of a unit of a name: the unit folded to
// lower case by its table, made from Unicode's data at build time.
char16_t foldUnit(char16_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
    using detail::lowerCaseTable;
    return char16_t(
        c + lowerCaseTable[lowerCaseTable[lowerCaseTable[c >> 8] + ((c >> 4) & 15)] + (c & 15)]);
}

bool isDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

std::string filetimeLines(std::uint64_t now)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "#time=%x%08x\n", unsigned(now >> 32), unsigned(now));
    return buffer;
}

std::string secondsText(std::uint64_t now)
{
    const std::uint64_t seconds =
        now > ticks1601To1970 ? (now - ticks1601To1970) / ticksPerSecond : 0;
    return std::to_string(static_cast<unsigned>(seconds));
}

std::string joinedKeyName(const KeyPath &path)
{
    std::string name;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i)
            name += "\\\\";
        name += escape(path[i], "[]");
    }
    return name;
}

std::u16string foldedPath(const KeyPath &path)
{
    std::u16string joined;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i)
            joined += u'\\';
        joined += foldCase(path[i]);
    }
    return joined;
}

int comparePaths(const KeyPath &a, const KeyPath &b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (int c = compareNames(a[i], b[i]))
            return c;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Wine's hex reader: bytes separated by commas and blanks, lines continued
// with a trailing backslash (already joined here with the backslash kept).
std::optional<std::vector<std::uint8_t>> parseHex(std::string_view s)
{
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    for (;;) {
        while (i < s.size() && isHexDigit(s[i])) {
            unsigned value = 0;
            std::size_t start = i;
            while (i < s.size() && isHexDigit(s[i]) && value <= 0xff)
                value = value * 16 + hexValue(s[i++]);
            if (value > 0xff || i == start)
                return std::nullopt;
            bytes.push_back(std::uint8_t(value));
            while (i < s.size() && isSpace(s[i]))
                ++i;
            if (i < s.size() && s[i] == ',')
                ++i;
            while (i < s.size() && isSpace(s[i]))
                ++i;
        }
        if (i == s.size())
            return bytes;
        if (s[i] != '\\')
            return std::nullopt;
        ++i;
        if (i == s.size())
            return std::nullopt; // a continuation with no next line
        while (i < s.size() && isSpace(s[i]))
            ++i;
    }
}

} // namespace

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

std::u16string fromUtf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t cp = 0xFFFD;
        std::size_t length = 1;
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra == 0) {
            cp = b;
        } else if (extra > 0 && i + extra < text.size()) {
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
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += length;
    }
    return out;
}

std::string toUtf8(std::u16string_view text)
{
    // At most three bytes a unit (a surrogate pair, two units, makes four),
    // written in place rather than appended byte by byte.
    std::string out(text.size() * 3, '\0');
    char *o = out.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp < 0x80) {
            *o++ = char(cp);
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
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
    return out;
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
        const char16_t ca = foldUnit(a[i]);
        const char16_t cb = foldUnit(b[j]);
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

std::string escape(std::u16string_view text, std::string_view quotes)
{
    static constexpr char letters[33] = ".......abtnvfr.............e....";
    std::string out;
    out.reserve(text.size());
    char buffer[16];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool hasNext = i + 1 < text.size();
        const char16_t next = hasNext ? text[i + 1] : 0;
        if (c > 127) {
            // Padded only where a following hex digit would otherwise join the escape.
            std::snprintf(buffer, sizeof buffer,
                          hasNext && next < 128 && isHexDigit(next) ? "\\x%04x" : "\\x%x",
                          unsigned(c));
            out += buffer;
        } else if (c < 32) {
            if (letters[c] != '.')
                std::snprintf(buffer, sizeof buffer, "\\%c", letters[c]);
            else
                std::snprintf(buffer, sizeof buffer,
                              hasNext && next >= '0' && next <= '7' ? "\\%03o" : "\\%o",
                              unsigned(c));
            out += buffer;
        } else {
            if (c == '\\' || quotes.find(char(c)) != std::string_view::npos)
                out += '\\';
            out += char(c);
        }
    }
    return out;
}

std::optional<std::u16string> unescape(std::string_view line, std::size_t &pos, char end)
{
    std::u16string out;
    std::size_t p = pos;
    while (p < line.size() && line[p] != end) {
        if (line[p] == '\\') {
            ++p;
            if (p == line.size())
                return std::nullopt;
            const char c = line[p];
            static constexpr std::string_view from = "abtnvfre";
            static constexpr char16_t to[] = {7, 8, 9, 10, 11, 12, 13, 27};
            if (std::size_t k = from.find(c); k != std::string_view::npos) {
                out.push_back(to[k]);
                ++p;
                continue;
            }
            if (c == 'x') {
                ++p;
                if (p == line.size() || !isHexDigit(line[p])) {
                    out.push_back(u'x');
                    continue;
                }
                char16_t value = 0;
                for (int k = 0; k < 4 && p < line.size() && isHexDigit(line[p]); ++k)
                    value = char16_t(value * 16 + hexValue(line[p++]));
                out.push_back(value);
                continue;
            }
            if (c >= '0' && c <= '7') {
                char16_t value = 0;
                for (int k = 0; k < 3 && p < line.size() && line[p] >= '0' && line[p] <= '7'; ++k)
                    value = char16_t(value * 8 + (line[p++] - '0'));
                out.push_back(value);
                continue;
            }
            // Any other escaped character stands for itself.
        }
        // Raw bytes are UTF-8; take one whole sequence at a time.
        std::size_t length = 1;
        const auto b = static_cast<unsigned char>(line[p]);
        if (b >= 0xC0) {
            while (p + length < line.size() && length < 4 &&
                   (static_cast<unsigned char>(line[p + length]) & 0xC0) == 0x80)
                ++length;
        }
        out += fromUtf8(line.substr(p, length));
        p += length;
    }
    if (p == line.size())
        return std::nullopt;
    pos = p + 1;
    return out;
}

std::string formatValue(const Value &value)
{
    std::string line = value.name.empty() ? "@=" : "\"" + escape(value.name, "\"") + "\"=";
    if (isStringType(value.type) && value.data.size() >= 2 && value.data.size() % 2 == 0 &&
        value.data[value.data.size() - 2] == 0 && value.data.back() == 0) {
        if (value.type != REG_SZ)
            line += "str(" + std::to_string(value.type) + "):";
        std::u16string text = utf16Text(value.data);
        text.pop_back();
        return line + "\"" + escape(text, "\"") + "\"\n";
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        char buffer[32];
        const std::uint32_t number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                                     (std::uint32_t(value.data[3]) << 24);
        std::snprintf(buffer, sizeof buffer, "dword:%08x\n", unsigned(number));
        return line + buffer;
    }
    char buffer[32];
    if (value.type == REG_BINARY)
        line += "hex:";
    else {
        std::snprintf(buffer, sizeof buffer, "hex(%x):", unsigned(value.type));
        line += buffer;
    }
    // Wine counts the columns of the name and type prefix too, and breaks
    // after the comma that takes a line past 76.
    std::size_t count = line.size();
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", unsigned(value.data[i]));
        line += buffer;
        count += 2;
        if (i + 1 < value.data.size()) {
            line += ',';
            if (++count > 76) {
                line += "\\\n  ";
                count = 2;
            }
        }
    }
    return line + "\n";
}

namespace {

// Where the data of a value entry starts, after its name and '=': npos when
// the name cannot be read. Fills in the name.
std::size_t dataStart(std::string_view entry, std::u16string &name)
{
    std::size_t pos = 0;
    if (entry.starts_with('@')) {
        pos = 1;
    } else if (entry.starts_with('"')) {
        pos = 1;
        auto parsed = unescape(entry, pos, '"');
        if (!parsed)
            return std::string_view::npos;
        name = *parsed;
    } else {
        return std::string_view::npos;
    }
    while (pos < entry.size() && isSpace(entry[pos]))
        ++pos;
    if (pos == entry.size() || entry[pos] != '=')
        return std::string_view::npos;
    ++pos;
    while (pos < entry.size() && isSpace(entry[pos]))
        ++pos;
    return pos;
}

// The text after the tag of hex: or hex(N): data, and the type the tag names.
// Nothing for other data or a malformed tag.
std::optional<std::string_view> hexData(std::string_view data, std::uint32_t &type)
{
    if (data.starts_with("hex:")) {
        type = REG_BINARY;
        return data.substr(4);
    }
    if (!data.starts_with("hex("))
        return std::nullopt;
    std::size_t p = 4;
    std::uint64_t number = 0;
    while (p < data.size() && isHexDigit(data[p]))
        number = std::min<std::uint64_t>(number * 16 + hexValue(data[p++]), 0xFFFFFFFFull);
    if (p == 4 || data.substr(p, 2) != "):")
        return std::nullopt;
    type = std::uint32_t(number);
    return data.substr(p + 2);
}

// Only hex data goes on to the next line, and only while the bytes so far are
// well formed; Wine reads any other value from its own line, even one that
// ends in a backslash.
bool continues(std::string_view line)
{
    std::u16string name;
    const std::size_t pos = dataStart(line, name);
    if (!line.ends_with('\\') || pos == std::string_view::npos)
        return false;
    std::uint32_t type = 0;
    const auto hex = hexData(line.substr(pos, line.size() - 1 - pos), type);
    return hex && parseHex(*hex);
}

// What continues() finds for hex data joined up to and with `added`, a next
// line without its line end, once it found that the data went on to it: the
// pieces between backslashes read on their own, so only the new one needs
// reading. A lone backslash continues nothing.
bool continuesAfter(std::string_view added)
{
    if (!added.ends_with('\\') || added.size() == 1)
        return false;
    return parseHex(trimLeft(added.substr(0, added.size() - 1))).has_value();
}

// Hex data that ends the file in a backslash: Wine finds no next line and
// reads the value as malformed, but would take the next line we add as its
// continuation. Before anything is added after the last line, such a value
// is written as what Wine read it as, and any other line ending in a
// backslash gets a blank line after it, which ends hex data.
template <typename Line>
void endDangling(std::vector<Line> &lines)
{
    if (lines.empty() || !trimRight(lines.back().raw).ends_with('\\'))
        return;
    Line &last = lines.back();
    if (last.kind == Line::ValueLine) {
        last.raw = formatValue(*last.value);
        return;
    }
    if (!last.raw.ends_with('\n'))
        last.raw += '\n';
    Line blank;
    blank.raw = "\n";
    lines.push_back(std::move(blank));
}

} // namespace

std::optional<Value> parseValue(std::string_view entry)
{
    entry = trimLeft(trimRight(entry));
    Value value;
    const std::size_t pos = dataStart(entry, value.name);
    if (pos == std::string_view::npos)
        return std::nullopt;
    std::string_view data = entry.substr(pos);

    const auto malformed = [&] {
        value.type = REG_NONE;
        value.data.clear();
        return value;
    };
    struct Tag
    {
        std::string_view text;
        std::uint32_t type;
    };
    static constexpr Tag strings[] = {{"\"", REG_SZ},
                                      {"str:\"", REG_SZ},
                                      {"str(2):\"", REG_EXPAND_SZ},
                                      {"str(7):\"", REG_MULTI_SZ}};
    for (const Tag &tag : strings) {
        if (!data.starts_with(tag.text))
            continue;
        std::size_t p = tag.text.size();
        auto text = unescape(data, p, '"');
        if (!text)
            return malformed();
        text->push_back(u'\0');
        value.type = tag.type;
        value.data = utf16Bytes(*text);
        return value;
    }
    if (data.starts_with("dword:")) {
        // Wine reads it with strtoul: no digits give 0, too many saturate.
        std::string_view digits = trimLeft(data.substr(6));
        if (digits.starts_with("0x") || digits.starts_with("0X"))
            digits.remove_prefix(2);
        std::uint64_t number = 0;
        for (std::size_t i = 0; i < digits.size() && isHexDigit(digits[i]); ++i)
            number = std::min<std::uint64_t>(number * 16 + hexValue(digits[i]), 0xFFFFFFFFull);
        value.type = REG_DWORD;
        value.data = {std::uint8_t(number), std::uint8_t(number >> 8), std::uint8_t(number >> 16),
                      std::uint8_t(number >> 24)};
        return value;
    }
    const auto hex = hexData(data, value.type);
    if (!hex)
        return malformed();
    auto bytes = parseHex(*hex);
    if (!bytes)
        return malformed();
    value.data = std::move(*bytes);
    return value;
}

Document Document::parse(std::string_view text)
{
    Document doc;
    doc.sections_.emplace_back();
    std::size_t pos = 0;
    bool first = true;
    // Each section is one stretch of the text, kept joined as it was read.
    std::size_t sectionStart = 0;
    const auto seal = [&](std::size_t end) {
        doc.sections_.back().joined = std::string(text.substr(sectionStart, end - sectionStart));
        doc.sections_.back().joinedValid = true;
        sectionStart = end;
    };
    while (pos < text.size()) {
        const std::size_t lineStart = pos;
        std::size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end + 1;
        Line line;
        line.raw = std::string(text.substr(pos, end - pos));
        pos = end;
        const std::string_view content = trimLeft(trimRight(line.raw));
        if (first) {
            first = false;
            // The first line as it is: a BOM or leading blank makes Wine reject the file.
            doc.valid_ = trimRight(line.raw) == header;
            doc.sections_.back().lines.push_back(std::move(line));
            continue;
        }
        if (content.starts_with('[')) {
            Section section;
            std::size_t p = line.raw.find('[') + 1;
            if (auto name = unescape(line.raw, p, ']')) {
                section.isKey = true;
                section.path = splitPath(*name);
                line.keyNameEnd = p - 1;
            }
            line.kind = Line::KeyLine;
            section.lines.push_back(std::move(line));
            seal(lineStart);
            doc.sections_.push_back(std::move(section));
            continue;
        }
        Section &section = doc.sections_.back();
        if (content.starts_with('@') || content.starts_with('"')) {
            std::string logical(content);
            bool goesOn = continues(logical);
            while (goesOn && pos < text.size()) {
                std::size_t next = text.find('\n', pos);
                next = next == std::string_view::npos ? text.size() : next + 1;
                const std::string_view more = text.substr(pos, next - pos);
                line.raw += more;
                pos = next;
                if (trimLeft(trimRight(more)).empty()) {
                    // A blank line ends the data; the next line is a line of its own.
                    logical.pop_back();
                    break;
                }
                const std::string_view added = trimRight(more);
                logical += added;
                goesOn = continuesAfter(added);
            }
            if (section.isKey)
                line.value = parseValue(logical);
            if (line.value)
                line.kind = Line::ValueLine;
        } else if (content.starts_with('#')) {
            line.kind = content.starts_with("#time=") ? Line::Time : Line::Option;
            if (!section.isKey && content.starts_with("#arch=") && content != "#arch=win32" &&
                content != "#arch=win64")
                doc.valid_ = false;
        }
        section.lines.push_back(std::move(line));
    }
    seal(text.size());
    doc.reindex();
    return doc;
}

Document Document::newFile()
{
    return parse(std::string(header) +
                 "\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n");
}

std::string Document::text() const
{
    // Sized first: a file of megabytes would otherwise be copied over and over
    // as the text grows, and it is made again for every write.
    std::size_t size = 0;
    for (const Section &section : sections_)
        for (const Line &line : section.lines)
            size += line.raw.size();
    std::string out;
    out.reserve(size);
    for (const Section &section : sections_)
        for (const Line &line : section.lines)
            out += line.raw;
    return out;
}

bool Document::writeText(const std::function<bool(std::string_view)> &sink,
                         std::size_t pieceSize) const
{
    // Pieces of a megabyte: with 64 KB ones the fsync after them took about a
    // third longer here (ext4), more than the page faults of the bigger buffer.
    std::string piece;
    piece.reserve(pieceSize);
    for (const Section &section : sections_) {
        if (!section.joinedValid) {
            section.joined.clear();
            for (const Line &line : section.lines)
                section.joined += line.raw;
            section.joinedValid = true;
        }
        const std::string &text = section.joined;
        if (piece.size() + text.size() > pieceSize) {
            if (!piece.empty() && !sink(piece))
                return false;
            piece.clear();
        }
        if (text.size() > pieceSize) {
            if (!sink(text))
                return false;
        } else {
            piece += text;
        }
    }
    return piece.empty() || sink(piece);
}

void Document::reindex()
{
    values_.clear();
    keys_.clear();
    known_.clear();
    foldedKnown_ = -1;
    foldedValues_.values = nullptr;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (!sections_[i].isKey)
            continue;
        const KeyPath &path = sections_[i].path;
        keys_[foldedPath(path)].push_back(i);
        for (std::size_t depth = 0; depth <= path.size(); ++depth)
            known_.insert(foldedPath(KeyPath(path.begin(), path.begin() + depth)));
    }
}

const std::u16string &Document::folded(const KeyPath &path) const
{
    if (!foldedValid_ || path != foldedFor_) {
        foldedFor_ = path;
        folded_ = foldedPath(path);
        foldedValid_ = true;
        foldedKnown_ = -1;
        foldedValues_.values = nullptr;
    }
    return folded_;
}

std::vector<std::size_t> Document::sectionsOf(const KeyPath &path) const
{
    auto it = keys_.find(folded(path));
    return it == keys_.end() ? std::vector<std::size_t>{} : it->second;
}

bool Document::hasKey(const KeyPath &path) const
{
    if (!valid_ || path.empty())
        return valid_;
    const std::u16string &key = folded(path);
    if (foldedKnown_ < 0)
        foldedKnown_ = known_.count(key) ? 1 : 0;
    return foldedKnown_ == 1;
}

namespace {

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

// Sorts in naturalLess order, as pointers so that no name or data moves. The
// browser's names are one text and a number (URL_1, URL_2, ...); when every
// name is, the numbers alone give that order.
void sortNaturally(std::vector<const Value *> &values)
{
    if (!values.empty()) {
        const std::u16string_view first = values.front()->name;
        std::size_t digits = first.size();
        while (digits > 0 && isDigit(first[digits - 1]))
            --digits;
        const std::u16string_view prefix = first.substr(0, digits);
        std::vector<std::pair<std::int64_t, const Value *>> numbered;
        numbered.reserve(values.size());
        for (const Value *value : values) {
            const std::int64_t number = numberAfter(value->name, prefix);
            if (number < 0)
                break;
            numbered.emplace_back(number, value);
        }
        if (numbered.size() == values.size()) {
            std::sort(numbered.begin(), numbered.end());
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = numbered[i].second;
            return;
        }
    }
    std::sort(values.begin(), values.end(),
              [](const Value *a, const Value *b) { return naturalLess(a->name, b->name); });
}

} // namespace

const std::vector<Value> &Document::values(const KeyPath &path) const
{
    const std::u16string &key = folded(path);
    if (foldedValues_.values)
        return *foldedValues_.values;
    if (auto cached = values_.find(key); cached != values_.end()) {
        foldedValues_.values = &cached->second;
        return cached->second;
    }
    std::vector<const Value *> lines;
    if (valid_) {
        for (std::size_t s : sectionsOf(path))
            for (const Line &line : sections_[s].lines)
                if (line.kind == Line::ValueLine)
                    lines.push_back(&*line.value);
    }
    // Wine writes a key's values once each, sorted by name: then there is
    // nothing to merge.
    bool ascending = true;
    for (std::size_t i = 1; i < lines.size() && ascending; ++i)
        ascending = compareNames(lines[i - 1]->name, lines[i]->name) < 0;
    std::map<std::u16string, Value> byName;
    if (!ascending) {
        for (const Value *value : lines) {
            // A later line replaces the data; the name keeps its first spelling.
            auto [it, added] = byName.try_emplace(foldCase(value->name), *value);
            if (!added) {
                it->second.type = value->type;
                it->second.data = value->data;
            }
        }
        lines.clear();
        for (const auto &[name, value] : byName)
            lines.push_back(&value);
    }
    sortNaturally(lines);
    std::vector<Value> &merged = values_[key];
    merged.reserve(lines.size());
    for (const Value *value : lines)
        merged.push_back(*value);
    foldedValues_.values = &merged;
    return merged;
}

std::size_t Document::ensureSection(const KeyPath &path, std::uint64_t now)
{
    if (auto existing = sectionsOf(path); !existing.empty())
        return existing.front();
    // Wine writes keys depth first in name order; a new one goes where it would.
    std::size_t at = sections_.size();
    for (std::size_t i = 1; i < sections_.size(); ++i) {
        if (sections_[i].isKey && comparePaths(sections_[i].path, path) > 0) {
            at = i;
            break;
        }
    }
    // Levels that exist already keep the spelling the file gives them.
    KeyPath spelled = path;
    std::size_t fixed = 0;
    for (const Section &other : sections_) {
        if (!other.isKey)
            continue;
        std::size_t common = 0;
        while (common < other.path.size() && common < path.size() &&
               compareNames(other.path[common], path[common]) == 0)
            ++common;
        for (; fixed < common; ++fixed)
            spelled[fixed] = other.path[fixed];
    }
    Section section;
    section.isKey = true;
    section.path = spelled;
    Line keyLine;
    keyLine.kind = Line::KeyLine;
    keyLine.raw = "[" + joinedKeyName(spelled);
    keyLine.keyNameEnd = keyLine.raw.size();
    keyLine.raw += "] " + secondsText(now) + "\n";
    section.lines.push_back(std::move(keyLine));
    Line time;
    time.kind = Line::Time;
    time.raw = filetimeLines(now);
    section.lines.push_back(std::move(time));
    // Keep Wine's blank line before every key.
    Line blank;
    blank.raw = "\n";
    if (at == sections_.size()) {
        sections_.back().joinedValid = false;
        std::vector<Line> &last = sections_.back().lines;
        endDangling(last);
        if (!last.empty() && !last.back().raw.ends_with('\n'))
            last.back().raw += '\n';
        last.push_back(blank);
    } else {
        section.lines.push_back(blank);
    }
    sections_.insert(sections_.begin() + std::ptrdiff_t(at), std::move(section));
    reindex();
    return at;
}

void Document::touch(const KeyPath &path, std::uint64_t now)
{
    values_.erase(folded(path));
    foldedValues_.values = nullptr;
    for (std::size_t s : sectionsOf(path)) {
        sections_[s].joinedValid = false;
        std::vector<Line> &lines = sections_[s].lines;
        Line &keyLine = lines.front();
        keyLine.raw = keyLine.raw.substr(0, keyLine.keyNameEnd + 1) + " " + secondsText(now) + "\n";
        auto time = std::find_if(lines.begin(), lines.end(),
                                 [](const Line &line) { return line.kind == Line::Time; });
        if (time != lines.end()) {
            time->raw = filetimeLines(now);
        } else {
            Line line;
            line.kind = Line::Time;
            line.raw = filetimeLines(now);
            lines.insert(lines.begin() + 1, std::move(line));
        }
    }
}

bool Document::createKey(const KeyPath &path, std::uint64_t now)
{
    if (!valid_ || hasKey(path))
        return false;
    ensureSection(path, now);
    return true;
}

bool Document::setValue(const KeyPath &path, const Value &value, std::uint64_t now)
{
    if (!valid_)
        return false;
    // The line that Wine would load last decides the value; change that one.
    Line *current = nullptr;
    for (std::size_t s : sectionsOf(path)) {
        for (Line &line : sections_[s].lines) {
            if (line.kind == Line::ValueLine && compareNames(line.value->name, value.name) == 0)
                current = &line;
        }
    }
    if (current) {
        if (current->value->type == value.type && current->value->data == value.data)
            return false;
        Value replaced = value;
        replaced.name = current->value->name; // an existing value keeps its name's case
        current->raw = formatValue(replaced);
        current->value = std::move(replaced);
    } else {
        std::vector<Line> &lines = sections_[ensureSection(path, now)].lines;
        // After the last value that sorts before it, else after the key's options.
        std::size_t at = 1;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (lines[i].kind == Line::Time || lines[i].kind == Line::Option)
                at = i + 1;
            else if (lines[i].kind == Line::ValueLine) {
                if (compareNames(lines[i].value->name, value.name) > 0)
                    break;
                at = i + 1;
            }
        }
        Line line;
        line.kind = Line::ValueLine;
        line.raw = formatValue(value);
        line.value = value;
        if (at == lines.size() && &lines == &sections_.back().lines) {
            endDangling(lines);
            at = lines.size();
        }
        if (at > 0 && !lines[at - 1].raw.ends_with('\n'))
            lines[at - 1].raw += '\n';
        lines.insert(lines.begin() + std::ptrdiff_t(at), std::move(line));
    }
    touch(path, now);
    return true;
}

bool Document::deleteValue(const KeyPath &path, std::u16string_view name, std::uint64_t now)
{
    if (!valid_)
        return false;
    bool found = false;
    for (std::size_t s : sectionsOf(path)) {
        std::vector<Line> &lines = sections_[s].lines;
        const auto removed = std::remove_if(lines.begin(), lines.end(), [&](const Line &line) {
            return line.kind == Line::ValueLine && compareNames(line.value->name, name) == 0;
        });
        found = found || removed != lines.end();
        lines.erase(removed, lines.end());
    }
    if (found)
        touch(path, now);
    return found;
}

} // namespace vexlo::winereg
