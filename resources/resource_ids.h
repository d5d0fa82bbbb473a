// SPDX-License-Identifier: MIT
// The numbers of the program file's resources, shared by vexlo.rc and the
// Windows code that loads them. Only #defines: the resource compiler reads it.
#pragma once

// Explorer shows the first icon group, so the program icon has the lowest number.
#define VEXLO_IDI_PROGRAM 1
// The About dialog's hand, an icon turned into a cursor when it is loaded.
#define VEXLO_IDI_HAND 2
// The manifest of a program file is resource 1 of type 24.
#define VEXLO_ID_MANIFEST 1
#define VEXLO_RT_MANIFEST 24
// Where the hand points: the outline of its fingertip in the 32x32 image.
#define VEXLO_HAND_HOT_SPOT_X 20
#define VEXLO_HAND_HOT_SPOT_Y 10
