// SPDX-License-Identifier: MIT
// The user.reg store with each call of its write made to fail in turn.
#include "mdl_quorl.h"
#include "prefix_test.h"
#include "url_history.h"
#include "user_reg_store.h"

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
    Truncate,
    Reserve,
    Fchmod,
    Fsync,
    Append,
    Fdatasync,
    LinkTemp,
    RenameAt,
    UnlinkAt,
    callKinds
};
const char *const callNames[] = {"openAt",    "statAt",   "readLinkAt", "write",   "pwrite",
                                 "truncate",  "reserve",  "fchmod",     "fsync",   "append",
                                 "fdatasync", "linkTemp", "renameAt",   "unlinkAt"};

// Counts the calls of each kind and makes the chosen one fail: the n-th call
// of that kind and, while armed, every later one, so that the retry at the
// routine's close fails too. `once` makes only the n-th fail.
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

    bool fails(Call call)
    {
        if (before)
            before(call);
        order.push_back(call);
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
    ops.append = [=](int fd, const void *data, std::size_t size, off_t at) -> ssize_t {
        if (faults->fails(Append))
            return -1;
        if (faults->shortWrites)
            size = std::min(size, faults->shortWrites);
        return real.append(fd, data, size, at);
    };
    ops.fdatasync = [=](int fd) {
        return faults->fails(Fdatasync) ? -1 : real.fdatasync(fd);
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
// `before` with URL_2 changed at fixedTime.
std::string changed()
{
    std::string text = before;
    text.replace(text.find(" 1700000000\n#time=1da0000000000000", text.find("URL History]")), 34,
                 " 1797595200\n#time=1dd8ee74eb42000");
    text.replace(text.find("http://b.example/"), 17, "http://changed.example/");
    return text;
}

// `before` after the window's delete of its second entry: URL_2 changed and
// URL_3 deleted.
std::string afterDelete()
{
    std::string text = changed();
    return text.erase(text.find("\"URL_3\""));
}

// Call names, for messages that say which call came where.
std::vector<std::string> names(const std::vector<Call> &calls)
{
    std::vector<std::string> result;
    for (const Call call : calls)
        if (result.empty() || result.back() != callNames[call] ||
            (call != Write && call != Pwrite && call != Append))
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
    static void setUrl2(RegistryStore &store)
    {
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_2", REG_SZ,
                 std::string("http://changed.example/"));
    }
    static void deleteUrl3(RegistryStore &store)
    {
        DeleteValue(store, urlHistory::root, urlHistory::keyPath, "URL_3");
    }
    // Where the journal goes: beside the file that user.reg names.
    std::string journalName(Layout layout) const
    {
        return (layout == Layout::Link ? prefix / "store/real.reg.vexlo-journal"
                                       : prefix / "user.reg.vexlo-journal")
            .string();
    }
    static std::int32_t flush(RegistryStore &store)
    {
        KeyHandle key = 0;
        EXPECT_EQ(
            store.RegOpenKeyA(urlHistory::root, std::string(urlHistory::keyPath).c_str(), &key),
            status::success);
        const std::int32_t flushed = store.RegFlushKey(key);
        store.RegCloseKey(key);
        return flushed;
    }
    UserRegStore::Clock clock = [] {
        return fixedTime;
    };
};

// The order that makes a delete durable, then atomic. The journal: its text
// is synced before it gets its name, and the folder after; a record is
// synced after it is appended. The write of user.reg: the data are synced
// before the rename puts them in place, and the folder after it. In place,
// the copy and its name are on disk before user.reg's first byte becomes '#',
// that byte before the rest is written, and the rest before the first byte
// is written back; the copy goes, and last the journal.
TEST_F(UserRegStoreFaultsTest, ADeleteSyncsEachStepBeforeTheNext)
{
    struct Case
    {
        Layout layout;
        std::vector<Call> journal; // the SetValue's flush: a new journal
        std::vector<Call> write;   // the DeleteValue's close; runs of one call as one
    };
    const std::vector<Call> append = {Append, Fdatasync};
    // The journal's removal needs no sync: user.reg has its changes by then.
    const std::vector<Call> removal = {UnlinkAt};
    const Case cases[] = {
        {Layout::File,
         {OpenAt, StatAt, OpenAt, Append, Fdatasync, LinkTemp, Fsync},
         {OpenAt, StatAt, OpenAt, Write, Fchmod, Fsync, LinkTemp, StatAt, RenameAt, Fsync}},
        {Layout::FileNoTmpfile,
         {OpenAt, StatAt, OpenAt, OpenAt, Append, Fdatasync, LinkTemp, UnlinkAt, Fsync},
         {OpenAt, StatAt, OpenAt, OpenAt, Write, Fchmod, Fsync, StatAt, RenameAt, Fsync}},
        {Layout::Link,
         {OpenAt, StatAt, ReadLinkAt, OpenAt, StatAt, OpenAt, Append, Fdatasync, LinkTemp, Fsync},
         {OpenAt, StatAt, ReadLinkAt, OpenAt, StatAt, OpenAt, Write, Fchmod, Fsync, LinkTemp,
          StatAt, RenameAt, Fsync}},
        {Layout::HardLinks,
         {OpenAt, StatAt, OpenAt, Append, Fdatasync, LinkTemp, Fsync},
         {OpenAt,  StatAt, OpenAt, Write,  Fchmod,   Fsync, LinkTemp, Fsync, OpenAt,   StatAt,
          Reserve, Pwrite, Fsync,  Pwrite, Truncate, Fsync, Pwrite,   Fsync, UnlinkAt, Fsync}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(layoutName(c.layout));
        lay(c.layout, before);
        auto faults = std::make_shared<Faults>();
        faults->noTmpfile = noTmpfile(c.layout);
        UserRegStore store(prefix, clock, faultyOps(faults));
        setUrl2(store);
        EXPECT_EQ(names(faults->order), names(c.journal));
        EXPECT_EQ(read(), before) << "user.reg waits for the end of the delete";
        EXPECT_EQ(strays(), std::vector<std::string>{journalName(c.layout)});

        faults->order.clear();
        deleteUrl3(store);
        std::vector<Call> expected = append;
        expected.insert(expected.end(), c.write.begin(), c.write.end());
        expected.insert(expected.end(), removal.begin(), removal.end());
        EXPECT_EQ(names(faults->order), names(expected));
        EXPECT_EQ(read(), afterDelete());
        expectLayout(c.layout);
        EXPECT_EQ(strays(), std::vector<std::string>{});
        EXPECT_EQ(store.unsaved().kind, StoreTrouble::Kind::none);
        if (inPlace(c.layout)) {
            ASSERT_GE(faults->pwrites.size(), 3u);
            EXPECT_EQ(faults->pwrites.front(), (std::pair<off_t, std::string>{0, "#"}));
            EXPECT_EQ(faults->pwrites.back(), (std::pair<off_t, std::string>{0, "W"}));
        }
    }
}

// Every call of the window's delete in small (SetValue URL_2, DeleteValue
// URL_3) failing in turn, with the errors a disk gives, in every layout.
// - The SetValue's journal: the flush fails, user.reg stays byte for byte,
//   no temporary file is left, unsaved() says why and the change is kept:
//   the delete's close writes it with its own.
// - The write of user.reg at the delete's close, before its commit point:
//   user.reg stays as it was, no temporary file is left, the journal keeps
//   the changes and unsaved() says why. Dropped, the journal goes and the
//   store reads what user.reg holds; finished, everything is written.
// - After the commit, the delete is in the file; a folder that cannot be
//   synced loses nothing that a retry could save, and a journal or copy
//   that could not be removed goes at the next write.
// - In place, between the first byte's fsync and the commit, user.reg is no
//   registry (or, when only the last fsync failed, the new text not known to
//   be on disk) and the copy beside it is the whole new file; put back, the
//   store takes it for what it has.
// - A call whose failure costs nothing (the record of the delete itself, a
//   temporary name that could not be removed) leaves the delete done.
// Each time, the next delete leaves nothing behind.
TEST_F(UserRegStoreFaultsTest, EveryFailedCallOfADeleteLeavesAStateThatLosesNothing)
{
    enum Stage
    {
        JournalFails,
        Harmless,
        Untouched,
        Marked,
        Committed
    };
    struct Point
    {
        Call kind;
        int nth;
        Stage stage;
    };
    const int errors[] = {EIO, ENOSPC, EACCES, EDQUOT};
    const std::vector<std::string> kept = {"http://a.example/", "http://changed.example/",
                                           "http://c.example/"};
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
            setUrl2(store);
            const std::size_t journal = counter->order.size();
            deleteUrl3(store);
            const std::vector<Call> &order = counter->order;
            // The close: the delete's record (with the zeros kept for more
            // after it), the write, the journal's removal.
            const auto synced =
                std::find(order.begin() + std::ptrdiff_t(journal), order.end(), Fdatasync);
            const std::size_t write = std::size_t(synced - order.begin()) + 1;
            const std::size_t removal = order.size() - 1;
            ASSERT_EQ(order[journal], Append);
            ASSERT_EQ(order[removal], UnlinkAt);
            // The commit: the rename, or in place the last fsync of the file.
            const auto from = order.begin() + std::ptrdiff_t(write);
            const auto to = order.begin() + std::ptrdiff_t(removal);
            const std::size_t commit =
                inPlace(layout) ? std::size_t(std::find(from, to, UnlinkAt) - order.begin()) - 1
                                : std::size_t(std::find(from, to, RenameAt) - order.begin());
            // In place, from the fsync after the '#' on.
            const std::size_t marked =
                inPlace(layout) ? std::size_t(std::find(from, to, Pwrite) - order.begin()) + 1
                                : commit;
            ASSERT_LT(commit, removal);
            std::array<int, callKinds> seen{};
            for (std::size_t i = 0; i < order.size(); ++i) {
                Stage stage = i < journal  ? (order[i] == UnlinkAt ? Harmless : JournalFails)
                              : i < write  ? Harmless
                              : i > commit ? Committed
                              : i > marked ? Marked
                                           : Untouched;
                points.push_back({order[i], ++seen[order[i]], stage});
            }
            ASSERT_GE(seen[inPlace(layout) ? Pwrite : Write], 2)
                << "no failure after part of the file is written";
        }
        for (const Point &point : points) {
            for (const int error : errors) {
                SCOPED_TRACE(std::string(callNames[point.kind]) + " #" + std::to_string(point.nth) +
                             ": " + std::strerror(error));
                lay(layout, before);
                auto faults = std::make_shared<Faults>();
                faults->noTmpfile = noTmpfile(layout);
                faults->kind = point.kind;
                faults->nth = point.nth;
                faults->error = error;
                // A failed journal is tried again at the close, which then works.
                faults->once = point.stage == JournalFails || point.stage == Harmless;
                const bool dropped = error == ENOSPC || error == EDQUOT;
                const auto expectTrouble = [&](UserRegStore &store) {
                    const StoreTrouble trouble = store.unsaved();
                    EXPECT_EQ(trouble.kind, StoreTrouble::Kind::writeFailed);
                    EXPECT_EQ(trouble.error, error);
                    EXPECT_EQ(trouble.status,
                              error == EACCES ? status::accessDenied : status::writeFault);
                };
                std::vector<std::string> expected = {"http://a.example/",
                                                     "http://changed.example/"};
                {
                    UserRegStore store(prefix, clock, faultyOps(faults));
                    // The routine SetValue, by hand, to see the flush's status.
                    KeyHandle key = 0;
                    ASSERT_EQ(store.RegCreateKeyA(urlHistory::root,
                                                  std::string(urlHistory::keyPath).c_str(), &key),
                              status::success);
                    const unsigned char data[] = "http://changed.example/";
                    ASSERT_EQ(store.RegSetValueExA(key, "URL_2", 0, REG_SZ, data, sizeof data),
                              status::success);
                    const std::int32_t flushed = store.RegFlushKey(key);
                    if (point.stage == JournalFails) {
                        EXPECT_EQ(flushed,
                                  error == EACCES ? status::accessDenied : status::writeFault);
                        EXPECT_EQ(read(), before);
                        for (const std::string &stray : strays())
                            EXPECT_EQ(stray, journalName(layout)) << "a temporary file left";
                        expectTrouble(store);
                        EXPECT_EQ(list(store), kept);
                    } else {
                        EXPECT_EQ(flushed, status::success);
                    }
                    EXPECT_EQ(store.RegCloseKey(key), status::success);
                    EXPECT_NO_THROW(deleteUrl3(store));
                    expectLayout(layout);
                    switch (point.stage) {
                    case JournalFails:
                    case Harmless:
                        EXPECT_EQ(read(), afterDelete());
                        EXPECT_EQ(strays(), std::vector<std::string>{});
                        EXPECT_EQ(store.unsaved().kind, StoreTrouble::Kind::none);
                        break;
                    case Untouched:
                        EXPECT_EQ(read(), before);
                        EXPECT_EQ(strays(), std::vector<std::string>{journalName(layout)});
                        expectTrouble(store);
                        faults->nth = 0;
                        if (dropped) {
                            store.discardUnsaved();
                            EXPECT_EQ(strays(), std::vector<std::string>{});
                            EXPECT_EQ(list(store), (std::vector<std::string>{"http://a.example/",
                                                                             "http://b.example/",
                                                                             "http://c.example/"}));
                            expected = {"http://a.example/", "http://b.example/",
                                        "http://c.example/"};
                        } else {
                            EXPECT_EQ(store.finish().kind, StoreTrouble::Kind::none);
                            EXPECT_EQ(read(), afterDelete());
                            EXPECT_EQ(strays(), std::vector<std::string>{});
                        }
                        break;
                    case Marked: {
                        const std::string now = read();
                        EXPECT_TRUE(now[0] == '#' || now == afterDelete()) << now.substr(0, 30);
                        std::vector<std::string> copies = strays();
                        std::erase(copies, journalName(layout));
                        ASSERT_EQ(copies.size(), 1u);
                        EXPECT_EQ(
                            std::string(fs::path(copies[0]).filename()).rfind("user.reg.vexlo-", 0),
                            0u);
                        std::ifstream in(copies[0], std::ios::binary);
                        std::ostringstream copy;
                        copy << in.rdbuf();
                        EXPECT_EQ(copy.str(), afterDelete());
                        if (now[0] == '#') {
                            EXPECT_TRUE(list(store).empty()) << "a marked file is no registry";
                            KeyHandle key = 1;
                            EXPECT_EQ(store.RegCreateKeyA(urlHistory::root,
                                                          std::string(urlHistory::keyPath).c_str(),
                                                          &key),
                                      status::badDatabase);
                            EXPECT_EQ(read(), now);
                            // Refused, and said so.
                            EXPECT_EQ(store.unsaved().status, status::badDatabase);
                            store.discardUnsaved();
                            // Put back by hand, keeping the inode.
                            std::ofstream(file(), std::ios::binary | std::ios::trunc) << copy.str();
                        }
                        break;
                    }
                    case Committed:
                        EXPECT_EQ(read(), afterDelete());
                        if (point.kind != UnlinkAt)
                            EXPECT_EQ(strays(), std::vector<std::string>{});
                        break;
                    }
                    faults->nth = 0;
                    EXPECT_EQ(store.finish().kind, StoreTrouble::Kind::none);
                    EXPECT_EQ(list(store), expected);
                    // The next delete, of the first entry.
                    EXPECT_NO_THROW(
                        DeleteValue(store, urlHistory::root, urlHistory::keyPath, "URL_1"));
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
        {"interrupted first append", Layout::File, Append, 1, 0},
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
            setUrl2(store);
            deleteUrl3(store);
        }
        EXPECT_GT(faults->calls[c.kind], 2);
        EXPECT_EQ(read(), afterDelete());
        expectLayout(c.layout);
        EXPECT_EQ(strays(), std::vector<std::string>{});
    }
}

// Another program changes user.reg while the store writes it at the end of a
// delete. Once: the store reads it again, applies its changes on top and
// writes all. At every attempt: the write fails after five, leaving the
// other program's file and nothing else, and the changes pending; finishing
// writes them. And once while the journal is made: the journal names a file
// that is gone, and the delete's end reads the new one and writes on top.
TEST_F(UserRegStoreFaultsTest, FileChangedDuringTheWriteIsReadAgain)
{
    enum When
    {
        Once,
        Always,
        UnderTheJournal
    };
    for (const Layout layout : {Layout::File, Layout::HardLinks}) {
        for (const When when : {Once, Always, UnderTheJournal}) {
            SCOPED_TRACE(std::string(layoutName(layout)) + (when == Once ? ", once"
                                                            : when == Always
                                                                ? ", every time"
                                                                : ", while the journal is made"));
            lay(layout, before);
            auto faults = std::make_shared<Faults>();
            int changes = 0;
            // The other program writes once the store's new file is whole.
            faults->before = [&](Call call) {
                if (call == LinkTemp && (when == Always || changes == 0))
                    std::ofstream(file(), std::ios::binary | std::ios::app)
                        << "\n[Software\\\\Other" << ++changes << "] 1700000000\n";
            };
            UserRegStore store(prefix, clock, faultyOps(faults));
            KeyHandle key = 0;
            ASSERT_EQ(
                store.RegOpenKeyA(urlHistory::root, std::string(urlHistory::keyPath).c_str(), &key),
                status::success);
            const unsigned char data[] = "http://changed.example/";
            ASSERT_EQ(store.RegSetValueExA(key, "URL_2", 0, REG_SZ, data, sizeof data),
                      status::success);
            if (when == UnderTheJournal) {
                ASSERT_EQ(store.RegFlushKey(key), status::success);
                EXPECT_EQ(changes, 1);
            }
            ASSERT_EQ(store.RegDeleteValueA(key, "URL_3"), status::success);
            EXPECT_EQ(store.RegCloseKey(key),
                      when == Always ? status::writeFault : status::success);
            const std::string now = read();
            expectLayout(layout);
            EXPECT_EQ(strays(), std::vector<std::string>{});
            if (when != Always) {
                EXPECT_EQ(changes, 1);
                EXPECT_EQ(now, afterDelete() + "\n[Software\\\\Other1] 1700000000\n");
                EXPECT_EQ(store.unsaved().kind, StoreTrouble::Kind::none);
            } else {
                EXPECT_EQ(changes, 5) << "attempts";
                EXPECT_EQ(faults->calls[RenameAt], 0);
                EXPECT_EQ(now.find("http://changed.example/"), std::string::npos);
                EXPECT_NE(now.find("[Software\\\\Other5]"), std::string::npos);
                EXPECT_EQ(store.unsaved().error, EBUSY);
                faults->before = nullptr;
                EXPECT_EQ(store.finish().kind, StoreTrouble::Kind::none);
                const std::string written = read();
                EXPECT_NE(written.find("\"URL_2\"=\"http://changed.example/\""), std::string::npos);
                EXPECT_EQ(written.find("URL_3"), std::string::npos);
                EXPECT_NE(written.find("[Software\\\\Other5]"), std::string::npos);
            }
            EXPECT_EQ(strays(), std::vector<std::string>{});
        }
    }
}

} // namespace
