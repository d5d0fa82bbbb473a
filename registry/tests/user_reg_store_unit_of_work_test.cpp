// SPDX-License-Identifier: MIT
// The user.reg store's units: a delete is stored whole or not at all, over a
// power cut, a second writer, a list grown stale, a rewrite in place cut
// short, and what earlier versions left beside the file.
#include "crash_states.h"
#include "mdl_quorl.h"
#include "prefix_test.h"
#include "url_history.h"
#include "user_reg_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace vexlo;
using namespace vexlo::mdlQuorl;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

constexpr std::uint64_t fixedTime = 0x1dd8ee74eb42000ull;
UserRegStore::Clock fixedClock()
{
    return [] {
        return fixedTime;
    };
}

// A disk that fails every pwrite after the first: a rewrite in place gets
// its '#' mark and nothing more.
UserRegStore::FileOps failsAfterTheMark()
{
    UserRegStore::FileOps ops = UserRegStore::FileOps::system();
    auto writes = std::make_shared<int>(0);
    ops.pwrite = [writes, real = ops.pwrite](int fd, const void *data, std::size_t size,
                                             off_t at) -> ssize_t {
        if (++*writes > 1) {
            errno = EIO;
            return -1;
        }
        return real(fd, data, size, at);
    };
    return ops;
}

// A fresh folder with the files of `state`, as a crash left them; empty when
// none could be made.
fs::path laidOut(const vexlo::testing::FolderState &state)
{
    std::string pattern = (fs::temp_directory_path() / "vexlo-crash-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return {};
    }
    const fs::path folder = pattern;
    for (const auto &[name, bytes] : state)
        std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder;
}

// A user.reg as Wine writes it, the history between two other keys.
std::string userReg(const Strings &addresses)
{
    Strings lines;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        lines.push_back("\"URL_" + std::to_string(i + 1) + "\"=\"" + addresses[i] + "\"\n");
    std::sort(lines.begin(), lines.end());
    std::string text = "WINE REGISTRY Version 2\n"
                       ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
                       "\n#arch=win64\n"
                       "\n[Control Panel\\\\Desktop] 1700000000\n#time=1da0000000000000\n"
                       "\"DragFullWindows\"=\"0\"\n"
                       "\n[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History] 1700000000\n"
                       "#time=1da0000000000000\n";
    for (const std::string &line : lines)
        text += line;
    return text + "\n[Software\\\\Wine] 1700000000\n#time=1da0000000000000\n"
                  "\"Version\"=\"win10\"\n";
}

Strings addresses(int n)
{
    Strings list;
    for (int i = 1; i <= n; ++i)
        list.push_back("http://site" + std::to_string(i) + ".example/page");
    return list;
}

class UserRegUnitTest : public vexlo::testing::PrefixTest
{};

// Where user.reg is written, and how: renamed over (with and without unnamed
// temporary files), or rewritten in place for its second name.
enum class Layout
{
    File,
    Named,
    HardLinks
};

// The n-th fsync fails once with EIO, as a disk's passing fault.
UserRegStore::FileOps failingFsync(int nth)
{
    UserRegStore::FileOps ops = UserRegStore::FileOps::system();
    auto calls = std::make_shared<int>(0);
    ops.fsync = [calls, nth, real = ops.fsync](int fd) {
        if (++*calls == nth) {
            errno = EIO;
            return -1;
        }
        return real(fd);
    };
    return ops;
}

// A power cut at any moment of a delete, or of one whose last sync failed
// and that put the old file back: every state it could leave on disk, read
// by a store, is the old history or the new one, and once a store has read
// it, nothing but user.reg is left. A rewrite in place cut short is put
// back to the old file; every other state is the old file or the new one
// byte for byte.
TEST_F(UserRegUnitTest, EveryStateAPowerCutCouldLeaveIsTheOldHistoryOrTheNew)
{
    const Strings old = addresses(12);
    const Strings deleted(old.begin() + 1, old.end());
    const std::string oldText = userReg(old);
    // The last fsync of a clean delete: the folder's after the rename, or in
    // place the file's after its first byte is back.
    struct Case
    {
        Layout layout;
        int failingFsync; // 0: none
    };
    const Case cases[] = {{Layout::File, 0},  {Layout::File, 2},      {Layout::Named, 0},
                          {Layout::Named, 2}, {Layout::HardLinks, 0}, {Layout::HardLinks, 5}};
    const fs::path otherName = prefix.string() + "-other-name";
    std::size_t marked = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.layout == Layout::File    ? "renamed"
                                 : c.layout == Layout::Named ? "renamed, named temporary files"
                                                             : "in place") +
                     (c.failingFsync ? ", the last sync failing" : ""));
        fs::remove(otherName);
        write(oldText);
        if (c.layout == Layout::HardLinks)
            fs::create_hard_link(file(), otherName);
        UserRegStore::FileOps inner =
            c.failingFsync ? failingFsync(c.failingFsync) : UserRegStore::FileOps::system();
        if (c.layout == Layout::Named)
            inner = vexlo::testing::withoutTmpfile(inner);
        vexlo::testing::CrashStates crash(prefix, inner);
        std::string newText;
        {
            UserRegStore store(prefix, fixedClock(), crash.ops());
            const StoreTrouble trouble = deleteEntry(store, list(store), 0);
            EXPECT_EQ(bool(trouble), c.failingFsync != 0);
            newText = read();
            EXPECT_EQ(newText == oldText, c.failingFsync != 0) << "the delete is not in the file";
            store.discardUnsaved();
        }
        if (c.failingFsync) {
            // The text the delete would have written.
            UserRegStore store(prefix, fixedClock());
            ASSERT_FALSE(deleteEntry(store, old, 0));
            newText = read();
        }
        EXPECT_GE(crash.states().size(), 3u);
        for (const vexlo::testing::FolderState &state : crash.states()) {
            const fs::path folder = laidOut(state);
            ASSERT_FALSE(folder.empty());
            const std::string left = state.count("user.reg") ? state.at("user.reg") : "";
            std::string names;
            for (const auto &[name, bytes] : state)
                names += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
            SCOPED_TRACE("the folder held" + names);
            const bool isMarked = !left.empty() && left[0] == '#';
            marked += isMarked;
            if (!isMarked) {
                EXPECT_TRUE(left == oldText || left == newText) << "user.reg is neither file";
            }
            {
                UserRegStore opened(folder, fixedClock());
                const Strings now = list(opened);
                EXPECT_TRUE(now == old || now == deleted) << now.size() << " entries";
                EXPECT_FALSE(opened.dataTrouble());
            }
            EXPECT_EQ(vexlo::testing::readFile(folder / "user.reg"), isMarked ? oldText : left);
            std::vector<std::string> others;
            for (const auto &entry : fs::directory_iterator(folder))
                if (entry.path().filename() != "user.reg")
                    others.push_back(entry.path().filename());
            EXPECT_EQ(others, std::vector<std::string>{}) << "left beside user.reg";
            fs::remove_all(folder);
        }
    }
    fs::remove(otherName);
    EXPECT_GT(marked, 0u) << "no state of a rewrite in place cut short";
}

// Two processes delete from the same listing at once. One of the deletes is
// stored; the other is not, and says that the history changed. The key then
// holds the old history without the one entry that was deleted: nothing
// lost, nothing back, no address twice.
TEST_F(UserRegUnitTest, TwoDeletesAtOnceStoreOneAndTellTheOther)
{
    const Strings old = addresses(200);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write(userReg(old));
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t children[2];
        const std::size_t positions[2] = {std::size_t(round % 7), std::size_t(100 + round)};
        for (int i = 0; i < 2; ++i) {
            children[i] = ::fork();
            ASSERT_GE(children[i], 0);
            if (children[i] == 0) {
                ::close(go[1]);
                UserRegStore store(prefix);
                const Strings listed = list(store);
                char c;
                // Both have listed; they start together.
                if (::read(go[0], &c, 1) != 0)
                    std::_Exit(2);
                const StoreTrouble trouble = deleteEntry(store, listed, positions[i]);
                std::_Exit(!trouble                                               ? 0
                           : trouble.kind == StoreTrouble::Kind::changedMeanwhile ? 3
                                                                                  : 1);
            }
        }
        ::close(go[0]);
        ::usleep(20000);
        ::close(go[1]);
        int codes[2];
        for (int i = 0; i < 2; ++i) {
            int status = 0;
            ::waitpid(children[i], &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            codes[i] = WEXITSTATUS(status);
        }
        ASSERT_TRUE((codes[0] == 0 && codes[1] == 3) || (codes[0] == 3 && codes[1] == 0))
            << "exit codes " << codes[0] << " and " << codes[1];
        Strings expected = old;
        expected.erase(expected.begin() + std::ptrdiff_t(positions[codes[0] == 0 ? 0 : 1]));
        UserRegStore fresh(prefix);
        EXPECT_EQ(list(fresh), expected);
        EXPECT_EQ(leftovers(), std::vector<fs::path>{});
    }
}

// Two windows on one prefix: A deletes `a`, B deletes from its older list
// and is told, A then deletes `d`. Neither brings back what the other
// deleted, and B's next delete, from the list read again, is stored.
TEST_F(UserRegUnitTest, ADeleteFromAStaleListIsNotStoredAndTheListIsReadAgain)
{
    write(userReg({"a", "b", "c", "d", "e"}));
    UserRegStore storeA(prefix);
    UserRegStore storeB(prefix);
    Strings listA = list(storeA);
    Strings listB = list(storeB);

    ASSERT_FALSE(deleteEntry(storeA, listA, 0));
    listA.erase(listA.begin());
    EXPECT_EQ(deleteEntry(storeB, listB, 2).kind, StoreTrouble::Kind::changedMeanwhile);
    storeB.discardUnsaved();
    listB = list(storeB);
    EXPECT_EQ(listB, (Strings{"b", "c", "d", "e"}));
    ASSERT_FALSE(deleteEntry(storeA, listA, 2));
    UserRegStore fresh(prefix);
    EXPECT_EQ(list(fresh), (Strings{"b", "c", "e"}));

    EXPECT_EQ(deleteEntry(storeB, listB, 0).kind, StoreTrouble::Kind::changedMeanwhile);
    storeB.discardUnsaved();
    listB = list(storeB);
    ASSERT_FALSE(deleteEntry(storeB, listB, 0));
    EXPECT_EQ(list(fresh), (Strings{"c", "e"}));
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});
}

// A rewrite in place cut short leaves user.reg marked and the copy of the old
// file beside it. The next store puts the copy back, keeping the inode,
// when it is whole and ours; a file that only looks like one is never taken.
// Until it is back, the store says so and writes nothing over it.
TEST_F(UserRegUnitTest, ARewriteInPlaceCutShortIsPutBackFromItsCopyAlone)
{
    const std::string oldText = userReg({"a", "b", "c"});
    const fs::path otherName = prefix.string() + "-other-name";
    // The state a kill between the first byte's mark and its return leaves:
    // made by a disk that fails every pwrite after the first, the '#'.
    const auto cutShort = [&] {
        fs::remove(otherName);
        write(oldText);
        fs::create_hard_link(file(), otherName);
        UserRegStore store(prefix, fixedClock(), failsAfterTheMark());
        EXPECT_EQ(deleteEntry(store, list(store), 0).kind, StoreTrouble::Kind::writeFailed);
        store.discardUnsaved();
    };
    const auto copyName = [&] {
        for (const fs::path &path : leftovers())
            if (path.filename().string().rfind("user.reg.vexlo-", 0) == 0)
                return path;
        return fs::path();
    };

    cutShort();
    ASSERT_EQ(read()[0], '#');
    ASSERT_FALSE(copyName().empty());
    {
        UserRegStore next(prefix);
        EXPECT_EQ(list(next), (Strings{"a", "b", "c"}));
        EXPECT_FALSE(next.dataTrouble());
    }
    EXPECT_EQ(read(), oldText);
    EXPECT_TRUE(fs::equivalent(file(), otherName));
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});

    // A copy that is not whole, or not a registry, is never put back.
    for (const char *what : {"cut", "foreign"}) {
        SCOPED_TRACE(what);
        cutShort();
        const fs::path copy = copyName();
        std::string bytes = vexlo::testing::readFile(copy);
        if (std::string(what) == "cut")
            bytes.erase(bytes.size() / 2, 1);
        else
            bytes.replace(0, 5, "REGED");
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
        const std::string marked = read();
        UserRegStore next(prefix);
        EXPECT_TRUE(list(next).empty());
        const StoreTrouble trouble = next.dataTrouble();
        EXPECT_EQ(trouble.kind, StoreTrouble::Kind::cutShort);
        EXPECT_EQ(trouble.path, file().string());
        KeyHandle key = 0;
        EXPECT_EQ(next.RegCreateKeyA(HKEY_CURRENT_USER, "Software\\New", &key),
                  status::badDatabase);
        EXPECT_EQ(read(), marked) << "written over";
        EXPECT_TRUE(fs::exists(copy));
        fs::remove(copy);
    }
    fs::remove(otherName);
}

// A rewrite in place of `text` cut short by a disk that fails every pwrite
// after the first (the '#'): user.reg marked, its copy beside it (made at
// `made`), as a kill in the rewrite leaves them. The copy's path.
fs::path cutShortRewrite(const fs::path &prefix, const std::string &text, std::uint64_t made)
{
    const fs::path file = prefix / "user.reg";
    const fs::path otherName = prefix.string() + "-other-name";
    fs::remove(otherName);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::create_hard_link(file, otherName);
    std::set<fs::path> before;
    for (const auto &entry : fs::directory_iterator(prefix))
        before.insert(entry.path());
    const UserRegStore::FileOps ops = failsAfterTheMark();
    {
        UserRegStore store(
            prefix, [made] { return made; }, ops);
        EXPECT_EQ(vexlo::testing::deleteEntry(store, vexlo::testing::listHistory(store), 0).kind,
                  StoreTrouble::Kind::writeFailed);
        store.discardUnsaved();
    }
    fs::remove(otherName);
    for (const auto &entry : fs::directory_iterator(prefix))
        if (!before.count(entry.path()))
            return entry.path();
    return {};
}

// The states a rewrite cut short can be found in, beyond the plain one:
// - the block with the '#' never written (a power cut): zeros, put back;
// - two whole copies beside it, the stale one stamped later (a clock set
//   back between them): neither is put back, and the user is told which;
// - every sync of the putting back failing: the old history shows, the
//   window is told that it is not known to be on disk, and the copy stays
//   for the next start, whose store puts it back again if need be.
TEST_F(UserRegUnitTest, ARepairTrustsNoClockNoFailedSyncAndKnowsAMarkOfZeros)
{
    const Strings many = addresses(1000);
    const Strings few = addresses(20);
    const std::string manyText = userReg(many);
    constexpr std::uint64_t early = fixedTime, late = fixedTime + 36000000000ull;

    {
        SCOPED_TRACE("first block of zeros");
        const fs::path copy = cutShortRewrite(prefix, manyText, early);
        ASSERT_FALSE(copy.empty());
        std::string marked = read();
        ASSERT_GT(marked.size(), 4096u);
        std::fill(marked.begin(), marked.begin() + 4096, '\0');
        write(marked);
        {
            UserRegStore next(prefix);
            EXPECT_EQ(list(next), many);
            EXPECT_FALSE(next.dataTrouble());
        }
        EXPECT_EQ(read(), manyText);
        EXPECT_EQ(leftovers(), std::vector<fs::path>{});
    }
    {
        SCOPED_TRACE("zeros and no copy: no registry, nothing more");
        write(std::string(5000, '\0'));
        UserRegStore next(prefix);
        EXPECT_TRUE(list(next).empty());
        const StoreTrouble trouble = next.dataTrouble();
        EXPECT_EQ(trouble.kind, StoreTrouble::Kind::notRegistry);
        EXPECT_EQ(trouble.error, 0);
        EXPECT_EQ(read(), std::string(5000, '\0'));
    }
    {
        SCOPED_TRACE("two copies, the stale one stamped later");
        const fs::path stale = cutShortRewrite(prefix, userReg(few), late);
        const std::string staleBytes = vexlo::testing::readFile(stale);
        fs::remove(stale);
        const fs::path copy = cutShortRewrite(prefix, manyText, early);
        const fs::path second = prefix / "user.reg.vexlo-00000000abcd";
        std::ofstream(second, std::ios::binary) << staleBytes;
        const std::string marked = read();
        ASSERT_EQ(marked[0], '#');
        UserRegStore next(prefix);
        EXPECT_TRUE(list(next).empty()) << "a copy was put back";
        const StoreTrouble trouble = next.dataTrouble();
        EXPECT_EQ(trouble.kind, StoreTrouble::Kind::cutShort);
        EXPECT_EQ(trouble.error, ENOTUNIQ);
        EXPECT_NE(trouble.detail.find(copy.filename().string()), std::string::npos);
        EXPECT_NE(trouble.detail.find(second.filename().string()), std::string::npos);
        EXPECT_EQ(read(), marked) << "written over";
        EXPECT_TRUE(fs::exists(copy));
        EXPECT_TRUE(fs::exists(second));
        fs::remove(second);
        fs::remove(copy);
    }
    {
        SCOPED_TRACE("every sync of the putting back failing");
        const Strings old = addresses(12);
        const std::string oldText = userReg(old);
        const fs::path copy = cutShortRewrite(prefix, oldText, early);
        ASSERT_EQ(read()[0], '#');
        UserRegStore::FileOps ops = UserRegStore::FileOps::system();
        ops.fsync = [](int) {
            errno = EIO;
            return -1;
        };
        // What a power cut after the repair could leave, with no sync done.
        vexlo::testing::CrashStates crash(prefix, ops);
        {
            UserRegStore next(prefix, fixedClock(), crash.ops());
            EXPECT_EQ(list(next), old);
            const StoreTrouble trouble = next.dataTrouble();
            EXPECT_EQ(trouble.kind, StoreTrouble::Kind::writeFailed);
            EXPECT_EQ(trouble.error, EIO);
            EXPECT_EQ(trouble.path, file().string());
        }
        EXPECT_EQ(read(), oldText);
        EXPECT_TRUE(fs::exists(copy)) << "the only copy went with the repair not on disk";
        for (const vexlo::testing::FolderState &state : crash.states()) {
            const fs::path folder = laidOut(state);
            ASSERT_FALSE(folder.empty());
            {
                UserRegStore opened(folder, fixedClock());
                EXPECT_EQ(list(opened), old);
                EXPECT_FALSE(opened.dataTrouble());
            }
            EXPECT_EQ(vexlo::testing::readFile(folder / "user.reg"), oldText);
            fs::remove_all(folder);
        }
        // The next start, on a disk that syncs again: the copy goes.
        {
            UserRegStore next(prefix);
            EXPECT_EQ(list(next), old);
            EXPECT_FALSE(next.dataTrouble());
        }
        EXPECT_EQ(leftovers(), std::vector<fs::path>{});
    }
}

// The journals that earlier versions kept beside user.reg are never applied:
// the first store that reads the prefix removes them, as its own leftovers,
// and lists what user.reg holds.
TEST_F(UserRegUnitTest, AnEarlierVersionsJournalIsNeverAppliedAndGoes)
{
    write(userReg({"a", "b"}));
    for (const char *name :
         {"user.reg.vexlo-journal", "user.reg.vexlo-journal-stale-20261201-101010",
          "user.reg.vexlo-journal-stale-20261201-101010-2"})
        std::ofstream(prefix / name, std::ios::binary)
            << "VEXLO JOURNAL 1\n" + std::string(64, '\x01');
    // Not ours to remove: another name, a folder.
    std::ofstream(prefix / "user.reg.vexlo-journal-old") << "x";
    fs::create_directory(prefix / "user.reg.vexlo-journal-stale-x");
    {
        UserRegStore store(prefix);
        EXPECT_EQ(list(store), (Strings{"a", "b"}));
    }
    EXPECT_EQ(read(), userReg({"a", "b"}));
    std::vector<std::string> left;
    for (const fs::path &path : leftovers())
        left.push_back(path.filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"user.reg.vexlo-journal-old",
                                              "user.reg.vexlo-journal-stale-x"}));
}

} // namespace
