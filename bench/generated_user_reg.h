// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Deterministic user.reg texts of realistic size, each with the browser's URL
// history key holding a given list of addresses as URL_1 ... URL_n.
namespace vexlo::bench {

// n distinct addresses of the lengths a browser history has (UTF-8); every
// third has characters that Wine escapes in user.reg, the first ten all of them.
std::vector<std::string> addresses(int n);

// The user.reg of a fresh Wine prefix (`wineWritten`, a file Wine wrote), with
// its own URL history key and any test keys under Software\Vexlo Fixture
// dropped, and the history key holding `urls`. With no urls the key is there
// but empty, as Wine keeps a key whose last value was deleted.
std::string smallUserReg(std::string_view wineWritten, const std::vector<std::string> &urls);

// The same fresh prefix after years of installed software: thousands of keys
// more, many of them with long binary values wrapped over lines as Wine wraps
// them, about 5 MB in all.
std::string largeUserReg(std::string_view wineWritten, const std::vector<std::string> &urls);

// Made like the large one, with nine times as many programs: about 48 MB.
std::string hugeUserReg(std::string_view wineWritten, const std::vector<std::string> &urls);

// The keys that largeUserReg adds, as a file for regedit to import into a
// prefix's HKEY_CURRENT_USER: "Windows Registry Editor Version 5.00", CRLF
// line ends, as UTF-8 (it is ASCII; regedit wants it as UTF-16).
std::string installedSoftwareReg();

} // namespace vexlo::bench
