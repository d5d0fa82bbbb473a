// SPDX-License-Identifier: MIT
#include "mouse_pointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace vexlo {

// Qt keeps override cursors on a stack, so Default pops entries until overrideCursor returns null.
void setMousePointer(MousePointer pointer)
{
    if (pointer == MousePointer::Default) {
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    } else if (QGuiApplication::overrideCursor()) {
        // Replacing the top entry keeps a second Busy from deepening the stack.
        QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
    } else {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
}

} // namespace vexlo
