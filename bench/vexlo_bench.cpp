// SPDX-License-Identifier: MIT
// Measures the user.reg store against the least that the same work needs done
// directly: one read and parse of the file for listing the history, one atomic
// rewrite of the file for each value that a delete writes. Prints the ratios
// after the table, then the memory that 1000 listed entries cost the window.
#include "generated_user_reg.h"

#include "frm_vexlo.h"
#include "mdl_quorl.h"
#include "url_history.h"
#include "user_reg_store.h"
#include "wine_registry_file.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace mdlQuorl = vexlo::mdlQuorl;
namespace urlHistory = vexlo::urlHistory;
using vexlo::UserRegStore;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(std::size_t(n));
    }
    return true;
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
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), (prefix / "user.reg").c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    const int dir = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0)
        ::close(dir);
    return ok;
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

// The history as frmVexlo's load reads it: EnumValue from index 0 until "Not Found".
std::vector<std::string> listHistory(UserRegStore &store)
{
    std::vector<std::string> list;
    for (std::int32_t index = 0;; ++index) {
        mdlQuorl::EnumResult value =
            mdlQuorl::EnumValue(store, urlHistory::root, urlHistory::keyPath, index);
        if (value.data == mdlQuorl::notFound)
            return list;
        list.push_back(std::move(value.data));
    }
}

// One generated prefix folder; its user.reg is put back before every
// iteration that changes it.
struct Prefix
{
    fs::path dir;
    std::string text;
    std::vector<std::string> urls;
};

// Reports each iteration's time to the benchmark, and their median as the
// counter "median_ms": a write's fsync now and then takes many times its
// usual time on a shared disk, which a mean would carry into the ratios.
class IterationTimes
{
public:
    explicit IterationTimes(benchmark::State &state) : state_(state) {}
    ~IterationTimes()
    {
        if (times_.empty())
            return;
        const auto middle = times_.begin() + std::ptrdiff_t(times_.size() / 2);
        std::nth_element(times_.begin(), middle, times_.end());
        state_.counters["median_ms"] = *middle * 1e3;
    }
    void add(Clock::duration d)
    {
        const double s = seconds(d);
        state_.SetIterationTime(s);
        times_.push_back(s);
    }

private:
    benchmark::State &state_;
    std::vector<double> times_;
};

void restore(benchmark::State &state, const Prefix &prefix)
{
    if (!rewriteAtomically(prefix.dir, prefix.text))
        state.SkipWithError(("cannot write " + prefix.dir.string()).c_str());
}

void readKey(benchmark::State &state, const Prefix &prefix)
{
    IterationTimes times(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        std::size_t count = 0;
        {
            UserRegStore store(prefix.dir);
            count = listHistory(store).size();
        }
        times.add(Clock::now() - start);
        if (count != prefix.urls.size()) {
            state.SkipWithError("the store listed a different number of entries");
            break;
        }
    }
}

void readAndParse(benchmark::State &state, const Prefix &prefix)
{
    IterationTimes times(state);
    const fs::path file = prefix.dir / "user.reg";
    const vexlo::winereg::KeyPath history =
        vexlo::winereg::splitPath(vexlo::winereg::fromUtf8(urlHistory::keyPath));
    for (auto _ : state) {
        const auto start = Clock::now();
        bool valid = false;
        {
            // The document reads a key's values when they are asked for: the
            // history's are part of the least work of listing it.
            const std::optional<std::string> text = readWhole(file);
            const auto document = vexlo::winereg::Document::parse(text ? *text : "");
            valid = document.valid() && document.values(history).size() == prefix.urls.size();
            benchmark::DoNotOptimize(&document);
        }
        times.add(Clock::now() - start);
        if (!valid) {
            state.SkipWithError("the file did not parse");
            break;
        }
    }
}

// What the window does to delete the first entry: every later entry written
// one number lower, then the top value deleted, on the store that listed it.
void deleteFirst(benchmark::State &state, const Prefix &prefix)
{
    IterationTimes times(state);
    bool checked = false;
    for (auto _ : state) {
        restore(state, prefix);
        UserRegStore store(prefix.dir);
        const std::vector<std::string> list = listHistory(store);
        const int n = int(list.size());
        const auto start = Clock::now();
        for (int p = 1; p < n; ++p)
            mdlQuorl::SetValue(store, urlHistory::root, urlHistory::keyPath,
                               urlHistory::valueName(p), vexlo::REG_SZ, list[std::size_t(p)]);
        mdlQuorl::DeleteValue(store, urlHistory::root, urlHistory::keyPath,
                              urlHistory::valueName(n));
        times.add(Clock::now() - start);
        if (!checked) {
            checked = true;
            UserRegStore fresh(prefix.dir);
            if (listHistory(fresh) !=
                std::vector<std::string>(prefix.urls.begin() + 1, prefix.urls.end())) {
                state.SkipWithError("the file does not hold the history without its first entry");
                break;
            }
        }
    }
}

void rewriteTimes(benchmark::State &state, const Prefix &prefix, std::size_t rewrites)
{
    IterationTimes times(state);
    for (auto _ : state) {
        restore(state, prefix);
        // The same start as the store's side: the file just read and listed.
        // A write that follows another at once finds the disk quicker than
        // one that follows a few hundred milliseconds of parsing.
        {
            UserRegStore store(prefix.dir);
            listHistory(store);
        }
        const auto start = Clock::now();
        bool ok = true;
        for (std::size_t i = 0; i < rewrites; ++i)
            ok = rewriteAtomically(prefix.dir, prefix.text) && ok;
        times.add(Clock::now() - start);
        if (!ok) {
            state.SkipWithError("a rewrite failed");
            break;
        }
    }
}

void setOneValue(benchmark::State &state, const Prefix &prefix)
{
    IterationTimes times(state);
    const std::string changed = "http://www.changed.example.com/";
    bool checked = false;
    for (auto _ : state) {
        restore(state, prefix);
        UserRegStore store(prefix.dir);
        listHistory(store);
        const auto start = Clock::now();
        mdlQuorl::SetValue(store, urlHistory::root, urlHistory::keyPath, urlHistory::valueName(1),
                           vexlo::REG_SZ, changed);
        times.add(Clock::now() - start);
        if (!checked) {
            checked = true;
            UserRegStore fresh(prefix.dir);
            const std::vector<std::string> list = listHistory(fresh);
            if (list.empty() || list.front() != changed) {
                state.SkipWithError("the file does not hold the new value");
                break;
            }
        }
    }
}

// Keeps each benchmark's median time per iteration, the median over its
// repetitions, for the ratios: the best repetition of an fsync-bound side is
// a lucky one, and one lucky floor moved a ratio by a third.
class RatioReporter final : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool typical =
                run.run_type == Run::RT_Iteration ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median");
            if (run.error_occurred || !typical || run.iterations == 0)
                continue;
            const auto median = run.counters.find("median_ms");
            if (median == run.counters.end())
                continue;
            const double perIteration = median->second.value;
            auto [it, added] = typical_.try_emplace(run.run_name.function_name, perIteration);
            if (!added)
                it->second = std::min(it->second, perIteration);
        }
    }

    void printRatio(std::ostream &out, const std::string &label, const std::string &measured,
                    const std::string &floor, double bound) const
    {
        const auto m = typical_.find(measured);
        const auto f = typical_.find(floor);
        out << "ratio " << label << ": ";
        if (m == typical_.end() || f == typical_.end() || f->second <= 0) {
            out << "not measured (bound " << bound << ")\n";
            return;
        }
        const double ratio = m->second / f->second;
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.2f", ratio);
        out << figure << " (bound " << bound << (ratio > bound ? ", over" : "") << ")\n";
    }

private:
    std::map<std::string, double> typical_;
};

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

} // namespace

int main(int argc, char **argv)
{
    // --quick: one pass of the smallest history only, for CI.
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--quick") {
            quick = true;
            for (int j = i; j < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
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
            quick ? std::vector<int>{10} : std::vector<int>{10, 100, 1000};
        std::vector<std::unique_ptr<Prefix>> prefixes;
        struct Ratio
        {
            std::string label, measured, floor;
            double bound;
        };
        std::vector<Ratio> ratios;
        const auto add = [&](const std::string &name, auto function, const Prefix &prefix,
                             auto... extra) {
            auto *b = benchmark::RegisterBenchmark(
                name.c_str(), [function, &prefix, extra...](benchmark::State &state) {
                    function(state, prefix, extra...);
                });
            b->UseManualTime()->Unit(benchmark::kMillisecond);
            // The disk's fsync times scatter; the best of a few runs is what
            // the code costs.
            if (quick)
                b->Iterations(1);
            else
                b->Repetitions(3)->DisplayAggregatesOnly(true)->ComputeStatistics(
                    "min", [](const std::vector<double> &v) {
                        return *std::min_element(v.begin(), v.end());
                    });
        };
        for (const bool large : {false, true}) {
            const std::string size = large ? "large" : "small";
            for (int n : sizes) {
                std::vector<std::string> urls = vexlo::bench::addresses(n);
                std::string text = large ? vexlo::bench::largeUserReg(wine, urls)
                                         : vexlo::bench::smallUserReg(wine, urls);
                const std::string tag = size + "/N=" + std::to_string(n);
                prefixes.push_back(std::make_unique<Prefix>(makePrefix(
                    workspace / (size + std::to_string(n)), std::move(text), std::move(urls))));
                const Prefix &prefix = *prefixes.back();
                add("read/" + tag, readKey, prefix);
                add("read-floor/" + tag, readAndParse, prefix);
                add("delete-first/" + tag, deleteFirst, prefix);
                add("rewrite-floor/" + tag, rewriteTimes, prefix, std::size_t(n));
                const std::string label = size + " N=" + std::to_string(n);
                ratios.push_back({"read/floor " + label, "read/" + tag, "read-floor/" + tag, 1.5});
                ratios.push_back({"delete-first/floor " + label, "delete-first/" + tag,
                                  "rewrite-floor/" + tag, 1.3});
                if (large && n == sizes.front()) {
                    add("set-value/large", setOneValue, prefix);
                    add("rewrite-floor/large/once", rewriteTimes, prefix, std::size_t(1));
                }
            }
        }
        ratios.push_back(
            {"set-value/floor large", "set-value/large", "rewrite-floor/large/once", 1.3});

        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::cout << "\nfiles: small " << prefixes.front()->text.size() << " bytes, large "
                  << prefixes.back()->text.size() << " bytes, in " << workspace.string() << "\n";
        for (const Ratio &ratio : ratios)
            reporter.printRatio(std::cout, ratio.label, ratio.measured, ratio.floor, ratio.bound);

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
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(workspace, ignored);
    return status;
}
