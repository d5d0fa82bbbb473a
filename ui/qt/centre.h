// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

namespace vexlo {

// Puts a window that is about to be shown over the centre of its owner's
// frame. The window manager gives it a frame like the owner's, which Qt does
// not know before the window is shown, so Qt's own placement is off by it.
void centreOn(QWidget *window, const QWidget *owner);

} // namespace vexlo
