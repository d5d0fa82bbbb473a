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
        if (opened)
            ASSERT_EQ(store.RegOpenKeyA(HKEY_CURRENT_USER, "", &key), status::success);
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
TEST_F(UserRegStoreTest, AListingReadsOneFileAndTheNextLooksAgain)
{
    const auto enumAt = [](UserRegStore &store, std::int32_t index) {
        return EnumValue(store, urlHistory::root, urlHistory::keyPath, index).data;
    };
    write(userReg({"a", "b", "c"}));
    UserRegStore store(prefix);
    EXPECT_EQ(enumAt(store, 0), "a");
    EXPECT_EQ(enumAt(store, 1), "b");
    write(userReg({"x", "y", "z", "w"}));
    EXPECT_EQ(enumAt(store, 2), "c") << "the listing goes on with the file it began with";
    EXPECT_EQ(enumAt(store, 3), notFound);
    EXPECT_EQ(enumAt(store, 0), "x") << "a new listing looks at the file";
    write(userReg({"p", "q"}));
    EXPECT_EQ(enumAt(store, 0), "p") << "the same index again looks too";
    SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("t"));
    write(userReg({"u", "v", "w"}));
    EXPECT_EQ(enumAt(store, 2), "w") << "a write between reads ends the listing";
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

// A flushed change waits in the journal; the close of the handle that a
// delete was asked of writes it to user.reg, on top of what another program
// wrote there meanwhile.
TEST_F(UserRegStoreTest, ChangeReachesTheFileAtTheDeletesCloseOnTopOfOtherWriters)
{
    write(userReg({"a"}));
    UserRegStore store(prefix);
    KeyHandle key = 0;
    ASSERT_EQ(
        store.RegCreateKeyA(HKEY_CURRENT_USER, std::string(urlHistory::keyPath).c_str(), &key),
        status::success);
    const unsigned char data[] = "b";
    ASSERT_EQ(store.RegSetValueExA(key, "URL_2", 0, REG_SZ, data, 2), status::success);
    ASSERT_EQ(store.RegFlushKey(key), status::success);
    EXPECT_EQ(read(), userReg({"a"})) << "written before the delete's close";
    EXPECT_EQ(list(store), (std::vector<std::string>{"a", "b"}));

    // Another program adds a key meanwhile.
    const std::string other = userReg({"a"}) + "\n[Software\\\\Other] 1700000000\n\"k\"=\"v\"\n";
    write(other);
    ASSERT_EQ(store.RegDeleteValueA(key, "URL_1"), status::success);
    ASSERT_EQ(store.RegCloseKey(key), status::success);

    const std::string text = read();
    EXPECT_NE(text.find("[Software\\\\Other] 1700000000\n\"k\"=\"v\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("History] "), std::string::npos);
    EXPECT_EQ(text.find("\"URL_1\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"URL_2\"=\"b\"\n"), std::string::npos) << text;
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

// What the prefix holds besides user.reg, by kind of name.
struct Others
{
    std::vector<fs::path> journals; // user.reg.vexlo-journal and any set aside
    std::vector<fs::path> temps;    // anything else: a write's temporary file
};
Others others(const std::vector<fs::path> &left)
{
    Others o;
    for (const fs::path &path : left)
        (path.filename().string().starts_with("user.reg.vexlo-journal") ? o.journals : o.temps)
            .push_back(path);
    return o;
}

// A writer killed at any instant of a long delete, 100 times. Once a store
// has opened the prefix, user.reg is the old file, the old one with the
// first moves made (from the journal), or the new one: never torn, and the
// new one whenever the delete had ended. The next delete leaves no journal
// and no temporary file. With an unnamed temporary file, with named ones,
// and rewriting a file with two names in place, where a kill in the midst of
// the final write leaves user.reg marked as no registry and the whole new
// file beside it; put back by hand, it is taken for what it is.
TEST_F(UserRegStoreTest, KilledWriterLeavesAWholeStepAndTheNextDeleteLeavesNothing)
{
    std::vector<std::string> addresses;
    for (int i = 1; i <= 200; ++i)
        addresses.push_back("http://site" + std::to_string(i) +
                            ".example/some/long/path/to/make/the/file/larger");
    const std::string original = userReg(addresses);
    const std::string last = touched(userReg({addresses.begin() + 1, addresses.end()}));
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
        const auto lay = [&] {
            write(original);
            fs::remove(otherName);
            if (layout == InPlace)
                fs::create_hard_link(file(), otherName);
        };
        // The window's delete of the first entry, in a child, killed after
        // `wait` (from the start, or from its last step, the DeleteValue
        // whose close writes user.reg), or left to end; whether it ended.
        struct Timing
        {
            std::chrono::microseconds whole{0}, last{0};
        };
        const auto run = [&](std::optional<std::chrono::microseconds> wait, bool fromLast,
                             Timing *timing) {
            int steps[2];
            if (::pipe(steps) != 0)
                return false;
            const auto start = std::chrono::steady_clock::now();
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(steps[0]);
                UserRegStore store(prefix, fixedClock(),
                                   layout == Named ? withoutTmpfile()
                                                   : UserRegStore::FileOps::system());
                for (std::size_t i = 1; i < addresses.size(); ++i)
                    SetValue(store, urlHistory::root, urlHistory::keyPath,
                             "URL_" + std::to_string(i), REG_SZ, addresses[i]);
                (void)!::write(steps[1], "d", 1);
                DeleteValue(store, urlHistory::root, urlHistory::keyPath,
                            "URL_" + std::to_string(addresses.size()));
                std::_Exit(0);
            }
            ::close(steps[1]);
            char step;
            auto lastStep = start;
            if (child > 0 && (fromLast || timing) && ::read(steps[0], &step, 1) == 1)
                lastStep = std::chrono::steady_clock::now();
            if (child > 0 && wait) {
                std::this_thread::sleep_for(*wait);
                ::kill(child, SIGKILL);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ::close(steps[0]);
            const auto end = std::chrono::steady_clock::now();
            if (timing) {
                timing->whole = std::chrono::duration_cast<std::chrono::microseconds>(end - start);
                timing->last =
                    std::chrono::duration_cast<std::chrono::microseconds>(end - lastStep);
            }
            return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
        // A whole delete, to know how long one and its last step take here.
        lay();
        Timing timing;
        ASSERT_TRUE(run(std::nullopt, false, &timing));
        ASSERT_EQ(read(), last);
        ASSERT_EQ(leftovers(), std::vector<fs::path>{});

        std::mt19937 random(12345);
        std::string states;
        int journalLeft = 0;
        int tempLeft = 0;
        for (int round = 0; round < 100; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            lay();
            // Every other kill in the last step, where the file is written,
            // or just after; the rest anywhere up to a fifth longer than a
            // whole delete, so that some come after its end.
            const bool inLast = round % 2;
            const long span = (inLast ? timing.last * 3 / 2 : timing.whole * 6 / 5).count() + 1;
            const bool ended =
                run(std::chrono::microseconds(long(random()) % span), inLast, nullptr);

            const Others left = others(leftovers());
            journalLeft += !left.journals.empty();
            tempLeft += !left.temps.empty();
            const std::string text = read();
            bool marked = false;
            if (layout == InPlace && !text.empty() && text[0] == '#') {
                // Marked: put back from the copy, as a user would.
                ASSERT_EQ(left.temps.size(), 1u);
                std::ifstream in(left.temps[0], std::ios::binary);
                std::ostringstream copy;
                copy << in.rdbuf();
                const auto whole = step(copy.str());
                ASSERT_TRUE(whole.has_value()) << "the copy is no whole step";
                ASSERT_EQ(copy.str(), *whole);
                std::ofstream(file(), std::ios::binary | std::ios::trunc) << copy.str();
                marked = true;
            }
            {
                UserRegStore opened(prefix, fixedClock());
                EXPECT_FALSE(list(opened).empty());
            }
            const std::string now = read();
            const auto whole = step(now);
            ASSERT_TRUE(whole.has_value()) << now.substr(0, 40);
            ASSERT_EQ(now, *whole);
            if (ended)
                ASSERT_EQ(now, last) << "a delete that ended is lost";
            states += marked ? 'm' : now == original ? 'o' : now == last ? 'n' : 'p';
            ASSERT_EQ(others(leftovers()).journals, std::vector<fs::path>{})
                << "a journal outlives the store that opened it";
            if (layout == InPlace) {
                ASSERT_TRUE(fs::equivalent(file(), otherName));
                ASSERT_EQ(fs::hard_link_count(file()), 2u);
            }
            {
                UserRegStore next(prefix, fixedClock());
                SetValue(next, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ,
                         std::string("next"));
                DeleteValue(next, urlHistory::root, urlHistory::keyPath, "URL_2");
            }
            ASSERT_EQ(leftovers(), std::vector<fs::path>{}) << "after the next delete";
        }
        fs::remove(otherName);
        EXPECT_NE(states.find('p'), std::string::npos)
            << "no kill came during the moves: " << states;
        EXPECT_NE(states.find('n'), std::string::npos) << "no kill came after the end: " << states;
        EXPECT_GT(journalLeft, 0) << "no kill left a journal: " << states;
        if (layout != Unnamed)
            EXPECT_GT(tempLeft, 0) << "no kill left a file to remove: " << states;
    }
}

// A write that fails (here: the file size limit) leaves user.reg as it was
// and is reported: a journal that cannot take the change fails the flush,
// and a write of user.reg that fails at the delete's close leaves the change
// in the journal. Either way, once the limit is gone, finishing writes it
// all and leaves nothing else.
TEST_F(UserRegStoreTest, FailedWriteLeavesTheOldFileAndIsReported)
{
    // Longer than the journal of the changes, so that a limit can lie between.
    const std::string original = userReg({"a", "b", std::string(3000, 'c')});
    for (const rlim_t limit : {rlim_t(100), rlim_t(1500)}) {
        const bool journalFails = limit == 100;
        SCOPED_TRACE(journalFails ? "the journal fails" : "the write of user.reg fails");
        write(original);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limits{};
            ::getrlimit(RLIMIT_FSIZE, &limits);
            const rlim_t normal = limits.rlim_cur;
            limits.rlim_cur = limit;
            ::setrlimit(RLIMIT_FSIZE, &limits);
            UserRegStore store(prefix);
            KeyHandle key = 0;
            store.RegOpenKeyA(HKEY_CURRENT_USER, std::string(urlHistory::keyPath).c_str(), &key);
            const unsigned char data[] = "z";
            const char *failed = nullptr;
            const auto check = [&](bool ok, const char *what) {
                failed = failed || ok ? failed : what;
            };
            check(store.RegSetValueExA(key, "URL_1", 0, REG_SZ, data, 2) == status::success, "set");
            check((store.RegFlushKey(key) == status::success) != journalFails, "flush");
            check(store.RegDeleteValueA(key, "URL_2") == status::success, "delete");
            check(store.RegCloseKey(key) == status::writeFault, "close");
            std::ifstream in(prefix / "user.reg", std::ios::binary);
            std::ostringstream now;
            now << in.rdbuf();
            check(now.str() == original, "user.reg as it was");
            const StoreTrouble trouble = store.unsaved();
            check(trouble.kind == StoreTrouble::Kind::writeFailed && trouble.error == EFBIG,
                  "reported");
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
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "the failed write must be reported and keep the old file";
        EXPECT_NE(read().find("\"URL_1\"=\"z\""), std::string::npos) << "written once it could be";
        EXPECT_EQ(read().find("\"URL_2\""), std::string::npos);
        EXPECT_TRUE(leftovers().empty());
    }
}

// While a wineserver holds the prefix it would overwrite user.reg with its
// own copy, so nothing is written then: no change, no journal, and a journal
// that a killed store left is neither replayed nor set aside. Once the server
// is gone, the journal is replayed and changes are written again.
TEST_F(UserRegStoreTest, NoWritesWhileAWineserverHoldsThePrefix)
{
    const std::string original = userReg({"a"});
    write(original);
    // A store killed after a flush: its journal is all that holds the change.
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        UserRegStore store(prefix);
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ,
                 std::string("journaled"));
        std::_Exit(0);
    }
    ::waitpid(killed, nullptr, 0);
    const fs::path journal = prefix / "user.reg.vexlo-journal";
    const auto contents = [](const fs::path &path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string journaled = contents(journal);
    ASSERT_FALSE(journaled.empty());
    ASSERT_EQ(read(), original);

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
    EXPECT_EQ(list(store), std::vector<std::string>{"a"}) << "reading still works, from user.reg";
    KeyHandle key = 0;
    EXPECT_EQ(store.RegCreateKeyA(HKEY_CURRENT_USER, "Software\\New", &key),
              status::registryIoFailed);
    SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("b"));
    EXPECT_EQ(store.unsaved().kind, StoreTrouble::Kind::heldByWine);
    store.discardUnsaved();
    EXPECT_EQ(read(), original);
    EXPECT_EQ(contents(journal), journaled);
    EXPECT_EQ(leftovers(), (std::vector<fs::path>{journal})) << "nothing set aside or started";

    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    EXPECT_EQ(list(store), std::vector<std::string>{"journaled"});
    EXPECT_NE(read().find("\"URL_1\"=\"journaled\""), std::string::npos);
    SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("b"));
    EXPECT_EQ(list(store), std::vector<std::string>{"b"});
    EXPECT_EQ(store.finish().kind, StoreTrouble::Kind::none);
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});
    fs::remove_all(serverRoot);
}

} // namespace
