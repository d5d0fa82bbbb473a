// SPDX-License-Identifier: MIT
// Measures the user.reg store against its floors: the same work done with the
// least work by code that is not ours (bench/floors/). The sides of each
// comparison run in turn, round after round, each round starting with the next
// side, so that a change in the disk's speed during the run reaches both; each
// ratio is the median of the rounds' ratios. After the table it prints the
// ratios with what each side does and their bounds, the peak memory of
// reading the largest file, and the memory that 1000 listed entries cost the
// window. The program's delete must write the floor's bytes.
#include "delete_first.h"
#include "generated_user_reg.h"
#include "history_calls.h"
#include "history_scan.h"

#include "frm_vexlo.h"
#include "mdl_quorl.h"
#include "url_history.h"
#include "user_reg_store.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace mdlQuorl = vexlo::mdlQuorl;
namespace urlHistory = vexlo::urlHistory;
using vexlo::UserRegStore;
using vexlo::bench::listHistory;
using vexlo::bench::scanHistory;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    const auto middle = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    if (v.size() % 2)
        return *middle;
    return (*middle + *std::max_element(v.begin(), middle)) / 2;
}

// What a careful writer of the file does at the least, and what the store
// does for each write: a temporary file in the same folder, fsync, rename over
// user.reg, fsync of the folder so that the rename survives a crash.
bool rewriteAtomically(const fs::path &prefix, std::string_view text)
{
    std::string temp = (prefix / "user.reg.XXXXXX").string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = vexlo::bench::writeAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), (prefix / "user.reg").c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    return vexlo::bench::syncFolder(prefix.string());
}

std::optional<std::string> readWhole(const fs::path &file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st
    {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0) {
        text.emplace(std::size_t(st.st_size), '\0');
        std::size_t done = 0;
        while (done < text->size()) {
            const ssize_t n = ::read(fd, text->data() + done, text->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        if (done != text->size())
            text.reset();
    }
    ::close(fd);
    return text;
}

// Where two lists of addresses first differ, or empty when they are the same.
std::string difference(const std::vector<std::string> &got, const std::vector<std::string> &want)
{
    if (got == want)
        return {};
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    std::string out = std::to_string(got.size()) + " entries where " + std::to_string(want.size()) +
                      " were meant";
    if (i < got.size() && i < want.size())
        out += "; entry " + std::to_string(i) + " is \"" + got[i] + "\", not \"" + want[i] + "\"";
    return out;
}

void check(bool ok, const std::string &what)
{
    if (!ok)
        throw std::runtime_error(what);
}

// One generated prefix folder; its user.reg is put back before every side
// that changes it.
struct Prefix
{
    fs::path dir;
    std::string text;
    std::vector<std::string> urls;
};

void restore(const Prefix &prefix)
{
    check(rewriteAtomically(prefix.dir, prefix.text), "cannot write " + prefix.dir.string());
}

// The history as the minimal reader finds it in the file now, checked.
void checkFileHolds(const Prefix &prefix, const std::vector<std::string> &want,
                    const std::string &after)
{
    const std::optional<std::string> text = readWhole(prefix.dir / "user.reg");
    check(text.has_value(), "cannot read " + prefix.dir.string() + "/user.reg");
    const vexlo::bench::ScannedHistory scanned = scanHistory(*text);
    check(scanned.error.empty(),
          "the one-pass reader cannot read the file " + after + ": " + scanned.error);
    const std::string diff = difference(scanned.entries(), want);
    check(diff.empty(), "the file " + after + " holds " + diff);
}

// One side of a comparison: it prepares what it needs untimed, then returns
// the time of the work measured. It throws when the work's result is wrong.
struct Side
{
    std::string name;
    std::string work; // what it does, printed beside its time
    std::function<Clock::duration()> run;
};

// The sides of one comparison and their times, a list of rounds per side.
struct Group
{
    std::string name;
    std::vector<Side> sides;
    int rounds = 1;
    std::vector<std::vector<double>> seconds;
    std::string error;
    bool ran = false;
};

bool checksFailed = false;

void runGroup(benchmark::State &state, Group &group)
{
    group.seconds.assign(group.sides.size(), {});
    group.error.clear();
    group.ran = true;
    std::size_t round = 0;
    for (auto _ : state) {
        double total = 0;
        try {
            // Each round starts with the next side: the first after the
            // benchmark's own work between rounds finds the caches coldest.
            for (std::size_t i = 0; i < group.sides.size(); ++i) {
                const std::size_t s = (round + i) % group.sides.size();
                const double t = seconds(group.sides[s].run());
                group.seconds[s].push_back(t);
                total += t;
            }
            ++round;
        } catch (const std::exception &e) {
            group.error = e.what();
            checksFailed = true;
            std::cerr << "vexlo_bench: CHECK FAILED in " << group.name << ": " << e.what() << "\n";
            state.SkipWithError(e.what());
            break;
        }
        state.SetIterationTime(total);
    }
    if (!group.error.empty())
        return;
    for (std::size_t s = 0; s < group.sides.size(); ++s)
        state.counters[group.sides[s].name + "_ms"] = median(group.seconds[s]) * 1e3;
}

// The measured side over its floor, with the bounds it must keep to.
struct Ratio
{
    std::string label;
    const Group *group;
    std::size_t measured;
    std::size_t floor;
    std::vector<double> bounds;
};

std::string figure(double value, const char *format = "%.2f")
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string milliseconds(double s)
{
    const double ms = s * 1e3;
    if (ms < 0.1)
        return figure(ms * 1e3, "%.1f") + " µs";
    return figure(ms, ms < 10 ? "%.2f" : ms < 100 ? "%.1f" : "%.0f") + " ms";
}

struct Tally
{
    int held = 0;
    int over = 0;
};

// A ratio is the median of the rounds' ratios: each round's sides ran next
// to each other, under the same load.
void printRatio(std::ostream &out, const Ratio &ratio, bool judge, Tally &tally)
{
    out << "ratio " << ratio.label << ": ";
    const Group &g = *ratio.group;
    if (!g.ran || !g.error.empty()) {
        out << (g.ran ? "check failed" : "not measured");
        for (const double bound : ratio.bounds)
            out << "; bound " << figure(bound, "%g");
        out << "\n";
        return;
    }
    const std::vector<double> &a = g.seconds[ratio.measured];
    const std::vector<double> &b = g.seconds[ratio.floor];
    std::vector<double> perRound;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        perRound.push_back(b[i] > 0 ? a[i] / b[i] : 0);
    const double value = median(perRound);
    out << figure(value) << " (" << g.sides[ratio.measured].name << " " << milliseconds(median(a))
        << ", " << g.sides[ratio.floor].name << " " << milliseconds(median(b)) << ", " << a.size()
        << (a.size() == 1 ? " round" : " rounds");
    for (const double bound : ratio.bounds) {
        out << "; bound " << figure(bound, "%g") << ": ";
        if (!judge) {
            out << "not judged";
        } else if (value <= bound) {
            out << "holds";
            ++tally.held;
        } else {
            out << "over";
            ++tally.over;
        }
    }
    out << ")\n";
}

// Peak memory of reading a file, each way in a process of its own: this
// program started again with --peak-rss-child, which does only that read.
constexpr std::string_view peakRssFlag = "--peak-rss-child";

// The peak resident memory of the child's own process image, in KiB, from
// its VmHWM; the rusage of a child counts the parent's memory it started as.
long ownPeakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Reads the history one way and prints the process's peak resident memory.
int peakRssChild(std::string_view mode, const fs::path &prefix, std::size_t entries)
{
    std::size_t read = 0;
    if (mode == "store") {
        UserRegStore store(prefix);
        read = listHistory(store).size();
    } else if (mode == "scan") {
        const vexlo::bench::FileText text = vexlo::bench::readFileText(prefix / "user.reg");
        if (!text.ok)
            return 3;
        const vexlo::bench::ScannedHistory scanned = scanHistory(text.text());
        if (!scanned.error.empty())
            return 3;
        read = scanned.ends.size();
    } else if (mode != "none") {
        return 2;
    }
    if (mode != "none" && read != entries)
        return 3;
    std::cout << ownPeakKiB() << "\n";
    return 0;
}

// The peak a child reports, or nothing when it failed.
std::optional<long> peakRssKiB(const char *mode, const Prefix &prefix)
{
    const std::string entries = std::to_string(prefix.urls.size());
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::execl("/proc/self/exe", "vexlo_bench", peakRssFlag.data(), mode, prefix.dir.c_str(),
                entries.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string reply;
    char buffer[64];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        reply.append(buffer, std::size_t(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.empty())
        return std::nullopt;
    return std::strtol(reply.c_str(), nullptr, 10);
}

void printReadMemory(std::ostream &out, const Prefix &prefix, const std::string &label)
{
    const std::optional<long> none = peakRssKiB("none", prefix);
    const std::optional<long> store = peakRssKiB("store", prefix);
    const std::optional<long> scan = peakRssKiB("scan", prefix);
    if (!none || !store || !scan) {
        checksFailed = true;
        std::cerr << "vexlo_bench: CHECK FAILED: a child that reads " << label
                  << " did not read the whole history\n";
        out << "memory reading " << label << ": not measured\n";
        return;
    }
    const auto mib = [](long kib) {
        return figure(double(kib) / 1024, "%.1f") + " MiB";
    };
    out << "memory reading " << label << " (peak resident of a process that only reads it): store "
        << mib(*store) << ", one-pass reader " << mib(*scan) << ", the program doing nothing "
        << mib(*none) << "; over doing nothing: store " << mib(*store - *none)
        << ", one-pass reader " << mib(*scan - *none) << "\n";
}

struct Memory
{
    double heapKiB = 0; // malloc's bytes in use, mmapped blocks included
    double rssKiB = 0;
};

Memory memoryNow()
{
    const struct mallinfo2 info = ::mallinfo2();
    Memory m;
    m.heapKiB = double(info.uordblks + info.hblkhd) / 1024;
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    if (statm >> pages >> resident)
        m.rssKiB = double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1024;
    return m;
}

// What a loaded frmVexlo holds over what was in use before it was made. The
// store has parsed the file already, so its copy of the registry is not counted.
Memory windowMemory(const fs::path &prefix, int &listed)
{
    UserRegStore store(prefix);
    mdlQuorl::EnumValue(store, urlHistory::root, urlHistory::keyPath, 0);
    QCoreApplication::processEvents();
    const Memory before = memoryNow();
    Memory after;
    {
        frmVexlo window(store, [](QWidget *) {});
        QTimer closer;
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                closer.stop();
                box->done(QMessageBox::Ok);
            }
        });
        closer.start();
        window.Form_Load();
        closer.stop();
        QCoreApplication::processEvents();
        after = memoryNow();
        listed = window.findChild<QListWidget *>(QStringLiteral("lstOsoitteet"))->count();
        window.close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return {after.heapKiB - before.heapKiB, after.rssKiB - before.rssKiB};
}

void printWindowMemory(std::ostream &out, const fs::path &empty, const fs::path &full,
                       std::size_t entries)
{
    int listed = 0;
    windowMemory(empty, listed); // the first window pays for fonts, styles and caches
    int emptyListed = 0;
    const Memory bare = windowMemory(empty, emptyListed);
    int fullListed = 0;
    const Memory filled = windowMemory(full, fullListed);
    char line[200];
    std::snprintf(line, sizeof line,
                  "window memory %zu entries listed vs empty: %+.1f KiB heap in use "
                  "(mallinfo2), %+.1f KiB resident (/proc/self/statm)\n",
                  entries, filled.heapKiB - bare.heapKiB, filled.rssKiB - bare.rssKiB);
    out << line;
    if (emptyListed != 0 || fullListed != int(entries))
        out << "window memory: the windows listed " << emptyListed << " and " << fullListed
            << " entries, not 0 and " << entries << "\n";
}

std::string wineWrittenUserReg()
{
    QFile file(QStringLiteral(":/bench/wine_written_user.reg"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the Wine-written user.reg is not in the program");
    return file.readAll().toStdString();
}

Prefix makePrefix(const fs::path &dir, std::string text, std::vector<std::string> urls)
{
    fs::create_directories(dir);
    Prefix prefix{dir, std::move(text), std::move(urls)};
    if (!rewriteAtomically(prefix.dir, prefix.text))
        throw std::runtime_error("cannot write " + dir.string());
    return prefix;
}

fs::path makeWorkspace()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "vexlo-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder in " + pattern + ": " +
                                 std::strerror(errno));
    return pattern;
}

// Listing the history: the store as the window's start reads it (a fresh
// store, EnumValue until "Not Found"), against the one-pass reader. Both
// lists are checked against the addresses the file was made with.
std::vector<Side> readSides(const Prefix &prefix)
{
    const fs::path file = prefix.dir / "user.reg";
    return {
        {"store", "a fresh store, EnumValue from index 0 until \"Not Found\"",
         [&prefix] {
             const auto start = Clock::now();
             std::vector<std::string> list;
             {
                 UserRegStore store(prefix.dir);
                 list = listHistory(store);
             }
             const auto time = Clock::now() - start;
             const std::string diff = difference(list, prefix.urls);
             check(diff.empty(), "the store listed " + diff);
             return time;
         }},
        {"scan",
         "read the file, find the key's line, unescape each \"URL_n\"= value into one buffer",
         [&prefix, file] {
             const auto start = Clock::now();
             vexlo::bench::FileText text = vexlo::bench::readFileText(file);
             vexlo::bench::ScannedHistory scanned = scanHistory(text.text());
             text = {};
             const auto time = Clock::now() - start;
             check(scanned.error.empty(), "the one-pass reader failed: " + scanned.error);
             const std::string diff = difference(scanned.entries(), prefix.urls);
             check(diff.empty(), "the one-pass reader listed " + diff +
                                     " (the store's list is checked against the same)");
             return time;
         }},
    };
}

// A fresh store that has listed the file just put back: where the window is
// when its user presses delete.
std::unique_ptr<UserRegStore> listedStore(const Prefix &prefix, std::vector<std::string> &list)
{
    restore(prefix);
    auto store = std::make_unique<UserRegStore>(prefix.dir);
    list = listHistory(*store);
    check(list == prefix.urls, "the store did not list the file that was put back");
    return store;
}

// A program beside this one, run with WINEPREFIX set to `prefix` (as the
// program's user starts it) until it ends; whether it ended well.
bool runBeside(const char *program, std::vector<std::string> args, const fs::path &prefix)
{
    static const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    const std::string path = (here / program).string();
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("WINEPREFIX="))
            environment.emplace_back(*e);
    environment.push_back("WINEPREFIX=" + prefix.string());
    std::vector<char *> envp;
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return false;
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Where two texts first differ, by line, or empty when they are the same.
std::string firstDifferentLine(const std::string &a, const std::string &b)
{
    if (a == b)
        return {};
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    const std::size_t begin = a.rfind('\n', i == 0 ? 0 : i - 1);
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    const auto line = [from](const std::string &t) {
        return t.substr(from, std::min(t.find('\n', from), from + 200) - from);
    };
    return "line " +
           std::to_string(std::count(a.begin(), a.begin() + std::ptrdiff_t(from), '\n') + 1) +
           ": \"" + line(a) + "\" against \"" + line(b) + "\"";
}

// Deleting the first of N entries: the program from its start to the end of
// its delete (vexlo_peer_tool: the listing and the delete by the window's
// own rules, without a toolkit), against the delete's floor (vexlo_delete_floor),
// started and timed the same way. Each side starts from the file just put
// back; the two must leave the same file, but for the key's times.
std::vector<Side> deleteSides(const Prefix &prefix)
{
    std::vector<std::string> after(prefix.urls.begin() + 1, prefix.urls.end());
    struct Written
    {
        bool firstRound = true;
        std::string store;
        std::string floor;
    };
    auto written = std::make_shared<Written>();
    const auto compare = [written] {
        if (written->store.empty() || written->floor.empty())
            return;
        const std::string diff =
            firstDifferentLine(vexlo::bench::withoutHistoryTimes(written->store),
                               vexlo::bench::withoutHistoryTimes(written->floor));
        check(diff.empty(), "the program's delete and the floor's wrote different files, " + diff);
    };
    return {
        {"store", "vexlo_peer_tool delete-first: the program's rules from its start, the store",
         [&prefix, after, written, compare] {
             restore(prefix);
             const auto start = Clock::now();
             const bool ok = runBeside("vexlo_peer_tool", {"delete-first"}, prefix.dir);
             const auto time = Clock::now() - start;
             check(ok, "the program did not save the delete");
             checkFileHolds(prefix, after, "after the program's delete");
             if (written->firstRound) {
                 written->firstRound = false;
                 UserRegStore fresh(prefix.dir);
                 const std::string diff = difference(listHistory(fresh), after);
                 check(diff.empty(), "after the delete a fresh store lists " + diff);
             }
             written->store = readWhole(prefix.dir / "user.reg").value_or(std::string());
             compare();
             return time;
         }},
        {"floor",
         "vexlo_delete_floor: read, list the values unescaped, write the key renumbered with "
         "each moved value's text as it was and the rest copied; temporary file, fsync, "
         "rename, fsync of the folder",
         [&prefix, after, written, compare] {
             restore(prefix);
             const auto start = Clock::now();
             const bool ok = runBeside("vexlo_delete_floor", {}, prefix.dir);
             const auto time = Clock::now() - start;
             check(ok, "the floor's delete failed");
             checkFileHolds(prefix, after, "after the floor's delete");
             written->floor = readWhole(prefix.dir / "user.reg").value_or(std::string());
             compare();
             return time;
         }},
    };
}

// One SetValue on a listed store, outside a unit: its flush writes the
// file, against one atomic rewrite of it.
std::vector<Side> setValueSides(const Prefix &prefix)
{
    return {
        {"store", "one SetValue on a listed store, outside a unit: its flush writes the file",
         [&prefix] {
             const std::string changed = "http://www.changed.example.com/";
             std::vector<std::string> list;
             std::unique_ptr<UserRegStore> store = listedStore(prefix, list);
             const auto start = Clock::now();
             mdlQuorl::SetValue(*store, urlHistory::root, urlHistory::keyPath,
                                urlHistory::valueName(1), vexlo::REG_SZ, changed);
             const auto time = Clock::now() - start;
             store.reset();
             std::vector<std::string> want = prefix.urls;
             want.front() = changed;
             checkFileHolds(prefix, want, "after the store's SetValue");
             return time;
         }},
        {"rewrite", "the file written whole: temporary file, fsync, rename, fsync of the folder",
         [&prefix] {
             std::vector<std::string> list;
             listedStore(prefix, list);
             const auto start = Clock::now();
             const bool ok = rewriteAtomically(prefix.dir, prefix.text);
             const auto time = Clock::now() - start;
             check(ok, "the rewrite failed");
             return time;
         }},
    };
}

// Rounds of a full run: enough for a steady median, within about four minutes in all.
int roundsOf(const std::string &kind, const std::string &size, int n)
{
    // A read of the small file takes tens of microseconds, which a cache
    // miss or an interrupt moves by a tenth: many rounds for a steady median.
    if (kind == "read")
        return size == "small" ? (n <= 1000 ? 101 : 31) : size == "large" ? 31 : 5;
    if (kind == "delete") {
        if (size == "small")
            return n <= 100 ? 31 : n <= 1000 ? 15 : 9;
        return n <= 100 ? 15 : 9;
    }
    return 31;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && argv[1] == peakRssFlag)
        return peakRssChild(argv[2], argv[3], std::size_t(std::strtoul(argv[4], nullptr, 10)));

    // --quick: one round of the smallest history only, for CI: the checks of
    // what each side read and wrote run, the bounds are not judged.
    // --rounds=K: K rounds of every comparison instead of each one's own.
    bool quick = false;
    int rounds = 0;
    for (int i = 1; i < argc;) {
        const std::string_view arg = argv[i];
        if (arg == "--quick")
            quick = true;
        else if (arg.starts_with("--rounds="))
            rounds = std::atoi(argv[i] + 9);
        else {
            ++i;
            continue;
        }
        for (int j = i; j < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);

    const fs::path workspace = makeWorkspace();
    int status = 0;
    try {
        const std::string wine = wineWrittenUserReg();
        const std::vector<int> sizes =
            quick ? std::vector<int>{10} : std::vector<int>{10, 100, 1000, 10000};
        std::vector<std::unique_ptr<Prefix>> prefixes;
        std::vector<std::unique_ptr<Group>> groups;
        std::vector<Ratio> ratios;
        const auto add = [&](const std::string &kind, const std::string &size, int n,
                             std::vector<Side> sides) -> Group & {
            auto group = std::make_unique<Group>();
            group->name = kind + "/" + size + (n ? "/N=" + std::to_string(n) : "");
            group->sides = std::move(sides);
            group->rounds = quick ? 1 : rounds > 0 ? rounds : roundsOf(kind, size, n);
            Group &g = *group;
            groups.push_back(std::move(group));
            benchmark::RegisterBenchmark(g.name.c_str(),
                                         [&g](benchmark::State &state) { runGroup(state, g); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(g.rounds);
            return g;
        };
        const Prefix *largest = nullptr;
        // Every listing and every delete within 1.5 times its floor.
        const double bound = 1.5;
        for (const std::string size : {"small", "large", "huge"}) {
            for (int n : sizes) {
                std::vector<std::string> urls = vexlo::bench::addresses(n);
                std::string text = size == "small"   ? vexlo::bench::smallUserReg(wine, urls)
                                   : size == "large" ? vexlo::bench::largeUserReg(wine, urls)
                                                     : vexlo::bench::hugeUserReg(wine, urls);
                prefixes.push_back(std::make_unique<Prefix>(makePrefix(
                    workspace / (size + std::to_string(n)), std::move(text), std::move(urls))));
                const Prefix &prefix = *prefixes.back();
                const std::string label = size + " N=" + std::to_string(n);
                const Group &read = add("read", size, n, readSides(prefix));
                ratios.push_back({"read/scan-floor " + label, &read, 0, 1, {bound}});
                if (size == "huge") {
                    largest = &prefix;
                    continue;
                }
                const Group &del = add("delete", size, n, deleteSides(prefix));
                ratios.push_back({"delete/delete-floor " + label, &del, 0, 1, {bound}});
                if (size == "large" && n == sizes.front()) {
                    const Group &set = add("set-value", size, 0, setValueSides(prefix));
                    ratios.push_back({"set-value/rewrite-floor large", &set, 0, 1, {1.3}});
                }
            }
        }

        benchmark::ConsoleReporter reporter(::isatty(STDOUT_FILENO)
                                                ? benchmark::ConsoleReporter::OO_Color
                                                : benchmark::ConsoleReporter::OO_None);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::cout << "\nfiles: small " << prefixes.front()->text.size() << " bytes, large "
                  << prefixes[sizes.size()]->text.size() << " bytes, huge "
                  << prefixes.back()->text.size() << " bytes, in " << workspace.string() << "\n";
        std::cout << "what each side does:\n";
        std::vector<std::string> described;
        for (const auto &group : groups) {
            const std::string kind = group->name.substr(0, group->name.find('/'));
            for (const Side &side : group->sides) {
                const std::string line = "  " + kind + " " + side.name + ": " + side.work + "\n";
                if (std::find(described.begin(), described.end(), line) == described.end()) {
                    described.push_back(line);
                    std::cout << line;
                }
            }
        }
        Tally tally;
        for (const Ratio &ratio : ratios)
            printRatio(std::cout, ratio, !quick, tally);
        if (!quick) {
            std::cout << "bounds: " << tally.held << " hold, " << tally.over << " over\n";
            if (tally.over > 0)
                status = 1;
        }

        printReadMemory(std::cout, *largest, "huge N=" + std::to_string(largest->urls.size()));

        const Prefix empty =
            makePrefix(workspace / "window-empty", vexlo::bench::smallUserReg(wine, {}), {});
        std::vector<std::string> urls = vexlo::bench::addresses(1000);
        std::string listed = vexlo::bench::smallUserReg(wine, urls);
        const Prefix full =
            makePrefix(workspace / "window-full", std::move(listed), std::move(urls));
        printWindowMemory(std::cout, empty.dir, full.dir, 1000);
    } catch (const std::exception &e) {
        std::cerr << "vexlo_bench: " << e.what() << "\n";
        status = 1;
    }
    if (checksFailed) {
        std::cerr << "vexlo_bench: a check of what a side read or wrote failed (see above)\n";
        status = 1;
    }
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(workspace, ignored);
    return status;
}
