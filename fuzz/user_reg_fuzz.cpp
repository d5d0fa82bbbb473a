// SPDX-License-Identifier: MIT
// Arbitrary bytes as user.reg, then a few store operations on it.
//
// Input: byte 0 holds the number of operations (low 4 bits) and whether
// user.reg is missing (bit 4); then two bytes per operation (what, and which
// key, name or data); the rest is the file. Traps when:
//  - a file that is not a Wine registry changes at all;
//  - an operation that changes nothing (reading, a flush without changes,
//    opening or creating an existing key, setting a value to what it is)
//    changes the file;
//  - an operation on one key changes another key's values;
//  - a written value does not read back with its type and bytes, from the
//    same store and from a fresh one, or the written file does not parse;
//  - a file that parses does not serialise back to its own bytes.
#include "mdl_quorl.h"
#include "registry_store.h"
#include "user_reg_store.h"
#include "wine_registry_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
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

// A prefix folder for each input, on a tmpfs when there is one; libFuzzer
// ends without running exit handlers, so each input removes its own.
fs::path currentPrefix;

const fs::path &prefix()
{
    return currentPrefix;
}

fs::path makePrefix()
{
    const char *base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    if (const char *chosen = std::getenv("VEXLO_FUZZ_DIR"))
        base = chosen;
    std::string pattern = std::string(base) + "/vexlo-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

fs::path file()
{
    return prefix() / "user.reg";
}

std::optional<std::string> readFile()
{
    std::ifstream in(file(), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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

struct Run
{
    UserRegStore store{prefix(), [] {
                           return 0x1dd8ee74eb42000ull;
                       }};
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
        UserRegStore fresh(prefix());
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
        const winereg::KeyPath target = winereg::splitPath(winereg::fromUtf8(key(arg)));
        const auto same = [](const winereg::KeyPath &a, const winereg::KeyPath &b) {
            return a.size() == b.size() &&
                   std::equal(a.begin(), a.end(), b.begin(),
                              [](auto &x, auto &y) { return winereg::compareNames(x, y) == 0; });
        };
        std::vector<std::pair<winereg::KeyPath, std::vector<winereg::Value>>> others;
        const winereg::Document doc = winereg::Document::parse(*text);
        std::vector<std::string> all(std::begin(fixedKeys), std::end(fixedKeys));
        all.insert(all.end(), keys.begin(), keys.end());
        for (const std::string &other : all) {
            winereg::KeyPath path = winereg::splitPath(winereg::fromUtf8(other));
            if (!same(path, target))
                others.emplace_back(path, doc.values(path));
        }
        operate(what, arg);
        const auto now = readFile();
        check(now.has_value());
        const winereg::Document after = winereg::Document::parse(*now);
        for (const auto &[path, values] : others) {
            const auto &got = after.values(path);
            check(got.size() == values.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                check(got[i].name == values[i].name && got[i].type == values[i].type &&
                      got[i].data == values[i].data);
        }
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
                UserRegStore fresh(prefix());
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
            const std::string sub = path + "\\" + name(arg >> 4);
            KeyHandle key = 0;
            const std::int32_t created = store.RegCreateKeyA(HKEY_CURRENT_USER, sub.c_str(), &key);
            check(registry == (created == status::success));
            if (created == status::success) {
                check(store.RegCloseKey(key) == status::success);
                UserRegStore fresh(prefix());
                check(fresh.RegOpenKeyA(HKEY_CURRENT_USER, sub.c_str(), &key) == status::success);
                fresh.RegCloseKey(key);
            }
            break;
        }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t operations = data[0] & 0x0f;
    const bool missing = data[0] & 0x10;
    if (size < 1 + 2 * operations)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1 + 2 * operations,
                           size - 1 - 2 * operations);

    currentPrefix = makePrefix();
    if (!missing)
        std::ofstream(file(), std::ios::binary) << text;

    const winereg::Document parsed = winereg::Document::parse(text);
    if (parsed.valid())
        check(parsed.text() == text);

    const bool registry = missing || parsed.valid();
    {
        Run run;
        run.registry = registry;
        if (!missing)
            run.keys = keysOf(text);
        for (std::size_t i = 0; i < operations; ++i) {
            run.step(data[1 + 2 * i], data[2 + 2 * i]);
            if (!registry)
                check(readFile() == text);
        }
    }
    // Nor at the end, when the store writes what is still pending.
    if (!registry)
        check(readFile() == text);
    fs::remove_all(currentPrefix);
    return 0;
}
