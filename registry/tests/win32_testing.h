// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the tests on Windows' own registry need beside the store, with no
// <windows.h> for them to include (its macros would hide our names).
namespace vexlo::testing {

// Whether the tests run under Wine rather than on Windows.
bool underWine();

// Gives the key under HKEY_CURRENT_USER an access list that lets everyone
// read it, delete it and change the list again, but set or delete none of
// its values (Wine honours it as Windows does: such changes fail with status
// 5), or, with `readOnly` false, one that lets everyone do everything. True
// when the list was set.
bool makeReadOnly(const std::string &path, bool readOnly = true);

// A value of the key under HKEY_CURRENT_USER (made when missing) set with
// RegSetValueExW to exactly these bytes (UTF-16LE for a text), as another
// program on Windows NT writes it, whatever our store does with texts. True
// when it was set.
bool setWide(const std::string &path, const std::u16string &name, std::uint32_t type,
             const std::string &bytes);
// The bytes of that value as RegQueryValueExW reads them; none when it cannot
// be read.
std::optional<std::string> wideBytes(const std::string &path, const std::u16string &name);

} // namespace vexlo::testing
