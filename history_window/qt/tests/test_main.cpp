// SPDX-License-Identifier: MIT
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char *argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    // Headless unless told otherwise, also when run by hand or listed by CTest.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A death test's child is a fork that goes on from the test's own state
    // (its temporary prefix, its QApplication).
    GTEST_FLAG_SET(death_test_style, "fast");
    QApplication app(argc, argv);
    // Closing a test's window must not post a quit that ends a later test's
    // message box; the test of the close box turns this back on.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
