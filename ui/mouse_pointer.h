// SPDX-License-Identifier: MIT
#pragma once

namespace vexlo {

// The shapes of the application-wide mouse pointer, by their codes.
enum class MousePointer
{
    Default = 0,
    Busy = 11,
};

// Sets the pointer that every window of the program shows; each face defines
// it for its toolkit. It is one setting, not a stack: Default removes every
// busy pointer, however many were set before (by us or by anyone else), and
// Busy set twice needs one Default.
void setMousePointer(MousePointer pointer);

} // namespace vexlo
