# SPDX-License-Identifier: MIT
# Driving the built vexlo.exe under Wine from outside with xdotool, for the
# scripts that source this: failing with the screen kept, what the tests
# need, its main window's controls, waiting for a window by its title,
# clicking, and starting the program past its warning. The script that
# sources it sets $shots (a folder for the screen of a failure, or empty)
# and $failed_shot (its file name), and $work, whose alone/vexlo.exe is the
# program; window_tries (default 100) is how many tenths of a second a window
# is waited for.

# Says why the test failed, keeps the screen then, and ends the script.
fail() {
    echo "FAILED: $*" >&2
    local shot=$shots/${failed_shot:-failed.png}
    if [ -n "$shots" ] && command -v import >/dev/null; then
        import -window root "$shot" 2>/dev/null && echo "the screen then: $shot" >&2
    fi
    exit 1
}
# The X server with a window manager and the Wine prefix that
# tools/test-windows.sh sets up, and the programs that drive them.
need_x_and_wine() {
    [ -n "${DISPLAY:-}" ] || fail "no X display; tools/test-windows.sh runs this test in Xvfb"
    [ -n "${WINEPREFIX:-}" ] || fail "no WINEPREFIX; tools/test-windows.sh sets up the prefix"
    local program
    for program in wine xdotool; do
        command -v "$program" >/dev/null || fail "$program is not installed"
    done
}

# Where the controls of the main window are, in its client area's pixels.
first_entry=(60 32)
delete_button=(208 300)
quit_button=(312 300)

# The id of the visible window with exactly this title, once it shows.
window() {
    local id
    for _ in $(seq "${window_tries:-100}"); do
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
click_at() {
    xdotool mousemove --sync --window "$1" "$2" "$3" click 1
}
# Starts the program (under Wine's relay trace into $VEXLO_EXE_TRACE when it
# is set) and answers its warning; $pid is its process, $main its window.
open_program() {
    if [ -n "${VEXLO_EXE_TRACE:-}" ]; then
        WINEDEBUG=+relay wine "$work/alone/vexlo.exe" 2>>"$VEXLO_EXE_TRACE" &
    else
        wine "$work/alone/vexlo.exe" &
    fi
    pid=$!
    local box
    box=$(window Quorl)
    xdotool windowactivate --sync "$box" key Return
    gone Quorl
    main=$(window Vexlo)
    xdotool windowactivate --sync "$main"
    sleep 0.5
}
