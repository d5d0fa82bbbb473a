// SPDX-License-Identifier: MIT
#include "generated_user_reg.h"

#include "registry_store.h"
#include "url_history.h"
#include "registry_document.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vexlo::bench {

namespace {

using winereg::KeyPath;

// One key section as Wine writes it, from its key line to its last value.
struct Section
{
    // The unescaped names, one per level, for sorting and for finding subkeys. Empty when the key
    // line could not be read.
    KeyPath path;
    // Everything to be written for the key, its key line included, ending in a line break but not
    // in a blank line, which join() puts in.
    std::string text;
};

struct File
{
    // What comes before the first key line, without the blank line that follows it.
    std::string header;
    std::vector<Section> sections;
};

// Key line and times of every generated key: one moment, like a fresh install.
constexpr std::string_view keyTimes = " 1797606830\n#time=1dd8f0262bdd72e\n";

// A small fixed generator, so that every run measures the same files.
class Random
{
public:
    // A xorshift step. A state of zero would stay zero for good, so the seed must not be zero;
    // from any other value the state does not reach it.
    std::uint64_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // A number from 0 to bound - 1: a draw of 23 with bound 8 gives 7. The bound must be above
    // zero, as it divides.
    int below(int bound) { return int(next() % std::uint64_t(bound)); }

private:
    // Every Random starts here, so each function that makes its own gets the same sequence,
    // whatever ran before it.
    std::uint64_t state_ = 0x9e3779b97f4a7c15ull;
};

// Drops blank lines at the end but keeps the last line's own line break: "a\n\n\n" becomes "a\n".
std::string_view withoutBlankTail(std::string_view text)
{
    while (text.ends_with("\n\n"))
        text.remove_suffix(1);
    return text;
}

bool sameName(std::u16string_view a, std::u16string_view b)
{
    return winereg::compareNames(a, b) == 0;
}

// True for the prefix itself and for all below it. Whole levels are compared, so a key named
// "Vexlo Fixture 2" is not below "Vexlo Fixture". The sizes come first because std::equal would
// otherwise read past a shorter path.
bool startsWith(const KeyPath &path, const KeyPath &prefix)
{
    return path.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), path.begin(), sameName);
}

// Splits a Wine-written file at its key lines; a blank line separates them.
File split(std::string_view text)
{
    File file;
    std::size_t pos = 0;
    std::size_t sectionStart = std::string_view::npos;
    // Ends the stretch of text that is open: the header while no key line has been seen, else the
    // last section. It fills sections.back(), so it must run before the next section is added.
    const auto close = [&](std::size_t end) {
        if (sectionStart == std::string_view::npos)
            file.header = std::string(withoutBlankTail(text.substr(0, end)));
        else
            file.sections.back().text =
                std::string(withoutBlankTail(text.substr(sectionStart, end - sectionStart)));
    };
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // One past the line break, so that a line carries its own; a last line without one ends
        // with the text.
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(pos, end - pos);
        if (line.starts_with('[')) {
            close(pos);
            std::size_t p = 1;
            const auto name = winereg::unescape(line, p, ']');
            file.sections.push_back({name ? winereg::splitPath(*name) : KeyPath{}, {}});
            sectionStart = pos;
        }
        pos = end;
    }
    // No key line follows the last section, so it is closed here. In a text without any key, this
    // makes all of it the header.
    close(text.size());
    return file;
}

// Levels are parted by two backslashes, the form user.reg has them in: Software and Fennik give
// [Software\\Fennik], then the fixed times and the line break that ends the #time line.
std::string keyLine(const KeyPath &path)
{
    std::string line = "[";
    for (std::size_t i = 0; i < path.size(); ++i)
        line += (i ? "\\\\" : "") + winereg::escape(path[i], "[]");
    return line + "]" + std::string(keyTimes);
}

winereg::Value text(std::u16string name, std::string_view data)
{
    std::u16string units = winereg::fromUtf8(data);
    // The data of a REG_SZ includes its terminating null, so "ab" is stored as three units, six
    // bytes.
    units.push_back(u'\0');
    return {std::move(name), REG_SZ, winereg::utf16Bytes(units)};
}

Section section(KeyPath path, std::vector<winereg::Value> values)
{
    // Wine keeps a key's values sorted by name.
    std::sort(values.begin(), values.end(), [](const winereg::Value &a, const winereg::Value &b) {
        return winereg::compareNames(a.name, b.name) < 0;
    });
    // Must come before the return, which moves the path away.
    std::string out = keyLine(path);
    for (const winereg::Value &value : values)
        out += winereg::formatValue(value);
    return {std::move(path), out};
}

Section historySection(const std::vector<std::string> &urls)
{
    std::vector<winereg::Value> values;
    // The value names count from 1 while the vector counts from 0. An empty list still gives the
    // key, without values.
    for (std::size_t i = 0; i < urls.size(); ++i)
        values.push_back(text(winereg::fromUtf8(urlHistory::valueName(int(i + 1))), urls[i]));
    return section(winereg::splitPath(winereg::fromUtf8(urlHistory::keyPath)), std::move(values));
}

// The fresh prefix's keys without the history and the fixture's own keys.
File freshPrefix(std::string_view wineWritten)
{
    File file = split(wineWritten);
    const KeyPath history = winereg::splitPath(winereg::fromUtf8(urlHistory::keyPath));
    const KeyPath fixture = {u"Software", u"Vexlo Fixture"};
    // Subkeys go too. The old history has to go because each caller adds its own section for that
    // key, and the file would then hold it twice.
    std::erase_if(file.sections, [&](const Section &s) {
        return startsWith(s.path, history) || startsWith(s.path, fixture);
    });
    return file;
}

std::string join(File file)
{
    // Wine writes keys depth first, in name order at each level.
    std::stable_sort(file.sections.begin(), file.sections.end(),
                     [](const Section &a, const Section &b) {
                         // Compared level by level, which puts a key right before its subkeys.
                         // Comparing whole path strings would not: a space sorts before a
                         // backslash, so "a b" would land between "a" and "a\c".
                         return std::lexicographical_compare(
                             a.path.begin(), a.path.end(), b.path.begin(), b.path.end(),
                             [](const std::u16string &x, const std::u16string &y) {
                                 return winereg::compareNames(x, y) < 0;
                             });
                     });
    std::string out = file.header;
    for (const Section &s : file.sections)
        out += "\n" + s.text;
    return out;
}

std::u16string u16(const std::string &text)
{
    return winereg::fromUtf8(text);
}

std::vector<std::uint8_t> bytes(Random &random, int size)
{
    std::vector<std::uint8_t> data(std::size_t(size), 0);
    // About a quarter of the bytes are forced to zero; the others take the low byte of a second
    // draw.
    for (auto &b : data)
        b = std::uint8_t(random.below(4) == 0 ? 0 : random.next());
    return data;
}

// REG_DWORD data is little-endian, lowest byte first: 500, which is 0x1F4, becomes F4 01 00 00.
winereg::Value dword(std::u16string name, std::uint32_t number)
{
    return {std::move(name),
            REG_DWORD,
            {std::uint8_t(number), std::uint8_t(number >> 8), std::uint8_t(number >> 16),
             std::uint8_t(number >> 24)}};
}

// Vendors' settings and file associations, as installed programs leave them:
// `products` programs of each of 40 vendors, ten keys each, and 120 file
// types a product.
void addInstalledSoftware(File &file, int products)
{
    static constexpr const char *vendors[] = {
        "Adaptive Tools", "Bluefern",   "Corvid Labs", "Dunmore",     "Elkwood",  "Fennik",
        "Gravelline",     "Hollowmere", "Iverna",      "Jaspergate",  "Kestrel",  "Lumen Arc",
        "Marlowe Soft",   "Northwind",  "Oakhaven",    "Pellucid",    "Quillon",  "Redfield",
        "Stonebridge",    "Tamarack",   "Umberline",   "Vantor",      "Willowby", "Xandria",
        "Yarrow",         "Zephyrine",  "Ashgrove",    "Brightwater", "Cinderby", "Driftwood",
        "Emberly",        "Foxhollow",  "Glimmer",     "Harrowgate",  "Ironvale", "Juniper",
        "Kingsmere",      "Larkspur",   "Mossbank",    "Nettlebed"};
    static constexpr const char *parts[] = {
        "Settings", "Recent File List", "Toolbars", "Window Placement", "Options", "Plugins",
        "Printers", "Dialogs",          "Cache",    "Licence"};
    // One generator serves the whole function, so an added or removed draw changes all values
    // after it, and with them the files that are measured.
    Random random;
    for (const char *vendor : vendors) {
        for (int product = 1; product <= products; ++product) {
            const std::string name =
                std::string(vendor).substr(0, 4) + " Studio " + std::to_string(product);
            const std::string dir = "C:\\Program Files\\" + std::string(vendor) + "\\" + name;
            for (const char *part : parts) {
                std::vector<winereg::Value> values = {
                    text(u"InstallDir", dir),
                    text(u"Version", std::to_string(product) + "." +
                                         std::to_string(random.below(20)) + "." +
                                         std::to_string(random.below(9000))),
                    text(u"LastFile", dir + "\\Documents\\" + part + " " +
                                          std::to_string(random.below(1000)) + ".dat"),
                    dword(u"Flags", std::uint32_t(random.next())),
                    dword(u"Count", std::uint32_t(random.below(500))),
                };
                // Two keys in five also get a binary value, of 200 to 1299 bytes.
                if (random.below(5) < 2)
                    values.push_back(
                        {u"State", REG_BINARY, bytes(random, 200 + random.below(1100))});
                file.sections.push_back(
                    section({u"Software", u16(vendor), u16(name), u16(part)}, std::move(values)));
            }
        }
    }
    // %03d is a minimum width, so the names grow from .x000 past .x999. With 93 products the last
    // is .x11159, which fits the buffer with its null.
    for (int i = 0; i < 120 * products; ++i) {
        char extension[16];
        std::snprintf(extension, sizeof extension, ".x%03d", i);
        // The bound is the length of the vendors table and has to follow it if names are added or
        // removed.
        const std::string vendor = vendors[random.below(40)];
        // The value with the empty name is the key's default value, where Windows looks for the
        // document type of an extension.
        file.sections.push_back(
            section({u"Software", u"Classes", u16(extension)},
                    {text(u"", vendor.substr(0, 4) + ".Document." + std::to_string(i)),
                     text(u"Content Type", "application/x-" + std::to_string(i))}));
    }
}

} // namespace

std::vector<std::string> addresses(int n)
{
    static constexpr const char *sites[] = {"news",    "mail",  "search", "shop",
                                            "weather", "forum", "wiki",   "bank"};
    // Every third address carries two of these, so that the first ten have
    // all: characters that Wine writes escaped (quotes and backslashes, code
    // units past ASCII, one followed by a hex digit and one beyond the BMP,
    // control codes, one followed by a digit) and DEL, which it writes raw.
    static constexpr const char *escaped[] = {
        "&title=\"Etusivu\"",
        "&share=\\\\palvelin\\p\xc3\xa4iv\xc3\xa4",
        "&hinta=5\xe2\x82\xac",
        "&s\xc3\xa4"
        "de=3",
        "&merkki=\xf0\x9f\x98\x80",
        "&sarake=a\tb\x01"
        "7\x7f",
    };
    std::vector<std::string> urls;
    Random random;
    for (int i = 1; i <= n; ++i) {
        // The running number in the page name makes each address different, even where the random
        // parts agree.
        urls.push_back("http://www." + std::string(sites[random.below(8)]) +
                       std::to_string(random.below(9000)) + ".example.com/archive/" +
                       std::to_string(1990 + random.below(9)) + "/page" + std::to_string(i) +
                       ".html?ref=" + std::to_string(random.below(100000)));
        if (i % 3 == 0) {
            // Steps through the table in pairs: i = 3, 6 and 9 give k = 0, 2 and 4, and 12 starts
            // again at 0. k stays even, so k + 1 is inside the table as long as its length is
            // even.
            const std::size_t k = std::size_t(2 * (i / 3 - 1)) % std::size(escaped);
            urls.back() += std::string(escaped[k]) + escaped[k + 1];
        }
    }
    return urls;
}

std::string smallUserReg(std::string_view wineWritten, const std::vector<std::string> &urls)
{
    File file = freshPrefix(wineWritten);
    // Added at the end of the list; join() sorts it into its place.
    file.sections.push_back(historySection(urls));
    return join(std::move(file));
}

std::string largeUserReg(std::string_view wineWritten, const std::vector<std::string> &urls)
{
    File file = freshPrefix(wineWritten);
    // 40 vendors with 10 products of 10 keys make 4000 keys, and the file types add 1200.
    addInstalledSoftware(file, 10);
    file.sections.push_back(historySection(urls));
    return join(std::move(file));
}

std::string hugeUserReg(std::string_view wineWritten, const std::vector<std::string> &urls)
{
    File file = freshPrefix(wineWritten);
    // The same with 93 products: 37200 keys for the programs and 11160 for the file types, 48360
    // in all.
    addInstalledSoftware(file, 93);
    file.sections.push_back(historySection(urls));
    return join(std::move(file));
}

std::string installedSoftwareReg()
{
    File file;
    addInstalledSoftware(file, 10);
    std::string out = "Windows Registry Editor Version 5.00\r\n";
    for (const Section &s : file.sections) {
        out += "\r\n[HKEY_CURRENT_USER";
        for (const std::u16string &level : s.path) {
            out += '\\';
            out += winereg::toUtf8(level);
        }
        out += "]\r\n";
        // The value lines as user.reg has them, after the key and #time lines:
        // for these ASCII texts, numbers and bytes they are what regedit reads.
        std::string_view values = s.text;
        for (int skip = 0; skip < 2; ++skip)
            values.remove_prefix(values.find('\n') + 1);
        for (const char c : values) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
    }
    return out;
}

} // namespace vexlo::bench
