// SPDX-License-Identifier: MIT
// The desktop opener hands the target to xdg-open, found on PATH. Run on a
// platform that opens links (xcb), not the offscreen one.
#include "link_opener.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class DesktopLinkOpenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bin.isValid());
        // Records its arguments, one per line, once it has all of them.
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.new\" && mv \"$0.args.new\" "
                     "\"$0.args\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        savedPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit() + ':' + savedPath);
        // Qt would take these before xdg-open.
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
    }

    void TearDown() override { qputenv("PATH", savedPath); }

    QByteArray argumentsSeen()
    {
        QFile args(bin.filePath(QStringLiteral("xdg-open.args")));
        QElapsedTimer waited;
        waited.start();
        while (!args.exists() && waited.elapsed() < 5000)
            QTest::qWait(20);
        if (!args.open(QIODevice::ReadOnly))
            return {};
        return args.readAll();
    }

    QTemporaryDir bin;
    QByteArray savedPath;
};

TEST_F(DesktopLinkOpenerTest, HandsEachTargetToXdgOpenUnchanged)
{
    vexlo::DesktopLinkOpener opener;
    for (const char *target : {"http://www.vexlo.example/", "mailto:tuki@vexlo.example"}) {
        SCOPED_TRACE(target);
        QFile::remove(bin.filePath(QStringLiteral("xdg-open.args")));
        opener.open(QString::fromLatin1(target), nullptr);
        EXPECT_EQ(argumentsSeen(), QByteArray(target) + '\n');
    }
}

} // namespace
