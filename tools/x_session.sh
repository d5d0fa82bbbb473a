# SPDX-License-Identifier: MIT
# Sourced by the scripts that show windows: a virtual X server of their own,
# with a window manager, which hands out the focus and answers Wine's
# requests at once.
#   start_x_session FOLDER   starts both, logging into FOLDER, sets DISPLAY
#                            and adds their process ids to the array x_pids
#                            (the caller's, which its clean-up kills); fails
#                            with a message when the server or the window
#                            manager does not start

start_x_session() {
    local folder=$1 display_file=$1/xvfb.display
    Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp 4>"$display_file" >"$folder/xvfb.log" 2>&1 &
    x_pids+=($!)
    for _ in $(seq 50); do
        [ -s "$display_file" ] && break
        sleep 0.1
    done
    if [ ! -s "$display_file" ]; then
        echo "FAILED: Xvfb did not start:" >&2
        cat "$folder/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=:$(head -1 "$display_file")
    openbox >"$folder/openbox.log" 2>&1 &
    x_pids+=($!)
    # On a machine busy with other tests the window manager can take
    # seconds; without it xdotool cannot hand a window the focus.
    for _ in $(seq 300); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    echo "FAILED: openbox did not take the display in 30 s:" >&2
    cat "$folder/openbox.log" >&2
    return 1
}
