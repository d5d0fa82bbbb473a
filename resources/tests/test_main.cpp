// SPDX-License-Identifier: MIT
#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char *argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QIcon needs a GUI application; the image plugins are found through it.
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
