#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The windows on a long history, timed as a user waits for them: from the
# process's start to the list painted (the start-up warning's OK pressed as
# soon as it shows), and from the press of the delete button on the first
# entry to the window painted again (vexlo_window_bench). The listing's floor
# is a bare window of the same toolkit that lists the same entries and ends
# once painted (bench/floors/bare_window_*.cpp), timed from its start the
# same way; the delete's is what the program prints beside it (the least
# calls of Windows' registry; for Qt, the delete's floor of bench/floors on a
# copy of the file). Each round runs the 32-bit and the 64-bit program under
# Wine, taking turns at going first, then the Qt window, and each program
# and its floor take turns too: odd rounds the program first, even rounds the
# floor. After the rounds it prints each side's medians and the medians of
# the rounds' ratios. Not in CI: a round takes about ten seconds.
#   bench/window_bench.sh [ROUNDS] [ENTRIES]     (5 rounds of 10000 unless given)
# Needs the Windows builds that tools/test-windows.sh makes (build-windows/i686
# and build-windows/x86_64, or under VEXLO_WINDOWS_BUILD_DIR) and a Linux build
# with VEXLO_BUILD_BENCH=ON (build-tests, or VEXLO_BUILD_DIR). It makes a Wine
# prefix of its own (the programs write the browser's own key there), keeps
# its wineserver running for the whole run so that every start finds it
# warm, and a virtual X server with a window manager, all removed at the end.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-5}
entries=${2:-10000}
windows_dir=${VEXLO_WINDOWS_BUILD_DIR:-$source_dir/build-windows}
linux_dir=${VEXLO_BUILD_DIR:-$source_dir/build-tests}
sides=(i686 x86_64 qt)
declare -A program=(
    [i686]=$windows_dir/i686/bench/vexlo_window_bench.exe
    [x86_64]=$windows_dir/x86_64/bench/vexlo_window_bench.exe
    [qt]=$linux_dir/bench/vexlo_window_bench
)
declare -A bare=(
    [i686]=$windows_dir/i686/bench/vexlo_bare_window.exe
    [x86_64]=$windows_dir/x86_64/bench/vexlo_bare_window.exe
    [qt]=$linux_dir/bench/vexlo_bare_window
)
for side in "${sides[@]}"; do
    for file in "${program[$side]}" "${bare[$side]}"; do
        [ -f "$file" ] || {
            echo "FAILED: $file is not built (see the top of this script)" >&2
            exit 1
        }
    done
done
for tool in wine wineserver Xvfb openbox xprop; do
    command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-window-bench-XXXXXX")
x_pids=()
cleanup() {
    WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
    local pid
    for pid in "${x_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all
echo "Making a Wine prefix in $WINEPREFIX"
wine wineboot -i >"$work/wineboot.log" 2>&1 && wineserver -w
wineserver -p

# shellcheck source=tools/x_session.sh
source "$source_dir/tools/x_session.sh"
start_x_session "$work"

# The history each run starts from, untimed: the browser's key for the
# Windows programs, a prefix of its own for the Qt window.
prepare() {
    case $1 in
    qt) rm -rf "$work/qt" && "${program[qt]}" --prepare "$work/qt" "$entries" ;;
    *) wine "${program[$1]}" --prepare "$entries" | tr -d '\r' ;;
    esac
}

# One timed run of the program ($2 = program) or its floor ($2 = bare): the
# line it prints, with list_ms from the start to its painted_at.
run() {
    local file start line
    [ "$2" = program ] && file=${program[$1]} || file=${bare[$1]}
    prepare "$1"
    start=$EPOCHREALTIME
    case $1 in
    qt) line=$(WINEPREFIX=$work/qt QT_QPA_PLATFORM=xcb "$file" "$entries" 2>/dev/null) || true ;;
    *) line=$(wine "$file" "$entries" | tr -d '\r') || true ;;
    esac
    local painted
    painted=$(sed -n 's/.*painted_at=\([0-9.]*\).*/\1/p' <<<"$line")
    [ -n "$painted" ] || { echo "$line CHECK FAILED: no painted_at"; return; }
    echo "$line list_ms=$(awk -v a="$start" -v b="$painted" 'BEGIN { printf "%.1f", (b - a) * 1000 }')"
}

failed=0
for round in $(seq "$rounds"); do
    order=(i686 x86_64)
    [ $((round % 2)) -eq 0 ] && order=(x86_64 i686)
    kinds=(program bare)
    [ $((round % 2)) -eq 0 ] && kinds=(bare program)
    for side in "${order[@]}" qt; do
        for kind in "${kinds[@]}"; do
            line=$(run "$side" "$kind")
            echo "round $round $side $kind: $line"
            grep -q '^entries=' <<<"$line" && ! grep -q 'CHECK FAILED' <<<"$line" || failed=1
            [ "$(sed -n 's/^entries=\([0-9]*\).*/\1/p' <<<"$line")" = "$entries" ] || failed=1
            echo "$line" >>"$work/$side.$kind.runs"
        done
    done
done

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
field() {
    sed -n "s/.*$1=\([0-9.]*\).*/\1/p" "$2"
}
echo
echo "list: from the process's start to the list painted; floor: a bare window of the toolkit"
echo "listing the same $entries entries, from its start until painted. delete: from the press"
echo "of delete to the window painted again; floor: Windows' registry calls of the delete"
echo "(RegSetValueExA of each later value, RegDeleteValueA, RegFlushKey), for Qt the delete's"
echo "floor of bench/floors on a copy of the file. Medians in ms, ratios the medians of the rounds'."
printf '%-7s %9s %14s %11s %10s %16s %12s\n' side list_ms bare_window_ms list/floor delete_ms write_floor_ms delete/floor
for side in "${sides[@]}"; do
    runs=$work/$side.program.runs
    floors=$work/$side.bare.runs
    [ -s "$runs" ] && [ -s "$floors" ] || continue
    printf '%-7s %9s %14s %11.2f %10s %16s %12.2f\n' "$side" \
        "$(field list_ms "$runs" | median)" "$(field list_ms "$floors" | median)" \
        "$(paste <(field list_ms "$runs") <(field list_ms "$floors") | awk '$2 > 0 { print $1 / $2 }' | median)" \
        "$(field delete_ms "$runs" | median)" "$(field write_floor_ms "$runs" | median)" \
        "$(paste <(field delete_ms "$runs") <(field write_floor_ms "$runs") | awk '$2 > 0 { print $1 / $2 }' | median)"
done
[ "$failed" -eq 0 ] || echo "FAILED: a run did not finish or its check failed" >&2
exit "$failed"
