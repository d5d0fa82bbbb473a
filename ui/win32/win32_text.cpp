// SPDX-License-Identifier: MIT
#include "win32_text.h"

#include <windows.h>

namespace vexlo::win32 {

namespace {

std::wstring toWide(UINT codePage, std::string_view text)
{
    // The Windows call treats a size of 0 as an error, so empty text returns early.
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    // Without a buffer, the call only counts. The explicit size lets embedded nulls through and
    // adds no terminator; a failed count of 0 gives an empty string.
    const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, result.data(), length);
    return result;
}

std::string fromWide(UINT codePage, std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), size, result.data(), length, nullptr, nullptr);
    return result;
}

} // namespace

std::wstring wide(std::string_view utf8)
{
    return toWide(CP_UTF8, utf8);
}

std::string ansi(std::string_view utf8)
{
    // Here the bytes are copied as they are, even malformed ones, which the way through UTF-16
    // would replace.
    if (GetACP() == CP_UTF8)
        return std::string(utf8);
    // Windows converts code pages only to and from UTF-16, hence the two steps.
    return fromWide(CP_ACP, wide(utf8));
}

std::wstring wideFromAnsi(std::string_view text)
{
    return toWide(CP_ACP, text);
}

std::string ansiFromWide(std::wstring_view text)
{
    return fromWide(CP_ACP, text);
}

} // namespace vexlo::win32
