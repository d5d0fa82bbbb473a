// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

namespace vexlo {

// Puts a window over the centre of its owner's frame, within the owner's
// screen. The window manager gives it a frame like the owner's, which Qt does
// not know before the window is shown, so Qt's own placement is off by it.
// The window must have its size by then: a message box has it only as it is
// shown, in its show event.
void centreOn(QWidget *window, const QWidget *owner);

} // namespace vexlo
