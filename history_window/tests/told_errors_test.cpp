// SPDX-License-Identifier: MIT
// The window over the user.reg store while a look at the file, its open or
// its read fails, at each such call in turn: every box names the error and
// the path, and no box says that the list is as stored when it is not.
#include "headless_view.h"
#include "history_rules.h"
#include "prefix_test.h"
#include "user_reg_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>

using namespace vexlo;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

enum Call
{
    StatAt,
    OpenAt,
    Pread
};
const char *const callNames[] = {"statAt", "openAt", "pread"};

// Counts the calls of each kind; the chosen one fails with EIO, once or,
// `sticky`, from then on.
struct Faults
{
    int calls[3] = {};
    Call kind = StatAt;
    int nth = 0; // 0: nothing fails
    bool sticky = false;
    bool fails(Call call)
    {
        const int n = ++calls[call];
        if (nth == 0 || call != kind || n < nth || (!sticky && n > nth))
            return false;
        errno = EIO;
        return true;
    }
};

UserRegStore::FileOps faultyOps(const std::shared_ptr<Faults> &faults)
{
    UserRegStore::FileOps ops = UserRegStore::FileOps::system();
    ops.statAt = [faults, real = ops.statAt](int dir, const char *path, struct stat *st,
                                             int flags) {
        return faults->fails(StatAt) ? -1 : real(dir, path, st, flags);
    };
    ops.openAt = [faults, real = ops.openAt](int dir, const char *path, int flags, mode_t mode) {
        return faults->fails(OpenAt) ? -1 : real(dir, path, flags, mode);
    };
    ops.pread = [faults, real = ops.pread](int fd, void *data, std::size_t size,
                                           off_t at) -> ssize_t {
        return faults->fails(Pread) ? -1 : real(fd, data, size, at);
    };
    return ops;
}

std::string userReg(const Strings &addresses)
{
    std::string text = "WINE REGISTRY Version 2\n"
                       ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
                       "\n#arch=win64\n"
                       "\n[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History] 1700000000\n"
                       "#time=1da0000000000000\n";
    for (std::size_t i = 0; i < addresses.size(); ++i)
        text += "\"URL_" + std::to_string(i + 1) + "\"=\"" + addresses[i] + "\"\n";
    return text;
}

const std::string listClaim = "Luettelossa ovat nyt osoitteet sellaisina kuin ne on tallennettu";

// What the history holds on disk, read as a later start would (the file
// here is a plain one: reading changes nothing).
Strings stored(const fs::path &prefix)
{
    UserRegStore store(prefix);
    return vexlo::testing::listHistory(store);
}

// Keeps with each box the list shown under it and what the file held then.
struct WatchingView : HeadlessView
{
    explicit WatchingView(fs::path folder) : prefix(std::move(folder)) {}
    void showWarning(const Message &message) override
    {
        HeadlessView::showWarning(message);
        shown.push_back({message, entries, stored(prefix)});
    }
    struct Box
    {
        Message message;
        Strings listed;
        Strings stored;
    };
    fs::path prefix;
    std::vector<Box> shown;
};

class ToldErrorsTest : public vexlo::testing::PrefixTest
{};

// Start-up, then the delete of the second entry, with one call failing.
TEST_F(ToldErrorsTest, EveryFailedLookOrReadIsToldAsWhatItIs)
{
    const Strings old = {"http://a.example/", "http://b.example/", "http://c.example/"};
    const Strings deleted = {old[0], old[2]};
    HistoryRules::Timing timing;
    timing.wineWait = std::chrono::milliseconds(0);
    const auto run = [&](const std::shared_ptr<Faults> &faults, WatchingView &view) {
        write(userReg(old));
        UserRegStore store(prefix, UserRegStore::systemClock, faultyOps(faults));
        HistoryRules rules(store, view, timing);
        rules.Form_Load();
        // The user deletes the second entry, when the list has one.
        if (view.entries.size() > 1) {
            view.selected = 1;
            rules.cmdPainike_Click(0);
        }
        faults->nth = 0;
        rules.Form_Unload();
    };
    auto counter = std::make_shared<Faults>();
    {
        WatchingView clean(prefix);
        run(counter, clean);
        ASSERT_EQ(clean.shown.size(), 1u) << "only the start-up warning";
        ASSERT_EQ(stored(prefix), deleted);
    }
    const std::string reason = messages::reason(EIO);
    for (const Call kind : {StatAt, OpenAt, Pread}) {
        for (int nth = 1; nth <= counter->calls[kind]; ++nth) {
            for (const bool sticky : {false, true}) {
                SCOPED_TRACE(std::string(callNames[kind]) + " #" + std::to_string(nth) +
                             (sticky ? " on" : " once"));
                auto faults = std::make_shared<Faults>();
                faults->kind = kind;
                faults->nth = nth;
                faults->sticky = sticky;
                WatchingView view(prefix);
                run(faults, view);
                const Strings now = stored(prefix);
                EXPECT_TRUE(now == old || now == deleted) << now.size() << " entries";
                ASSERT_FALSE(view.shown.empty());
                for (std::size_t i = 1; i < view.shown.size(); ++i) {
                    const WatchingView::Box &box = view.shown[i];
                    SCOPED_TRACE(box.message.text);
                    EXPECT_NE(box.message.text.find(reason), std::string::npos)
                        << "the error is not named";
                    EXPECT_TRUE(box.message.text.find(prefix.string()) != std::string::npos)
                        << "no path";
                    if (box.message.text.find(listClaim) != std::string::npos) {
                        EXPECT_EQ(box.listed, box.stored) << "the list is not what is stored";
                    }
                }
                if (view.shown.size() == 1) {
                    // Nothing told: nothing went wrong that the user must know of.
                    EXPECT_EQ(now, deleted);
                    EXPECT_EQ(view.entries, deleted);
                }
                // An empty list is always said to be, and why.
                if (view.entries.empty()) {
                    EXPECT_GT(view.shown.size(), 1u);
                }
            }
        }
    }
}

} // namespace
