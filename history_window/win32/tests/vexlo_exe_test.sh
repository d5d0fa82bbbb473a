#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The built vexlo.exe under Wine, alone in an empty folder, driven from outside
# with xdotool as a user would: twelve addresses written by `wine reg add`, OK
# on the warning, two deletes through the window, the About dialog's two links
# (which reach stand-ins of the desktop's openers through the shell), and the
# quit button. The program must end with status 0, and `wine reg query` must
# then read back exactly the ten addresses expected.
#   vexlo_exe_test.sh VEXLO_EXE [SCREENSHOT_DIR]
# Needs the X server with a window manager and the Wine prefix that
# tools/test-windows.sh sets up (DISPLAY, WINEPREFIX); fails without them.
set -euo pipefail
exe=$1
shots=${2:-}

fail() {
    echo "FAILED: $*" >&2
    if [ -n "$shots" ] && command -v import >/dev/null; then
        import -window root "$shots/vexlo_exe_test-failed.png" 2>/dev/null &&
            echo "the screen then: $shots/vexlo_exe_test-failed.png" >&2
    fi
    exit 1
}
[ -n "${DISPLAY:-}" ] || fail "no X display; tools/test-windows.sh runs this test in Xvfb"
[ -n "${WINEPREFIX:-}" ] || fail "no WINEPREFIX; tools/test-windows.sh sets up the prefix"
for program in wine xdotool; do
    command -v "$program" >/dev/null || fail "$program is not installed"
done

work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Nothing beside the program: it must run on its own.
mkdir "$work/alone"
cp "$exe" "$work/alone/vexlo.exe"
# Wine's shell hands a web address to xdg-open and a mailto: to xdg-email.
mkdir "$work/bin"
for opener in xdg-open xdg-email; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$opener" "$work/opened" >"$work/bin/$opener"
    chmod +x "$work/bin/$opener"
done
export PATH=$work/bin:$PATH

key='HKCU\Software\Netscape\Netscape Navigator\URL History'
wine reg delete "$key" /f >/dev/null 2>&1 || true
for n in $(seq 12); do
    wine reg add "$key" /v "URL_$n" /t REG_SZ /d "http://www.site$n.example/" /f >/dev/null ||
        fail "wine reg add URL_$n"
done

# The id of the visible window with exactly this title, once it shows.
window() {
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    fail "no window '$1' showed"
}
gone() {
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "the window '$1' did not close"
}
# A click at x, y of a window's client area, which is the X window that the
# window manager frames.
click() {
    xdotool mousemove --sync --window "$1" "$2" "$3" click 1
    sleep 0.3
}

wine "$work/alone/vexlo.exe" &
pid=$!

box=$(window Quorl)
xdotool windowactivate --sync "$box" key Return
gone Quorl
main=$(window Vexlo)
xdotool windowactivate --sync "$main"
sleep 0.5

# Wine enumerates the values by name as text, so the list reads site1,
# site10, site11, site12, site2, ... site9. Delete the first entry (site1);
# then press the first again, which enables the delete button, move four
# entries down with the keyboard to site3, and delete that.
first_entry=(60 32)
delete_button=(208 300)
quit_button=(312 300)
click "$main" "${first_entry[@]}"
click "$main" "${delete_button[@]}"
click "$main" "${first_entry[@]}"
xdotool key Down Down Down Down
sleep 0.3
click "$main" "${delete_button[@]}"

# The About dialog: both links, then Esc.
xdotool key alt+t
about=$(window 'Tietoja ohjelmasta')
click "$about" 30 120
click "$about" 30 136
for _ in $(seq 50); do
    [ "$(wc -l <"$work/opened" 2>/dev/null || echo 0)" -ge 2 ] && break
    sleep 0.1
done
xdotool windowactivate --sync "$about" key Escape
gone 'Tietoja ohjelmasta'

click "$main" "${quit_button[@]}"
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end on the quit button"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"

failed=0
opened=$(cat "$work/opened" 2>/dev/null || true)
expected_opened=$'xdg-email mailto:tuki@vexlo.example\nxdg-open http://www.vexlo.example/'
if [ "$opened" != "$expected_opened" ]; then
    echo "FAILED: the links opened:"$'\n'"$opened"$'\n'"expected:"$'\n'"$expected_opened" >&2
    failed=1
fi

# "    URL_1    REG_SZ    http://..." lines, in the order of their numbers.
values=$(wine reg query "$key" | tr -d '\r' | awk '$1 ~ /^URL_/ { print $1 "=" $3 }' | sort -t_ -k2 -n)
expected=
for n in 10 11 12 2 4 5 6 7 8 9; do
    expected+="http://www.site$n.example/"$'\n'
done
expected=$(awk '{ print "URL_" NR "=" $0 }' <<<"${expected%$'\n'}")
if [ "$values" != "$expected" ]; then
    echo "FAILED: wine reg query read back:"$'\n'"$values"$'\n'"expected:"$'\n'"$expected" >&2
    failed=1
fi
wine reg delete "$key" /f >/dev/null 2>&1 || true
exit "$failed"
