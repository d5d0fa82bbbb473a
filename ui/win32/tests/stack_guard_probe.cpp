// SPDX-License-Identifier: MIT
// Linked with the program's stack_guard.cpp in place of libssp's: prints the
// guard as a constructor of the program's own saw it and as main sees it, or
// with "overrun" writes past a buffer on the stack, which the check must stop.
#include <cstdio>
#include <cstring>

extern "C" void *__stack_chk_guard;

namespace {

void *const atStartUp = __stack_chk_guard;

// Protected (it has an array); the bytes past its end are written through a
// pointer the compiler cannot see through, so no check at compile time stops it.
__attribute__((noinline)) void overrun(volatile char *(*where)(char *), int length)
{
    char buffer[8];
    volatile char *bytes = where(buffer);
    for (int i = 0; i < length; ++i)
        bytes[i] = 'x';
    std::printf("%c\n", buffer[0]);
}

volatile char *itself(char *buffer)
{
    return buffer;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "overrun") == 0) {
        overrun(itself, 64);
        std::puts("not stopped");
        return 0;
    }
    std::printf("%p %p\n", atStartUp, __stack_chk_guard);
    return 0;
}
