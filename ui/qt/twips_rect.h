// SPDX-License-Identifier: MIT
#pragma once

#include "twips.h"

#include <QRect>

namespace vexlo {

// Qt's pixels are device-independent, so a window drawn at 96 dpi keeps its
// proportions at other densities.
constexpr QRect twipsRect(int left, int top, int width, int height)
{
    return {px(left), px(top), px(width), px(height)};
}

constexpr QRect twipsRect(const Twips &place)
{
    return twipsRect(place.left, place.top, place.width, place.height);
}

} // namespace vexlo
