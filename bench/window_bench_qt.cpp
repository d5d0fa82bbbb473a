// SPDX-License-Identifier: MIT
// The Qt window on a long history, timed as a user waits for it: from the
// process's start to the list painted (the start-up warning's OK pressed as
// soon as it shows), and from the press of the delete button on the first
// entry to the window painted again. window_bench.sh times the start.
//   vexlo_window_bench --prepare FOLDER ENTRIES   writes the prefix, untimed
//   vexlo_window_bench ENTRIES                    the window on $WINEPREFIX
// The run prints "entries=N painted_at=S delete_ms=... write_floor_ms=...":
// the wall clock in seconds when the list was painted, the delete, and beside
// it the delete's floor (bench/floors/delete_first.h, without its listing:
// the window has listed) on the prefix's copy in FOLDER/floor. It checks that
// the list showed the history in number order and that the file afterwards
// holds it without its first entry, and the floor's the same bytes but for
// the key's times; a difference prints "CHECK FAILED" and ends with status 1.
#include "delete_first.h"
#include "generated_user_reg.h"
#include "history_calls.h"
#include "history_scan.h"

#include "frm_vexlo.h"
#include "user_reg_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

QElapsedTimer clock_;

double now()
{
    return static_cast<double>(clock_.nsecsElapsed()) / 1e6;
}

std::string wineWrittenUserReg()
{
    QFile file(QStringLiteral(":/bench/wine_written_user.reg"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the Wine-written user.reg is not in the program");
    return file.readAll().toStdString();
}

fs::path makePrefix(const fs::path &dir, const std::string &text)
{
    fs::create_directories(dir);
    std::ofstream(dir / "user.reg", std::ios::binary) << text;
    return dir;
}

// Records when a widget was last painted.
class PaintWatch final : public QObject
{
public:
    double painted = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = now();
        return QObject::eventFilter(watched, event);
    }
};

// Runs the events until the list has been painted since `since`.
void untilPainted(const PaintWatch &watch, double since)
{
    QElapsedTimer waited;
    waited.start();
    while (watch.painted < since && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::string differs(const std::vector<std::string> &got, const std::vector<std::string> &wanted)
{
    if (got.size() != wanted.size())
        return std::to_string(got.size()) + " entries, not " + std::to_string(wanted.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != wanted[i])
            return "entry " + std::to_string(i + 1) + " differs";
    }
    return {};
}

std::string readAll(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double wallClock()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int prepare(const fs::path &folder, int entries)
{
    const std::string text =
        vexlo::bench::smallUserReg(wineWrittenUserReg(), vexlo::bench::addresses(entries));
    makePrefix(folder, text);
    makePrefix(folder / "floor", text);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--prepare") {
        QCoreApplication app(argc, argv);
        return prepare(argv[2], std::atoi(argv[3]));
    }
    QApplication app(argc, argv);
    clock_.start();
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const char *prefix = std::getenv("WINEPREFIX");
    if (!prefix || !*prefix) {
        std::puts("CHECK FAILED: WINEPREFIX is not set");
        return 1;
    }
    const fs::path windowPrefix = prefix;
    const fs::path floorPrefix = windowPrefix / "floor";

    std::string failed;
    double painted = 0, deleted = 0, pressed = 0, writeLeast = 0;
    {
        vexlo::UserRegStore store(windowPrefix);
        frmVexlo window(store, [](QWidget *) {});
        window.setEndProgram([] {});
        auto *list = window.findChild<QListWidget *>(QStringLiteral("lstOsoitteet"));
        auto *deleteButton = window.findChild<QPushButton *>(QStringLiteral("cmdPainike_0"));
        PaintWatch watch;
        list->viewport()->installEventFilter(&watch);
        double okPressed = -1;
        QTimer closer;
        closer.setInterval(1);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                closer.stop();
                okPressed = now();
                box->done(QMessageBox::Ok);
            }
        });
        closer.start();
        window.Form_Load();
        untilPainted(watch, okPressed);
        painted = wallClock();

        const std::vector<std::string> urls = vexlo::bench::addresses(entries);
        std::vector<std::string> shown;
        for (int i = 0; i < list->count(); ++i)
            shown.push_back(list->item(i)->data(Qt::UserRole).toByteArray().toStdString());
        failed = differs(shown, urls);

        {
            const double start = now();
            const std::string floorFailed = vexlo::bench::deleteFirst(floorPrefix.string(), false);
            writeLeast = now() - start;
            if (failed.empty() && !floorFailed.empty())
                failed = "the floor's delete: " + floorFailed;
        }

        // A press on the first entry, as the mouse makes it, then the delete button.
        const QPoint at = list->visualItemRect(list->item(0)).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &press);
        QCoreApplication::sendEvent(list->viewport(), &release);
        QCoreApplication::processEvents();
        if (failed.empty() && !deleteButton->isEnabled())
            failed = "the press did not enable the delete button";
        pressed = now();
        deleteButton->click();
        untilPainted(watch, pressed);
        deleted = now();
        if (failed.empty()) {
            vexlo::UserRegStore reread(windowPrefix);
            failed = differs(vexlo::bench::listHistory(reread),
                             std::vector<std::string>(urls.begin() + 1, urls.end()));
        }
    }
    if (failed.empty() && vexlo::bench::withoutHistoryTimes(readAll(windowPrefix / "user.reg")) !=
                              vexlo::bench::withoutHistoryTimes(readAll(floorPrefix / "user.reg")))
        failed = "the window's delete and the floor's wrote different files";

    std::printf("entries=%d painted_at=%.6f delete_ms=%.1f write_floor_ms=%.2f\n", entries, painted,
                deleted - pressed, writeLeast);
    if (!failed.empty()) {
        std::printf("CHECK FAILED: %s\n", failed.c_str());
        return 1;
    }
    return 0;
}
