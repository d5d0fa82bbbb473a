// SPDX-License-Identifier: MIT
// The Qt window on a long history, timed as a user waits for it: from OK on
// the start-up warning to the list painted, and from the press of the delete
// button on the first entry to the window painted again. The history is a
// generated user.reg in a prefix of its own under $TMPDIR or /tmp.
//   vexlo_window_bench [ENTRIES]    (10000 unless given)
// Prints "list_ms=... delete_ms=..." and beside them what the same work costs
// the store alone, timed in the same run on a copy of the prefix: read_floor_ms,
// a fresh store listing the key as the window's start does; write_floor_ms,
// the window's delete of the first entry as one unit, without the window. It
// checks that the list showed the history in number order and that the file
// afterwards holds it without its first entry; a difference prints
// "CHECK FAILED" and ends with status 1.
#include "generated_user_reg.h"
#include "history_calls.h"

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

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::vector<std::string> urls = vexlo::bench::addresses(entries);
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        (fs::path(tmp && *tmp ? tmp : "/tmp") / "vexlo-window-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::puts("CHECK FAILED: no folder for the prefixes");
        return 1;
    }
    const fs::path work = pattern;
    const std::string text = vexlo::bench::smallUserReg(wineWrittenUserReg(), urls);
    const fs::path windowPrefix = makePrefix(work / "window", text);
    const fs::path floorPrefix = makePrefix(work / "floor", text);
    clock_.start();

    double readLeast = 0;
    {
        vexlo::UserRegStore store(floorPrefix);
        const double start = now();
        vexlo::bench::listHistory(store);
        readLeast = now() - start;
    }

    std::string failed;
    double listed = 0, deleted = 0, okPressed = 0, pressed = 0, writeLeast = 0;
    {
        vexlo::UserRegStore store(windowPrefix);
        frmVexlo window(store, [](QWidget *) {});
        window.setEndProgram([] {});
        auto *list = window.findChild<QListWidget *>(QStringLiteral("lstOsoitteet"));
        auto *deleteButton = window.findChild<QPushButton *>(QStringLiteral("cmdPainike_0"));
        PaintWatch watch;
        list->viewport()->installEventFilter(&watch);
        QTimer closer;
        closer.setInterval(5);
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
        listed = now();

        std::vector<std::string> shown;
        for (int i = 0; i < list->count(); ++i)
            shown.push_back(list->item(i)->data(Qt::UserRole).toByteArray().toStdString());
        failed = differs(shown, urls);

        {
            vexlo::UserRegStore floor(floorPrefix);
            const std::vector<std::string> all = vexlo::bench::listHistory(floor);
            const double start = now();
            floor.beginUnit([] { return true; });
            vexlo::bench::renumberWithoutFirst(floor, all);
            floor.endUnit([] {});
            writeLeast = now() - start;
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
    }
    if (failed.empty()) {
        vexlo::UserRegStore store(windowPrefix);
        failed = differs(vexlo::bench::listHistory(store),
                         std::vector<std::string>(urls.begin() + 1, urls.end()));
    }

    std::printf("entries=%d list_ms=%.1f read_floor_ms=%.1f delete_ms=%.1f write_floor_ms=%.1f\n",
                entries, listed - okPressed, readLeast, deleted - pressed, writeLeast);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    if (!failed.empty()) {
        std::printf("CHECK FAILED: %s\n", failed.c_str());
        return 1;
    }
    return 0;
}
