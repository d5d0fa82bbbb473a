#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the program's delete of the first history entry (bench/peer_tool.cpp:
# the program's own rules from its start, the store on $WINEPREFIX) against
# the same change made with Wine's own tools: regedit importing the
# renumbered key into a warm wineserver, then `wineserver -k` and
# `wineserver -w` until Wine has saved it, as a user who imports and then
# closes Wine. Both sides work on copies of the same prefix, one round after
# the other, in turn; a fresh prefix and one grown to about 5 MB, with 10,
# 100, 1000 and 10000 entries. Every case runs twice: on a quiet disk, and
# while another process keeps the disk busy with synced writes (dd with
# conv=fdatasync in a loop).
#
#   bash bench/peer_regedit.sh [ROUNDS]     (default 5 rounds a case)
#
# Needs wine (wine64, wine32) and the build tools; builds vexlo_peer_tool in
# build-bench/ (or $VEXLO_BENCH_BUILD_DIR). The prefixes, about 4 GB, go to a
# temporary folder under $TMPDIR or /tmp, removed at the end. Takes about ten
# minutes. Prints each case's medians and the median of the rounds' ratios
# Vexlo/Wine: below 1, Vexlo is faster.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
sizes=(10 100 1000 10000)
build=${VEXLO_BENCH_BUILD_DIR:-build-bench}
export WINEDEBUG=-all LC_ALL=C
# No installer dialogs for Wine's Mono and Gecko while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

for tool in wine wineserver cmake; do
    command -v "$tool" >/dev/null || { echo "peer_regedit.sh: $tool is missing" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXLO_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target vexlo_peer_tool -j 8 >/dev/null
peer=$(pwd)/$build/bench/vexlo_peer_tool

work=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-peer-XXXXXX")
fresh=$work/fresh      # as wineboot made it; never run again
wine_run=$work/wine    # Wine's side works here
vexlo_run=$work/vexlo  # Vexlo's side works here
states=$work/states    # registry files of each starting point

busy_pid=
cleanup() {
    local p
    [ -n "$busy_pid" ] && kill "$busy_pid" 2>/dev/null || true
    for p in "$fresh" "$wine_run" "$vexlo_run"; do
        [ -d "$p" ] && WINEPREFIX=$p wineserver -k 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }

# The registry files of a state into a prefix: everything a round changes.
put_back() {
    cp "$states/$1"/*.reg "$2/"
}
save_state() {
    mkdir -p "$states/$2"
    cp "$1"/user.reg "$1"/system.reg "$1"/userdef.reg "$states/$2/"
}

echo "Making a fresh prefix (wine wineboot -i)..." >&2
WINEPREFIX=$fresh wine wineboot -i >/dev/null 2>&1
WINEPREFIX=$fresh wineserver -w
save_state "$fresh" fresh
cp -a "$fresh" "$wine_run"
cp -a "$fresh" "$vexlo_run"

echo "Growing a copy to about 5 MB (regedit /s of generated keys)..." >&2
"$peer" grow-reg "$work/grow.reg"
WINEPREFIX=$wine_run wine regedit /s "$work/grow.reg"
WINEPREFIX=$wine_run wineserver -w
save_state "$wine_run" large

for base in fresh large; do
    for n in "${sizes[@]}"; do
        put_back "$base" "$wine_run"
        "$peer" history-reg "$n" "$work/history.reg"
        WINEPREFIX=$wine_run wine regedit /s "$work/history.reg"
        WINEPREFIX=$wine_run wineserver -w
        WINEPREFIX=$wine_run "$peer" check "$n"
        save_state "$wine_run" "$base-$n"
        WINEPREFIX=$wine_run "$peer" renumbered-reg "$states/$base-$n/renumbered.reg"
    done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Another program's synced writes, as long as it runs: the disk's sync
# latency is what a busy machine gives each fsync.
start_busy() {
    (while :; do dd if=/dev/zero of="$work/busy" bs=1M count=32 conv=fdatasync 2>/dev/null; done) &
    busy_pid=$!
}
stop_busy() {
    kill "$busy_pid" 2>/dev/null || true
    wait "$busy_pid" 2>/dev/null || true
    busy_pid=
    rm -f "$work/busy"
}

failed=0
faster=0
cases=0
for disk in quiet busy; do
[ "$disk" = busy ] && start_busy
for base in fresh large; do
    for n in "${sizes[@]}"; do
        state=$base-$n
        bytes=$(stat -c %s "$states/$state/user.reg")
        wine_times=()
        regedit_times=()
        vexlo_times=()
        ratios=()
        for ((r = 1; r <= rounds; r++)); do
            # Wine: a server that has the registry loaded and its services
            # running, then the import, then until Wine has saved and exited.
            # Before each side, untimed, sync: what the other side and the copy
            # left unwritten must not land in this side's fsyncs.
            put_back "$state" "$wine_run"
            WINEPREFIX=$wine_run wine cmd /c exit >/dev/null 2>&1
            sync
            t0=$(now)
            WINEPREFIX=$wine_run wine regedit /s "$states/$state/renumbered.reg"
            tm=$(now)
            WINEPREFIX=$wine_run wineserver -k
            WINEPREFIX=$wine_run wineserver -w
            t1=$(now)
            w=$(elapsed "$t0" "$t1")
            regedit_times+=("$(elapsed "$t0" "$tm")")

            # Vexlo: the whole process, from its start to the delete made durable.
            put_back "$state" "$vexlo_run"
            sync
            t0=$(now)
            WINEPREFIX=$vexlo_run "$peer" delete-first
            t1=$(now)
            v=$(elapsed "$t0" "$t1")

            # Both must hold the history without its first entry.
            for p in "$wine_run" "$vexlo_run"; do
                if ! WINEPREFIX=$p "$peer" check "$n" --first-deleted; then
                    echo "peer_regedit.sh: $state round $r: $p does not hold the delete" >&2
                    failed=1
                fi
            done
            wine_times+=("$w")
            vexlo_times+=("$v")
            ratios+=("$(awk -v a="$v" -v b="$w" 'BEGIN { printf "%.6f", a / b }')")
        done
        # Wine's own reading of both results, once a case: the same key.
        if ! diff <(WINEPREFIX=$wine_run wine reg query "HKCU\\Software\\Netscape\\Netscape Navigator\\URL History"; WINEPREFIX=$wine_run wineserver -w) \
                  <(WINEPREFIX=$vexlo_run wine reg query "HKCU\\Software\\Netscape\\Netscape Navigator\\URL History"; WINEPREFIX=$vexlo_run wineserver -w) >/dev/null; then
            echo "peer_regedit.sh: $state: wine reg query reads the two results differently" >&2
            failed=1
        fi
        wm=$(printf '%s\n' "${wine_times[@]}" | median)
        regm=$(printf '%s\n' "${regedit_times[@]}" | median)
        vm=$(printf '%s\n' "${vexlo_times[@]}" | median)
        ratio=$(printf '%s\n' "${ratios[@]}" | median)
        verdict=$(awk -v x="$ratio" 'BEGIN { print (x < 1) ? "Vexlo faster" : "Vexlo NOT faster" }')
        cases=$((cases + 1))
        [ "$verdict" = "Vexlo faster" ] && faster=$((faster + 1))
        printf '%s disk: delete first of %s, %s user.reg (%s bytes): wine %.3f s (regedit %.3f s of it), vexlo %.3f s, medians of %d rounds; vexlo/wine %.3f: %s\n' \
            "$disk" "$n" "$base" "$bytes" "$wm" "$regm" "$vm" "$rounds" "$ratio" "$verdict"
    done
done
[ "$disk" = busy ] && stop_busy
done
echo "Vexlo faster in $faster of $cases cases"
if [ "$failed" -ne 0 ]; then
    echo "peer_regedit.sh: a side did not end with the history without its first entry" >&2
    exit 1
fi
