// SPDX-License-Identifier: MIT
// The user.reg store on files that were edited by hand or made to hurt: what
// it hands out and writes back is what Wine read there.
#include "mdl_quorl.h"
#include "prefix_test.h"
#include "url_history.h"
#include "user_reg_store.h"

#include <gtest/gtest.h>

using namespace vexlo;
using namespace vexlo::mdlQuorl;

namespace {

const std::string header = "WINE REGISTRY Version 2\n"
                           ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
                           "\n"
                           "#arch=win64\n";
const std::string historyKey =
    "\n[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History] 1700000000\n"
    "#time=1da0000000000000\n";

class HandEditedUserReg : public vexlo::testing::PrefixTest
{};

// Deleting the first entry writes each later one a number lower, as the
// window does: an address that is not proper UTF-16 moves unit for unit.
TEST_F(HandEditedUserReg, AddressesWithLoneSurrogatesMoveUnchanged)
{
    write(header + historyKey +
          "\"URL_1\"=\"first\"\n"
          "\"URL_2\"=\"http://a/\\xd800b\"\n"
          "\"URL_3\"=\"\\xdc00\\xd83dx\"\n");
    {
        UserRegStore store(prefix);
        const std::vector<std::string> entries = list(store);
        ASSERT_EQ(entries.size(), 3u);
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, entries[1]);
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_2", REG_SZ, entries[2]);
        DeleteValue(store, urlHistory::root, urlHistory::keyPath, "URL_3");
    }
    const std::string text = read();
    EXPECT_NE(text.find("\"URL_1\"=\"http://a/\\xd800b\"\n\"URL_2\"=\"\\xdc00\\xd83dx\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("URL_3"), std::string::npos) << text;
}

// A hand-edited address with raw Latin-1 bytes: Wine drops the bytes that
// are not UTF-8, so moving the entry writes what Wine had, not more.
TEST_F(HandEditedUserReg, RenumberingWritesWhatWineRead)
{
    write(header + historyKey +
          "\"URL_1\"=\"first\"\n"
          "\"URL_2\"=\"http://p\xe4iv\xe4.fi/\"\n");
    {
        UserRegStore store(prefix);
        const std::vector<std::string> entries = list(store);
        ASSERT_EQ(entries, (std::vector<std::string>{"first", "http://piv.fi/"}));
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, entries[1]);
        DeleteValue(store, urlHistory::root, urlHistory::keyPath, "URL_2");
    }
    EXPECT_NE(read().find("\"URL_1\"=\"http://piv.fi/\"\n"), std::string::npos) << read();
}

// A key line with a level longer than Wine takes: Wine made the levels
// before it and dropped the values under it, and so does the store, which
// makes no key that Wine would not read back: advapi32 refuses a level of
// more than 256 units (87), and takes one of 256.
TEST_F(HandEditedUserReg, KeyLevelsLongerThanWineTakes)
{
    write(header + historyKey + "\"URL_1\"=\"a\"\n" + "\n[Software\\\\Long\\\\" +
          std::string(257, 'z') + "] 1700000000\n\"lost\"=\"v\"\n");
    UserRegStore store(prefix);
    KeyHandle key = 0;
    EXPECT_EQ(store.RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Long", &key), status::success);
    store.RegCloseKey(key);
    const std::string before = read();
    const std::string tooLong(257, 'y');
    EXPECT_EQ(store.RegOpenKeyA(HKEY_CURRENT_USER, tooLong.c_str(), &key), status::invalidParameter);
    EXPECT_EQ(store.RegCreateKeyA(HKEY_CURRENT_USER, tooLong.c_str(), &key),
              status::invalidParameter);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(read(), before);
    const std::string longest(256, 'y');
    ASSERT_EQ(store.RegCreateKeyA(HKEY_CURRENT_USER, longest.c_str(), &key), status::success);
    store.RegCloseKey(key);
    UserRegStore fresh(prefix);
    EXPECT_EQ(fresh.RegOpenKeyA(HKEY_CURRENT_USER, longest.c_str(), &key), status::success);
    fresh.RegCloseKey(key);
}

// A file Wine would reject, or one that cannot be read, is read once while
// it stays as it is, as a good one is: the calls after the first pay nothing.
TEST_F(HandEditedUserReg, AFileThatIsNoRegistryIsReadOnceUntilItChanges)
{
    const std::string rejected =
        "WINE REGISTRY Version 2 \n" + historyKey.substr(1) + "\"URL_1\"=\"a\"\n";
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "rejected by Wine" : "not readable");
        std::filesystem::remove_all(file());
        if (readable)
            write(rejected);
        else
            std::filesystem::create_directory(file()); // unreadable, even by root
        UserRegStore store(prefix);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(list(store).empty());
            KeyHandle key = 1;
            EXPECT_NE(store.RegCreateKeyA(HKEY_CURRENT_USER, "Software\\New", &key),
                      status::success);
            SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ,
                     std::string("b"));
        }
        EXPECT_EQ(store.parseCount(), 1u);
        if (readable) {
            EXPECT_EQ(read(), rejected);
        }
        std::filesystem::remove_all(file());
        write(header + historyKey + "\"URL_1\"=\"a\"\n");
        EXPECT_EQ(list(store), std::vector<std::string>{"a"});
        EXPECT_EQ(store.parseCount(), 2u);
    }
}

} // namespace
