# SPDX-License-Identifier: MIT
# What the two Windows toolchain files share; each sets VEXLO_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first. Debian's mingw-w64 in its win32 thread model:
# the program starts no threads, and the posix model's libraries would link in
# winpthread, whose GetTickCount64 alone would make the program need Vista.
# (GCC 12's win32 model has no std::thread or std::mutex.)
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VEXLO_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${VEXLO_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${VEXLO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VEXLO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each .exe runs on its own: no DLLs of the toolchain (libgcc, libstdc++,
# winpthread) beside it, only those of Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the tests under Wine; WINEPREFIX and WINEDEBUG come from the
# environment. Debian's wine starts 32-bit and 64-bit programs alike (the
# 32-bit ones need wine32). Listing the tests waits until ctest runs, so
# building needs no Wine.
find_program(VEXLO_WINE NAMES wine wine64)
if(VEXLO_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VEXLO_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
