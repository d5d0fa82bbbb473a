// SPDX-License-Identifier: MIT
#pragma once

#include "twips.h"

#include <array>

// The main window as it is drawn, the same for every face: its caption and
// client area, and its controls in tab order, each with its kind, name (the
// controls of one array share it and are told apart by their index), text
// (UTF-8; an ampersand marks the access key) and place. The window and its
// controls use the face's default font and colours.
namespace vexlo::historyForm {

inline constexpr const char *caption = "Vexlo";
inline constexpr int clientWidth = 5535;
inline constexpr int clientHeight = 4815;

enum class Kind
{
    Label,
    List,
    Button
};

struct Control
{
    Kind kind;
    const char *name;
    int index; // in cmdPainike; -1 for a control of its own
    const char *text;
    Twips place;
};

// Tab order; the label takes no focus, and on screen the buttons are About,
// delete, quit from left to right.
inline constexpr std::array<Control, 5> controls = {{
    {Kind::Label,
     "lblOsoitteet",
     -1,
     "Netscape Navigatorilla selatut osoitteet eli urlit:",
     {120, 120, 3375, 255}},
    {Kind::List, "lstOsoitteet", -1, "", {120, 360, 5295, 3765}},
    {Kind::Button, "cmdPainike", 2, "&Tietoja...", {120, 4320, 1455, 375}},
    {Kind::Button, "cmdPainike", 0, "&Poista URL", {2400, 4320, 1455, 375}},
    {Kind::Button, "cmdPainike", 1, "&Lopeta", {3960, 4320, 1455, 375}},
}};

inline constexpr const Control &lblOsoitteet = controls[0];
inline constexpr const Control &lstOsoitteet = controls[1];
// Disabled at start; enabled by the press rule.
inline constexpr int deleteButton = 0;
// The window's default button (Enter from a control that is no button).
inline constexpr int defaultButton = 1;

} // namespace vexlo::historyForm
