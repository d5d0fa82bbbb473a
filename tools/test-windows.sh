#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the registry library and its tests for 64-bit Windows with
# mingw-w64 and runs them under Wine, so that the advapi32 store is checked
# against Wine's advapi32. Installs what it needs from Debian when missing.
#   tools/test-windows.sh [extra ctest arguments]
# VEXLO_WINDOWS_BUILD_DIR picks another build folder than build-windows/.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${VEXLO_WINDOWS_BUILD_DIR:-$source_dir/build-windows}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null || missing+=(wine)
[ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Windows tests fail, never skip, when Wine is missing or cannot start.
if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
    echo "FAILED: wine is not installed (apt-get install wine wine64), so the Windows build's tests cannot run" >&2
    exit 1
fi

# A prefix of our own, so that the tests never touch ~/.wine.
export WINEPREFIX=$build_dir/wineprefix
export WINEDEBUG=-all
mkdir -p "$build_dir"
if [ ! -f "$WINEPREFIX/user.reg" ]; then
    echo "Making a Wine prefix in $WINEPREFIX"
    if ! { wine wineboot -i && wineserver -w; } >"$build_dir/wineboot.log" 2>&1 ||
        [ ! -f "$WINEPREFIX/user.reg" ]; then
        {
            echo "FAILED: Wine cannot start, so the Windows build's tests cannot run."
            echo "'wine wineboot -i' did not make a prefix in $WINEPREFIX; what it printed:"
            cat "$build_dir/wineboot.log"
        } >&2
        rm -rf "$WINEPREFIX"
        exit 1
    fi
fi
# Ends this prefix's wineserver, and no other, however the script ends.
trap 'wineserver -k 2>/dev/null || true' EXIT

cmake -S "$source_dir" -B "$build_dir" -G Ninja --log-level=WARNING \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DVEXLO_REGISTRY_ONLY=ON
cmake --build "$build_dir" -j "$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
