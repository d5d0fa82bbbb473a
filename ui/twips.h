// SPDX-License-Identifier: MIT
#pragma once

namespace vexlo {

// Windows are laid out in twips, 1440 to the inch: 15 to the pixel at 96 dpi.
constexpr int px(int twips, int dotsPerInch = 96)
{
    return twips * dotsPerInch / 1440;
}

} // namespace vexlo
