#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the real program as from a terminal with no desktop session (an ssh
# login, a console), with and without arguments: it must say in one line, in
# Finnish and English, that it needs one, and end with status 1, not abort.
#   no_display_test.sh PROGRAM
set -euo pipefail
program=$1
line='vexlo: Vexlo tarvitsee työpöytäistunnon: DISPLAY ja WAYLAND_DISPLAY puuttuvat. / Vexlo needs a desktop session: DISPLAY and WAYLAND_DISPLAY are not set.'

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
# Unset, and set but empty, as a shell profile may leave it.
for how in unset empty; do
    for args in '' --help; do
        status=0
        if [ $how = unset ]; then
            env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" $args \
                >"$out/stdout" 2>"$out/stderr" || status=$?
        else
            env -u QT_QPA_PLATFORM DISPLAY= WAYLAND_DISPLAY= "$program" $args \
                >"$out/stdout" 2>"$out/stderr" || status=$?
        fi
        what="display $how, arguments '$args'"
        [ "$status" -eq 1 ] || { echo "$what: exit status $status, expected 1"; failed=1; }
        [ "$(cat "$out/stderr")" = "$line" ] ||
            { echo "$what: printed on stderr:"; cat "$out/stderr"; failed=1; }
        [ ! -s "$out/stdout" ] || { echo "$what: printed on stdout:"; cat "$out/stdout"; failed=1; }
    done
done
exit "$failed"
