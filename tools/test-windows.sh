#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds Vexlo and its tests for 32-bit (i686) and 64-bit (x86_64)
# Windows with mingw-w64 and runs the tests of each under Wine: the advapi32
# store against Wine's advapi32, the windows through their controls, and the
# program itself driven from outside, in a virtual X server with a window
# manager. Installs what it needs from Debian when missing, wine32 included.
#   tools/test-windows.sh [extra ctest arguments]
# Builds into build-windows/i686 and build-windows/x86_64, with one Wine prefix
# for both in build-windows/wineprefix and TMPDIR set to build-windows/tmp;
# VEXLO_WINDOWS_BUILD_DIR picks another folder than build-windows/, VEXLO_JOBS
# another number of parallel jobs than one per core.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${VEXLO_WINDOWS_BUILD_DIR:-$source_dir/build-windows}
architectures=(i686 x86_64)
jobs=${VEXLO_JOBS:-$(nproc)}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

bash "$source_dir/tools/install-wine.sh"
missing=()
# Both thread models: win32 for the program that is shipped, posix for the
# tests (cmake/mingw-w64.cmake).
for arch in "${architectures[@]}"; do
    for threads in posix win32; do
        command -v "$arch-w64-mingw32-g++-$threads" >/dev/null ||
            missing+=("g++-mingw-w64-${arch//_/-}-$threads")
    done
done
command -v cmake >/dev/null || missing+=(cmake)
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v openbox >/dev/null || missing+=(openbox)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v unzip >/dev/null || missing+=(unzip)
command -v xprop >/dev/null || missing+=(x11-utils)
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
if [ ! -x /usr/lib/wine/wine ]; then
    echo "FAILED: wine32 is not installed (dpkg --add-architecture i386; apt-get install wine32:i386)," \
        "so the 32-bit Windows build's tests cannot run" >&2
    exit 1
fi

# What the prefix was made with: a prefix made before wine32 was installed
# fails to start afterwards ("could not load kernel32.dll"), so it is remade
# whenever the architectures or the versions of the Wine packages change.
installed_wine() {
    echo "foreign architectures: $(dpkg --print-foreign-architectures | sort | paste -sd ' ')"
    dpkg-query -W -f='${db:Status-Abbrev}${binary:Package} ${Version}\n' 'wine*' 'libwine*' 2>/dev/null |
        sed -n 's/^ii //p' | sort
}

# A prefix of our own, so that the tests never touch ~/.wine, and a TMPDIR of
# our own, where its wineserver keeps its folder and the tests their
# temporary files, so that none is left in the user's.
export WINEPREFIX=$build_root/wineprefix
export WINEDEBUG=-all
mkdir -p "$build_root/tmp"
export TMPDIR=$build_root/tmp
# A home folder of our own too, for Wine's menu folders and openbox's log.
# shellcheck source=tools/private_home.sh
source "$source_dir/tools/private_home.sh"
private_home "$build_root"
stamp=$build_root/wineprefix.installed-wine
if [ -d "$WINEPREFIX" ] && ! installed_wine | cmp -s - "$stamp"; then
    echo "Wine's packages changed since $WINEPREFIX was made; making it again"
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX" "$stamp"
fi
if [ ! -f "$WINEPREFIX/user.reg" ]; then
    echo "Making a Wine prefix in $WINEPREFIX"
    rm -rf "$WINEPREFIX" "$stamp"
    if ! { wine wineboot -i && wineserver -w; } >"$build_root/wineboot.log" 2>&1 ||
        [ ! -f "$WINEPREFIX/user.reg" ]; then
        {
            echo "FAILED: Wine cannot start, so the Windows build's tests cannot run."
            echo "'wine wineboot -i' did not make a prefix in $WINEPREFIX; what it printed:"
            cat "$build_root/wineboot.log"
        } >&2
        rm -rf "$WINEPREFIX"
        exit 1
    fi
    installed_wine >"$stamp"
    rm -rf "$build_root/wineprefix-144dpi"
fi
# The same prefix on a screen of 144 dots per inch, for the layout at 150 %:
# hard links to its files but copies of the registry files, which Wine would
# otherwise write through the links into the first prefix.
export VEXLO_WINEPREFIX_144DPI=$build_root/wineprefix-144dpi
if [ ! -f "$VEXLO_WINEPREFIX_144DPI/user.reg" ]; then
    echo "Making a Wine prefix of 144 dpi in $VEXLO_WINEPREFIX_144DPI"
    wineserver -w
    rm -rf "$VEXLO_WINEPREFIX_144DPI"
    cp -al "$WINEPREFIX" "$VEXLO_WINEPREFIX_144DPI"
    for file in "$WINEPREFIX"/*.reg; do
        rm "$VEXLO_WINEPREFIX_144DPI/${file##*/}"
        cp "$file" "$VEXLO_WINEPREFIX_144DPI/"
    done
    rm -f "$VEXLO_WINEPREFIX_144DPI/wineserver"
    if ! { WINEPREFIX=$VEXLO_WINEPREFIX_144DPI wine reg add 'HKCU\Control Panel\Desktop' \
        /v LogPixels /t REG_DWORD /d 144 /f && WINEPREFIX=$VEXLO_WINEPREFIX_144DPI wineserver -w; } \
        >"$build_root/wineprefix-144dpi.log" 2>&1; then
        echo "FAILED: Wine did not take the density of 144 dpi:" >&2
        cat "$build_root/wineprefix-144dpi.log" >&2
        rm -rf "$VEXLO_WINEPREFIX_144DPI"
        exit 1
    fi
fi
# The windows need a display: a virtual X server of our own, with a window
# manager (tools/x_session.sh).
for program in Xvfb openbox xdotool; do
    if ! command -v "$program" >/dev/null; then
        echo "FAILED: $program is not installed (apt-get install xvfb openbox xdotool)," \
            "so the Windows build's windows cannot be tested" >&2
        exit 1
    fi
done
x_pids=()
# Ends this prefix's wineserver and our X server, and nothing else, however
# the script ends.
cleanup() {
    wineserver -k 2>/dev/null || true
    WINEPREFIX=$VEXLO_WINEPREFIX_144DPI wineserver -k 2>/dev/null || true
    local pid
    for pid in "${x_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
# shellcheck source=tools/x_session.sh
source "$source_dir/tools/x_session.sh"
start_x_session "$build_root" || {
    echo "The Windows build's windows cannot be tested without it." >&2
    exit 1
}

# One wineserver for each prefix, started here and kept until the end, with
# the prefix booted before any test runs. Left to the tests, the first of the
# programs that ctest starts at once would start a server and boot the prefix
# (wineboot --init) while the others wait for it, up to Wine's five minutes
# when the boot does not come back; each server would end three seconds after
# its last program and the next test start one again, a program starting just
# then racing the one going away. A booted server that stays has neither.
# The desktop stays too, held by tools/desktop_user.c: Wine's server closes
# it a second after its last program with a window, and the next one starts
# its process (explorer /desktop) again, handing it its standard output and
# error, which ctest would wait for to the desktop's end.
desktop_user=$build_root/desktop_user.exe
x86_64-w64-mingw32-gcc-win32 -mwindows -O2 -o "$desktop_user" "$source_dir/tools/desktop_user.c"
boot_prefix() {
    local prefix=$1 log=$build_root/wineboot-session.log
    WINEPREFIX=$prefix wineserver -p
    local started=$SECONDS
    if ! WINEPREFIX=$prefix timeout 200 wine reg query 'HKCU\Software\Wine' >"$log" 2>&1; then
        echo "FAILED: the Wine prefix $prefix did not boot in $((SECONDS - started)) s:" >&2
        cat "$log" >&2
        return 1
    fi
    WINEPREFIX=$prefix wine "$desktop_user" </dev/null >"$build_root/desktop-${prefix##*/}.log" 2>&1 &
    echo "Booted the Wine prefix $prefix in $((SECONDS - started)) s"
}
for prefix in "$WINEPREFIX" "$VEXLO_WINEPREFIX_144DPI"; do
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix wineserver -w
    boot_prefix "$prefix" || exit 1
done

failed=()
for arch in "${architectures[@]}"; do
    build_dir=$build_root/$arch
    echo "== Windows $arch: building in $build_dir"
    cmake -S "$source_dir" -B "$build_dir" -G Ninja --log-level=WARNING \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DVEXLO_REGISTRY_ONLY=OFF
    cmake --build "$build_dir" -j "$jobs"
    echo "== Windows $arch: tests under Wine"
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@" || failed+=("$arch")
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: the Windows tests of ${failed[*]}" >&2
    exit 1
fi
