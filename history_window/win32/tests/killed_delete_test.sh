#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A delete stopped half-way on Windows: the built vexlo.exe under Wine deletes
# the first of a long history, written by `wine reg import`, and is killed
# (SIGKILL, as Windows ends a process: nothing of it runs after) before the
# delete, at several moments of it, and after it. Windows has no write of
# several values that keeps all or none, so what `wine reg query` reads back
# must each time be one of:
#   the old history, untouched;
#   the new one: the old 2nd ... Nth as URL_1 ... URL_N-1;
#   the new one up to some URL_k, then the last moved address again as
#   URL_k+1, then the old tail as it was: the old 2nd ... (k+1)th, (k+1)th,
#   (k+2)th ... Nth; nothing lost, nothing else twice.
# Anything else is damage, and fails the test. The moments are spread over
# the time that a delete not killed takes here, so that some of the kills
# land in the middle (most do, not all: a kill's moment is the machine's);
# the test says where each one stopped the delete.
#   killed_delete_test.sh VEXLO_EXE [ENTRIES] [SCREENSHOT_DIR]
# Needs the X server with a window manager and the Wine prefix that
# tools/test-windows.sh sets up (DISPLAY, WINEPREFIX); fails without them.
set -euo pipefail
exe=$1
entries=${2:-4000}
shots=${3:-}

failed_shot=killed_delete_test-failed.png
# shellcheck source=history_window/win32/tests/exe_window.sh
source "$(dirname "${BASH_SOURCE[0]}")/exe_window.sh"
need_x_and_wine

key='HKCU\Software\Netscape\Netscape Navigator\URL History'
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    wine reg delete "$key" /f >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/alone"
cp "$exe" "$work/alone/vexlo.exe"

# The old history, one text a line, and the same as a .reg file (REGEDIT4:
# texts of the ANSI code page, which these plain ones are in any).
for n in $(seq "$entries"); do
    echo "http://www.site$n.example/page$n.html"
done >"$work/old"
{
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Netscape\\Netscape Navigator\\URL History]\r\n'
    awk '{ printf "\"URL_%d\"=\"%s\"\r\n", NR, $0 }' "$work/old"
    printf '\r\n'
} >"$work/history.reg"
write_history() {
    wine reg delete "$key" /f >/dev/null 2>&1 || true
    wine reg import "$work/history.reg" >/dev/null 2>&1 || fail "wine reg import of the history"
}
# "n text" of each value as Wine reads it, in the order of the numbers.
read_history() {
    { wine reg query "$key" || true; } | tr -d '\r' |
        sed -n 's/^    URL_\([0-9]*\)    REG_SZ    \(.*\)$/\1 \2/p' | sort -n -k1,1
}

# A long history takes a while to list.
window_tries=150

# Starts the program on the old history, answers its warning and selects the
# first entry; $main is its window.
start() {
    write_history
    open_program
    click_at "$main" "${first_entry[@]}"
    sleep 0.3
}
stop() {
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
}
now_ms() { date +%s%3N; }

# What the key holds, against the old history: "old", "new", "moved K" (the
# first K moved, the Kth of them twice), or what is wrong with it.
verdict() {
    read_history >"$work/now"
    awk -v n="$entries" '
        NR == FNR { old[NR] = $0; next }
        {
            number = $1; sub(/^[0-9]+ /, "")
            count++
            if (number != count) { print "damage: URL_" count " is missing, URL_" number " follows"; bad = 1; exit }
            now[count] = $0
        }
        END {
            if (bad) exit
            if (count == n) {
                k = 0
                while (k < n - 1 && now[k + 1] == old[k + 2]) k++
                if (k == 0) {
                    for (i = 1; i <= n; i++) if (now[i] != old[i]) { print "damage: URL_" i " is \"" now[i] "\" in an otherwise old history"; exit }
                    print "old"; exit
                }
                if (now[k + 1] != old[k + 1]) { print "damage: after " k " moved, URL_" k + 1 " is \"" now[k + 1] "\", not the last moved again"; exit }
                for (i = k + 2; i <= n; i++) if (now[i] != old[i]) { print "damage: after " k " moved, URL_" i " is \"" now[i] "\", not the old one"; exit }
                print "moved " k; exit
            }
            if (count == n - 1) {
                for (i = 1; i < n; i++) if (now[i] != old[i + 1]) { print "damage: URL_" i " of " count " is \"" now[i] "\", not the old " i + 1 "th"; exit }
                print "new"; exit
            }
            print "damage: " count " values of " n
        }' "$work/old" "$work/now"
}

failed=0
state_last=
check() {
    local moment=$1 expected=$2 state
    state=$(verdict)
    state_last=$state
    echo "killed $moment: $state"
    case $state in
    damage*) failed=1 ;;
    *) [ -z "$expected" ] || [ "$state" = "$expected" ] || {
        echo "FAILED: killed $moment, the key is '$state', expected '$expected'" >&2
        failed=1
    } ;;
    esac
}

# Before the delete: the old history. After it: the new one, and how long it
# took, from the press to the last value gone.
start
stop
check "with the first selected, before the delete" old

start
click_at "$main" "${delete_button[@]}"
pressed=$(now_ms)
for _ in $(seq 600); do
    wine reg query "$key" /v "URL_$entries" >/dev/null 2>&1 || break
    sleep 0.05
done
took=$(($(now_ms) - pressed))
sleep 0.5
stop
check "after the delete (it took $took ms)" new

# In the delete: at once, and at eighths of the time it took. Should none of
# them land in the middle, halfway between the latest kill that found it not
# done and the earliest that found it done, a few times.
middle=0
kill_at() {
    start
    click_at "$main" "${delete_button[@]}"
    sleep "$(awk -v ms="$1" 'BEGIN { printf "%.3f", ms / 1000 }')"
    stop
    check "$1 ms into the delete" ""
    case $state_last in moved*) middle=$((middle + 1)) ;; esac
}
not_done=0
done_at=$took
for eighth in 0 1 2 3 4 5 6 7; do
    at=$((took * eighth / 8))
    kill_at "$at"
    case $state_last in
    new) [ "$at" -lt "$done_at" ] && done_at=$at ;;
    *) [ "$at" -gt "$not_done" ] && not_done=$at ;;
    esac
done
for _ in 1 2 3 4; do
    [ "$middle" -eq 0 ] && [ $((done_at - not_done)) -gt 1 ] || break
    at=$(((not_done + done_at) / 2))
    kill_at "$at"
    case $state_last in
    new) done_at=$at ;;
    *) not_done=$at ;;
    esac
done
echo "$middle of the kills in the delete stopped it half-way"

exit "$failed"
