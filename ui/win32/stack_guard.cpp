// SPDX-License-Identifier: MIT
// The stack protector's guard, seeded as the program starts, and what its
// checks call when they fail, in place of those of GCC's libssp (its ssp.o).
// libssp seeds the guard with CryptGenRandom, whose import keeps the program
// from loading on the first Windows 95, and where the call fails it takes a
// guard that is the same in every process. The checks of _FORTIFY_SOURCE stay
// libssp's; they end in __chk_fail below. This file goes into the program's
// own objects: with every name of ssp.o defined here the linker never takes
// ssp.o, and would refuse two definitions of the guard.
#include <windows.h>

#include <cstdint>
#include <cstring>

extern "C" {
void *__stack_chk_guard = nullptr;
}

namespace {

// A 64-bit mixer (splitmix64's last step): every bit of the input moves
// about half of the output's.
std::uint64_t mixed(std::uint64_t value)
{
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

using GenRandom = BOOLEAN(WINAPI *)(void *, ULONG);

// Before every other constructor of the program, and not protected itself:
// a function whose frame holds the guard while it changes would fail its
// own check on return.
__attribute__((constructor(101), no_stack_protector)) void seedGuard()
{
    // The system's random numbers where advapi32 has them (RtlGenRandom,
    // exported under this name from Windows XP on), and always what differs
    // from one process and moment to the next: the counters, the ids, and
    // where the stack and the program lie (random too where Windows lays
    // them out at random).
    std::uint64_t random = 0;
    const HMODULE advapi = GetModuleHandleA("advapi32.dll");
    const auto genRandom = advapi == nullptr ? nullptr
                                             : reinterpret_cast<GenRandom>(reinterpret_cast<void *>(
                                                   GetProcAddress(advapi, "SystemFunction036")));
    if (genRandom != nullptr && !genRandom(&random, sizeof random))
        random = 0;
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    std::uint64_t seed = mixed(random ^ static_cast<std::uint64_t>(counter.QuadPart));
    seed = mixed(seed ^ (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) ^ now.dwLowDateTime);
    seed = mixed(seed ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                 GetCurrentThreadId());
    seed = mixed(seed ^ GetTickCount() ^ reinterpret_cast<std::uintptr_t>(&seed));
    seed = mixed(seed ^ reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr)));
    // Never 0, which a stack wiped with zeros would match.
    auto guard = static_cast<std::uintptr_t>(seed);
    if (guard == 0)
        guard = 0xFF0A0000u;
    __stack_chk_guard = reinterpret_cast<void *>(guard);
}

// Where a check failed, nothing of the process is to be trusted: the message
// goes where one can see it (the standard error of a program started from a
// console or a pipe, and a debugger), then the process ends at once, with
// the status Windows gives an overrun stack buffer.
[[noreturn]] void failed(const char *message)
{
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(error, message, static_cast<DWORD>(std::strlen(message)), &written, nullptr);
    }
    OutputDebugStringA(message);
    TerminateProcess(GetCurrentProcess(), 0xC0000409);
    for (;;)
        ExitProcess(0xC0000409);
}

} // namespace

extern "C" {

[[noreturn]] void __stack_chk_fail()
{
    failed("*** stack smashing detected ***: terminated\n");
}

[[noreturn]] void __stack_chk_fail_local()
{
    __stack_chk_fail();
}

[[noreturn]] void __chk_fail()
{
    failed("*** buffer overflow detected ***: terminated\n");
}
}
