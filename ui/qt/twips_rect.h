// SPDX-License-Identifier: MIT
#pragma once

#include <QRect>

namespace vexlo {

// Windows are drawn in twips, 15 to the pixel at 96 dpi. Qt's pixels are
// device-independent, so a window keeps its proportions at other dpi.
constexpr int px(int twips)
{
    return twips / 15;
}

constexpr QRect twipsRect(int left, int top, int width, int height)
{
    return {px(left), px(top), px(width), px(height)};
}

} // namespace vexlo
