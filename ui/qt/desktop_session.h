// SPDX-License-Identifier: MIT
#pragma once

namespace vexlo {

// Whether a window can be opened: whether one of the platforms that Qt would
// try answers, as Qt would pick them: those QT_QPA_PLATFORM lists, else
// Wayland (WAYLAND_DISPLAY, or a Wayland session) and then X11 (DISPLAY). Qt
// aborts when none of its platforms starts; this asks first, so that the
// program can say so and end as it promises. A platform other than X11 and
// Wayland (offscreen, vnc, ...) is taken as answering.
bool desktopSessionAnswers();

} // namespace vexlo
