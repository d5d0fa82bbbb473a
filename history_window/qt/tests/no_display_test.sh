#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the real program as from a terminal with no desktop session (an ssh
# login, a console), or with one that is gone (an X server that ended, a
# compositor that crashed and left its socket), with and without arguments:
# it must say in one line, in Finnish and English, that it needs one, and end
# with status 1, not abort.
#   no_display_test.sh PROGRAM
set -euo pipefail
program=$1
line='vexlo: Vexlo tarvitsee työpöytäistunnon (X11 tai Wayland) eikä saanut yhteyttä yhteenkään (DISPLAY, WAYLAND_DISPLAY). / Vexlo needs a desktop session (X11 or Wayland) and could not connect to one (DISPLAY, WAYLAND_DISPLAY).'

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The compositor's folder, as a session has it.
runtime=$out/runtime
mkdir -m 700 "$runtime"
# A socket whose compositor is gone: bound, then closed, nothing listening.
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$runtime/wayland-gone"
# An X display that no server has.
dead=97
while [ -e "/tmp/.X11-unix/X$dead" ] || [ -e "/tmp/.X$dead-lock" ]; do dead=$((dead + 1)); done

# Each case: its name, then the environment the program is started with.
cases=(
    "no display|"
    "display variables set but empty, as a shell profile may leave them|DISPLAY= WAYLAND_DISPLAY="
    "an X display without a server|DISPLAY=:$dead"
    "a Wayland socket that is not there|WAYLAND_DISPLAY=wayland-none"
    "a Wayland socket whose compositor is gone|WAYLAND_DISPLAY=wayland-gone"
    "a Wayland session without its socket|XDG_SESSION_TYPE=wayland"
    "Wayland chosen, and its socket gone|QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-gone"
    "X11 chosen, and its server gone|QT_QPA_PLATFORM=xcb DISPLAY=:$dead"
    "both gone|DISPLAY=:$dead WAYLAND_DISPLAY=wayland-gone"
)
failed=0
for c in "${cases[@]}"; do
    name=${c%%|*}
    read -ra vars <<<"${c#*|}"
    for args in '' --help; do
        status=0
        env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE \
            XDG_RUNTIME_DIR="$runtime" "${vars[@]}" timeout 20 "$program" $args \
            >"$out/stdout" 2>"$out/stderr" || status=$?
        what="$name, arguments '$args'"
        [ "$status" -eq 1 ] || { echo "$what: exit status $status, expected 1"; failed=1; }
        [ "$(cat "$out/stderr")" = "$line" ] ||
            { echo "$what: printed on stderr:"; cat "$out/stderr"; failed=1; }
        [ ! -s "$out/stdout" ] || { echo "$what: printed on stdout:"; cat "$out/stdout"; failed=1; }
    done
done
exit "$failed"
