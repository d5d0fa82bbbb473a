#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the real program on a temporary Wine prefix in a virtual X server, as a
# user would: OK on the warning, a click on the first address, Alt+P, Enter.
# The program must end with status 0 and leave the key renumbered.
#   program_test.sh PROGRAM
# Fails, with a message that says why, without xvfb-run and xdotool.
set -euo pipefail

if [ "${1:-}" = --inside ]; then
    program=$2
    # Waits for a visible window of this exact title and prints its id.
    window() {
        local id i
        for i in $(seq 100); do
            id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
            [ -n "$id" ] && { echo "$id"; return 0; }
            sleep 0.1
        done
        echo "no window '$1'" >&2
        return 1
    }
    "$program" &
    pid=$!
    box=$(window Quorl)
    xdotool windowfocus --sync "$box" key Return
    main=$(window Vexlo)
    # Without a window manager nothing hands out the focus; give it ourselves.
    xdotool windowfocus --sync "$main"
    sleep 0.5
    xdotool mousemove --window "$main" 60 32 click 1
    sleep 0.3
    xdotool key alt+p
    sleep 0.5
    xdotool key Return
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "the program did not end on Enter" >&2
        kill "$pid"
        exit 1
    fi
    status=0
    wait "$pid" || status=$?
    echo "exit status $status"
    exit "$status"
fi

program=$1
if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null; then
    echo "FAILED: the program cannot be driven without xvfb-run and xdotool (apt-get install xvfb xdotool)"
    exit 1
fi

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cat >"$prefix/user.reg" <<'REG'
WINE REGISTRY Version 2
;; All keys relative to REGISTRY\\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\Netscape\\Netscape Navigator\\URL History] 1700000000
"URL_1"="a"
"URL_2"="b"
"URL_3"="c"
REG

unset QT_QPA_PLATFORM
export WINEPREFIX=$prefix
xvfb-run -a -s '-screen 0 640x480x24' bash "$0" --inside "$program"

values=$(grep '^"URL_' "$prefix/user.reg")
expected=$'"URL_1"="b"\n"URL_2"="c"'
if [ "$values" != "$expected" ]; then
    echo "key afterwards:"
    echo "$values"
    exit 1
fi
