// SPDX-License-Identifier: MIT
// The floor of the Qt window's listing: a bare Qt window that lists the
// history of $WINEPREFIX/user.reg (read by the one-pass reader) in a plain
// list, and ends as soon as the list has been painted. It prints
// "painted_at=S", the wall clock in seconds, so that window_bench.sh times it
// from the process start as it times the program's window.
#include "history_scan.h"

#include <QApplication>
#include <QListWidget>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

class Painted final : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            const bool result = QObject::eventFilter(watched, event);
            // After the paint has gone through: the next events deliver it.
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            return result;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const char *prefix = std::getenv("WINEPREFIX");
    const vexlo::bench::ScannedHistory history = vexlo::bench::scanHistory(
        vexlo::bench::readFileText(std::string(prefix ? prefix : "") + "/user.reg").text());
    if (!history.error.empty() || history.ends.empty()) {
        std::printf("CHECK FAILED: no history read: %s\n", history.error.c_str());
        return 1;
    }
    QStringList items;
    items.reserve(qsizetype(history.ends.size()));
    std::size_t begin = 0;
    for (const std::size_t end : history.ends) {
        items.push_back(QString::fromUtf8(history.text.data() + begin, qsizetype(end - begin)));
        begin = end;
    }
    QListWidget list;
    list.setUniformItemSizes(true);
    list.addItems(items);
    list.resize(600, 400);
    Painted painted;
    list.viewport()->installEventFilter(&painted);
    list.show();
    app.exec();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::printf("entries=%zu painted_at=%.6f\n", history.ends.size(),
                double(now.tv_sec) + double(now.tv_nsec) / 1e9);
    return 0;
}
