// SPDX-License-Identifier: MIT
// Every committed fuzz seed given to Wine as its user.reg: Wine must accept
// exactly the files that our reader takes for a registry, and read every key
// and value of them as winereg::Document, which the user.reg store reads
// through, does. Needs wine; the test command installs it.
//
// Wine's values are taken from the user.reg that wineserver saves once it has
// loaded the seed, not from `wine reg export`: the export writes REG_SZ data
// only up to its first NUL and always drops its last unit, and prints any
// REG_DWORD as four bytes whatever its size, so it cannot show the bytes of
// the odd values that the seeds are made of. What the server saves is the
// data it holds, byte for byte, in the few forms Wine writes, which this test
// reads with a reader of its own.
#include "fuzz_input.h"
#include "prefix_test.h"
#include "registry_document.h"
#include "wineserver_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vexlo {
namespace {

namespace fs = std::filesystem;

const fs::path workDir = VEXLO_WINE_WORK_DIR;
const fs::path corpusDir = VEXLO_FUZZ_CORPUS_DIR;
// A key that makes Wine save the registry after loading it; Wine has it in
// every run, the header-only one too, so it is never compared.
const char probeKey[] = "HKCU\\Vexlo Seed Probe";
// Seeds that expand stand here with their piece a few times: the check is of
// how each line reads, not of the size.
constexpr std::size_t seedRepeats = 3;

using testing::failure;
using testing::onPath;
using testing::ownTmpdir;
using testing::readFile;
using testing::runWine;
using testing::stopWineserver;
using Run = testing::WineRun;

// ---- The registry as Wine saved it -----------------------------------------

struct WineValue
{
    std::u16string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

struct WineKey
{
    std::vector<std::u16string> path;
    std::vector<WineValue> values;
};

// How Wine tells names apart: each UTF-16 unit compared in upper case. The
// C library's table (of a UTF-8 locale) stands in for Wine's; it only finds
// which of Wine's keys a name of ours is when the spelling differs.
std::u16string upper(std::u16string_view name)
{
    std::u16string out(name);
    for (char16_t &c : out)
        c = static_cast<char16_t>(std::towupper(static_cast<wint_t>(c)));
    return out;
}

std::u16string joined(const std::vector<std::u16string> &path)
{
    std::u16string out;
    for (const std::u16string &level : path)
        out += (out.empty() ? u"" : u"\\") + level;
    return out;
}

unsigned hexValue(char c)
{
    return unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

// Wine's escapes as wineserver writes them (ASCII only): the C letters, 1 to 3
// octal digits, \x with 1 to 4 hex digits, a backslash before anything else.
// Reads up to the unescaped `end` and leaves `pos` after it.
std::optional<std::u16string> unescapeSaved(std::string_view line, std::size_t &pos, char end)
{
    std::u16string out;
    while (pos < line.size() && line[pos] != end) {
        const auto c = static_cast<unsigned char>(line[pos++]);
        if (c >= 0x80)
            return std::nullopt; // Wine writes none
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (pos == line.size())
            return std::nullopt;
        const char e = line[pos++];
        static const std::string letters = "abtnvfre";
        static const char16_t codes[] = {7, 8, 9, 10, 11, 12, 13, 27};
        if (const auto k = letters.find(e); k != std::string::npos) {
            out.push_back(codes[k]);
        } else if (e >= '0' && e <= '7') {
            unsigned value = unsigned(e - '0');
            for (int digits = 1;
                 digits < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++digits)
                value = value * 8 + unsigned(line[pos++] - '0');
            out.push_back(static_cast<char16_t>(value));
        } else if (e == 'x') {
            unsigned value = 0;
            int digits = 0;
            for (; digits < 4 && pos < line.size() &&
                   std::isxdigit(static_cast<unsigned char>(line[pos]));
                 ++digits)
                value = value * 16 + hexValue(line[pos++]);
            if (!digits)
                return std::nullopt;
            out.push_back(static_cast<char16_t>(value));
        } else {
            out.push_back(static_cast<unsigned char>(e));
        }
    }
    if (pos == line.size())
        return std::nullopt;
    ++pos;
    return out;
}

std::optional<std::vector<std::uint8_t>> savedHex(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    std::size_t p = 0;
    while (p < text.size()) {
        if (p + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[p])) ||
            !std::isxdigit(static_cast<unsigned char>(text[p + 1])))
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(hexValue(text[p]) * 16 + hexValue(text[p + 1])));
        p += 2;
        if (p < text.size() && text[p++] != ',')
            return std::nullopt;
    }
    return bytes;
}

std::optional<WineValue> savedValue(std::string_view line)
{
    WineValue value;
    std::size_t p = 0;
    if (line.starts_with("@=")) {
        p = 2;
    } else if (line.starts_with('"')) {
        p = 1;
        auto name = unescapeSaved(line, p, '"');
        if (!name || p >= line.size() || line[p] != '=')
            return std::nullopt;
        value.name = *name;
        ++p;
    } else {
        return std::nullopt;
    }
    std::string_view data = line.substr(p);
    value.type = 1;
    if (data.starts_with("str(")) {
        const std::size_t close = data.find("):");
        if (close == std::string_view::npos)
            return std::nullopt;
        value.type = std::uint32_t(std::stoul(std::string(data.substr(4, close - 4)), nullptr, 16));
        data.remove_prefix(close + 2);
    }
    if (data.starts_with('"')) {
        std::size_t q = 1;
        auto text = unescapeSaved(data, q, '"');
        if (!text || q != data.size())
            return std::nullopt;
        text->push_back(u'\0');
        for (char16_t c : *text) {
            value.data.push_back(static_cast<std::uint8_t>(c));
            value.data.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        return value;
    }
    if (data.starts_with("dword:") && data.size() == 14) {
        const auto number = std::stoul(std::string(data.substr(6)), nullptr, 16);
        value.type = 4;
        for (int i = 0; i < 4; ++i)
            value.data.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
        return value;
    }
    if (data.starts_with("hex:")) {
        value.type = 3;
        data.remove_prefix(4);
    } else if (data.starts_with("hex(")) {
        const std::size_t close = data.find("):");
        if (close == std::string_view::npos)
            return std::nullopt;
        value.type = std::uint32_t(std::stoul(std::string(data.substr(4, close - 4)), nullptr, 16));
        data.remove_prefix(close + 2);
    } else {
        return std::nullopt;
    }
    auto bytes = savedHex(data);
    if (!bytes)
        return std::nullopt;
    value.data = std::move(*bytes);
    return value;
}

// Whether our reader takes two names for one: for choosing among Wine's names
// that differ only in case, never for deciding what matches.
bool sameForUs(std::u16string_view a, std::u16string_view b)
{
    return winereg::compareNames(a, b) == 0;
}

bool samePathForUs(const std::vector<std::u16string> &a, const std::vector<std::u16string> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](auto &x, auto &y) { return sameForUs(x, y); });
}

// The registry in a user.reg that wineserver wrote. A key of ours is Wine's
// key of the same spelling; failing that, the one that differs only in case
// and that we take for the same; failing that, none.
struct SavedRegistry
{
    std::map<std::u16string, WineKey> keys; // by joined path as Wine spells it
    // Every key and parent: joined path as spelled -> its levels, and by upper case.
    std::map<std::u16string, std::vector<std::u16string>> exists;
    std::multimap<std::u16string, std::u16string> byUpper;

    void add(WineKey key)
    {
        std::vector<std::u16string> parent;
        for (const std::u16string &level : key.path) {
            parent.push_back(level);
            if (exists.try_emplace(joined(parent), parent).second)
                byUpper.emplace(upper(joined(parent)), joined(parent));
        }
        keys.try_emplace(joined(key.path), std::move(key));
    }
    std::optional<std::u16string> resolve(const std::vector<std::u16string> &path) const
    {
        const std::u16string spelled = joined(path);
        if (exists.count(spelled))
            return spelled;
        const auto [from, to] = byUpper.equal_range(upper(spelled));
        for (auto it = from; it != to; ++it)
            if (samePathForUs(exists.at(it->second), path))
                return it->second;
        return std::nullopt;
    }
    const WineKey *find(const std::vector<std::u16string> &path) const
    {
        const auto spelled = resolve(path);
        const auto it = spelled ? keys.find(*spelled) : keys.end();
        return it == keys.end() ? nullptr : &it->second;
    }
    bool has(const std::vector<std::u16string> &path) const { return resolve(path).has_value(); }
};

std::optional<SavedRegistry> readSaved(const std::string &text, std::string &why)
{
    SavedRegistry saved;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Wine continues hex data after a backslash, on a line of two blanks.
        if (!lines.empty() && lines.back().ends_with('\\') && line.starts_with("  ")) {
            lines.back().pop_back();
            lines.back() += line.substr(2);
        } else {
            lines.push_back(line);
        }
    }
    if (lines.empty() || lines[0] != "WINE REGISTRY Version 2") {
        why = "Wine's saved user.reg has no header";
        return std::nullopt;
    }
    WineKey *key = nullptr;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.empty() || line.starts_with(';') || line.starts_with("#"))
            continue;
        if (line.starts_with('[')) {
            std::size_t p = 1;
            const auto name = unescapeSaved(line, p, ']');
            if (!name) {
                why = "cannot read Wine's key line " + line;
                return std::nullopt;
            }
            WineKey read;
            std::size_t start = 0;
            for (std::size_t end; (end = name->find(u'\\', start)) != std::u16string::npos;
                 start = end + 1)
                read.path.push_back(name->substr(start, end - start));
            read.path.push_back(name->substr(start));
            const std::u16string spelled = joined(read.path);
            saved.add(std::move(read));
            key = &saved.keys.at(spelled);
            continue;
        }
        auto value = savedValue(line);
        if (!key || !value) {
            why = "cannot read Wine's value line " + line;
            return std::nullopt;
        }
        key->values.push_back(std::move(*value));
    }
    return saved;
}

// ---- Running one file through Wine -----------------------------------------

struct WineReading
{
    bool accepted = false;
    SavedRegistry registry;
};

// Wine's reading of `text` as the prefix's user.reg; `why` says when Wine did
// not run or what it saved cannot be read.
std::optional<WineReading> wineReads(const fs::path &prefix, const std::string &text,
                                     std::string &why)
{
    std::ofstream(prefix / "user.reg", std::ios::binary | std::ios::trunc) << text;
    const std::vector<std::string> add = {"wine", "reg", "add", probeKey, "/f"};
    const Run run = runWine(prefix, add);
    stopWineserver(prefix);
    if (run.exitCode != 0) {
        why = failure(add, run);
        return std::nullopt;
    }
    WineReading reading;
    // A file it rejects Wine says so about, reads as empty and never saves over.
    reading.accepted = run.errors.find("is not a valid registry file") == std::string::npos;
    const std::string after = readFile(prefix / "user.reg");
    if (!reading.accepted) {
        if (after != text)
            why = "Wine rejected the file but wrote over it";
        return why.empty() ? std::optional(reading) : std::nullopt;
    }
    auto saved = readSaved(after, why);
    if (!saved)
        return std::nullopt;
    if (!saved->has({u"Vexlo Seed Probe"})) {
        why = "Wine did not save the registry (no probe key in user.reg)";
        return std::nullopt;
    }
    reading.registry = std::move(*saved);
    return reading;
}

// The prefix that wineboot makes for this run, in the build tree, which every
// seed's own prefix is a copy of; beside its registry files, what Wine saved
// of an empty registry, to tell what Wine puts in one from what it read.
const fs::path basePrefix = workDir / "wine-seed-prefix";
const fs::path baselineFile = basePrefix / "baseline.reg";

fs::path makePrefix(std::string &why)
{
    const fs::path prefix = basePrefix;
    stopWineserver(prefix);
    fs::remove_all(prefix);
    const std::vector<std::string> boot = {"wine", "wineboot", "-i"};
    const Run run = runWine(prefix, boot);
    stopWineserver(prefix);
    if (run.exitCode != 0)
        why = failure(boot, run);
    else if (!fs::exists(prefix / "user.reg"))
        why = "wineboot ended well but left no user.reg in " + prefix.string();
    return prefix;
}

// ---- Comparing ---------------------------------------------------------------

std::string show(std::u16string_view text)
{
    std::string out;
    char buffer[16];
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buffer, sizeof buffer, "\\x%04x", unsigned(c));
            out += buffer;
        }
    }
    return out;
}

std::string show(std::uint32_t type, const std::vector<std::uint8_t> &data)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "type %x:", unsigned(type));
    std::string out = buffer;
    for (std::size_t i = 0; i < data.size() && i < 48; ++i) {
        std::snprintf(buffer, sizeof buffer, " %02x", unsigned(data[i]));
        out += buffer;
    }
    if (data.size() > 48)
        out += " ... (" + std::to_string(data.size()) + " bytes)";
    if (data.empty())
        out += " (no data)";
    return out;
}

std::string showKey(const std::vector<std::u16string> &path)
{
    return "[" + show(joined(path)) + "]";
}

// The key paths of the seed's key lines, as our reader reads them, with their
// parents: with Wine's keys, the keys whose values are compared.
std::vector<std::vector<std::u16string>> keyLines(const std::string &text)
{
    std::vector<std::vector<std::u16string>> paths;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t open = line.find_first_not_of(" \t\r\v\f");
        if (open == std::string::npos || line[open] != '[')
            continue;
        std::size_t p = open + 1;
        if (const auto name = winereg::unescape(line, p, ']')) {
            const winereg::KeyPath path = winereg::splitPath(*name);
            for (std::size_t depth = 1; depth <= path.size(); ++depth)
                paths.emplace_back(path.begin(), path.begin() + std::ptrdiff_t(depth));
        }
    }
    return paths;
}

// The value of that name, chosen as a key is (SavedRegistry).
const WineValue *findValue(const std::vector<WineValue> &values, std::u16string_view name)
{
    for (const WineValue &value : values)
        if (value.name == name)
            return &value;
    for (const WineValue &value : values)
        if (upper(value.name) == upper(name) && sameForUs(value.name, name))
            return &value;
    return nullptr;
}

// What differs between our reading of `text` and Wine's, one line each.
std::vector<std::string> differences(const std::string &text, const WineReading &wine,
                                     const SavedRegistry &baseline)
{
    std::vector<std::string> found;
    const winereg::Document doc = winereg::Document::parse(text);
    if (doc.valid() != wine.accepted) {
        found.push_back(wine.accepted ? "Wine reads the file as a registry, we do not"
                                      : "Wine rejects the file, we read it as a registry");
        return found;
    }
    if (!wine.accepted)
        return found;

    std::vector<std::vector<std::u16string>> paths = keyLines(text);
    for (const auto &[up, key] : wine.registry.keys)
        paths.push_back(key.path);
    std::set<std::u16string> done;
    for (const auto &path : paths) {
        if (!done.insert(joined(path)).second)
            continue;
        const bool ours = doc.hasKey(path);
        const bool theirs = wine.registry.has(path);
        const WineKey *own = baseline.find(path);
        if (!ours && theirs && baseline.has(path)) {
            // A key Wine makes itself; only values beyond its own would be read from the seed.
            const WineKey *key = wine.registry.find(path);
            for (const WineValue &value : key ? key->values : std::vector<WineValue>{})
                if (!own || !findValue(own->values, value.name))
                    found.push_back(showKey(path) + " \"" + show(value.name) + "\": Wine reads " +
                                    show(value.type, value.data) + ", we have no such key");
            continue;
        }
        if (ours != theirs) {
            found.push_back(showKey(path) + (ours ? ": we read the key, Wine has no such key"
                                                  : ": Wine reads the key, we have none"));
            continue;
        }
        if (!ours)
            continue;
        const std::vector<winereg::Value> &values = doc.values(path);
        const WineKey *key = wine.registry.find(path);
        const std::vector<WineValue> none;
        const std::vector<WineValue> &wineValues = key ? key->values : none;
        std::set<const WineValue *> matched;
        for (const winereg::Value &value : values) {
            const WineValue *w = findValue(wineValues, value.name);
            const std::string where = showKey(path) + " \"" + show(value.name) + "\"";
            if (!w) {
                // Wine fills some keys itself at start, and drops what it finds
                // stale there: its list of fonts loses those this machine lacks.
                if (own && !own->values.empty())
                    continue;
                found.push_back(where + ": we read " + show(value.type, value.data) +
                                ", Wine has no such value");
                continue;
            }
            matched.insert(w);
            if (w->type == value.type && w->data == value.data && w->name == value.name)
                continue;
            // A value that Wine sets itself at start, over the seed's.
            const WineValue *mine = own ? findValue(own->values, w->name) : nullptr;
            if (mine && mine->type == w->type && mine->data == w->data)
                continue;
            found.push_back(where + ": we read " + show(value.type, value.data) +
                            (w->name != value.name ? " named \"" + show(value.name) + "\"" : "") +
                            ", Wine reads " + show(w->type, w->data) +
                            (w->name != value.name ? " named \"" + show(w->name) + "\"" : ""));
        }
        for (const WineValue &w : wineValues) {
            if (matched.count(&w) || (own && findValue(own->values, w.name)))
                continue;
            found.push_back(showKey(path) + " \"" + show(w.name) + "\": Wine reads " +
                            show(w.type, w.data) + ", we have no such value");
        }
    }
    return found;
}

void requireWine()
{
    // The test command installs wine; without it these tests fail rather than
    // pass over what only Wine can check.
    if (!onPath("wine") || !onPath("wineserver"))
        FAIL() << "wine is not installed (apt-get install wine wine64 wine32), so the seeds "
                  "cannot be read through Wine";
}

// Run first by CTest (a fixture of the seeds' cases): the prefix of this run
// and Wine's reading of an empty registry.
TEST(WineSeedPrefix, IsMadeByWinebootWithWinesReadingOfAnEmptyRegistry)
{
    requireWine();
    std::string why;
    const fs::path prefix = makePrefix(why);
    ASSERT_TRUE(why.empty()) << "Wine cannot make a prefix, so the seeds cannot be checked. "
                             << why;
    const auto baseline = wineReads(prefix, "WINE REGISTRY Version 2\n", why);
    ASSERT_TRUE(baseline && baseline->accepted) << "Wine did not read an empty registry. " << why;
    fs::copy_file(prefix / "user.reg", baselineFile, fs::copy_options::overwrite_existing);
}

// The committed seeds that give Wine a user.reg to read: a seed that runs
// without one has nothing for Wine to read.
std::vector<std::string> seedsWithAFile()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(corpusDir, error)) {
        const std::string bytes = readFile(entry.path());
        const auto input = fuzzInput::decode(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                             bytes.size(), seedRepeats);
        if (input && (input->deletes || !input->flag))
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One case a seed, each on a prefix of its own: a copy of the run's prefix
// whose system files are hard links (Wine only reads them here) and whose
// registry files are copies.
class WineSeed : public ::testing::TestWithParam<std::string>
{
protected:
    void TearDown() override
    {
        if (prefix_.empty())
            return;
        stopWineserver(prefix_);
        std::error_code ignored;
        fs::remove_all(prefix_, ignored);
    }

    fs::path copyOfBase(std::string &why)
    {
        prefix_ = workDir / ("wine-seed-" + GetParam());
        stopWineserver(prefix_);
        std::error_code error;
        fs::remove_all(prefix_, error);
        fs::create_directories(prefix_, error);
        for (const auto &entry : fs::directory_iterator(basePrefix, error)) {
            const fs::path name = entry.path().filename();
            if (name == "wineserver" || name == baselineFile.filename())
                continue;
            if (entry.is_directory())
                fs::copy(entry.path(), prefix_ / name,
                         fs::copy_options::recursive | fs::copy_options::create_hard_links |
                             fs::copy_options::copy_symlinks,
                         error);
            else
                fs::copy(entry.path(), prefix_ / name, fs::copy_options::copy_symlinks, error);
            if (error) {
                why = "cannot copy " + entry.path().string() + ": " + error.message();
                return prefix_;
            }
        }
        return prefix_;
    }

private:
    fs::path prefix_;
};

TEST_P(WineSeed, ReadsAsWineReadsIt)
{
    requireWine();
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::string why;
    ASSERT_TRUE(fs::exists(baselineFile))
        << "no prefix of this run in " << basePrefix << " (ctest runs "
        << "WineSeedPrefix.IsMadeByWinebootWithWinesReadingOfAnEmptyRegistry first)";
    const auto baseline = readSaved(readFile(baselineFile), why);
    ASSERT_TRUE(baseline) << why;
    const fs::path prefix = copyOfBase(why);
    ASSERT_TRUE(why.empty()) << why;

    const fs::path seed = corpusDir / GetParam();
    const std::string bytes = readFile(seed);
    const auto input = fuzzInput::decode(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                         bytes.size(), seedRepeats);
    ASSERT_TRUE(input) << seed << " does not decode";
    const auto wine = wineReads(prefix, input->file, why);
    ASSERT_TRUE(wine) << seed.filename() << ": " << why;
    const std::vector<std::string> found = differences(input->file, *wine, *baseline);
    std::string list;
    for (const std::string &line : found)
        list += "\n  " + line;
    EXPECT_TRUE(found.empty()) << "seed " << seed.filename().string()
                               << " reads otherwise in Wine:" << list;
}

INSTANTIATE_TEST_SUITE_P(Committed, WineSeed, ::testing::ValuesIn(seedsWithAFile()),
                         [](const ::testing::TestParamInfo<std::string> &caseInfo) {
                             std::string name = caseInfo.param;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
} // namespace vexlo
