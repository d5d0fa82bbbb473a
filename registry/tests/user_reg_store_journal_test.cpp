// SPDX-License-Identifier: MIT
// The user.reg store's journal: what a store that finds one does with it,
// and that a change the window was told is not saved never comes back.
#include "mdl_quorl.h"
#include "prefix_test.h"
#include "url_history.h"
#include "user_reg_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vexlo;
using namespace vexlo::mdlQuorl;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t fixedTime = 0x1dd8ee74eb42000ull;
UserRegStore::Clock fixedClock()
{
    return [] {
        return fixedTime;
    };
}

const std::string urlKeyLine = "[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History]";
const std::string oldTimes = " 1700000000\n#time=1da0000000000000\n";
const std::string newTimes = " 1797595200\n#time=1dd8ee74eb42000\n";

// A user.reg with the addresses as URL_1..URL_n after another key; `changed`
// gives the history key the time stamp of a change at fixedTime.
std::string userReg(const std::vector<std::string> &addresses, bool changed = false)
{
    std::string text = "WINE REGISTRY Version 2\n"
                       ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
                       "\n#arch=win64\n"
                       "\n[Control Panel\\\\Desktop] 1700000000\n#time=1da0000000000000\n"
                       "\"DragFullWindows\"=\"0\"\n\n" +
                       urlKeyLine + (changed ? newTimes : oldTimes);
    for (std::size_t i = 0; i < addresses.size(); ++i)
        text += "\"URL_" + std::to_string(i + 1) + "\"=\"" + addresses[i] + "\"\n";
    return text;
}

std::string contents(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void overwrite(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Where each record of a journal starts, the first being the one that names
// user.reg: after the 16 bytes that say what the file is, each record is its
// length (4 bytes, little-endian), a checksum (8) and that many bytes.
// Where its records start, and last where they end: the zeros after them
// that the file keeps for more are no record.
std::vector<std::size_t> recordStarts(const std::string &journal)
{
    std::vector<std::size_t> starts;
    std::size_t at = 16;
    while (at + 12 <= journal.size()) {
        std::uint32_t length = 0;
        for (int i = 3; i >= 0; --i)
            length = length << 8 | static_cast<unsigned char>(journal[at + std::size_t(i)]);
        if (length == 0)
            break;
        starts.push_back(at);
        at += 12 + length;
    }
    starts.push_back(std::min(at, journal.size()));
    return starts;
}

class JournalTest : public vexlo::testing::PrefixTest
{
protected:
    fs::path journal() const { return prefix / "user.reg.vexlo-journal"; }
    // Journals set aside, by name.
    std::vector<std::string> setAside() const
    {
        static const std::regex stale(R"(user\.reg\.vexlo-journal-stale-\d{8}-\d{6}(-\d+)?)");
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(prefix))
            if (std::regex_match(entry.path().filename().string(), stale))
                names.push_back(entry.path().filename().string());
        return names;
    }
    // A store that flushed the window's delete of the first of "a", "b", "c"
    // (URL_1 := b, URL_2 := c, URL_3 deleted) and was killed before the close
    // that writes user.reg: only its journal holds the changes.
    void leaveJournal() const
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UserRegStore store(prefix, fixedClock());
            SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ,
                     std::string("b"));
            SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_2", REG_SZ,
                     std::string("c"));
            KeyHandle key = 0;
            store.RegOpenKeyA(urlHistory::root, std::string(urlHistory::keyPath).c_str(), &key);
            store.RegDeleteValueA(key, "URL_3");
            store.RegFlushKey(key);
            std::_Exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
    }
    // A store opens the prefix and lists the key, in a child that may not hang.
    std::vector<std::string> openAndList() const
    {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(5);
            UserRegStore store(prefix, fixedClock());
            std::string listed;
            for (const std::string &address : list(store))
                listed += address + "\n";
            (void)!::write(out[1], listed.data(), listed.size());
            std::_Exit(0);
        }
        ::close(out[1]);
        std::string listed;
        char buffer[256];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            listed.append(buffer, std::size_t(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "the store hung or crashed";
        std::vector<std::string> lines;
        std::istringstream in(listed);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

// A store that opens a prefix with a journal in it replays the journal when
// user.reg still holds the bytes it names, whatever its inode and time, up
// to the first record that is not whole, and writes user.reg once; a journal
// whose changes user.reg already has just goes. Any other is never applied, and user.reg stays byte
// for byte: set aside under a name that says what it is when it is a file of ours, and left alone
// when it is not.
TEST_F(JournalTest, AStoreThatFindsAJournalReplaysItOnlyOnTheFileItNames)
{
    const std::string original = userReg({"a", "b", "c"});
    const std::string replayed = userReg({"b", "c"}, true);
    enum Fate
    {
        Gone,
        SetAside,
        LeftAlone
    };
    struct Case
    {
        const char *what;
        std::function<void(const fs::path &journal, const fs::path &file)> tamper;
        std::string userRegAfter; // empty: as the tampering left it
        Fate fate;
    };
    const auto truncate = [](const fs::path &path, std::size_t size) {
        fs::resize_file(path, size);
    };
    const Case cases[] = {
        {"whole, user.reg as it names it", [](const fs::path &, const fs::path &) {}, replayed,
         Gone},
        {"last record torn",
         [&](const fs::path &j, const fs::path &) {
             // As a crash leaves it: its last bytes not written yet.
             std::string text = contents(j);
             text.replace(recordStarts(text).back() - 3, 3, 3, '\0');
             overwrite(j, text);
         },
         userReg({"b", "c", "c"}, true), Gone},
        {"a byte of the second change wrong",
         [](const fs::path &j, const fs::path &) {
             std::string text = contents(j);
             text[recordStarts(text).at(2) + 20] ^= 0x20;
             overwrite(j, text);
         },
         userReg({"b", "b", "c"}, true), Gone},
        {"no change in it",
         [&](const fs::path &j, const fs::path &) { truncate(j, recordStarts(contents(j)).at(1)); },
         original, Gone},
        {"user.reg has its changes already",
         [&](const fs::path &, const fs::path &f) {
             fs::remove(f);
             overwrite(f, replayed);
         },
         "", Gone},
        {"user.reg saved since",
         [](const fs::path &, const fs::path &f) {
             fs::remove(f);
             overwrite(f, userReg({"x", "y"}));
         },
         "", SetAside},
        {"user.reg's time changed, not its text",
         [](const fs::path &, const fs::path &f) {
             const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
         },
         replayed, Gone},
        {"user.reg saved again with the same text",
         [](const fs::path &, const fs::path &f) {
             const std::string text = contents(f);
             fs::remove(f);
             overwrite(f, text);
         },
         replayed, Gone},
        {"user.reg of the same size and time, other text",
         [](const fs::path &, const fs::path &f) {
             struct stat st
             {};
             ASSERT_EQ(::stat(f.c_str(), &st), 0);
             std::string text = contents(f);
             text.replace(text.find("\"a\""), 3, "\"z\"");
             overwrite(f, text);
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
         },
         "", SetAside},
        {"not a journal",
         [](const fs::path &j, const fs::path &) { overwrite(j, "not a journal at all\n"); },
         original, SetAside},
        {"its header torn", [&](const fs::path &j, const fs::path &) { truncate(j, 30); }, original,
         SetAside},
        {"a link to a journal",
         [](const fs::path &j, const fs::path &) {
             fs::rename(j, j.string() + "-real");
             fs::create_symlink(j.filename().string() + "-real", j);
         },
         original, LeftAlone},
        {"a FIFO",
         [](const fs::path &j, const fs::path &) {
             fs::remove(j);
             ASSERT_EQ(::mkfifo(j.c_str(), 0600), 0);
         },
         original, LeftAlone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &entry : fs::directory_iterator(prefix))
            fs::remove(entry.path());
        write(original);
        leaveJournal();
        ASSERT_EQ(read(), original);
        ASSERT_TRUE(fs::is_regular_file(journal()));
        c.tamper(journal(), file());
        const std::string tampered = read();
        struct stat before
        {};
        ASSERT_EQ(::lstat(journal().c_str(), &before), 0);

        openAndList();
        const std::string after = c.userRegAfter.empty() ? tampered : c.userRegAfter;
        EXPECT_EQ(read(), after);
        switch (c.fate) {
        case Gone:
            EXPECT_FALSE(fs::exists(fs::symlink_status(journal())));
            EXPECT_TRUE(setAside().empty());
            EXPECT_EQ(leftovers(), std::vector<fs::path>{});
            break;
        case SetAside:
            EXPECT_FALSE(fs::exists(fs::symlink_status(journal())));
            EXPECT_EQ(setAside().size(), 1u);
            break;
        case LeftAlone: {
            struct stat now
            {};
            ASSERT_EQ(::lstat(journal().c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, before.st_ino);
            EXPECT_EQ(now.st_mode, before.st_mode);
            EXPECT_TRUE(setAside().empty());
            break;
        }
        }
        // A second store finds nothing more to do.
        openAndList();
        EXPECT_EQ(read(), after);
    }
}

// The real calls, with the chosen ones failing with EIO.
UserRegStore::FileOps failing(std::shared_ptr<std::vector<std::string>> fail)
{
    UserRegStore::FileOps ops = UserRegStore::FileOps::system();
    const auto fails = [fail](const char *call) {
        if (std::find(fail->begin(), fail->end(), call) == fail->end())
            return false;
        errno = EIO;
        return true;
    };
    ops.renameAt = [fails, real = ops.renameAt](int dir, const char *from, const char *to) {
        return fails("renameAt") ? -1 : real(dir, from, to);
    };
    ops.unlinkAt = [fails, real = ops.unlinkAt](int dir, const char *name) {
        return fails("unlinkAt") ? -1 : real(dir, name);
    };
    ops.truncate = [fails, real = ops.truncate](int fd, off_t size) {
        return fails("truncate") ? -1 : real(fd, size);
    };
    return ops;
}

// The journal took the delete's changes but user.reg could not be written at
// its end: unsaved() says so, and once they are dropped, no later store
// replays them, even when the journal itself could not be removed (emptied
// first, or failing that made no journal), and every store reads user.reg.
TEST_F(JournalTest, ChangesDroppedAfterAFailedWriteNeverComeBack)
{
    const std::string original = userReg({"a", "b", "c"});
    struct Case
    {
        const char *what;
        std::vector<std::string> alsoFailing; // when the changes are dropped
        bool setAsideLater;
    };
    const Case cases[] = {
        {"journal removed", {}, false},
        {"journal not removed", {"unlinkAt"}, false},
        {"journal neither emptied nor removed", {"unlinkAt", "truncate"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &entry : fs::directory_iterator(prefix))
            fs::remove(entry.path());
        write(original);
        auto fail = std::make_shared<std::vector<std::string>>();
        {
            UserRegStore store(prefix, fixedClock(), failing(fail));
            SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ,
                     std::string("b"));
            SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_2", REG_SZ,
                     std::string("c"));
            *fail = {"renameAt"};
            DeleteValue(store, urlHistory::root, urlHistory::keyPath, "URL_3");
            const StoreTrouble trouble = store.unsaved();
            EXPECT_EQ(trouble.kind, StoreTrouble::Kind::writeFailed);
            EXPECT_EQ(trouble.error, EIO);
            EXPECT_EQ(trouble.path, file().string());
            EXPECT_EQ(read(), original);
            EXPECT_TRUE(fs::exists(journal()));

            fail->insert(fail->end(), c.alsoFailing.begin(), c.alsoFailing.end());
            store.discardUnsaved();
            EXPECT_EQ(list(store), (std::vector<std::string>{"a", "b", "c"}));
            EXPECT_FALSE(store.unsaved());
            EXPECT_FALSE(store.finish());
        }
        fail->clear();
        EXPECT_EQ(read(), original);
        EXPECT_EQ(openAndList(), (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(read(), original) << "a dropped change came back";
        EXPECT_FALSE(fs::exists(journal()));
        EXPECT_EQ(setAside().size(), c.setAsideLater ? 1u : 0u);
    }
}

// Changes that only the journal holds reach user.reg when the store is
// finished, destroyed, or asked what is unsaved: the journal first, then
// user.reg, and the journal goes. The journal is for our user alone.
TEST_F(JournalTest, FinishingWritesTheJournalThenUserReg)
{
    enum End
    {
        Finish,
        Destroy,
        AskUnsaved
    };
    for (const End end : {Finish, Destroy, AskUnsaved}) {
        SCOPED_TRACE(end == Finish ? "finish" : end == Destroy ? "destroy" : "unsaved");
        write(userReg({"a", "b", "c"}));
        auto calls = std::make_shared<std::vector<std::string>>();
        UserRegStore::FileOps ops = UserRegStore::FileOps::system();
        ops.append = [calls, real = ops.append](int fd, const void *d, std::size_t n, off_t at) {
            calls->push_back("append");
            return real(fd, d, n, at);
        };
        ops.renameAt = [calls, real = ops.renameAt](int dir, const char *from, const char *to) {
            calls->push_back("rename");
            return real(dir, from, to);
        };
        {
            auto store = std::make_unique<UserRegStore>(prefix, fixedClock(), ops);
            SetValue(*store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ,
                     std::string("x"));
            EXPECT_EQ(fs::status(journal()).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write);
            // A change not flushed yet.
            KeyHandle key = 0;
            ASSERT_EQ(store->RegOpenKeyA(urlHistory::root, std::string(urlHistory::keyPath).c_str(),
                                         &key),
                      status::success);
            const unsigned char data[] = "y";
            ASSERT_EQ(store->RegSetValueExA(key, "URL_2", 0, REG_SZ, data, 2), status::success);
            EXPECT_EQ(read(), userReg({"a", "b", "c"}));
            calls->clear();
            switch (end) {
            case Finish:
                EXPECT_FALSE(store->finish());
                break;
            case Destroy:
                store.reset();
                break;
            case AskUnsaved:
                EXPECT_FALSE(store->unsaved());
                break;
            }
            // Durable in the journal first (its record, and the zeros kept
            // for more after it), then in user.reg.
            EXPECT_EQ(*calls, (std::vector<std::string>{"append", "append", "rename"}));
            EXPECT_EQ(read(), userReg({"x", "y", "c"}, true));
            EXPECT_EQ(leftovers(), std::vector<fs::path>{});
            if (store)
                store->RegCloseKey(key);
        }
        EXPECT_EQ(read(), userReg({"x", "y", "c"}, true));
    }
}

// A second store on the prefix while the first one has a journal: it reads
// the first one's flushed changes (writing them to user.reg) but leaves the
// journal to it, never sets it aside, even when user.reg changed under it;
// the first store's delete ends with everything in user.reg and nothing else.
TEST_F(JournalTest, AnotherStoreReadsTheJournalOfOneAtWorkAndLeavesItToIt)
{
    for (const bool savedMeanwhile : {false, true}) {
        SCOPED_TRACE(savedMeanwhile ? "user.reg saved meanwhile" : "user.reg as it was");
        for (const auto &entry : fs::directory_iterator(prefix))
            fs::remove(entry.path());
        write(userReg({"a", "b", "c"}));
        UserRegStore first(prefix, fixedClock());
        SetValue(first, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ, std::string("b"));
        const std::string journaled = contents(journal());
        if (savedMeanwhile) {
            std::string text = read();
            text += "\n[Software\\\\Other] 1700000000\n";
            fs::remove(file());
            overwrite(file(), text);
        }
        {
            UserRegStore second(prefix, fixedClock());
            EXPECT_EQ(list(second), savedMeanwhile ? (std::vector<std::string>{"a", "b", "c"})
                                                   : (std::vector<std::string>{"b", "b", "c"}));
        }
        EXPECT_EQ(contents(journal()), journaled) << "the journal at work was touched";
        EXPECT_TRUE(setAside().empty());

        SetValue(first, urlHistory::root, urlHistory::keyPath, "URL_2", REG_SZ, std::string("c"));
        DeleteValue(first, urlHistory::root, urlHistory::keyPath, "URL_3");
        EXPECT_FALSE(first.unsaved());
        const std::string text = read();
        EXPECT_NE(text.find("\"URL_1\"=\"b\"\n\"URL_2\"=\"c\"\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("URL_3"), std::string::npos);
        EXPECT_EQ(text.find("[Software\\\\Other]") != std::string::npos, savedMeanwhile);
        EXPECT_EQ(leftovers(), std::vector<fs::path>{});
    }
}

} // namespace
