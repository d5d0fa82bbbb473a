// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// Which texts Windows takes, and ours turned into them. Windows NT (every
// version from 3.1 on) keeps its texts in UTF-16 and has the wide-character
// functions; Windows 95, 98 and ME have only the ANSI ones (the wide ones are
// there as stubs that fail) and keep their texts in the ANSI code page.
//
// The advapi32 store's 8-bit texts follow from it: UTF-8 on NT (as wtf8.h
// writes it, so every UTF-16 text is kept whole), whatever the code page and
// whether or not the manifest's UTF-8 code page is honoured; the ANSI code
// page on 95, 98 and ME, whose registry holds nothing else.
namespace vexlo::windowsText {

// True on Windows NT: the wide-character functions work. False on 95, 98 and
// ME (GetVersion's high bit).
bool unicode();

// UTF-8 as UTF-16 and back, losing nothing (wtf8.h). Needs no code page
// support of Windows: Windows 95 has no UTF-8 in its converters.
std::wstring wideOfUtf8(std::string_view utf8);
std::string utf8OfWide(std::wstring_view text);

// Text of the ANSI code page as UTF-16 and back; a character the code page
// lacks becomes its best fit or '?'.
std::wstring wideOfAnsi(std::string_view text);
std::string ansiOfWide(std::wstring_view text);

// The store's 8-bit texts (UTF-8 on NT, ANSI on 95, 98 and ME) as UTF-16
// and back.
std::wstring wideOfStored(std::string_view text);
std::string storedOfWide(std::wstring_view text);
// The same as UTF-8, for the program's messages.
std::string utf8OfStored(std::string_view text);

} // namespace vexlo::windowsText
