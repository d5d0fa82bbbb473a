// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// The rules give their messages in UTF-8, the registry routines their texts
// in the ANSI code page of the process (UTF-8 too where the manifest's code
// page is honoured). These turn the one into what a Windows function takes.
namespace vexlo::win32 {

// UTF-8 as UTF-16, for the W functions. Bytes that are not UTF-8 become U+FFFD.
std::wstring wide(std::string_view utf8);

// UTF-8 in the ANSI code page, for the A functions. A character the code page
// lacks becomes its best fit or '?'; a lone carriage return stays one.
std::string ansi(std::string_view utf8);

// Text of the ANSI code page as UTF-16 and back, as the A functions convert
// it: the registry routines' texts in and out of a Unicode control, whose A
// messages Wine converts into buffers of its own that long texts overflow.
std::wstring wideFromAnsi(std::string_view text);
std::string ansiFromWide(std::wstring_view text);

} // namespace vexlo::win32
