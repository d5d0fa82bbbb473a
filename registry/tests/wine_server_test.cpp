// SPDX-License-Identifier: MIT
// Whether a wineserver holds the prefix, seen as Wine itself finds its server
// and among the user's processes: a real `wineserver -p` with and without
// TMPDIR, with another TMPDIR than ours and for another prefix, and server
// folders planted to fool or hang the probe.
#include "prefix_test.h"
#include "user_reg_store.h"
#include "wine_server.h"
#include "wineserver_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vexlo;
using namespace vexlo::testing;

namespace {

const std::string withHistory = "WINE REGISTRY Version 2\n"
                                "\n[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History] "
                                "1700000000\n\"URL_1\"=\"a\"\n";

// In the TMPDIR that the test runs with, which is in the build tree.
fs::path makeTempDir(const char *name)
{
    std::string pattern = (fs::temp_directory_path() / name).string() + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

// The TMPDIR a program runs with: none, or one of two folders.
enum class Tmpdir
{
    none,
    first,
    second
};

struct RealServerCase
{
    const char *name;
    Tmpdir server; // the browser's wineserver
    Tmpdir ours;   // Vexlo
};

void PrintTo(const RealServerCase &c, std::ostream *out)
{
    *out << c.name;
}

// `ops`, except that there is no /proc: the lock is all that is left to see.
files::FileOps withoutProc(files::FileOps ops = files::FileOps::system())
{
    ops.processes = [](std::string_view, const files::ProcessIds *,
                       const std::function<bool(const files::Process &)> &) {
        return ENOENT;
    };
    return ops;
}

// A prefix and two TMPDIRs, all in the build tree.
class TwoTmpdirs : public PrefixTest
{
protected:
    void SetUp() override
    {
        PrefixTest::SetUp();
        for (fs::path &dir : tmpdirs) {
            dir = makeTempDir("vexlo-tmpdir");
            ASSERT_FALSE(dir.empty());
        }
        write(withHistory);
    }
    void TearDown() override
    {
        for (const fs::path &dir : tmpdirs)
            fs::remove_all(dir);
        PrefixTest::TearDown();
    }
    std::optional<fs::path> tmpdir(Tmpdir which) const
    {
        if (which == Tmpdir::none)
            return std::nullopt;
        return tmpdirs[which == Tmpdir::first ? 0 : 1];
    }
    fs::path tmpdirs[2];
};

class RealWineserver : public TwoTmpdirs, public ::testing::WithParamInterface<RealServerCase>
{};

TEST_P(RealWineserver, RefusesChangesWhileItRunsAndWritesOnceItIsGone)
{
    const RealServerCase &c = GetParam();
    ScopedTmpdir ours(tmpdir(c.ours));
    const std::string original = read();
    Wineserver server(prefix, tmpdir(c.server));

    UserRegStore store(prefix);
    ASSERT_TRUE(server.holds()) << "the probe does not see the running server";
    if (c.server == c.ours) {
        EXPECT_TRUE(wine::serverHolds(prefix, withoutProc()))
            << "a server in our own TMPDIR is seen by its lock alone";
    }
    const StoreTrouble held = store.holder();
    EXPECT_EQ(held.kind, StoreTrouble::Kind::heldByWine);
    EXPECT_EQ(held.path, prefix.string());
    EXPECT_EQ(list(store), std::vector<std::string>{"a"}) << "reading still works";

    KeyHandle key = 0;
    ASSERT_EQ(store.RegOpenKeyA(HKEY_CURRENT_USER, urlHistory::keyPath.data(), &key), 0);
    const unsigned char b[] = "b";
    EXPECT_EQ(store.RegSetValueExA(key, "URL_1", 0, REG_SZ, b, 2), status::registryIoFailed);
    store.RegCloseKey(key);
    EXPECT_EQ(read(), original);
    EXPECT_EQ(store.unsaved().kind, StoreTrouble::Kind::heldByWine)
        << "a refused change must not look saved";
    store.discardUnsaved();
    EXPECT_EQ(deleteEntry(store, {"a"}, 0).kind, StoreTrouble::Kind::heldByWine)
        << "a delete beside the server must be refused and told";
    EXPECT_EQ(read(), original);

    server.stop();
    EXPECT_FALSE(store.holder());
    store.discardUnsaved();
    EXPECT_FALSE(store.unsaved());
    mdlQuorl::SetValue(store, urlHistory::root, urlHistory::keyPath, "URL_1", REG_SZ,
                       std::string("b"));
    EXPECT_EQ(UserRegStore(prefix).unsaved().kind, StoreTrouble::Kind::none);
    EXPECT_EQ(list(store), std::vector<std::string>{"b"});
}

INSTANTIATE_TEST_SUITE_P(
    TmpdirOrNot, RealWineserver,
    ::testing::Values(RealServerCase{"Neither", Tmpdir::none, Tmpdir::none},
                      RealServerCase{"Both", Tmpdir::first, Tmpdir::first},
                      // A server that a session without TMPDIR started.
                      RealServerCase{"OnlyVexlo", Tmpdir::none, Tmpdir::first},
                      // The browser from a terminal that sets TMPDIR, Vexlo
                      // from the desktop's menu, which does not.
                      RealServerCase{"OnlyServer", Tmpdir::first, Tmpdir::none},
                      RealServerCase{"Different", Tmpdir::first, Tmpdir::second}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

// A server of another prefix holds only that one, whatever TMPDIR each of
// the two programs has.
TEST_F(TwoTmpdirs, AServerOfAnotherPrefixIsNoHolder)
{
    const fs::path other = makeTempDir("vexlo-other-prefix");
    ASSERT_FALSE(other.empty());
    {
        Wineserver server(other, tmpdir(Tmpdir::first));
        for (const Tmpdir ours : {Tmpdir::none, Tmpdir::first, Tmpdir::second}) {
            SCOPED_TRACE(static_cast<int>(ours));
            ScopedTmpdir scoped(tmpdir(ours));
            EXPECT_TRUE(server.holds()) << "the other prefix's server is not seen at all";
            EXPECT_FALSE(wine::serverHolds(prefix, files::FileOps::system()));
            EXPECT_FALSE(UserRegStore(prefix).holder());
        }
    }
    fs::remove_all(other);
}

// Where no socket of this network has the server's name (a server started
// in another network namespace), its lock is where it is seen: the looks
// narrowed to the lock holders find it, and find nothing once it is gone.
TEST_F(TwoTmpdirs, AServerIsSeenByItsLockWhereItsSocketIsNot)
{
    files::FileOps narrowed = files::FileOps::system();
    bool asked = false;
    narrowed.candidates = [&asked](std::string_view, files::ProcessIds &holders) {
        asked = true;
        return files::serverCandidates("vexlo-no-such-socket", holders);
    };
    ScopedTmpdir scoped(tmpdir(Tmpdir::second));
    {
        Wineserver server(prefix, tmpdir(Tmpdir::first));
        ASSERT_TRUE(server.holds());
        EXPECT_TRUE(wine::serverHolds(prefix, narrowed));
        EXPECT_TRUE(asked);
    }
    EXPECT_FALSE(wine::serverHolds(prefix, narrowed));
}

// What the narrowing reads of /proc/net/unix and /proc/locks.
TEST(ServerCandidates, ReadsTheSocketsNamesAndTheLockHolders)
{
    const std::string unix =
        "Num       RefCount Protocol Flags    Type St Inode Path\n"
        "0000000000000000: 00000002 00000000 00010000 0001 01 6109326 socket\n"
        "0000000000000000: 00000003 00000000 00000000 0001 03 6109400\n"
        "0000000000000000: 00000002 00000000 00010000 0001 01 23 /run/dbus/system_bus_socket\n"
        "0000000000000000: 00000002 00000000 00010000 0005 01 24 @/tmp/.X11-unix/X0\n";
    EXPECT_TRUE(files::listsSocket(unix, "socket"));
    EXPECT_FALSE(files::listsSocket(unix, "sock"));
    EXPECT_FALSE(files::listsSocket(unix, "system_bus_socket")) << "a name is the whole path";
    EXPECT_TRUE(files::listsSocket(unix, "@/tmp/.X11-unix/X0"));
    EXPECT_FALSE(files::listsSocket(unix.substr(0, unix.find('\n') + 1), "socket"))
        << "the heading is no socket";

    files::ProcessIds holders;
    files::lockHolders("1: POSIX  ADVISORY  WRITE 12229 00:2e:6109330 0 EOF\n"
                       "1: -> POSIX  ADVISORY  WRITE 12300 00:2e:6109330 0 0\n"
                       "2: FLOCK  ADVISORY  WRITE 999 00:2e:11 0 EOF\n"
                       "3: OFDLCK ADVISORY  READ  -1 00:2e:12 0 EOF\n"
                       "4: POSIX  ADVISORY  READ  12229 00:2e:13 0 EOF\n"
                       "5: POSIX  ADVISORY  WRITE 0 00:2e:14 0 EOF\n"
                       "6: POSIX  ADVISORY  WRITE 77",
                       holders);
    EXPECT_EQ(holders, (files::ProcessIds{12229, 12300, 77}))
        << "POSIX locks' processes, each once; not flock's, OFD's or an unseen one's";
}

// A server whose folder was removed under it (a cleaner of TMPDIR took it)
// still has the prefix loaded, and saves it as it ends.
TEST_F(TwoTmpdirs, AServerWhoseFolderWasRemovedStillHolds)
{
    Wineserver server(prefix, tmpdir(Tmpdir::first));
    // Its id, to end it once `wineserver -k` cannot find it.
    const pid_t id = server.id();
    ASSERT_GT(id, 0) << "the server holds no lock";
    fs::remove_all(serverFolder(prefix, tmpdir(Tmpdir::first)));

    for (const Tmpdir ours : {Tmpdir::first, Tmpdir::second}) {
        SCOPED_TRACE(static_cast<int>(ours));
        ScopedTmpdir scoped(tmpdir(ours));
        EXPECT_EQ(UserRegStore(prefix).holder().kind, StoreTrouble::Kind::heldByWine);
    }

    ASSERT_EQ(::kill(id, SIGINT), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (UserRegStore(prefix).holder() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(UserRegStore(prefix).holder()) << "an ended server is seen as holding";
}

// A folder laid out as Wine's server folder, with the lock held by a child
// process, and each way of planting something there in place of the real one.
enum class Plant
{
    nothing,            // the real layout: held
    openServerFolder,   // server folder open to others, which Wine refuses
    linkedServerFolder, // server folder a link to a real one elsewhere
    foreignNameFolder,  // the named folder belongs to another user
    fifoLock,           // a FIFO named lock
    fifoNameFile,       // the prefix's wineserver file is a FIFO
    linkedLock,         // lock a link to a locked file elsewhere
};

struct PlantCase
{
    const char *name;
    Plant plant;
    bool held;
};

void PrintTo(const PlantCase &c, std::ostream *out)
{
    *out << c.name;
}

class PlantedServerFolder : public PrefixTest, public ::testing::WithParamInterface<PlantCase>
{
protected:
    void SetUp() override
    {
        PrefixTest::SetUp();
        base = makeTempDir("vexlo-tmpdir");
        ASSERT_FALSE(base.empty());
        struct stat st
        {};
        ASSERT_EQ(::stat(prefix.c_str(), &st), 0);
        char name[64];
        std::snprintf(name, sizeof name, "server-%llx-%llx", (unsigned long long)st.st_dev,
                      (unsigned long long)st.st_ino);
        serverName = name;
    }
    void TearDown() override
    {
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        fs::remove_all(base);
        PrefixTest::TearDown();
    }

    // A child that holds a write lock on byte 0 of `lock` until killed.
    void holdLock(const fs::path &lock)
    {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            const int fd = ::open(lock.c_str(), O_RDWR);
            struct flock l
            {};
            l.l_type = F_WRLCK;
            l.l_whence = SEEK_SET;
            l.l_len = 1;
            ::fcntl(fd, F_SETLK, &l);
            (void)!::write(ready[1], "x", 1);
            ::pause();
            std::_Exit(0);
        }
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
    }

    // A private folder with a locked lock file in it.
    fs::path lockedFolder(const fs::path &dir)
    {
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all);
        std::ofstream(dir / "lock").put('\0');
        return dir;
    }

    fs::path base;
    std::string serverName;
    pid_t holder = -1;
};

TEST_P(PlantedServerFolder, CountsOnlyAFolderWineWouldUseAndNeverBlocks)
{
    const PlantCase &c = GetParam();
    const fs::path named = base / "wine-vexlo";
    fs::create_directories(named);
    fs::permissions(named, fs::perms::owner_all);
    std::ofstream(prefix / "wineserver") << "wine-vexlo\n";
    const fs::path server = named / serverName;
    const fs::path elsewhere = base / "elsewhere";

    switch (c.plant) {
    case Plant::nothing:
        holdLock(lockedFolder(server) / "lock");
        break;
    case Plant::openServerFolder:
        holdLock(lockedFolder(server) / "lock");
        fs::permissions(server, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        break;
    case Plant::linkedServerFolder:
        holdLock(lockedFolder(elsewhere) / "lock");
        fs::create_directory_symlink(elsewhere, server);
        break;
    case Plant::foreignNameFolder:
        holdLock(lockedFolder(server) / "lock");
        ASSERT_EQ(::chown(named.c_str(), ::getuid() + 1, ::getgid()), 0)
            << "needs root to give the folder away";
        break;
    case Plant::fifoLock:
        fs::create_directories(server);
        fs::permissions(server, fs::perms::owner_all);
        ASSERT_EQ(::mkfifo((server / "lock").c_str(), 0600), 0);
        break;
    case Plant::fifoNameFile:
        holdLock(lockedFolder(server) / "lock");
        fs::remove(prefix / "wineserver");
        ASSERT_EQ(::mkfifo((prefix / "wineserver").c_str(), 0600), 0);
        break;
    case Plant::linkedLock:
        holdLock(lockedFolder(elsewhere) / "lock");
        fs::create_directories(server);
        fs::permissions(server, fs::perms::owner_all);
        fs::create_symlink(elsewhere / "lock", server / "lock");
        break;
    }

    ScopedTmpdir ours(base);
    // A probe that blocks on a FIFO ends the test here rather than hanging it.
    ::alarm(10);
    const bool held = wine::serverHolds(prefix, files::FileOps::system());
    ::alarm(0);
    EXPECT_EQ(held, c.held);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedServerFolder,
    ::testing::Values(PlantCase{"RealLayout", Plant::nothing, true},
                      PlantCase{"OpenServerFolder", Plant::openServerFolder, false},
                      PlantCase{"LinkedServerFolder", Plant::linkedServerFolder, false},
                      PlantCase{"ForeignNameFolder", Plant::foreignNameFolder, false},
                      PlantCase{"FifoLock", Plant::fifoLock, false},
                      PlantCase{"FifoNameFile", Plant::fifoNameFile, false},
                      PlantCase{"LinkedLock", Plant::linkedLock, false}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

} // namespace
