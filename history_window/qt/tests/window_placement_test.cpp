// SPDX-License-Identifier: MIT
// Where the boxes and the progress window go on a real X server with a
// window manager, which frames them and says where they are (run by
// on_x_server.sh): each box over the centre of the main window, within the
// screen near its edge, and a long Wine folder wrapped so that the command
// that ends Wine is on one line and both windows stay on the screen.
#include "window_driver.h"
#include "wineserver_process.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <memory>
#include <string>

using namespace vexlo::testing;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

const Strings three = {"a", "b", "c"};

// Lets the window manager map and frame a window, until its place has not
// changed for a while.
void settle(QWidget *window)
{
    QElapsedTimer waited;
    waited.start();
    QRect last;
    qint64 still = 0;
    while (waited.elapsed() < 3000) {
        QTest::qWait(20);
        const QRect now = window->frameGeometry();
        const bool exposed = window->windowHandle() && window->windowHandle()->isExposed();
        if (exposed && now == last && now != window->geometry()) {
            if ((still += 20) >= 200)
                return;
        } else {
            still = 0;
        }
        last = now;
    }
}

struct Placed
{
    QString text;
    QRect box;
    QRect main;
    QRect screen;
    // The box's label: the width its lines get, and its font.
    int labelWidth = 0;
    QFont font{};
};

class Placement : public HistoryWindowTest
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "run by on_x_server.sh, on an X server with a window manager";
        answer = [this](const WarningSeen &) {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            settle(box);
            // A window manager slowed by a loaded machine may frame the main
            // window or the box late: what counts is where the box ends up.
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 2000 &&
                   (box->frameGeometry().center() - window->frameGeometry().center())
                           .manhattanLength() > 3)
                QTest::qWait(50);
            Placed p{box->text(), box->frameGeometry(), window->frameGeometry(),
                     box->screen()->availableGeometry()};
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
                p.labelWidth = label->contentsRect().width();
                p.font = label->font();
            }
            placed.push_back(p);
            return QString();
        };
    }

    // Moves the main window's frame to `at` and waits until it is there.
    void moveTo(QPoint at)
    {
        window->move(at);
        settle(window.get());
        ASSERT_LE((window->frameGeometry().topLeft() - at).manhattanLength(), 2);
    }

    // Shows a box after start-up: a delete of a key changed behind the list.
    void changedKeyBox()
    {
        prefix.writeKey(urlLines({"x" + std::to_string(++changes), "y", "z"}));
        pressEntry(0);
        click(0);
    }

    std::vector<Placed> placed;
    int changes = 0;
};

void expectCentredOn(const Placed &p)
{
    const QPoint off = p.box.center() - p.main.center();
    EXPECT_LE(std::abs(off.x()), 3)
        << "box centre x " << p.box.center().x() << ", window's " << p.main.center().x();
    EXPECT_LE(std::abs(off.y()), 3)
        << "box centre y " << p.box.center().y() << ", window's " << p.main.center().y();
}

void expectOnTheScreen(const QRect &frame, const QRect &screen)
{
    EXPECT_TRUE(screen.contains(frame))
        << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
        << frame.height() << ", screen " << screen.width() << "x" << screen.height();
}

TEST_F(Placement, TheStartWarningIsCentredOnTheWindow)
{
    open(urlLines(three));
    ASSERT_EQ(placed.size(), 1u);
    expectCentredOn(placed[0]);
}

TEST_F(Placement, ALaterBoxIsCentredOnTheWindowWhereverItWasMoved)
{
    open(urlLines(three));
    for (const QPoint at : {QPoint(300, 200), QPoint(520, 60)}) {
        placed.clear();
        moveTo(at);
        changedKeyBox();
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_TRUE(placed[0].text.startsWith(QStringLiteral("Osoitteita oli muutettu")));
        expectCentredOn(placed[0]);
    }
}

// A box wider than the window over it, the window at the screen's left edge:
// the box cannot be centred, and goes as near as the screen leaves room for.
TEST_F(Placement, ABoxOverAWindowAtTheScreensEdgeStaysOnTheScreenAsNearAsItCan)
{
    open(urlLines(three));
    placed.clear();
    moveTo(QPoint(0, 200));
    changedKeyBox();
    ASSERT_EQ(placed.size(), 1u);
    const Placed &p = placed[0];
    ASSERT_GT(p.box.width(), p.main.width()) << "the box is no wider than the window";
    expectOnTheScreen(p.box, p.screen);
    EXPECT_LE(p.box.left() - p.screen.left(), 2) << "the box is further off than the screen needs";
    EXPECT_LE(std::abs(p.box.center().y() - p.main.center().y()), 3);
}

// A Wine that holds a prefix in a deep folder: the box that asks shows the
// command that ends it on one line when it fits on the screen, wraps it only
// after a '/' of the folder when it does not, and both it and the window
// that says Wine is waited for stay on the screen.
class LongFolder : public Placement
{
protected:
    void TearDown() override
    {
        server.reset();
        Placement::TearDown();
        ours.reset();
        fs::remove_all(tmpdir);
    }

    void startHeld(std::size_t length)
    {
        std::string pattern = (fs::temp_directory_path() / "vexlo-tmpdir-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        tmpdir = pattern;
        ours = std::make_unique<ScopedTmpdir>(tmpdir);
        fs::path deep = prefix.path();
        for (int i = 0; deep.string().size() < length; ++i)
            deep /= "prefixes_" + std::to_string(i);
        fs::create_directories(deep);
        prefix.writeKey(urlLines(three));
        fs::copy_file(prefix.file(), deep / "user.reg");
        storeFolder = deep;
        server = std::make_unique<Wineserver>(deep, tmpdir);
        ASSERT_TRUE(server->holds());

        timing.wineWait = std::chrono::milliseconds(600);
        timing.winePoll = std::chrono::milliseconds(50);
        QTimer watcher;
        watcher.setInterval(50);
        QObject::connect(&watcher, &QTimer::timeout, [this] {
            auto *progress =
                window ? window->findChild<QDialog *>(QStringLiteral("frmEdistyminen")) : nullptr;
            if (progress && progress->isVisible() && progress->windowHandle()->isExposed())
                waiting = progress->frameGeometry();
        });
        watcher.start();
        const auto asked = answer;
        answer = [this, asked](const WarningSeen &box) {
            asked(box);
            return box.buttonTexts.size() == 2 ? box.buttonTexts[1] : QString();
        };
        open(std::nullopt);
        ASSERT_EQ(placed.size(), 2u);
    }

    // The command's lines as the box's label breaks them.
    QStringList commandLines() const
    {
        const Placed &p = placed[1];
        const QString command = QStringLiteral("WINEPREFIX=\"%1\" wineserver -k")
                                    .arg(QString::fromStdString(storeFolder->string()));
        EXPECT_TRUE(p.text.split(QLatin1Char('\n')).contains(command)) << p.text.toStdString();
        QTextLayout layout(command, p.font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(p.labelWidth);
        layout.endLayout();
        QStringList lines;
        for (int i = 0; i < layout.lineCount(); ++i)
            lines << command.mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength());
        return lines;
    }

    fs::path tmpdir;
    std::unique_ptr<ScopedTmpdir> ours;
    std::unique_ptr<Wineserver> server;
    QRect waiting;
};

TEST_F(LongFolder, TheCommandThatEndsWineIsOneLineWhenItFitsOnTheScreen)
{
    startHeld(100);
    const QStringList lines = commandLines();
    EXPECT_EQ(lines.size(), 1) << lines.join(QLatin1Char('|')).toStdString();
    expectOnTheScreen(placed[1].box, placed[1].screen);
    expectCentredOn(placed[1]);
    ASSERT_FALSE(waiting.isNull()) << "the window that says Wine is waited for was not seen";
    expectOnTheScreen(waiting, placed[1].screen);
}

TEST_F(LongFolder, ACommandWiderThanTheScreenWrapsAfterASlashOnly)
{
    startHeld(400);
    const QStringList lines = commandLines();
    EXPECT_GT(lines.size(), 1);
    for (int i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].endsWith(QLatin1Char('/')) || lines[i].endsWith(QLatin1Char(' ')))
            << "line " << i << " breaks within a name: " << lines[i].toStdString();
    }
    expectOnTheScreen(placed[1].box, placed[1].screen);
    ASSERT_FALSE(waiting.isNull()) << "the window that says Wine is waited for was not seen";
    expectOnTheScreen(waiting, placed[1].screen);
}

} // namespace
