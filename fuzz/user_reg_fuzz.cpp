// SPDX-License-Identifier: MIT
// Arbitrary bytes as user.reg, then a few store operations on it, or the
// main window's deletes from its URL history (fuzz_input.h has the layout).
//
// Operations trap when:
//  - a file that is not a Wine registry changes at all;
//  - an operation that changes nothing (reading, a flush without changes,
//    opening or creating an existing key, setting a value to what it is)
//    changes the file;
//  - an operation on one key changes another key's values;
//  - a written value does not read back with its type and bytes, from the
//    same store and from a fresh one, or the written file does not parse;
//  - a file that parses does not serialise back to its own bytes.
// Deletes trap when a key that started as an unbroken run URL_1..URL_n of
// distinct addresses is, after any delete, not such a run, or not the list
// with the deleted addresses taken out, in the file or as a new window lists
// it; when a delete is reported as not saved, or changes another key; and on
// any key, when a delete writes a value of it that is not of the listed run
// URL_1 .. URL_n, or leaves a list that a new window lists otherwise.
#include "fuzz_input.h"
#include "headless_view.h"
#include "history_rules.h"
#include "mdl_quorl.h"
#include "memory_file_ops.h"
#include "registry_document.h"
#include "registry_store.h"
#include "url_history.h"
#include "user_reg_store.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vexlo;
namespace fs = std::filesystem;

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// The prefix folder, in a file system in memory, empty for each input: a run
// waits for no disk, and leaves nothing behind.
vexlo::testing::MemoryFiles *memory = nullptr;
UserRegStore::FileOps fileOps;

const fs::path &prefix()
{
    static const fs::path folder = "/home/user/.wine";
    return folder;
}

fs::path file()
{
    return prefix() / "user.reg";
}

std::optional<std::string> readFile()
{
    return memory->readFile(file());
}

const char *const fixedKeys[] = {
    "Software\\Netscape\\Netscape Navigator\\URL History",
    "Software\\Wine",
    "software\\NETSCAPE",
    "New\\Sub[key]\\\"quoted\"",
    "P\xc3\xa4iv\xc3\xa4\\\xe2\x82\xac",
};
const char *const fixedNames[] = {
    "URL_1", "url_1", "URL_10", "", "Name \"q\" \\ [x]", "\xc3\xa4\xf0\x9f\x98\x80", "Version",
};
const std::string texts[] = {
    "",
    "http://example.com/",
    "a\"b\\c",
    "p\xc3\xa4iv\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80",
    std::string("\x01\x07\x1b\x7f\x00z", 6),
    "tab\tnl\ncr\r",
    "\xc3\xa4"
    "1a",
    "\x01"
    "7",
    std::string(300, 'x'),
    "Not Found",
};
const std::uint32_t types[] = {REG_BINARY,   REG_DWORD,     REG_NONE,   0xb,
                               REG_MULTI_SZ, REG_EXPAND_SZ, 0x80000000u};

// The key names of the file's own key lines, so operations hit existing keys.
std::vector<std::string> keysOf(std::string_view text)
{
    std::vector<std::string> keys;
    std::size_t pos = 0;
    while (pos < text.size() && keys.size() < 8) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.starts_with('['))
            continue;
        std::size_t p = 1;
        // The store's API takes C strings: a name with a NUL cannot be passed.
        // Nor can one that advapi32 refuses: a leading backslash, or too long
        // (260 characters) with room left for a level added below it.
        if (auto name = winereg::unescape(line, p, ']');
            name && name->find(u'\0') == std::u16string::npos && !name->starts_with(u'\\') &&
            name->size() <= 200)
            keys.push_back(winereg::toUtf8(*name));
    }
    return keys;
}

struct Read
{
    std::string name;
    std::uint32_t type = 0;
    std::vector<unsigned char> data;
};

// The value of that name (compared as the store does) through a store's own API.
std::optional<Read> lookUp(RegistryStore &store, const std::string &path, const std::string &name)
{
    KeyHandle key = 0;
    if (store.RegOpenKeyA(HKEY_CURRENT_USER, path.c_str(), &key) != status::success)
        return std::nullopt;
    std::optional<Read> found;
    const std::u16string wanted = winereg::fromUtf8(name);
    static std::vector<char> nameBuffer(1 << 18);
    static std::vector<unsigned char> data(1 << 18);
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t nameLength = std::uint32_t(nameBuffer.size());
        std::uint32_t dataLength = std::uint32_t(data.size());
        std::uint32_t type = 0;
        const std::int32_t read = store.RegEnumValueA(key, i, nameBuffer.data(), &nameLength,
                                                      nullptr, &type, data.data(), &dataLength);
        if (read == status::moreData) {
            // Data of an expanded file can be longer than the buffer; a name cannot.
            check(dataLength > data.size());
            data.resize(dataLength);
            --i;
            continue;
        }
        check(read == status::success || read == status::noMoreItems);
        if (read != status::success)
            break;
        const std::string got(nameBuffer.data(), nameLength);
        if (winereg::compareNames(winereg::fromUtf8(got), wanted) == 0) {
            check(!found); // one value per name
            found = Read{got, type, {data.begin(), data.begin() + dataLength}};
        }
    }
    store.RegCloseKey(key);
    return found;
}

// Whether a value read as UTF-8 goes back into the store as the same bytes.
bool roundTrips(const winereg::Value &value)
{
    if (value.name.find(u'\0') != std::u16string::npos ||
        winereg::fromUtf8(winereg::toUtf8(value.name)) != value.name)
        return false;
    if (!winereg::isStringType(value.type))
        return true;
    if (value.data.size() % 2)
        return false;
    const std::string text = winereg::toUtf8(winereg::utf16Text(value.data));
    return winereg::utf16Bytes(winereg::fromUtf8(text)) == value.data;
}

// The values of every key the harness knows (the fixed ones and the file's
// own) but one, to check that work on that one left them as they were.
class OtherKeys
{
public:
    OtherKeys(const std::string &text, const std::vector<std::string> &fileKeys,
              const std::string &target)
    {
        const winereg::KeyPath targetPath = winereg::splitPath(winereg::fromUtf8(target));
        const winereg::Document doc = winereg::Document::parse(text);
        std::vector<std::string> all(std::begin(fixedKeys), std::end(fixedKeys));
        all.insert(all.end(), fileKeys.begin(), fileKeys.end());
        for (const std::string &other : all) {
            winereg::KeyPath path = winereg::splitPath(winereg::fromUtf8(other));
            if (!samePath(path, targetPath))
                keys_.emplace_back(path, doc.values(path));
        }
    }

    void checkUnchanged(const std::string &text) const
    {
        const winereg::Document after = winereg::Document::parse(text);
        for (const auto &[path, values] : keys_) {
            const auto &got = after.values(path);
            check(got.size() == values.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                check(got[i].name == values[i].name && got[i].type == values[i].type &&
                      got[i].data == values[i].data);
        }
    }

private:
    static bool samePath(const winereg::KeyPath &a, const winereg::KeyPath &b)
    {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](auto &x, auto &y) { return winereg::compareNames(x, y) == 0; });
    }

    std::vector<std::pair<winereg::KeyPath, std::vector<winereg::Value>>> keys_;
};

struct Run
{
    UserRegStore store{prefix(), [] { return 0x1dd8ee74eb42000ull; }, fileOps};
    std::vector<std::string> keys;
    bool registry = false; // the file as read is one

    std::string key(std::uint8_t arg) const
    {
        const std::size_t fixed = std::size(fixedKeys);
        const std::size_t i = arg % (fixed + keys.size());
        return i < fixed ? fixedKeys[i] : keys[i - fixed];
    }
    std::string name(std::uint8_t arg) const { return fixedNames[arg % std::size(fixedNames)]; }

    // A value written and closed: what the store reads back is what it wrote.
    void written(std::int32_t closed, const std::string &path, const std::string &valueName,
                 std::uint32_t type, const std::vector<unsigned char> &bytes)
    {
        if (!registry) {
            check(closed != status::success);
            return;
        }
        check(closed == status::success);
        const std::optional<std::string> now = readFile();
        check(now.has_value());
        const winereg::Document reread = winereg::Document::parse(*now);
        check(reread.valid() && reread.text() == *now);
        const auto cached = lookUp(store, path, valueName);
        check(cached && cached->type == type && cached->data == bytes);
        UserRegStore fresh(prefix(), UserRegStore::systemClock, fileOps);
        const auto got = lookUp(fresh, path, valueName);
        check(got && got->type == type && got->data == bytes);
    }

    void setRaw(const std::string &path, const std::string &valueName, std::uint32_t type,
                const std::vector<unsigned char> &bytes)
    {
        KeyHandle key = 0;
        const std::int32_t created = store.RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key);
        if (created != status::success) {
            check(!registry);
            return;
        }
        const std::int32_t set = store.RegSetValueExA(key, valueName.c_str(), 0, type, bytes.data(),
                                                      std::uint32_t(bytes.size()));
        check(set == status::success);
        written(store.RegCloseKey(key), path, valueName, type, bytes);
    }

    // The file must not change across `step`.
    template <typename Step>
    void unchanged(Step &&step)
    {
        const auto before = readFile();
        step();
        check(readFile() == before);
    }

    // An operation on one key leaves every other key's values as they were.
    void step(std::uint8_t what, std::uint8_t arg)
    {
        const auto text = readFile();
        if (!registry || !text) {
            operate(what, arg);
            return;
        }
        const OtherKeys others(*text, keys, key(arg));
        operate(what, arg);
        const auto now = readFile();
        check(now.has_value());
        others.checkUnchanged(*now);
    }

    void operate(std::uint8_t what, std::uint8_t arg)
    {
        const std::string path = key(arg);
        switch (what % 8) {
        case 0: { // SetValue of a text
            const std::string &text = texts[(what >> 3) % std::size(texts)];
            const std::string valueName = name(arg >> 4);
            if (text.find('\0') != std::string::npos)
                break; // the routine takes the text up to its NUL
            mdlQuorl::SetValue(store, HKEY_CURRENT_USER, path, valueName, REG_SZ, text);
            std::vector<unsigned char> bytes(text.begin(), text.end());
            bytes.push_back(0);
            written(registry ? status::success : status::badDatabase, path, valueName, REG_SZ,
                    bytes);
            break;
        }
        case 1: { // data of any type and length
            const std::uint32_t type = types[(what >> 3) % std::size(types)];
            std::vector<unsigned char> bytes;
            if (winereg::isStringType(type)) {
                const std::string &text = texts[arg % std::size(texts)];
                bytes.assign(text.begin(), text.end());
            } else {
                for (std::size_t i = 0; i < std::size_t(what >> 3) * 7; ++i)
                    bytes.push_back(static_cast<unsigned char>(i * 37 + arg));
            }
            setRaw(path, name(arg >> 4), type, bytes);
            break;
        }
        case 2: // DeleteValue; afterwards there is no such value
            mdlQuorl::DeleteValue(store, HKEY_CURRENT_USER, path, name(arg >> 4));
            check(!lookUp(store, path, name(arg >> 4)));
            if (registry) {
                UserRegStore fresh(prefix(), UserRegStore::systemClock, fileOps);
                check(!lookUp(fresh, path, name(arg >> 4)));
            }
            break;
        case 3: // the routine's read, index by index
            unchanged([&] {
                for (std::int32_t i = 0; i < 64; ++i)
                    if (mdlQuorl::EnumValue(store, HKEY_CURRENT_USER, path, i).data ==
                        mdlQuorl::notFound)
                        break;
            });
            break;
        case 4: // open, flush with nothing pending, close
            unchanged([&] {
                KeyHandle key = 0;
                if (store.RegOpenKeyA(HKEY_CURRENT_USER, path.c_str(), &key) == status::success) {
                    check(store.RegFlushKey(key) == status::success);
                    check(store.RegCloseKey(key) == status::success);
                }
            });
            break;
        case 5: { // create of a key that exists
            // An empty sub-key opens the root unchecked, so its open says
            // nothing; in a file that is no registry nothing is there to open.
            if (path.empty() && !registry)
                break;
            KeyHandle key = 0;
            if (store.RegOpenKeyA(HKEY_CURRENT_USER, path.c_str(), &key) != status::success)
                break;
            store.RegCloseKey(key);
            unchanged([&] {
                check(store.RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key) ==
                      status::success);
                check(store.RegCloseKey(key) == status::success);
            });
            break;
        }
        case 6: { // a value set to what it already is
            const auto text = readFile();
            if (!registry || !text)
                break;
            const winereg::Document doc = winereg::Document::parse(*text);
            const auto &values = doc.values(winereg::splitPath(winereg::fromUtf8(path)));
            if (values.empty())
                break;
            const winereg::Value &value = values[(what >> 3) % values.size()];
            if (!roundTrips(value))
                break;
            std::vector<unsigned char> bytes(value.data.begin(), value.data.end());
            if (winereg::isStringType(value.type)) {
                const std::string utf8 = winereg::toUtf8(winereg::utf16Text(value.data));
                bytes.assign(utf8.begin(), utf8.end());
            }
            unchanged([&] { setRaw(path, winereg::toUtf8(value.name), value.type, bytes); });
            break;
        }
        case 7: { // a new key, or an existing one, then read it back
            // Below the root a path starting with a backslash would be refused.
            const std::string sub = path.empty() ? name(arg >> 4) : path + "\\" + name(arg >> 4);
            KeyHandle key = 0;
            const std::int32_t created = store.RegCreateKeyA(HKEY_CURRENT_USER, sub.c_str(), &key);
            check(registry == (created == status::success));
            if (created == status::success) {
                check(store.RegCloseKey(key) == status::success);
                UserRegStore fresh(prefix(), UserRegStore::systemClock, fileOps);
                check(fresh.RegOpenKeyA(HKEY_CURRENT_USER, sub.c_str(), &key) == status::success);
                fresh.RegCloseKey(key);
            }
            break;
        }
        }
    }
};

// Store operations on the file, as the input asks.
void runOperations(const fuzzInput::Input &input)
{
    const bool missing = input.flag;
    const std::string &text = input.file;
    if (!missing)
        memory->writeFile(file(), text);

    const winereg::Document parsed = winereg::Document::parse(text);
    if (parsed.valid())
        check(parsed.text() == text);

    const bool registry = missing || parsed.valid();
    {
        Run run;
        run.registry = registry;
        if (!missing)
            run.keys = keysOf(text);
        // Each operation reads the whole file a few times over; on an expanded
        // one, two show what the size costs.
        const std::size_t steps =
            input.expanded ? std::min<std::size_t>(input.steps.size(), 4) : input.steps.size();
        for (std::size_t i = 0; i + 1 < steps; i += 2) {
            run.step(input.steps[i], input.steps[i + 1]);
            if (!registry)
                check(readFile() == text);
        }
    }
    // Nor at the end, when the store writes what is still pending.
    if (!registry)
        check(readFile() == text);
}

// The main window without a window. Nothing holds the prefix, so it is
// never asked to wait or give up, and the program never ends.
class View final : public HeadlessView
{
public:
    int lastDone = 0;

    void closeAndEnd() override { check(false); }
    bool askRetry(const Message &) override
    {
        check(false);
        return false;
    }
    // From the first move on (the progress is due at once), further each
    // time, never past the total; the write of it at the total, as often as
    // it likes.
    void showProgress(const std::string &, int done, int total) override
    {
        check((lastDone == 0 ? done == 1 : done > lastDone) || done == total);
        check(done <= total);
        lastDone = done;
    }
    void hideProgress() override { lastDone = 0; }
};

// No waiting for Wine, and the progress shown from the first move on.
const HistoryRules::Timing timing{std::chrono::milliseconds(0), std::chrono::milliseconds(1),
                                  std::chrono::milliseconds(0)};

const winereg::KeyPath &historyPath()
{
    static const winereg::KeyPath path = winereg::splitPath(winereg::fromUtf8(urlHistory::keyPath));
    return path;
}

// The addresses of the URL History key when it holds an unbroken run
// URL_1..URL_n of distinct addresses as the browser writes them: REG_SZ, one
// final NUL. Nothing otherwise, and `duplicate` says whether an address came
// twice in what would be a run.
std::optional<std::vector<std::string>> unbrokenRun(const winereg::Document &doc,
                                                    bool *duplicate = nullptr)
{
    std::vector<std::string> addresses;
    std::set<std::string> seen;
    bool twice = false;
    const std::vector<winereg::Value> &values = doc.values(historyPath());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const winereg::Value &value = values[i];
        const std::u16string name =
            winereg::fromUtf8(urlHistory::valueName(static_cast<int>(i + 1)));
        if (winereg::compareNames(value.name, name) != 0 || value.type != REG_SZ ||
            value.data.size() < 2 || value.data.size() % 2)
            return std::nullopt;
        std::u16string text = winereg::utf16Text(value.data);
        if (text.back() != u'\0')
            return std::nullopt;
        text.pop_back();
        if (text.find(u'\0') != std::u16string::npos)
            return std::nullopt;
        const std::string address = winereg::toUtf8(text);
        // The window stops its list at a value that reads as a failed read.
        if (address == mdlQuorl::notFound)
            return std::nullopt;
        twice = !seen.insert(address).second || twice;
        addresses.push_back(address);
    }
    if (duplicate)
        *duplicate = twice;
    if (twice)
        return std::nullopt;
    return addresses;
}

// The values of the history key in `doc` but URL_1 .. URL_n, as the registry
// compares names, in the document's order.
std::vector<winereg::Value> outsideTheRun(const winereg::Document &doc, std::size_t n)
{
    std::vector<winereg::Value> others;
    for (const winereg::Value &value : doc.values(historyPath())) {
        const std::string name = winereg::toUtf8(value.name);
        std::size_t number = 0;
        if (name.size() > 4) {
            const char *end = name.data() + name.size();
            const auto [at, error] = std::from_chars(name.data() + 4, end, number);
            if (error != std::errc() || at != end)
                number = 0;
        }
        const bool inRun =
            number >= 1 && number <= n &&
            winereg::compareNames(value.name, winereg::fromUtf8(urlHistory::valueName(
                                                  static_cast<int>(number)))) == 0;
        if (!inRun)
            others.push_back(value);
    }
    return others;
}

bool sameValues(const std::vector<winereg::Value> &a, const std::vector<winereg::Value> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) {
        return x.name == y.name && x.type == y.type && x.data == y.data;
    });
}

// What a delete sequence may cost, in bytes written or read: a delete writes
// the file once for each entry it moves, a listing reads two buffers an entry.
// Beyond it the rest of the sequence is left out, so that a large file stays
// quick; a single pass over it is within it.
constexpr std::size_t deleteBudget = 48u << 20;

// The window's deletes, as the input chooses them: which entry (a position
// byte modulo the entries + 1; the last value selects nothing) and how many,
// on one store and window or on a new pair before each delete.
void runDeletes(const fuzzInput::Input &input)
{
    const std::string &text = input.file;
    memory->writeFile(file(), text);
    const winereg::Document parsed = winereg::Document::parse(text);
    const bool registry = parsed.valid();
    std::optional<std::vector<std::string>> expected;
    if (registry)
        expected = unbrokenRun(parsed);
    const std::vector<std::string> keys = keysOf(text);
    const OtherKeys others(text, keys, std::string(urlHistory::keyPath));

    std::size_t budget = deleteBudget;
    const auto listed = [&](const View &view) {
        const std::size_t cost = (view.entries.size() + 1) * 2 * mdlQuorl::bufferSize;
        budget -= std::min(budget, cost);
    };
    auto store = std::make_unique<UserRegStore>(
        prefix(), [] { return 0x1dd8ee74eb42000ull; }, fileOps);
    auto view = std::make_unique<View>();
    auto rules = std::make_unique<HistoryRules>(*store, *view, timing);
    check(rules->Form_Load());
    listed(*view);
    if (expected)
        check(view->entries == *expected);

    for (std::size_t d = 0; d < input.steps.size() && budget > 0; ++d) {
        if (input.flag && d > 0) {
            rules.reset();
            view.reset();
            store = std::make_unique<UserRegStore>(
                prefix(), [] { return 0x1dd8ee74eb42000ull; }, fileOps);
            view = std::make_unique<View>();
            rules = std::make_unique<HistoryRules>(*store, *view, timing);
            check(rules->Form_Load());
            listed(*view);
            if (expected)
                check(view->entries == *expected);
        }
        const std::size_t count = view->entries.size();
        const std::size_t position = input.steps[d] % (count + 1);
        const std::size_t moves = position < count ? count - position - 1 : 0;
        const auto before = readFile();
        check(before.has_value());
        if (moves * before->size() > budget)
            break;
        budget -= moves * before->size();

        view->selected = position < count ? int(position) : -1;
        const std::size_t warned = view->warnings.size();
        rules->cmdPainike_Click(0);
        check(view->selected == -1);

        const auto after = readFile();
        check(after.has_value());
        if (!registry) {
            check(*after == text);
            continue;
        }
        if (view->warnings.size() != warned) {
            // The key no longer lists as the window shows it: values that
            // are no run of URL_n, which a delete by position has renumbered
            // otherwise. Nothing is written over it, and the window lists it
            // again.
            check(!expected);
            check(*after == *before);
            UserRegStore fresh(prefix(), UserRegStore::systemClock, fileOps);
            View freshView;
            HistoryRules freshRules(fresh, freshView, timing);
            check(freshRules.Form_Load());
            check(view->entries == freshView.entries);
            continue;
        }
        check(view->entries.size() == (position < count ? count - 1 : count));
        // With nothing selected nothing is written.
        if (position == count)
            check(*after == *before);
        const winereg::Document doc = winereg::Document::parse(*after);
        check(doc.valid() && doc.text() == *after);
        others.checkUnchanged(*after);
        // Of the history key only the listed run URL_1 .. URL_count is
        // written; every other value stays as it was, byte for byte.
        check(sameValues(outsideTheRun(winereg::Document::parse(*before), count),
                         outsideTheRun(doc, count)));
        if (!expected) {
            // Whatever the key held, the list is what a new start lists.
            UserRegStore fresh(prefix(), UserRegStore::systemClock, fileOps);
            View freshView;
            HistoryRules freshRules(fresh, freshView, timing);
            check(freshRules.Form_Load());
            listed(freshView);
            check(freshView.entries == view->entries);
            continue;
        }
        if (position < count)
            expected->erase(expected->begin() + std::ptrdiff_t(position));
        // In the file: still a run, no address twice, the one chosen gone.
        bool duplicate = false;
        const auto run = unbrokenRun(doc, &duplicate);
        check(!duplicate);
        check(run.has_value());
        check(*run == *expected);
        check(view->entries == *expected);
        // And as the browser, or the window's next start, reads it.
        UserRegStore fresh(prefix(), UserRegStore::systemClock, fileOps);
        View freshView;
        HistoryRules freshRules(fresh, freshView, timing);
        check(freshRules.Form_Load());
        listed(freshView);
        check(freshView.entries == *expected);
    }
    rules.reset();
    view.reset();
    store.reset();
    if (!registry)
        check(readFile() == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::optional<fuzzInput::Input> input = fuzzInput::decode(data, size);
    if (!input)
        return 0;
    vexlo::testing::MemoryFiles files;
    memory = &files;
    fileOps = files.ops();
    check(files.makeFolders(prefix()) == 0);
    if (input->deletes)
        runDeletes(*input);
    else
        runOperations(*input);
    fileOps = {};
    memory = nullptr;
    return 0;
}
