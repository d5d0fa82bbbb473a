// SPDX-License-Identifier: MIT
#include "mdl_quorl.h"
#include "prefix_test.h"
#include "url_history.h"
#include "user_reg_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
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

TEST_F(UserRegStoreTest, ReadsAgainWhenTheFileChanges)
{
    write(userReg({"a", "b"}));
    UserRegStore store(prefix);
    EXPECT_EQ(list(store), (std::vector<std::string>{"a", "b"}));
    write(userReg({"c", "d"})); // same size: the modification time or inode tells
    EXPECT_EQ(list(store), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(store.parseCount(), 2u);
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

TEST_F(UserRegStoreTest, ChangeReachesTheFileAtCloseOnTopOfOtherWriters)
{
    write(userReg({"a"}));
    UserRegStore store(prefix);
    KeyHandle key = 0;
    ASSERT_EQ(
        store.RegCreateKeyA(HKEY_CURRENT_USER, std::string(urlHistory::keyPath).c_str(), &key),
        status::success);
    const unsigned char data[] = "b";
    ASSERT_EQ(store.RegSetValueExA(key, "URL_2", 0, REG_SZ, data, 2), status::success);
    EXPECT_EQ(read(), userReg({"a"})) << "not written before the close";

    // Another program adds a key meanwhile.
    const std::string other = userReg({"a"}) + "\n[Software\\\\Other] 1700000000\n\"k\"=\"v\"\n";
    write(other);
    ASSERT_EQ(store.RegCloseKey(key), status::success);

    const std::string text = read();
    EXPECT_NE(text.find("[Software\\\\Other] 1700000000\n\"k\"=\"v\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"URL_1\"=\"a\"\n\"URL_2\"=\"b\"\n"), std::string::npos) << text;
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

// The real calls, except that the file system refuses O_TMPFILE.
UserRegStore::FileOps withoutTmpfile()
{
    UserRegStore::FileOps ops = UserRegStore::FileOps::system();
    ops.openAt = [open = ops.openAt](int dir, const char *path, int flags, mode_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return open(dir, path, flags, mode);
    };
    return ops;
}

// A writer killed at any instant of a long delete, 100 times, leaves the old
// file or a whole new one, and nothing that outlives the next write: with an
// unnamed temporary file, with named ones, and rewriting a file with two
// names in place, where a kill in the midst leaves user.reg marked as no
// registry and the whole new file beside it.
TEST_F(UserRegStoreTest, KilledWriterLeavesOldOrNewFileAndNextWriteLeavesNothing)
{
    std::vector<std::string> addresses;
    for (int i = 1; i <= 300; ++i)
        addresses.push_back("http://site" + std::to_string(i) +
                            ".example/some/long/path/to/make/the/file/larger");
    const std::string original = userReg(addresses);
    // The text of the delete's step that `text` is, or nothing.
    const auto step = [&](const std::string &text) -> std::optional<std::string> {
        const auto doc = winereg::Document::parse(text);
        if (!doc.valid())
            return std::nullopt;
        std::vector<std::string> now;
        for (const auto &value :
             doc.values(winereg::splitPath(u"Software\\Netscape\\Netscape Navigator\\URL History")))
            now.push_back(winereg::toUtf8(winereg::utf16Text(value.data)).c_str()); // no NUL
        // The first `moved` entries moved up one, and at the end the last one gone.
        std::size_t moved = 0;
        while (moved + 1 < addresses.size() && moved < now.size() &&
               now[moved] == addresses[moved + 1])
            ++moved;
        auto expected = addresses;
        std::copy(addresses.begin() + 1, addresses.begin() + 1 + moved, expected.begin());
        if (now.size() + 1 == addresses.size())
            expected.pop_back();
        return expected == addresses ? original : touched(userReg(expected));
    };
    enum Layout
    {
        Unnamed,
        Named,
        InPlace
    };
    for (const Layout layout : {Unnamed, Named, InPlace}) {
        SCOPED_TRACE(layout == Unnamed ? "O_TMPFILE" : layout == Named ? "named" : "in place");
        const fs::path otherName = prefix.string() + "-other-name";
        std::mt19937 random(12345);
        std::string states;
        int leftBehind = 0;
        for (int round = 0; round < 100; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            write(original);
            fs::remove(otherName);
            if (layout == InPlace)
                fs::create_hard_link(file(), otherName);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The window's delete of the first entry.
                UserRegStore store(prefix, fixedClock(),
                                   layout == Named ? withoutTmpfile()
                                                   : UserRegStore::FileOps::system());
                for (std::size_t i = 1; i < addresses.size(); ++i)
                    SetValue(store, urlHistory::root, urlHistory::keyPath,
                             "URL_" + std::to_string(i), REG_SZ, addresses[i]);
                DeleteValue(store, urlHistory::root, urlHistory::keyPath,
                            "URL_" + std::to_string(addresses.size()));
                std::_Exit(0);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 100000));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);

            const std::string text = read();
            const std::vector<fs::path> left = leftovers();
            if (layout == InPlace && !text.empty() && text[0] == '#') {
                // Marked: put back from the copy, as a user would.
                ASSERT_EQ(left.size(), 1u);
                std::ifstream in(left[0], std::ios::binary);
                std::ostringstream copy;
                copy << in.rdbuf();
                const auto whole = step(copy.str());
                ASSERT_TRUE(whole.has_value()) << "the copy is no whole step";
                ASSERT_EQ(copy.str(), *whole);
                std::ofstream(file(), std::ios::binary | std::ios::trunc) << copy.str();
                states += "m";
            } else {
                const auto whole = step(text);
                ASSERT_TRUE(whole.has_value()) << text.substr(0, 40);
                ASSERT_EQ(text, *whole);
                states += text == original ? "o" : "n";
            }
            if (layout == InPlace) {
                ASSERT_TRUE(fs::equivalent(file(), otherName));
                ASSERT_EQ(fs::hard_link_count(file()), 2u);
            }
            if (!left.empty())
                ++leftBehind;
            {
                UserRegStore next(prefix, fixedClock());
                SetValue(next, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ,
                         std::string("next"));
            }
            ASSERT_EQ(leftovers(), std::vector<fs::path>{}) << "after the next write";
        }
        fs::remove(otherName);
        EXPECT_NE(states.find('n'), std::string::npos) << "no kill came after a write: " << states;
        if (layout != Unnamed)
            EXPECT_GT(leftBehind, 0) << "no kill left a file to remove: " << states;
    }
}

// A write that fails (here: the file size limit) leaves the old file, and the
// change stays pending until a later flush can write it.
TEST_F(UserRegStoreTest, FailedWriteLeavesTheOldFile)
{
    const std::string original = userReg({"a", "b"});
    write(original);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t normal = limit.rlim_cur;
        limit.rlim_cur = 100;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        UserRegStore store(prefix);
        KeyHandle key = 0;
        store.RegOpenKeyA(HKEY_CURRENT_USER, std::string(urlHistory::keyPath).c_str(), &key);
        const unsigned char data[] = "z";
        bool ok = store.RegSetValueExA(key, "URL_1", 0, REG_SZ, data, 2) == status::success;
        ok = ok && store.RegFlushKey(key) != status::success;
        std::ifstream in(prefix / "user.reg", std::ios::binary);
        std::ostringstream now;
        now << in.rdbuf();
        ok = ok && now.str() == original;
        limit.rlim_cur = normal;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ok = ok && store.RegFlushKey(key) == status::success;
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed flush must report it and keep the old file";
    EXPECT_NE(read().find("\"URL_1\"=\"z\""), std::string::npos) << "written by the later flush";
    EXPECT_TRUE(leftovers().empty());
}

// While a wineserver holds the prefix it would overwrite user.reg with its
// own copy, so nothing is written then.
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
    EXPECT_EQ(store.RegCreateKeyA(HKEY_CURRENT_USER, "Software\\New", &key), status::registryIoFailed);
    SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("b"));
    EXPECT_EQ(read(), original);

    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("b"));
    EXPECT_EQ(list(store), std::vector<std::string>{"b"});
    fs::remove_all(serverRoot);
}

} // namespace
