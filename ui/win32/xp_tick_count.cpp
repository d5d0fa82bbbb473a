// SPDX-License-Identifier: MIT
// The posix thread model's thread library (winpthread, linked in statically
// where the program is built for the tests) calls GetTickCount64, which
// Windows XP lacks: imported, it would keep the program from starting there.
// The program that is shipped, of the win32 model, has no call of it. This
// file puts the import's own symbol, the pointer that calls through the
// import table use, in the program itself, so the linker takes it instead of
// kernel32's entry: it calls Windows' function where there is one, and else
// widens GetTickCount to 64 bits. It goes into the program's own objects,
// which the linker reads before the libraries.
#include <windows.h>

namespace {

using TickCount64 = ULONGLONG(WINAPI *)();

// GetTickCount wraps every 49.7 days; a wrap is seen as the count going down.
// The program runs on one thread, so the two numbers need no lock.
ULONGLONG WINAPI widenedTickCount()
{
    static DWORD last = 0;
    static ULONGLONG wraps = 0;
    const DWORD now = GetTickCount();
    if (now < last)
        wraps += 1ULL << 32;
    last = now;
    return wraps + now;
}

ULONGLONG WINAPI tickCount64()
{
    static const TickCount64 windows = reinterpret_cast<TickCount64>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount64")));
    return windows ? windows() : widenedTickCount();
}

} // namespace

// The name of kernel32's import pointer: stdcall decorated on 32-bit.
extern "C" {
#ifdef _WIN64
TickCount64 vexloTickCount64Import __asm__("__imp_GetTickCount64") = tickCount64;
#else
TickCount64 vexloTickCount64Import __asm__("__imp__GetTickCount64@0") = tickCount64;
#endif
}
