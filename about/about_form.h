// SPDX-License-Identifier: MIT
#pragma once

#include "about_rules.h"
#include "twips.h"

#include <array>

// The About dialog as it is drawn, the same for every face: its title and
// client area, and its controls in tab order, each with its kind, name (the
// labels share theirs and are told apart by their index), text (UTF-8),
// place, colour and font.
namespace vexlo::aboutForm {

inline constexpr const char *caption = "Tietoja ohjelmasta";
inline constexpr int clientWidth = 4815;
inline constexpr int clientHeight = 2325;

enum class Kind
{
    Picture,
    Label,
    Frame, // a group box without caption, drawn as an etched line
    Button
};

// A colour of its own, or the system's text colour.
struct Colour
{
    bool own = false;
    int red = 0;
    int green = 0;
    int blue = 0;
};
inline constexpr Colour systemText{};
inline constexpr Colour black{true, 0, 0, 0};
inline constexpr Colour darkBlue{true, 0, 0, 128};

struct Control
{
    Kind kind;
    const char *name;
    int index; // in lblTeksti; -1 for a control of its own
    const char *text;
    Twips place;
    Colour colour = systemText;
    bool bold = false;
    bool underline = false; // and the hand cursor: a link
    bool hidden = false;
};

// Tab order. Labels take no focus; the text of label 2, the notice, is set
// as the dialog loads.
inline constexpr std::array<Control, 9> controls = {{
    {Kind::Picture, "pKuvake", -1, "", {240, 220, 495, 495}},
    {Kind::Label, "lblTeksti", 0, "Vexlo", {960, 240, 615, 255}, black, true},
    {Kind::Label, "lblTeksti", 1, "Versio 1.00", {960, 540, 1455, 255}},
    {Kind::Label, "lblTeksti", 2, "", {240, 960, 2295, 255}},
    {Kind::Frame, "Frame1", -1, "", {120, 1440, 3135, 35}},
    {Kind::Label,
     "lblTeksti",
     3,
     about::MailAddress,
     {240, 1680, 1935, 255},
     darkBlue,
     false,
     true},
    {Kind::Label, "lblTeksti", 4, about::WebAddress, {240, 1920, 2055, 255}, darkBlue, false, true},
    {Kind::Button, "cmdPainike", -1, "OK", {3360, 240, 1335, 375}},
    {Kind::Picture,
     "pSormikursori",
     -1,
     "",
     {4200, 1680, 495, 495},
     systemText,
     false,
     false,
     true},
}};

inline constexpr const Control &pKuvake = controls[0];
inline constexpr const Control &Frame1 = controls[4];
inline constexpr const Control &cmdPainike = controls[7];
inline constexpr const Control &pSormikursori = controls[8];

// The labels lblTeksti 0 to 4, by index.
constexpr const Control &lblTeksti(int index)
{
    constexpr int at[] = {1, 2, 3, 5, 6};
    return controls[std::size_t(at[index])];
}

} // namespace vexlo::aboutForm
