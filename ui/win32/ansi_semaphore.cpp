// SPDX-License-Identifier: MIT
// The win32 thread model's mutexes (libgcc's gthr-win32, and with them the
// unwinder's, which registers the program's frames at start) make their
// semaphores with CreateSemaphoreW, which 95, 98 and ME have only as a stub
// that fails, leaving each such mutex without the semaphore it waits on. As
// in xp_tick_count.cpp, this file puts the import's own symbol in the 32-bit
// program, so that those calls come here: a semaphore without a name is the
// same made with CreateSemaphoreA, which every Windows has; one with a name
// goes to Windows' own function.
#include <windows.h>

namespace {

using CreateSemaphoreWide = HANDLE(WINAPI *)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);

HANDLE WINAPI createSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initialCount,
                              LONG maximumCount, LPCWSTR name)
{
    if (!name)
        return CreateSemaphoreA(attributes, initialCount, maximumCount, nullptr);
    // Looked up at each call: a static here would take a lock of the thread
    // model, and with it a semaphore.
    const auto windows = reinterpret_cast<CreateSemaphoreWide>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateSemaphoreW")));
    if (!windows) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    return windows(attributes, initialCount, maximumCount, name);
}

} // namespace

// The name of kernel32's import pointer, stdcall decorated.
extern "C" {
CreateSemaphoreWide
    vexloCreateSemaphoreWImport __asm__("__imp__CreateSemaphoreW@16") = createSemaphore;
}
