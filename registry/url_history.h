// SPDX-License-Identifier: MIT
#pragma once

#include "registry_store.h"

#include <string>
#include <string_view>

// Where the browser keeps the addresses of its Location list: one REG_SZ value
// per address, named URL_1, URL_2, ... in an unbroken run. List position k
// stands for the value named valueName(k + 1).
namespace vexlo::urlHistory {

inline constexpr KeyHandle root = HKEY_CURRENT_USER;
inline constexpr std::string_view keyPath = "Software\\Netscape\\Netscape Navigator\\URL History";

// "URL_" and the entry number in decimal, no blank and no leading zeros.
inline std::string valueName(int entryNumber)
{
    return "URL_" + std::to_string(entryNumber);
}

} // namespace vexlo::urlHistory
