// SPDX-License-Identifier: MIT
// The user.reg store on real files: where it looks, what it reads and
// refuses, writes that keep the rest of the file and its mode, a delete
// killed at any moment, a write that fails, and a running wineserver.
#include "mdl_quorl.h"
#include "prefix_test.h"
#include "sanitized.h"
#include "url_history.h"
#include "user_reg_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vexlo;
using namespace vexlo::mdlQuorl;
namespace fs = std::filesystem;

namespace {

// 2026-12-18 12:00:00 UTC, as a FILETIME and as Wine's seconds.
constexpr std::uint64_t fixedTime = 0x1dd8ee74eb42000ull;
const std::string fixedKeyTimes = " 1797595200\n#time=1dd8ee74eb42000\n";
const std::string oldKeyTimes = " 1700000000\n#time=1da0000000000000\n";
UserRegStore::Clock fixedClock()
{
    return [] {
        return fixedTime;
    };
}

const std::string header = "WINE REGISTRY Version 2\n"
                           ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
                           "\n"
                           "#arch=win64\n";
const std::string urlKeyLine = "[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History]";

// A user.reg with the given addresses as URL_1..URL_n, in the textual order
// that Wine writes them in, between two other keys.
std::string userReg(const std::vector<std::string> &addresses)
{
    std::vector<std::pair<std::string, std::string>> values;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        values.emplace_back("URL_" + std::to_string(i + 1), addresses[i]);
    std::sort(values.begin(), values.end());
    std::string text = header +
                       "\n[Control Panel\\\\Desktop] 1700000000\n#time=1da0000000000000\n"
                       "\"DragFullWindows\"=\"0\"\n"
                       "\n" +
                       urlKeyLine + oldKeyTimes;
    for (const auto &[name, address] : values)
        text += "\"" + name + "\"=\"" + address + "\"\n";
    return text + "\n[Software\\\\Wine] 1700000000\n#time=1da0000000000000\n"
                  "\"Version\"=\"win10\"\n";
}

// The same file after our store changed the URL History key at fixedTime.
std::string touched(std::string text)
{
    return text.replace(text.find(urlKeyLine) + urlKeyLine.size(), oldKeyTimes.size(),
                        fixedKeyTimes);
}

using UserRegStoreTest = vexlo::testing::PrefixTest;

TEST(UserRegStoreWhere, DefaultPrefixFollowsWine)
{
    struct Case
    {
        const char *wineprefix;
        const char *home;
        fs::path expected;
    };
    const Case cases[] = {
        {"/data/wine", "/home/u", "/data/wine"}, {"/data/wine//", "/home/u", "/data/wine"},
        {"relative/wine", "/home/u", ""},        {nullptr, "/home/u", "/home/u/.wine"},
        {"", "/home/u", "/home/u/.wine"},        {nullptr, nullptr, ""},
    };
    const std::string savedPrefix = std::getenv("WINEPREFIX") ? std::getenv("WINEPREFIX") : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Case &c : cases) {
        c.wineprefix ? ::setenv("WINEPREFIX", c.wineprefix, 1) : ::unsetenv("WINEPREFIX");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(UserRegStore::defaultPrefix(), c.expected)
            << (c.wineprefix ? c.wineprefix : "(unset)");
    }
    savedPrefix.empty() ? ::unsetenv("WINEPREFIX") : ::setenv("WINEPREFIX", savedPrefix.c_str(), 1);
    ::setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(UserRegStoreTest, MissingPrefixFolderCreatesNothing)
{
    UserRegStore store(prefix / "missing");
    KeyHandle key = 1;
    EXPECT_EQ(store.RegOpenKeyA(HKEY_CURRENT_USER, "Software", &key), status::fileNotFound);
    EXPECT_EQ(key, 0u);
    EXPECT_NE(store.RegCreateKeyA(HKEY_CURRENT_USER, "Software", &key), status::success);
    EXPECT_EQ(key, 0u);
    SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("a"));
    EXPECT_FALSE(fs::exists(prefix / "missing"));
}

TEST_F(UserRegStoreTest, OnlyTheCurrentUserRootOpens)
{
    write(userReg({"a"}));
    UserRegStore store(prefix);
    KeyHandle key = 1;
    EXPECT_EQ(store.RegOpenKeyA(0x80000002, "Software", &key), status::invalidHandle);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(store.RegCreateKeyA(0x80000002, "Software", &key), status::invalidHandle);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(store.RegCloseKey(0), status::invalidHandle);
}

TEST_F(UserRegStoreTest, WithoutUserRegACreateMakesOne)
{
    UserRegStore store(prefix, fixedClock());
    EXPECT_TRUE(list(store).empty());
    EXPECT_FALSE(fs::exists(file())) << "reading creates nothing";

    SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("a"));

    EXPECT_EQ(read(), "WINE REGISTRY Version 2\n"
                      ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n" +
                          urlKeyLine + fixedKeyTimes + "\"URL_1\"=\"a\"\n");
}

TEST_F(UserRegStoreTest, NotAWineRegistryIsNeverWritten)
{
    const std::string bad[] = {
        "\xef\xbb\xbf" + userReg({"a"}),
        "WINE REGISTRY Version 3\n" + userReg({"a"}).substr(24),
        "WINE REGISTRY Version 2\n#arch=win16\n" + userReg({"a"}).substr(24),
    };
    for (const std::string &text : bad) {
        write(text);
        UserRegStore store(prefix);
        EXPECT_TRUE(list(store).empty());
        KeyHandle key = 1;
        EXPECT_EQ(store.RegCreateKeyA(HKEY_CURRENT_USER, "Software\\New", &key),
                  status::badDatabase);
        EXPECT_EQ(key, 0u);
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("b"));
        DeleteValue(store, urlHistory::root, urlHistory::keyPath, "URL_1");
        EXPECT_EQ(read(), text);
        // A change that could not be made is not taken for saved.
        const StoreTrouble trouble = store.unsaved();
        EXPECT_EQ(trouble.kind, StoreTrouble::Kind::writeFailed);
        EXPECT_EQ(trouble.status, status::badDatabase);
        EXPECT_EQ(trouble.path, file().string());
        store.discardUnsaved();
        EXPECT_FALSE(store.unsaved());
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(UserRegStoreTest, UnreadableFileIsNeverReplaced)
{
    fs::create_directory(file()); // a user.reg that cannot be read, even by root
    UserRegStore store(prefix);
    EXPECT_TRUE(list(store).empty());
    SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("b"));
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UserRegStoreTest, ListsInNumericOrderFromOneParse)
{
    std::vector<std::string> addresses;
    for (int i = 1; i <= 12; ++i)
        addresses.push_back("http://site" + std::to_string(i) + ".example/");
    write(userReg(addresses));
    UserRegStore store(prefix);

    EXPECT_EQ(list(store), addresses);
    EXPECT_EQ(store.parseCount(), 1u) << "13 opens of an unchanged file";
}

// HKEY_CURRENT_USER itself, never opened or opened with no sub-key, reads
// the root key's values from the file as any other key does.
TEST_F(UserRegStoreTest, TheRootReadsTheFileToo)
{
    write(header + "\n[] 1700000000\n\"root\"=\"r\"\n");
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "opened with no sub-key" : "never opened");
        UserRegStore store(prefix);
        KeyHandle key = HKEY_CURRENT_USER;
        if (opened) {
            ASSERT_EQ(store.RegOpenKeyA(HKEY_CURRENT_USER, "", &key), status::success);
        }
        EXPECT_EQ(key, HKEY_CURRENT_USER);
        char name[16];
        std::uint32_t nameLength = sizeof name;
        unsigned char data[16];
        std::uint32_t dataLength = sizeof data;
        std::uint32_t type = 0;
        ASSERT_EQ(store.RegEnumValueA(key, 0, name, &nameLength, nullptr, &type, data, &dataLength),
                  status::success);
        EXPECT_EQ(std::string(name, nameLength), "root");
        EXPECT_EQ(std::string(reinterpret_cast<char *>(data), dataLength), std::string("r\0", 2));
    }
}

// The root of a file that is no registry reads as empty, as every key of it
// does, rather than as a key that was deleted.
TEST_F(UserRegStoreTest, TheRootOfAFileThatIsNoRegistryHasNoValues)
{
    write("REGEDIT4\n\n[HKEY_CURRENT_USER]\n\"root\"=\"r\"\n");
    UserRegStore store(prefix);
    char name[16];
    std::uint32_t nameLength = sizeof name;
    unsigned char data[16];
    std::uint32_t dataLength = sizeof data;
    std::uint32_t type = 0;
    EXPECT_EQ(store.RegEnumValueA(HKEY_CURRENT_USER, 0, name, &nameLength, nullptr, &type, data,
                                  &dataLength),
              status::noMoreItems);
}

TEST_F(UserRegStoreTest, ReadsAgainWhenTheFileChanges)
{
    write(userReg({"a", "b"}));
    UserRegStore store(prefix);
    EXPECT_EQ(list(store), (std::vector<std::string>{"a", "b"}));
    write(userReg({"c", "d"})); // same size: the modification time or inode tells
    EXPECT_EQ(list(store), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(store.parseCount(), 2u);
}

// A listing reads the values one call at a time, index after index: it reads
// the file its first call saw, never half of one file and half of another.
// Any other read looks at the file again.
TEST_F(UserRegStoreTest, ADeclaredListingReadsOneFileAndReadsOutsideOneLookAgain)
{
    const auto enumAt = [](UserRegStore &store, std::int32_t index) {
        return EnumValue(store, urlHistory::root, urlHistory::keyPath, index).data;
    };
    write(userReg({"a", "b", "c"}));
    UserRegStore store(prefix);
    store.beginListing(urlHistory::root, urlHistory::keyPath);
    EXPECT_EQ(enumAt(store, 0), "a");
    EXPECT_EQ(enumAt(store, 1), "b");
    write(userReg({"x", "y", "z", "w"}));
    EXPECT_EQ(enumAt(store, 2), "c") << "the listing goes on with the file it began with";
    EXPECT_EQ(enumAt(store, 3), notFound);
    const std::uint64_t mark = store.endListing();
    EXPECT_NE(mark, 0u);
    EXPECT_FALSE(store.unchangedSince(mark)) << "another program wrote the file since";
    EXPECT_EQ(enumAt(store, 0), "x") << "outside a listing a read looks at the file";
    write(userReg({"p", "q"}));
    EXPECT_EQ(enumAt(store, 1), "q") << "the next index looks too";
}

// A declared listing answers each call as a read of that value alone does:
// every type of data, escaped and raw texts, a text without its NUL, and
// buffers too small for the name or the data, or none for the data.
TEST_F(UserRegStoreTest, ADeclaredListingAnswersAsAReadOfEachValueAlone)
{
    write(header + "\n" + urlKeyLine + oldKeyTimes +
          "@=\"default\"\n"
          "\"URL_1\"=\"http://example.com/?q=\\\"a\\\"&x=\\x20ac\\xd83d\\xde00\"\n"
          "\"URL_10\"=\"\"\n"
          "\"URL_2\"=\"raw \xc3\xa4 and a cut \xc3\"\n"
          "\"URL_3\"=dword:0000002a\n"
          "\"URL_4\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\n"
          "\"URL_5\"=hex(1):61,00,62,00\n"
          "\"URL_6\"=hex:01,02,03,\\\n  04,05\n"
          "\"URL_7\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
          "\"\\x00e4iti\"=str(2):\"%PATH%\"\n"
          "\"URL_8\"=\"" +
          std::string(300, 'x') + "\"\n");
    struct Answer
    {
        std::int32_t status;
        std::uint32_t type, nameLength, dataLength;
        std::string name, data;
        bool operator==(const Answer &) const = default;
    };
    const auto read = [](UserRegStore &store, KeyHandle key, std::uint32_t index,
                         std::uint32_t nameRoom, std::uint32_t dataRoom, bool withData) {
        std::string name(nameRoom + 1, '~');
        std::string data(dataRoom + 1, '~');
        Answer a{};
        a.nameLength = nameRoom;
        a.dataLength = dataRoom;
        a.status = store.RegEnumValueA(
            key, index, name.data(), &a.nameLength, nullptr, &a.type,
            withData ? reinterpret_cast<unsigned char *>(data.data()) : nullptr, &a.dataLength);
        a.name = name;
        a.data = data;
        return a;
    };
    struct Room
    {
        std::uint32_t name, data;
        bool withData;
    };
    const Room rooms[] = {{64, 512, true}, {0, 512, true}, {3, 512, true},
                          {64, 0, true},   {64, 4, true},  {64, 512, false}};
    for (const Room &room : rooms) {
        for (std::uint32_t index = 0; index <= 12; ++index) {
            SCOPED_TRACE("index " + std::to_string(index) + ", name room " +
                         std::to_string(room.name) + ", data room " + std::to_string(room.data));
            UserRegStore alone(prefix);
            KeyHandle key = 0;
            ASSERT_EQ(
                alone.RegOpenKeyA(urlHistory::root, std::string(urlHistory::keyPath).c_str(), &key),
                status::success);
            const Answer expected = read(alone, key, index, room.name, room.data, room.withData);
            alone.RegCloseKey(key);

            UserRegStore listing(prefix);
            listing.beginListing(urlHistory::root, urlHistory::keyPath);
            Answer got{};
            for (std::uint32_t i = 0; i <= index; ++i) {
                ASSERT_EQ(listing.RegOpenKeyA(urlHistory::root,
                                              std::string(urlHistory::keyPath).c_str(), &key),
                          status::success);
                got = read(listing, key, i, room.name, room.data, room.withData);
                listing.RegCloseKey(key);
            }
            listing.endListing();
            EXPECT_EQ(got.status, expected.status);
            EXPECT_EQ(got.type, expected.type);
            EXPECT_EQ(got.nameLength, expected.nameLength);
            EXPECT_EQ(got.dataLength, expected.dataLength);
            EXPECT_EQ(got.name, expected.name);
            EXPECT_EQ(got.data, expected.data);
        }
    }
}

// Whether the data is still what a listing read: only while nothing changed,
// through the store or outside it.
TEST_F(UserRegStoreTest, AListingsMarkHoldsUntilTheDataChanges)
{
    struct Case
    {
        const char *what;
        std::function<void(UserRegStore &)> meanwhile;
        bool unchanged;
    };
    const auto set = [](const char *text) {
        return [text](UserRegStore &store) {
            SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_2", REG_SZ,
                     std::string(text));
        };
    };
    const std::vector<Case> cases = {
        {"nothing", [](UserRegStore &) {}, true},
        {"the same data set again", set("b"), true},
        {"a value set", set("B"), false},
        {"a value deleted",
         [](UserRegStore &store) {
             DeleteValue(store, urlHistory::root, urlHistory::keyPath, "URL_3");
         },
         false},
        {"another program's write",
         [this](UserRegStore &) {
             write(userReg({"a", "b"}));
         },
         false},
        {"changes forgotten",
         [](UserRegStore &store) {
             store.beginUnit([] { return true; });
             SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ,
                      std::string("z"));
             store.discardUnsaved();
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write(userReg({"a", "b", "c"}));
        UserRegStore store(prefix);
        store.beginListing(urlHistory::root, urlHistory::keyPath);
        for (std::int32_t i = 0; i < 4; ++i)
            EnumValue(store, urlHistory::root, urlHistory::keyPath, i);
        const std::uint64_t mark = store.endListing();
        ASSERT_NE(mark, 0u);
        c.meanwhile(store);
        EXPECT_EQ(store.unchangedSince(mark), c.unchanged);
    }
    // What a listing read is no whole key as one file had it: a change in
    // its middle, a listing that stopped short of the end, one that skipped
    // a value, one whose key could not be opened.
    const std::vector<std::pair<const char *, std::function<void(UserRegStore &)>>> partial = {
        {"a change in the middle",
         [&](UserRegStore &store) {
             for (std::int32_t i = 0; i < 4; ++i) {
                 EnumValue(store, urlHistory::root, urlHistory::keyPath, i);
                 if (i == 1)
                     set("B")(store);
             }
         }},
        {"stopped short",
         [](UserRegStore &store) {
             for (std::int32_t i = 0; i < 3; ++i)
                 EnumValue(store, urlHistory::root, urlHistory::keyPath, i);
         }},
        {"a value skipped",
         [](UserRegStore &store) {
             for (std::int32_t i : {0, 2, 3})
                 EnumValue(store, urlHistory::root, urlHistory::keyPath, i);
         }},
        {"no such key",
         [](UserRegStore &store) {
             for (std::int32_t i = 0; i < 4; ++i)
                 EnumValue(store, urlHistory::root, "Software\\Missing", i);
         }},
    };
    for (const auto &[what, listing] : partial) {
        SCOPED_TRACE(what);
        write(userReg({"a", "b", "c"}));
        UserRegStore store(prefix);
        store.beginListing(urlHistory::root, urlHistory::keyPath);
        listing(store);
        EXPECT_EQ(store.endListing(), 0u);
    }
}

// The program's delete of the first of four entries, done by hand here.
TEST_F(UserRegStoreTest, DeleteRewritesOnlyThatKey)
{
    write(userReg({"a", "b", "c", "d"}));
    {
        UserRegStore store(prefix, fixedClock());
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("b"));
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_2", REG_SZ, std::string("c"));
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_3", REG_SZ, std::string("d"));
        DeleteValue(store, urlHistory::root, urlHistory::keyPath, "URL_4");
    }
    EXPECT_EQ(read(), touched(userReg({"b", "c", "d"})));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UserRegStoreTest, AnyAddressRoundTrips)
{
    write(userReg({"a"}));
    const std::string address =
        "http://p\xc3\xa4iv\xc3\xa4.fi/\xe2\x82\xac/\xf0\x9f\x98\x80?q=\"x\"\\y";
    {
        UserRegStore store(prefix);
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, address);
    }
    EXPECT_NE(read().find(
                  "\"URL_1\"=\"http://p\\xe4iv\\xe4.fi/\\x20ac/\\xd83d\\xde00?q=\\\"x\\\"\\\\y\""),
              std::string::npos)
        << read();
    UserRegStore fresh(prefix);
    EXPECT_EQ(list(fresh), std::vector<std::string>{address});
}

// Outside a unit each routine's change is in user.reg when it returns, on
// top of what another program wrote there since; a unit's changes reach it
// together at its end, on top of another program's change to another key.
TEST_F(UserRegStoreTest, ChangesGoOnTopOfWhatOthersWroteMeanwhile)
{
    write(userReg({"a"}));
    UserRegStore store(prefix);
    SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_2", REG_SZ, std::string("b"));
    EXPECT_NE(read().find("\"URL_2\"=\"b\"\n"), std::string::npos) << "not written at its flush";

    // Another program adds a key; the next change keeps it.
    const std::string other = "\n[Software\\\\Other] 1700000000\n\"k\"=\"v\"\n";
    write(userReg({"a", "b"}) + other);
    DeleteValue(store, urlHistory::root, urlHistory::keyPath, "URL_1");
    std::string text = read();
    EXPECT_NE(text.find(other), std::string::npos) << text;
    EXPECT_EQ(text.find("\"URL_1\""), std::string::npos) << text;

    // In a unit: nothing until its end, then all of it, with what came meanwhile.
    const std::vector<std::string> listed = {"b"};
    ASSERT_TRUE(store.beginUnit([&] { return list(store) == listed; }));
    SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("c"));
    DeleteValue(store, urlHistory::root, urlHistory::keyPath, "URL_2");
    EXPECT_EQ(read(), text);
    const std::string another = "\n[Software\\\\Another] 1700000000\n";
    write(text + another);
    EXPECT_FALSE(store.endUnit([] {}));
    text = read();
    EXPECT_NE(text.find(other), std::string::npos) << text;
    EXPECT_NE(text.find(another), std::string::npos) << text;
    EXPECT_NE(text.find("\"URL_1\"=\"c\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"URL_2\""), std::string::npos) << text;
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UserRegStoreTest, WriteKeepsTheFilesMode)
{
    write(userReg({"a"}));
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    UserRegStore store(prefix);
    SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("b"));
    EXPECT_EQ(fs::status(file()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(list(store), std::vector<std::string>{"b"});
}

// A writer killed at any instant of a delete of the first of 1000 entries,
// 100 times: user.reg is always the old file or the new one, byte for byte
// (so Wine reads the one history or the other as a store does), and the new
// one whenever the delete had ended. Rewriting a file with two names in
// place, a kill in the midst of it leaves user.reg marked as no registry,
// with the whole old file beside it; the next store that opens the prefix
// puts it back. Once a store has opened the prefix, nothing but user.reg is
// left. With an unnamed temporary file, with named ones, and in place.
TEST_F(UserRegStoreTest, AKilledDeleteLeavesTheOldHistoryOrTheNewAndNothingElse)
{
    std::vector<std::string> addresses;
    for (int i = 1; i <= 1000; ++i)
        addresses.push_back("http://site" + std::to_string(i) + ".example/some/path");
    const std::string original = userReg(addresses);
    const std::vector<std::string> rest(addresses.begin() + 1, addresses.end());
    const std::string last = touched(userReg(rest));
    enum Layout
    {
        Unnamed,
        Named,
        InPlace
    };
    for (const Layout layout : {Unnamed, Named, InPlace}) {
        SCOPED_TRACE(layout == Unnamed ? "O_TMPFILE" : layout == Named ? "named" : "in place");
        const fs::path otherName = prefix.string() + "-other-name";
        const auto lay = [&] {
            write(original);
            fs::remove(otherName);
            if (layout == InPlace)
                fs::create_hard_link(file(), otherName);
        };
        // The window's delete of the first entry, in a child, killed after
        // `wait`, or left to end; whether it ended, and how long it took.
        const auto run = [&](std::optional<std::chrono::microseconds> wait,
                             std::chrono::microseconds *took) {
            const auto start = std::chrono::steady_clock::now();
            const pid_t child = ::fork();
            if (child == 0) {
                UserRegStore store(prefix, fixedClock(),
                                   layout == Named ? vexlo::testing::withoutTmpfile()
                                                   : UserRegStore::FileOps::system());
                const StoreTrouble trouble = deleteEntry(store, list(store), 0);
                std::_Exit(trouble ? 1 : 0);
            }
            if (child > 0 && wait) {
                std::this_thread::sleep_for(*wait);
                ::kill(child, SIGKILL);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            if (took)
                *took = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - start);
            return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
        // A whole delete, to know how long one takes here.
        lay();
        std::chrono::microseconds whole{0};
        ASSERT_TRUE(run(std::nullopt, &whole));
        ASSERT_EQ(read(), last);
        ASSERT_EQ(leftovers(), std::vector<fs::path>{});

        std::mt19937 random(12345);
        std::string states;
        for (int round = 0; round < 100; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            lay();
            // Anywhere up to a fifth longer than a whole delete, so that some
            // come after its end.
            const long span = (whole * 6 / 5).count() + 1;
            const bool ended = run(std::chrono::microseconds(long(random()) % span), nullptr);

            const std::string left = read();
            const bool marked = layout == InPlace && !left.empty() && left[0] == '#';
            if (marked) {
                ASSERT_EQ(left.compare(1, 22, original, 1, 22), 0) << "no Wine header after '#'";
            } else {
                ASSERT_TRUE(left == original || left == last) << "neither the old nor the new file";
            }
            if (ended) {
                ASSERT_EQ(left, last) << "a delete that ended is lost";
            }
            {
                UserRegStore opened(prefix, fixedClock());
                const std::vector<std::string> now = list(opened);
                ASSERT_TRUE(now == addresses || now == rest)
                    << "neither the old nor the new history, " << now.size() << " entries";
                ASSERT_FALSE(opened.dataTrouble());
            }
            ASSERT_EQ(read(), marked ? original : left) << "a store changed what it only read";
            ASSERT_EQ(leftovers(), std::vector<fs::path>{}) << "left beside user.reg";
            states += marked ? 'm' : left == original ? 'o' : 'n';
            if (layout == InPlace) {
                ASSERT_TRUE(fs::equivalent(file(), otherName));
                ASSERT_EQ(fs::hard_link_count(file()), 2u);
            }
        }
        fs::remove(otherName);
        EXPECT_NE(states.find('o'), std::string::npos) << "no kill came before the end: " << states;
        EXPECT_NE(states.find('n'), std::string::npos) << "no kill came after the end: " << states;
        // Under AddressSanitizer the rewrite is a far smaller part of the
        // delete, which a kill at random then seldom lands in; what each kill
        // left is checked all the same.
        if (layout == InPlace && !vexlo::testing::sanitized) {
            EXPECT_NE(states.find('m'), std::string::npos)
                << "no kill came during the rewrite: " << states;
        }
    }
}

// A delete whose write fails (here: the file size limit) leaves user.reg as
// it was and says why; once the limit is gone, finishing writes it all and
// leaves nothing else.
TEST_F(UserRegStoreTest, FailedWriteLeavesTheOldFileAndIsReported)
{
    const std::string original = userReg({"a", "b", std::string(3000, 'c')});
    write(original);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limits{};
        ::getrlimit(RLIMIT_FSIZE, &limits);
        const rlim_t normal = limits.rlim_cur;
        limits.rlim_cur = 1500;
        ::setrlimit(RLIMIT_FSIZE, &limits);
        UserRegStore store(prefix);
        const char *failed = nullptr;
        const auto check = [&](bool ok, const char *what) {
            failed = failed || ok ? failed : what;
        };
        const StoreTrouble trouble = deleteEntry(store, list(store), 0);
        check(trouble.kind == StoreTrouble::Kind::writeFailed && trouble.error == EFBIG,
              "reported");
        std::ifstream in(prefix / "user.reg", std::ios::binary);
        std::ostringstream now;
        now << in.rdbuf();
        check(now.str() == original, "user.reg as it was");
        limits.rlim_cur = normal;
        ::setrlimit(RLIMIT_FSIZE, &limits);
        check(!store.finish(), "finished");
        if (failed)
            std::fprintf(stderr, "%s: not as expected\n", failed);
        std::_Exit(failed ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write must be reported and keep the old file";
    UserRegStore fresh(prefix);
    EXPECT_EQ(list(fresh), (std::vector<std::string>{"b", std::string(3000, 'c')}))
        << "written once it could be";
    EXPECT_TRUE(leftovers().empty());
}

// While a wineserver holds the prefix it would overwrite user.reg with its
// own copy, so nothing is written then: no change, and a delete's unit ends
// with heldByWine. Once the server is gone, changes are written again.
TEST_F(UserRegStoreTest, NoWritesWhileAWineserverHoldsThePrefix)
{
    const std::string original = userReg({"a"});
    write(original);
    std::string serverRoot = "/tmp/wine-vexloXXXXXX";
    ASSERT_TRUE(::mkdtemp(serverRoot.data()));
    struct stat st
    {};
    ASSERT_EQ(::stat(prefix.c_str(), &st), 0);
    char name[64];
    std::snprintf(name, sizeof name, "server-%llx-%llx", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino);
    const fs::path serverDir = fs::path(serverRoot) / name;
    fs::create_directories(serverDir);
    fs::permissions(serverDir, fs::perms::owner_all);
    std::ofstream(prefix / "wineserver") << fs::path(serverRoot).filename().string() << "\n";
    std::ofstream(serverDir / "lock").put('\0');

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        const int fd = ::open((serverDir / "lock").c_str(), O_RDWR);
        struct flock lock
        {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        ::fcntl(fd, F_SETLK, &lock);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        std::_Exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    UserRegStore store(prefix);
    EXPECT_EQ(list(store), std::vector<std::string>{"a"}) << "reading still works";
    KeyHandle key = 0;
    EXPECT_EQ(store.RegCreateKeyA(HKEY_CURRENT_USER, "Software\\New", &key),
              status::registryIoFailed);
    SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("b"));
    EXPECT_EQ(store.unsaved().kind, StoreTrouble::Kind::heldByWine);
    store.discardUnsaved();
    EXPECT_EQ(deleteEntry(store, {"a"}, 0).kind, StoreTrouble::Kind::heldByWine);
    store.discardUnsaved();
    EXPECT_EQ(read(), original);
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});

    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("b"));
    EXPECT_EQ(list(store), std::vector<std::string>{"b"});
    EXPECT_FALSE(deleteEntry(store, {"b"}, 0));
    EXPECT_EQ(store.finish().kind, StoreTrouble::Kind::none);
    UserRegStore fresh(prefix);
    EXPECT_EQ(list(fresh), std::vector<std::string>{});
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});
    fs::remove_all(serverRoot);
}

} // namespace
