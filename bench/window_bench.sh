#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The windows on a long history, timed as a user waits for them: from OK on
# the start-up warning to the list painted, and from the press of the delete
# button on the first entry to the window painted again (vexlo_window_bench,
# one run a window). Each round runs the 32-bit and the 64-bit program under
# Wine, taking turns at going first, then the Qt window; after the rounds it
# prints each side's medians and the medians of the rounds' ratios to the
# floors that each run times beside the window: the least that reading and
# writing the same values costs the store (bench/window_bench_win32.cpp,
# bench/window_bench_qt.cpp). Not in CI: a round takes half a minute.
#   bench/window_bench.sh [ROUNDS] [ENTRIES]     (5 rounds of 10000 unless given)
# Needs the Windows builds that tools/test-windows.sh makes (build-windows/i686
# and build-windows/x86_64, or under VEXLO_WINDOWS_BUILD_DIR) and a Linux build
# with VEXLO_BUILD_BENCH=ON (build-tests, or VEXLO_BUILD_DIR). It makes a Wine
# prefix of its own (the programs write the browser's own key there) and a
# virtual X server with a window manager, both removed at the end.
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
for side in "${sides[@]}"; do
    [ -x "${program[$side]}" ] || [ -f "${program[$side]}" ] || {
        echo "FAILED: ${program[$side]} is not built (see the top of this script)" >&2
        exit 1
    }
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

# shellcheck source=tools/x_session.sh
source "$source_dir/tools/x_session.sh"
start_x_session "$work"

run() {
    case $1 in
    qt) QT_QPA_PLATFORM=xcb "${program[qt]}" "$entries" 2>/dev/null ;;
    *) wine "${program[$1]}" "$entries" | tr -d '\r' ;;
    esac
}

failed=0
for round in $(seq "$rounds"); do
    order=(i686 x86_64)
    [ $((round % 2)) -eq 0 ] && order=(x86_64 i686)
    for side in "${order[@]}" qt; do
        line=$(run "$side") || true
        echo "round $round $side: $line"
        grep -q '^entries=' <<<"$line" && ! grep -q 'CHECK FAILED' <<<"$line" || failed=1
        echo "$line" | sed -n 's/^entries=[0-9]* //p' >>"$work/$side.runs"
    done
done

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
field() {
    sed -n "s/.*$1=\([0-9.]*\).*/\1/p" "$2"
}
echo
printf '%-7s %9s %15s %11s %10s %16s %12s\n' side list_ms read_floor_ms list/floor delete_ms write_floor_ms delete/floor
for side in "${sides[@]}"; do
    runs=$work/$side.runs
    [ -s "$runs" ] || continue
    ratio() {
        paste <(field "$1" "$runs") <(field "$2" "$runs") | awk '$2 > 0 { print $1 / $2 }' | median
    }
    printf '%-7s %9s %15s %11.2f %10s %16s %12.2f\n' "$side" \
        "$(field list_ms "$runs" | median)" "$(field read_floor_ms "$runs" | median)" \
        "$(ratio list_ms read_floor_ms)" \
        "$(field delete_ms "$runs" | median)" "$(field write_floor_ms "$runs" | median)" \
        "$(ratio delete_ms write_floor_ms)"
done
[ "$failed" -eq 0 ] || echo "FAILED: a run did not finish or its check failed" >&2
exit "$failed"
