// SPDX-License-Identifier: MIT
#include "windows_text.h"

#include "wtf8.h"

#include <windows.h>

namespace vexlo::windowsText {

bool unicode()
{
    static const bool nt = (GetVersion() & 0x80000000u) == 0;
    return nt;
}

std::wstring wideOfUtf8(std::string_view utf8)
{
    std::wstring out;
    out.reserve(utf8.size());
    wtf8::decode(utf8, [&](char16_t c) { out.push_back(static_cast<wchar_t>(c)); });
    return out;
}

std::string utf8OfWide(std::wstring_view text)
{
    std::string out;
    wtf8::encode(
        text.size(), [&](std::size_t i) { return static_cast<char16_t>(text[i]); }, out);
    return out;
}

std::wstring wideOfAnsi(std::string_view text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string ansiOfWide(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), size, ansi.data(), length, nullptr, nullptr);
    return ansi;
}

std::wstring wideOfStored(std::string_view text)
{
    return unicode() ? wideOfUtf8(text) : wideOfAnsi(text);
}

std::string storedOfWide(std::wstring_view text)
{
    return unicode() ? utf8OfWide(text) : ansiOfWide(text);
}

std::string utf8OfStored(std::string_view text)
{
    return unicode() ? std::string(text) : utf8OfWide(wideOfAnsi(text));
}

} // namespace vexlo::windowsText
