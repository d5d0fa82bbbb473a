// SPDX-License-Identifier: MIT
#pragma once

namespace vexlo {

// Windows are laid out in twips, 1440 to the inch: 15 to the pixel at 96 dpi.
constexpr int px(int twips, int dotsPerInch = 96)
{
    return twips * dotsPerInch / 1440;
}

// A control's place, in twips from the top left of its window's client area.
struct Twips
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

} // namespace vexlo
