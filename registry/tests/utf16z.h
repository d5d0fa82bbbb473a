// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vexlo::testing {

// A text as registry string data: UTF-16LE with its NUL.
inline std::vector<std::uint8_t> utf16z(std::u16string_view text)
{
    std::vector<std::uint8_t> data;
    for (char16_t c : text) {
        data.push_back(std::uint8_t(c));
        data.push_back(std::uint8_t(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}
} // namespace vexlo::testing
