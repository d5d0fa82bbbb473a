#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bash build.sh run   builds Vexlo and starts it
# bash build.sh test  builds everything and runs every test, the Windows build's under Wine too
# bash build.sh test-sanitized
#                     the native tests that need neither Wine nor a package (labels unit
#                     and qt) again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# Each installs the Debian packages it needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")"

install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${missing[*]}" >&2
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}

case "${1:-}" in
run)
    # dpkg-dev for dpkg-buildflags: the program is built as its package is;
    # qt6-wayland for a Wayland session without X.
    install_missing g++ make cmake qt6-base-dev libxcb1-dev qt6-wayland unicode-data dpkg-dev
    build build -DVEXLO_BUILD_TESTS=OFF -DVEXLO_REGISTRY_ONLY=OFF -DVEXLO_BUILD_BENCH=OFF
    exec build/vexlo
    ;;
test)
    # Wine with wine32 first, before any test makes a prefix.
    bash tools/install-wine.sh
    install_missing g++ make cmake qt6-base-dev libxcb1-dev qt6-wayland unicode-data libgtest-dev \
        xvfb xauth xdotool openbox x11-utils weston python3 desktop-file-utils appstream dpkg-dev \
        file lintian libbenchmark-dev
    build build-tests -DVEXLO_BUILD_TESTS=ON -DVEXLO_REGISTRY_ONLY=OFF -DVEXLO_BUILD_BENCH=ON
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$PWD/build-tests" --output-on-failure -j "$(nproc)"
    bash tools/run-fuzz.sh 60
    bash tools/test-windows.sh
    ;;
test-sanitized)
    install_missing g++ make cmake qt6-base-dev unicode-data libgtest-dev xvfb xauth dpkg-dev
    build build-asan -DVEXLO_BUILD_TESTS=ON -DVEXLO_REGISTRY_ONLY=OFF -DVEXLO_BUILD_BENCH=OFF \
        "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
    # A leak, an overflow or undefined behaviour fails the test; fontconfig's
    # cache, which lives as long as the process, is not ours.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
        LSAN_OPTIONS=suppressions=$PWD/tools/lsan_suppressions.txt QT_QPA_PLATFORM=offscreen \
        ctest --test-dir "$PWD/build-asan" --output-on-failure -j "$(nproc)" -L 'unit|qt'
    ;;
*)
    echo "usage: bash build.sh run|test|test-sanitized" >&2
    exit 2
    ;;
esac
