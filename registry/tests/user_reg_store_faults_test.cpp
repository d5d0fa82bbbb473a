// SPDX-License-Identifier: MIT
// The user.reg store with each call of its write made to fail in turn.
#include "mdl_quorl.h"
#include "prefix_test.h"
#include "url_history.h"
#include "user_reg_store.h"
#include "wine_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace vexlo;
using namespace vexlo::mdlQuorl;
namespace fs = std::filesystem;

namespace {

enum Call
{
    OpenAt,
    StatAt,
    ReadLinkAt,
    Write,
    Pwrite,
    Pread,
    Truncate,
    Reserve,
    Fchmod,
    Fsync,
    LinkTemp,
    RenameAt,
    UnlinkAt,
    // Calls whose failure a write passes over: kept apart from the order.
    Close,
    Fchown,
    ListNames,
    Lock,
    WriteLocked,
    callKinds
};
const char *const callNames[] = {"openAt",    "statAt",   "readLinkAt", "write",  "pwrite",
                                 "pread",     "truncate", "reserve",    "fchmod", "fsync",
                                 "linkTemp",  "renameAt", "unlinkAt",   "close",  "fchown",
                                 "listNames", "lock",     "writeLocked"};
bool passedOver(Call call)
{
    return call >= Close;
}

// Counts the calls of each kind and makes the chosen one fail: the n-th call
// of that kind and, while armed, every later one, as a disk that has gone bad
// does. `once` makes only the n-th fail.
struct Faults
{
    std::vector<Call> order;
    std::vector<std::pair<off_t, std::string>> pwrites; // where and what
    std::array<int, callKinds> calls{};
    Call kind = Write;
    int nth = 0; // 0: nothing fails
    int error = EIO;
    bool once = false;
    std::size_t shortWrites = 0;      // a write writes at most this much; 0: all
    bool noTmpfile = false;           // the file system refuses O_TMPFILE
    std::function<void(Call)> before; // runs before each call

    std::vector<Call> passed; // the calls whose failure is passed over, in order
    bool fails(Call call)
    {
        if (before)
            before(call);
        (passedOver(call) ? passed : order).push_back(call);
        const int n = ++calls[call];
        if (nth == 0 || call != kind || n < nth || (once && n > nth))
            return false;
        errno = error;
        return true;
    }
};

UserRegStore::FileOps faultyOps(const std::shared_ptr<Faults> &faults)
{
    const UserRegStore::FileOps real = UserRegStore::FileOps::system();
    UserRegStore::FileOps ops;
    ops.openAt = [=](int dir, const char *path, int flags, mode_t mode) {
        if (faults->fails(OpenAt))
            return -1;
        if (faults->noTmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return real.openAt(dir, path, flags, mode);
    };
    ops.statAt = [=](int dir, const char *path, struct stat *st, int flags) {
        return faults->fails(StatAt) ? -1 : real.statAt(dir, path, st, flags);
    };
    ops.readLinkAt = [=](int dir, const char *path, char *text, std::size_t size) -> ssize_t {
        return faults->fails(ReadLinkAt) ? -1 : real.readLinkAt(dir, path, text, size);
    };
    ops.write = [=](int fd, const void *data, std::size_t size) -> ssize_t {
        if (faults->fails(Write))
            return -1;
        if (faults->shortWrites)
            size = std::min(size, faults->shortWrites);
        return real.write(fd, data, size);
    };
    ops.pwrite = [=](int fd, const void *data, std::size_t size, off_t at) -> ssize_t {
        if (faults->fails(Pwrite))
            return -1;
        if (faults->shortWrites)
            size = std::min(size, faults->shortWrites);
        faults->pwrites.emplace_back(at, std::string(static_cast<const char *>(data), size));
        return real.pwrite(fd, data, size, at);
    };
    ops.pread = [=](int fd, void *data, std::size_t size, off_t at) -> ssize_t {
        return faults->fails(Pread) ? -1 : real.pread(fd, data, size, at);
    };
    ops.truncate = [=](int fd, off_t size) {
        return faults->fails(Truncate) ? -1 : real.truncate(fd, size);
    };
    ops.reserve = [=](int fd, off_t size) {
        return faults->fails(Reserve) ? -1 : real.reserve(fd, size);
    };
    ops.fchmod = [=](int fd, mode_t mode) {
        return faults->fails(Fchmod) ? -1 : real.fchmod(fd, mode);
    };
    ops.fsync = [=](int fd) {
        return faults->fails(Fsync) ? -1 : real.fsync(fd);
    };
    ops.linkTemp = [=](int fd, int dir, const char *name) {
        return faults->fails(LinkTemp) ? -1 : real.linkTemp(fd, dir, name);
    };
    ops.renameAt = [=](int dir, const char *from, const char *to) {
        return faults->fails(RenameAt) ? -1 : real.renameAt(dir, from, to);
    };
    ops.unlinkAt = [=](int dir, const char *name) {
        return faults->fails(UnlinkAt) ? -1 : real.unlinkAt(dir, name);
    };
    ops.close = [=](int fd) {
        const int closed = real.close(fd); // closed, as close(2) leaves it, even when it fails
        return faults->fails(Close) ? -1 : closed;
    };
    ops.fchown = [=](int fd, uid_t owner, gid_t group) {
        return faults->fails(Fchown) ? -1 : real.fchown(fd, owner, group);
    };
    ops.listNames = [=](int dir, const std::function<void(const char *)> &each) {
        return faults->fails(ListNames) ? errno : real.listNames(dir, each);
    };
    ops.lock = [=](int fd, int operation) {
        return faults->fails(Lock) ? -1 : real.lock(fd, operation);
    };
    ops.writeLocked = [=](int fd) {
        return faults->fails(WriteLocked) ? -1 : real.writeLocked(fd);
    };
    return ops;
}

// Large enough to be written in more than one piece, so that a write can
// fail with part of the file already in the temporary one.
const std::string bulk = "\n[Software\\\\Bulk] 1700000000\n#time=1da0000000000000\n\"a\"=\"" +
                         std::string(winereg::Document::writePieceSize * 2 / 3, 'a') +
                         "\"\n\"b\"=\"" +
                         std::string(winereg::Document::writePieceSize * 2 / 3, 'b') + "\"\n";
const std::string before =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n" +
    bulk +
    "\n"
    "[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History] 1700000000\n"
    "#time=1da0000000000000\n"
    "\"URL_1\"=\"http://a.example/\"\n"
    "\"URL_2\"=\"http://b.example/\"\n"
    "\"URL_3\"=\"http://c.example/\"\n";
constexpr std::uint64_t fixedTime = 0x1dd8ee74eb42000ull;
const std::vector<std::string> listed = {"http://a.example/", "http://b.example/",
                                         "http://c.example/"};

// `before` after the window's delete of its second entry: URL_2 holds the
// third address, URL_3 is gone and the key's time is fixedTime.
std::string afterDelete()
{
    std::string text = before;
    text.replace(text.find(" 1700000000\n#time=1da0000000000000", text.find("URL History]")), 34,
                 " 1797595200\n#time=1dd8ee74eb42000");
    text.replace(text.find("http://b.example/"), 17, "http://c.example/");
    return text.erase(text.find("\"URL_3\""));
}

// Call names, for messages that say which call came where.
std::vector<std::string> names(const std::vector<Call> &calls)
{
    std::vector<std::string> result;
    for (const Call call : calls)
        if (result.empty() || result.back() != callNames[call] ||
            (call != Write && call != Pwrite && call != Pread))
            result.push_back(callNames[call]);
    return result;
}

// The ways user.reg can be laid out, each written its own way.
enum class Layout
{
    File,              // a plain file, replaced by a rename
    FileNoTmpfile,     // the same where the file system has no O_TMPFILE
    Link,              // a link to a file in a folder below, which gets the change
    HardLinks,         // a file with a second name: rewritten in place
    HardLinksNoTmpfile // the same without O_TMPFILE
};
const char *layoutName(Layout layout)
{
    switch (layout) {
    case Layout::File:
        return "plain file";
    case Layout::FileNoTmpfile:
        return "plain file, no O_TMPFILE";
    case Layout::Link:
        return "symbolic link";
    case Layout::HardLinks:
        return "two hard links";
    case Layout::HardLinksNoTmpfile:
        return "two hard links, no O_TMPFILE";
    }
    return "";
}
bool noTmpfile(Layout layout)
{
    return layout == Layout::FileNoTmpfile || layout == Layout::HardLinksNoTmpfile;
}
bool inPlace(Layout layout)
{
    return layout == Layout::HardLinks || layout == Layout::HardLinksNoTmpfile;
}

// The calls by which the store asks, before it writes, whether a wineserver
// holds the prefix: they depend on what the machine has of Wine's folders.
std::vector<Call> probeCalls(const fs::path &prefix)
{
    auto faults = std::make_shared<Faults>();
    wine::serverHolds(prefix, faultyOps(faults));
    return faults->order;
}

class UserRegStoreFaultsTest : public vexlo::testing::PrefixTest
{
protected:
    void SetUp() override
    {
        PrefixTest::SetUp();
        fs::create_directory(prefix / "store");
        write(before);
    }
    // user.reg in `layout` holding `text`.
    void lay(Layout layout, const std::string &text)
    {
        for (const char *name : {"user.reg", "store"})
            fs::remove_all(prefix / name);
        fs::create_directory(prefix / "store");
        if (layout == Layout::Link) {
            std::ofstream(prefix / "store/real.reg", std::ios::binary) << text;
            fs::create_symlink("store/real.reg", file());
        } else {
            write(text);
        }
        if (inPlace(layout))
            fs::create_hard_link(file(), prefix / "store/other.reg");
    }
    // What the two folders hold besides the layout's own names.
    std::vector<std::string> strays() const
    {
        std::vector<std::string> names;
        for (const fs::path &folder : {prefix, prefix / "store"})
            for (const auto &entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name != "user.reg" && name != "store" && name != "real.reg" &&
                    name != "other.reg")
                    names.push_back((folder / name).string());
            }
        return names;
    }
    // The layout is still what it was: the link a link, the names one file.
    void expectLayout(Layout layout) const
    {
        EXPECT_EQ(fs::is_symlink(file()), layout == Layout::Link);
        if (inPlace(layout)) {
            EXPECT_TRUE(fs::equivalent(file(), prefix / "store/other.reg"));
            EXPECT_EQ(fs::hard_link_count(file()), 2u);
        }
    }
    // The store's first read, which also clears away what killed writes left.
    static void listed3(UserRegStore &store) { ASSERT_EQ(list(store), listed); }
    // A copy of user.reg, named as our temporary files are, beside it.
    std::vector<std::string> copies() const
    {
        std::vector<std::string> found;
        for (const std::string &stray : strays())
            if (fs::path(stray).filename().string().rfind("user.reg.vexlo-", 0) == 0)
                found.push_back(stray);
        return found;
    }
    UserRegStore::Clock clock = [] {
        return fixedTime;
    };
};

// A delete touches the disk only at its end, once, in the order that makes
// it atomic and durable: the new text is synced before the rename puts it in
// place, and the folder after it. In place, the copy of the old text and its
// name are on disk before user.reg's first byte becomes '#', that byte before
// the rest is written, and the rest before the first byte is written back;
// then the copy goes.
TEST_F(UserRegStoreFaultsTest, ADeleteWritesOnceAtItsEndAndSyncsEachStepBeforeTheNext)
{
    struct Case
    {
        Layout layout;
        std::vector<Call> write; // runs of one call as one
    };
    const Case cases[] = {
        {Layout::File,
         {OpenAt, StatAt, OpenAt, Write, Fchmod, Fsync, LinkTemp, StatAt, RenameAt, Fsync}},
        {Layout::FileNoTmpfile,
         {OpenAt, StatAt, OpenAt, OpenAt, Write, Fchmod, Fsync, StatAt, RenameAt, Fsync}},
        {Layout::Link,
         {OpenAt, StatAt, ReadLinkAt, OpenAt, StatAt, OpenAt, Write, Fchmod, Fsync, LinkTemp,
          StatAt, RenameAt, Fsync}},
        {Layout::HardLinks,
         {OpenAt, StatAt,   OpenAt,   StatAt, OpenAt, Pread,    Write, Pread,  Write,
          Fchmod, Fsync,    LinkTemp, Fsync,  StatAt, Reserve,  Pread, Pwrite, Fsync,
          Pwrite, Truncate, Fsync,    Pwrite, Fsync,  UnlinkAt, Fsync}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(layoutName(c.layout));
        lay(c.layout, before);
        auto faults = std::make_shared<Faults>();
        faults->noTmpfile = noTmpfile(c.layout);
        UserRegStore store(prefix, clock, faultyOps(faults));
        listed3(store);
        faults->order.clear();
        ASSERT_TRUE(store.beginUnit([&] { return list(store) == listed; }));
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_2", REG_SZ, listed[2]);
        DeleteValue(store, urlHistory::root, urlHistory::keyPath, "URL_3");
        // The beginning looked at the file once (at the link and the file it
        // names, for a link); nothing since.
        EXPECT_EQ(names(faults->order),
                  std::vector<std::string>(c.layout == Layout::Link ? 2 : 1, "statAt"))
            << "written before the end";
        faults->order.clear();
        EXPECT_EQ(read(), before);
        EXPECT_EQ(list(store), (std::vector<std::string>{listed[0], listed[2]}));

        EXPECT_FALSE(store.endUnit([] {}));
        // Whether Wine holds the prefix, the write, and a look at what it wrote.
        std::vector<Call> expected = probeCalls(prefix);
        expected.insert(expected.end(), c.write.begin(), c.write.end());
        expected.push_back(StatAt);
        EXPECT_EQ(names(faults->order), names(expected));
        EXPECT_EQ(read(), afterDelete());
        expectLayout(c.layout);
        EXPECT_EQ(strays(), std::vector<std::string>{});
        if (inPlace(c.layout)) {
            ASSERT_GE(faults->pwrites.size(), 3u);
            EXPECT_EQ(faults->pwrites.front(), (std::pair<off_t, std::string>{0, "#"}));
            EXPECT_EQ(faults->pwrites.back(), (std::pair<off_t, std::string>{0, "W"}));
        }
    }
}

// Every call of the delete's write failing in turn, with the errors a disk
// gives, in every layout: once (a passing fault), and from then on (a disk
// gone bad, until the test lets it recover).
// - Up to the last sync of the file (the folder's after the rename, or in
//   place the first byte's), the delete is not saved: the end says why, and
//   user.reg is as it was, put back where the failure came after the rename
//   or the '#'. In place, a disk that also fails that putting back leaves the
//   marked file and its copy, which the next read puts back.
// - After it (in place: the copy's removal), the delete is saved.
// Each time, the next delete leaves nothing behind, and a fresh store reads
// exactly what the window was told.
TEST_F(UserRegStoreFaultsTest, EveryFailedCallOfADeleteLeavesTheOldFileAndIsReported)
{
    // Where a call comes in the delete: the unit's look at the file as it
    // begins, whether Wine holds the prefix, the write itself, and what comes
    // after the write's commit (in place: the copy's removal; and a look at
    // what was written).
    enum Stage
    {
        Beginning,
        WineProbe,
        Writing,
        Committed
    };
    struct Point
    {
        Call kind;
        int nth;
        Stage stage;
    };
    const std::vector<std::string> deleted = {listed[0], listed[2]};
    for (const Layout layout : {Layout::File, Layout::FileNoTmpfile, Layout::Link,
                                Layout::HardLinks, Layout::HardLinksNoTmpfile}) {
        SCOPED_TRACE(layoutName(layout));
        // The failure points: each call that one clean delete makes, in its order.
        std::vector<Point> points;
        {
            lay(layout, before);
            auto counter = std::make_shared<Faults>();
            counter->noTmpfile = noTmpfile(layout);
            UserRegStore store(prefix, clock, faultyOps(counter));
            listed3(store);
            counter->order.clear();
            ASSERT_FALSE(deleteEntry(store, listed, 1));
            const std::vector<Call> &order = counter->order;
            // The look at the file (through a link: at the link, then the
            // file), then the probe.
            const std::size_t begin = layout == Layout::Link ? 2 : 1;
            const std::size_t probe = begin + probeCalls(prefix).size();
            const std::size_t committed = order.size() - (inPlace(layout) ? 3 : 1);
            std::array<int, callKinds> seen{};
            for (std::size_t i = 0; i < order.size(); ++i)
                points.push_back({order[i], ++seen[order[i]],
                                  i < begin        ? Beginning
                                  : i < probe      ? WineProbe
                                  : i >= committed ? Committed
                                                   : Writing});
            ASSERT_GE(seen[inPlace(layout) ? Pwrite : Write], 2)
                << "no failure after part of the file is written";
            for (const Call call : counter->passed)
                points.push_back({call, ++seen[call], Committed});
        }
        for (const Point &point : points) {
            for (const bool once : {true, false}) {
                for (const int error : {EIO, ENOSPC, EACCES, EDQUOT}) {
                    // A disk gone bad, from a call of the write on.
                    if (!once && (error != EIO || point.stage != Writing))
                        continue;
                    SCOPED_TRACE(std::string(callNames[point.kind]) + " #" +
                                 std::to_string(point.nth) + (once ? " once: " : " on: ") +
                                 std::strerror(error));
                    lay(layout, before);
                    auto faults = std::make_shared<Faults>();
                    faults->noTmpfile = noTmpfile(layout);
                    std::vector<std::string> expected = listed;
                    {
                        UserRegStore store(prefix, clock, faultyOps(faults));
                        listed3(store);
                        faults->kind = point.kind;
                        faults->nth = faults->calls[point.kind] + point.nth;
                        faults->error = error;
                        faults->once = once;
                        const StoreTrouble trouble = deleteEntry(store, listed, 1);
                        const std::string now = read();
                        faults->nth = 0;
                        expectLayout(layout);
                        if (point.stage == WineProbe || point.stage == Committed) {
                            // Losing nothing: a write passes over it.
                            EXPECT_FALSE(trouble) << "a delete in the file is no failure";
                            EXPECT_EQ(now, afterDelete());
                            expected = deleted;
                        } else if (point.stage == Beginning) {
                            // The file could not be looked at: nothing is
                            // begun on what it may hold.
                            EXPECT_TRUE(trouble);
                            EXPECT_EQ(now, before);
                            store.discardUnsaved();
                            EXPECT_EQ(list(store), listed);
                        } else {
                            EXPECT_EQ(trouble.kind, StoreTrouble::Kind::writeFailed);
                            EXPECT_EQ(trouble.error, error);
                            EXPECT_EQ(trouble.status,
                                      error == EACCES ? status::accessDenied : status::writeFault);
                            EXPECT_EQ(store.unsaved().kind, StoreTrouble::Kind::writeFailed);
                            if (inPlace(layout) && !once && now[0] == '#') {
                                EXPECT_EQ(copies().size(), 1u);
                            } else {
                                EXPECT_EQ(now, before) << "a delete not saved changed the file";
                                if (once) {
                                    EXPECT_EQ(strays(), std::vector<std::string>{});
                                }
                            }
                            // What the window does then: drops it and lists again.
                            store.discardUnsaved();
                            EXPECT_EQ(list(store), listed);
                            EXPECT_EQ(read(), before);
                        }
                        // The next delete, of the first entry.
                        EXPECT_FALSE(deleteEntry(store, expected, 0));
                        expected.erase(expected.begin());
                        EXPECT_EQ(strays(), std::vector<std::string>{});
                    }
                    expectLayout(layout);
                    EXPECT_EQ(strays(), std::vector<std::string>{});
                    UserRegStore fresh(prefix);
                    EXPECT_EQ(list(fresh), expected);
                }
            }
        }
    }
}

// Interrupted and short writes are part of writing, not failures of it.
TEST_F(UserRegStoreFaultsTest, InterruptedAndShortWritesStillWriteTheWholeFile)
{
    struct Case
    {
        const char *what;
        Layout layout;
        Call kind;
        int nth;
        std::size_t shortWrites;
    };
    const Case cases[] = {
        {"interrupted first write", Layout::File, Write, 1, 0},
        {"7 bytes a write", Layout::File, Write, 0, 7},
        {"interrupted first write in place", Layout::HardLinks, Pwrite, 2, 0},
        {"7 bytes a write in place", Layout::HardLinks, Pwrite, 0, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lay(c.layout, before);
        auto faults = std::make_shared<Faults>();
        faults->kind = c.kind;
        faults->nth = c.nth;
        faults->error = EINTR;
        faults->once = true;
        faults->shortWrites = c.shortWrites;
        {
            UserRegStore store(prefix, clock, faultyOps(faults));
            EXPECT_FALSE(deleteEntry(store, listed, 1));
        }
        EXPECT_GT(faults->calls[c.kind], 2);
        EXPECT_EQ(read(), afterDelete());
        expectLayout(c.layout);
        EXPECT_EQ(strays(), std::vector<std::string>{});
    }
}

// Another program changes user.reg while the delete is written, once its
// new text is whole. Another key: the store reads the file again, makes its
// changes on top and writes all. Every attempt: the write fails after five,
// leaving the other program's file and nothing else, and the delete pending;
// finishing writes it. The history itself: the delete is not written over
// what the other program stored there, and the store says so.
TEST_F(UserRegStoreFaultsTest, FileChangedDuringTheWriteIsReadAgain)
{
    enum When
    {
        Once,
        Always,
        TheHistory
    };
    for (const Layout layout : {Layout::File, Layout::HardLinks}) {
        for (const When when : {Once, Always, TheHistory}) {
            SCOPED_TRACE(std::string(layoutName(layout)) + (when == Once     ? ", once"
                                                            : when == Always ? ", every time"
                                                                             : ", the history"));
            lay(layout, before);
            auto faults = std::make_shared<Faults>();
            int changes = 0;
            std::string theirs;
            faults->before = [&](Call call) {
                // The other program writes once the store's new text is
                // whole (in place: once the copy is named).
                if (call != LinkTemp || (when != Always && changes > 0))
                    return;
                ++changes;
                if (when == TheHistory) {
                    theirs = before;
                    theirs.replace(theirs.find("http://a.example/"), 17, "http://theirs.example/");
                    std::ofstream(file(), std::ios::binary | std::ios::trunc) << theirs;
                } else {
                    std::ofstream(file(), std::ios::binary | std::ios::app)
                        << "\n[Software\\\\Other" << changes << "] 1700000000\n";
                }
            };
            UserRegStore store(prefix, clock, faultyOps(faults));
            const StoreTrouble trouble = deleteEntry(store, listed, 1);
            const std::string now = read();
            expectLayout(layout);
            EXPECT_EQ(strays(), std::vector<std::string>{});
            switch (when) {
            case Once:
                EXPECT_FALSE(trouble);
                EXPECT_EQ(changes, 1);
                EXPECT_EQ(now, afterDelete() + "\n[Software\\\\Other1] 1700000000\n");
                break;
            case Always: {
                EXPECT_EQ(trouble.error, EBUSY);
                EXPECT_EQ(changes, 5) << "attempts";
                EXPECT_EQ(faults->calls[RenameAt], 0);
                EXPECT_NE(now.find("\"URL_3\""), std::string::npos) << "the delete is not in";
                EXPECT_NE(now.find("[Software\\\\Other5]"), std::string::npos);
                faults->before = nullptr;
                EXPECT_FALSE(store.finish());
                const std::string written = read();
                EXPECT_NE(written.find("\"URL_2\"=\"http://c.example/\""), std::string::npos);
                EXPECT_EQ(written.find("URL_3"), std::string::npos);
                EXPECT_NE(written.find("[Software\\\\Other5]"), std::string::npos);
                break;
            }
            case TheHistory:
                EXPECT_EQ(trouble.kind, StoreTrouble::Kind::changedMeanwhile);
                EXPECT_EQ(now, theirs);
                EXPECT_FALSE(store.unsaved()) << "nothing is left to write";
                EXPECT_EQ(list(store), (std::vector<std::string>{"http://theirs.example/",
                                                                 listed[1], listed[2]}));
                break;
            }
            EXPECT_EQ(strays(), std::vector<std::string>{});
        }
    }
}

} // namespace
