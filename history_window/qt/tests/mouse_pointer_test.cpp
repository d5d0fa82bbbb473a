// SPDX-License-Identifier: MIT
#include "mouse_pointer.h"

#include <QCursor>
#include <QGuiApplication>

#include <gtest/gtest.h>

using vexlo::MousePointer;
using vexlo::setMousePointer;

namespace {

// Checks that setMousePointer replaces whatever is on Qt's stack of override cursors instead of
// adding to it: Busy leaves exactly one wait cursor, Default leaves none.
TEST(MousePointer, IsOneSettingOverQtsStackOfOverrideCursors)
{
    QGuiApplication::setOverrideCursor(Qt::IBeamCursor); // someone else's
    setMousePointer(MousePointer::Busy);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);

    setMousePointer(MousePointer::Busy);
    // One restore pops one cursor, so an empty stack here proves that the I-beam went too and the
    // second Busy added nothing.
    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "busy twice stacked two cursors";

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    setMousePointer(MousePointer::Default);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

} // namespace
