# SPDX-License-Identifier: MIT
# What the two Windows toolchain files share; each sets VEXLO_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first. Debian's mingw-w64 comes in two thread models,
# chosen by VEXLO_MINGW_THREADS:
#   win32  the program that is shipped: its C++ library works on Windows'
#          own calls, which Windows 95 and NT 4.0 have;
#   posix  the tests: GCC 12's win32 model has no std::mutex, without which
#          GoogleTest cannot be built for Windows. It links in winpthread,
#          whose calls need Windows XP and later (ui/win32/xp_tick_count.cpp
#          keeps its one call that XP lacks out of the imports).
# Without it, a build without tests is the shipped one and a build with tests
# the tests' (cmake/windows_release.cmake then builds the shipped program
# beside them, for the tests of the program file).
set(CMAKE_SYSTEM_NAME Windows)
if(NOT VEXLO_MINGW_THREADS)
    if(DEFINED VEXLO_BUILD_TESTS AND NOT VEXLO_BUILD_TESTS)
        set(VEXLO_MINGW_THREADS win32)
    else()
        set(VEXLO_MINGW_THREADS posix)
    endif()
endif()
set(VEXLO_MINGW_THREADS ${VEXLO_MINGW_THREADS} CACHE STRING
    "Thread model of mingw-w64: win32 (the program shipped) or posix (the tests)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXLO_MINGW_THREADS)

set(CMAKE_C_COMPILER ${VEXLO_MINGW_TRIPLE}-gcc-${VEXLO_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${VEXLO_MINGW_TRIPLE}-g++-${VEXLO_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${VEXLO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VEXLO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each .exe runs on its own: no DLLs of the toolchain (libgcc, libstdc++,
# winpthread in the posix model) beside it, only those of Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# What mingw-w64 offers of the hardening Debian gives its own programs: the
# stack protector and _FORTIFY_SOURCE's checks, both from GCC's libssp, which
# the flag at the link brings in, statically like the rest; and in the PE
# header address space layout randomisation (--dynamicbase, with 64-bit
# addresses on 64-bit Windows) and data execution prevention (--nxcompat).
# Debian 12's binutils set those three by default; they are asked for here so
# that an older linker does not drop them.
set(CMAKE_C_FLAGS_INIT "-fstack-protector-strong -D_FORTIFY_SOURCE=2")
set(CMAKE_CXX_FLAGS_INIT "-fstack-protector-strong -D_FORTIFY_SOURCE=2")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--dynamicbase -Wl,--nxcompat")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL x86_64)
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--high-entropy-va")
endif()

# ctest runs the tests under Wine; WINEPREFIX and WINEDEBUG come from the
# environment. Debian's wine starts 32-bit and 64-bit programs alike (the
# 32-bit ones need wine32). Listing the tests waits until ctest runs, so
# building needs no Wine.
# tools/wine_run.sh starts a program again when Wine's loader did not start
# it at all, which happens now and then on a loaded machine.
find_program(VEXLO_WINE NAMES wine wine64)
if(VEXLO_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine_run.sh)
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
