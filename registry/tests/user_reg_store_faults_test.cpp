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
#include <memory>
#include <unistd.h>

using namespace vexlo;
using namespace vexlo::mdlQuorl;
namespace fs = std::filesystem;

namespace {

enum Call
{
    Mkostemp,
    Write,
    Fchmod,
    Fsync,
    Close,
    Rename,
    OpenDir,
    callKinds
};
const char *const callNames[] = {"mkostemp", "write",  "fchmod", "fsync",
                                 "close",    "rename", "openDir"};

// Counts the calls of each kind and makes the chosen one fail: the n-th call
// of that kind and, while armed, every later one, so that the retry at the
// routine's close fails too. `once` makes only the n-th fail.
struct Faults
{
    std::vector<Call> order;
    std::array<int, callKinds> calls{};
    Call kind = Write;
    int nth = 0; // 0: nothing fails
    int error = EIO;
    bool once = false;
    std::size_t shortWrites = 0; // a write writes at most this much; 0: all

    bool fails(Call call)
    {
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
    ops.mkostemp = [=](char *pattern, int flags) {
        return faults->fails(Mkostemp) ? -1 : real.mkostemp(pattern, flags);
    };
    ops.write = [=](int fd, const void *data, std::size_t size) -> ssize_t {
        if (faults->fails(Write))
            return -1;
        if (faults->shortWrites)
            size = std::min(size, faults->shortWrites);
        return real.write(fd, data, size);
    };
    ops.fchmod = [=](int fd, mode_t mode) {
        return faults->fails(Fchmod) ? -1 : real.fchmod(fd, mode);
    };
    ops.fsync = [=](int fd) {
        return faults->fails(Fsync) ? -1 : real.fsync(fd);
    };
    // A close that fails still releases the descriptor, as Linux's does.
    ops.close = [=](int fd) {
        const bool fail = faults->fails(Close);
        const int closed = real.close(fd);
        if (fail)
            errno = faults->error;
        return fail ? -1 : closed;
    };
    ops.rename = [=](const char *from, const char *to) {
        return faults->fails(Rename) ? -1 : real.rename(from, to);
    };
    ops.openDir = [=](const char *path) {
        return faults->fails(OpenDir) ? -1 : real.openDir(path);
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

class UserRegStoreFaultsTest : public vexlo::testing::PrefixTest
{
protected:
    void SetUp() override
    {
        PrefixTest::SetUp();
        write(before);
    }
    void setUrl2(RegistryStore &store) const
    {
        SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_2", REG_SZ,
                 std::string("http://changed.example/"));
    }
};

// The order that makes a write atomic and durable: the data are synced
// before the rename puts them in place, and the folder after it.
TEST_F(UserRegStoreFaultsTest, OneWriteSyncsBeforeItRenames)
{
    auto faults = std::make_shared<Faults>();
    UserRegStore store(prefix, UserRegStore::systemClock, faultyOps(faults));
    setUrl2(store);
    std::vector<Call> order = faults->order;
    order.erase(std::unique(order.begin(), order.end(),
                            [](Call a, Call b) { return a == Write && b == Write; }),
                order.end());
    const std::vector<Call> expected = {Mkostemp, Write,   Fchmod, Fsync, Close,
                                        Rename,   OpenDir, Fsync,  Close};
    EXPECT_EQ(order, expected);
    EXPECT_NE(read().find("http://changed.example/"), std::string::npos);
}

// Every call of the write failing in turn, with the errors a disk gives.
// Up to the rename: user.reg stays byte for byte as it was, no temporary file
// is left, the routines return as always, the store reports the failure and
// keeps the change; once the fault is gone the next routine writes the kept
// change and its own. After the rename the change is in the file: a folder
// that cannot be synced loses nothing that a retry could save.
TEST_F(UserRegStoreFaultsTest, EveryFailedCallLeavesTheFileAndTheNextCallWrites)
{
    struct Point
    {
        Call kind;
        int nth;
        bool committed; // the rename has happened
    };
    // The failure points: each call that one clean write makes, in its order.
    std::vector<Point> points;
    {
        auto counter = std::make_shared<Faults>();
        UserRegStore store(prefix, UserRegStore::systemClock, faultyOps(counter));
        setUrl2(store);
        std::array<int, callKinds> seen{};
        bool renamed = false;
        for (const Call call : counter->order) {
            points.push_back({call, ++seen[call], renamed});
            renamed = renamed || call == Rename;
        }
        ASSERT_GE(seen[Write], 2) << "no failure after part of the file is written";
    }
    const int errors[] = {EIO, ENOSPC, EACCES, EDQUOT};
    for (const Point &point : points) {
        for (const int error : errors) {
            SCOPED_TRACE(std::string(callNames[point.kind]) + " #" + std::to_string(point.nth) +
                         ": " + std::strerror(error));
            write(before);
            auto faults = std::make_shared<Faults>();
            faults->kind = point.kind;
            faults->nth = point.nth;
            faults->error = error;
            {
                UserRegStore store(prefix, UserRegStore::systemClock, faultyOps(faults));
                EXPECT_NO_THROW(setUrl2(store));
                EXPECT_TRUE(leftovers().empty());
                if (point.committed) {
                    EXPECT_NE(read().find("\"URL_2\"=\"http://changed.example/\""),
                              std::string::npos);
                } else {
                    EXPECT_EQ(read(), before);
                    const std::vector<std::string> kept = {
                        "http://a.example/", "http://changed.example/", "http://c.example/"};
                    EXPECT_EQ(list(store), kept);
                    KeyHandle key = 0;
                    ASSERT_EQ(store.RegOpenKeyA(urlHistory::root,
                                                std::string(urlHistory::keyPath).c_str(), &key),
                              status::success);
                    const std::int32_t flushed = store.RegFlushKey(key);
                    EXPECT_EQ(flushed, error == EACCES ? status::accessDenied : status::writeFault);
                    store.RegCloseKey(key);
                    EXPECT_EQ(read(), before);
                }

                faults->nth = 0;
                EXPECT_NO_THROW(DeleteValue(store, urlHistory::root, urlHistory::keyPath, "URL_3"));
                // Written by that routine, not left for the store's end.
                const std::string after = read();
                EXPECT_NE(after.find("\"URL_2\"=\"http://changed.example/\""), std::string::npos);
                EXPECT_EQ(after.find("URL_3"), std::string::npos);
                EXPECT_NE(after.find("\"URL_1\"=\"http://a.example/\""), std::string::npos);
            }
            EXPECT_TRUE(leftovers().empty());
            UserRegStore fresh(prefix);
            const std::vector<std::string> expected = {"http://a.example/",
                                                       "http://changed.example/"};
            EXPECT_EQ(list(fresh), expected);
        }
    }
}

// Interrupted and short writes are part of writing, not failures of it.
TEST_F(UserRegStoreFaultsTest, InterruptedAndShortWritesStillWriteTheWholeFile)
{
    struct Case
    {
        const char *what;
        int nth;
        std::size_t shortWrites;
    };
    const Case cases[] = {{"interrupted first write", 1, 0}, {"7 bytes a write", 0, 7}};
    std::string expected = before;
    expected.replace(
        expected.find(" 1700000000\n#time=1da0000000000000", expected.find("URL History]")), 34,
        " 1797595200\n#time=1dd8ee74eb42000");
    expected.replace(expected.find("http://b.example/"), 17, "http://changed.example/");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write(before);
        auto faults = std::make_shared<Faults>();
        faults->nth = c.nth;
        faults->error = EINTR;
        faults->once = true;
        faults->shortWrites = c.shortWrites;
        {
            UserRegStore store(
                prefix, [] { return 0x1dd8ee74eb42000ull; }, faultyOps(faults));
            setUrl2(store);
        }
        EXPECT_GT(faults->calls[Write], 1);
        EXPECT_EQ(read(), expected);
        EXPECT_TRUE(leftovers().empty());
    }
}

} // namespace
