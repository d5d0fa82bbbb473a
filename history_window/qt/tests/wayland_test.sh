#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the real program in a Wayland session without X: a headless weston
# of its own, its socket and the home folder in a temporary folder. The
# program must stay up and show its window and the start-up warning, as
# weston's own scene graph lists them, both with Qt's Wayland platform chosen
# and as Qt picks it from the session.
#   wayland_test.sh PROGRAM
# Fails, with a message that says why, without weston and Qt's Wayland
# platform (apt-get install weston qt6-wayland).
set -euo pipefail
program=$1
if ! command -v weston >/dev/null || ! command -v weston-debug >/dev/null; then
    echo "FAILED: no Wayland session can be started without weston (apt-get install weston)"
    exit 1
fi

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tools/private_home.sh
source "$(dirname "$0")/../../../tools/private_home.sh"
private_home "$work" runtime
unset DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE
export WINEPREFIX=$work/prefix
mkdir "$WINEPREFIX"
printf '%s\n' 'WINE REGISTRY Version 2' ';; All keys relative to REGISTRY\\User\\S-1-5-21-0-0-0-1000' '' \
    '#arch=win64' '' '[Software\\Netscape\\Netscape Navigator\\URL History] 1700000000' \
    '"URL_1"="a"' >"$WINEPREFIX/user.reg"

weston --backend=headless-backend.so --socket=vexlo-test --no-config --idle-time=0 --debug \
    --log="$work/weston.log" >"$work/weston.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/vexlo-test" ] && break
    sleep 0.1
done
if [ ! -S "$XDG_RUNTIME_DIR/vexlo-test" ]; then
    echo "FAILED: weston did not start:"
    cat "$work/weston.log" "$work/weston.out"
    exit 1
fi
export WAYLAND_DISPLAY=vexlo-test

failed=0
# The compositor's list of the program's top-level windows, by title.
windows() {
    WAYLAND_DISPLAY=vexlo-test timeout 5 weston-debug scene-graph 2>/dev/null |
        sed -n "s/.*top-level window '\(.*\)' of example\.vexlo\.Vexlo.*/\1/p" | sort | tr '\n' ' '
}
for platform in wayland ''; do
    what="QT_QPA_PLATFORM='$platform'"
    if [ -n "$platform" ]; then
        QT_QPA_PLATFORM=$platform "$program" >"$work/out" 2>&1 &
    else
        env -u QT_QPA_PLATFORM "$program" >"$work/out" 2>&1 &
    fi
    pid=$!
    pids+=("$pid")
    seen=
    for _ in $(seq 100); do
        seen=$(windows)
        [ "$seen" = "Quorl Vexlo " ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! kill -0 "$pid" 2>/dev/null; then
        status=0
        wait "$pid" || status=$?
        echo "$what: the program ended with status $status:"
        cat "$work/out"
        failed=1
        continue
    fi
    if [ "$seen" != "Quorl Vexlo " ]; then
        echo "$what: weston lists the program's windows as '$seen', not the window and the warning"
        cat "$work/out"
        failed=1
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
done
exit "$failed"
