#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the program's delete of the first history entry (bench/peer_tool.cpp:
# the program's own rules from its start, the store on $WINEPREFIX) against
# the same change made with Wine's own tools: regedit importing the
# renumbered key into a warm wineserver, then `wineserver -k`, as a user who
# imports and then closes Wine, timed until Wine has saved user.reg (the
# rename of its new user.reg into the prefix, seen by inotifywait). Beside it,
# what a Wine start and stop that changes nothing costs: `wine reg query` of
# the key's first value and `wineserver -k` on the same warm server, timed until the
# server has gone (it saves nothing). Both sides work on copies of the same
# prefix, in turn: odd rounds Wine first, even rounds Vexlo first; a fresh
# prefix and one grown to about 5 MB, with 10, 100, 1000 and 10000 entries.
# Every case runs twice: on a quiet disk, and while another process keeps the
# disk busy with synced writes (dd with conv=fdatasync in a loop).
#
#   bash bench/peer_regedit.sh [ROUNDS]     (default 5 rounds a case)
#
# Needs wine (wine64, wine32), inotifywait (inotify-tools, installed when
# missing) and the build tools; builds vexlo_peer_tool in build-bench/ (or
# $VEXLO_BENCH_BUILD_DIR). The prefixes, about 4 GB, go to a temporary folder
# under $TMPDIR or /tmp, removed at the end. Takes about ten minutes. Prints
# each case's medians and the median of the rounds' ratios Vexlo/Wine: below
# 1, Vexlo is faster.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
sizes=(10 100 1000 10000)
build=${VEXLO_BENCH_BUILD_DIR:-build-bench}
export WINEDEBUG=-all LC_ALL=C
# No installer dialogs for Wine's Mono and Gecko while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

if ! command -v inotifywait >/dev/null && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq inotify-tools >/dev/null
fi
for tool in wine wineserver cmake inotifywait; do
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
watch_pid=
cleanup() {
    local p
    [ -n "$busy_pid" ] && kill "$busy_pid" 2>/dev/null || true
    [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null || true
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

# Watches prefix $1 for a user.reg renamed into it, which is how wineserver
# saves it (a temporary file, then rename): from when the watch is set, the
# wall clock of the first such rename goes to $work/saved.
watch_save() {
    rm -f "$work/saved" "$work/watch.log"
    inotifywait -m -e moved_to --format '%f' "$1" 2>"$work/watch.log" | while read -r name; do
        if [ "$name" = user.reg ]; then
            echo "$EPOCHREALTIME" >"$work/saved"
            break
        fi
    done &
    watch_pid=$!
    until grep -q 'Watches established' "$work/watch.log" 2>/dev/null; do sleep 0.01; done
}
# Waits for the save (at most 30 s) and ends the watch.
saved_at() {
    local i
    for ((i = 0; i < 3000; i++)); do
        [ -s "$work/saved" ] && break
        sleep 0.01
    done
    pkill -P "$watch_pid" inotifywait 2>/dev/null || true
    kill "$watch_pid" 2>/dev/null || true
    wait "$watch_pid" 2>/dev/null || true
    watch_pid=
    cat "$work/saved" 2>/dev/null || echo none
}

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
        noop_times=()
        vexlo_times=()
        ratios=()
        for ((r = 1; r <= rounds; r++)); do
            order=(wine vexlo noop)
            [ $((r % 2)) -eq 0 ] && order=(noop vexlo wine)
            for side in "${order[@]}"; do
                case $side in
                wine)
                    # A server that has the registry loaded and its services
                    # running, then the import and the request to stop, until
                    # Wine has renamed its new user.reg into the prefix. Before
                    # each side, untimed, sync: what the other side and the copy
                    # left unwritten must not land in this side's fsyncs.
                    put_back "$state" "$wine_run"
                    WINEPREFIX=$wine_run wine cmd /c exit >/dev/null 2>&1
                    sync
                    watch_save "$wine_run"
                    t0=$(now)
                    WINEPREFIX=$wine_run wine regedit /s "$states/$state/renumbered.reg"
                    tm=$(now)
                    WINEPREFIX=$wine_run wineserver -k
                    t1=$(saved_at)
                    WINEPREFIX=$wine_run wineserver -w
                    if [ "$t1" = none ]; then
                        echo "peer_regedit.sh: $state round $r: Wine did not save user.reg" >&2
                        failed=1
                        t1=$(now)
                    fi
                    w=$(elapsed "$t0" "$t1")
                    regedit_times+=("$(elapsed "$t0" "$tm")")
                    ;;
                noop)
                    # The same start and stop with nothing changed, one value
                    # read: Wine saves nothing, so until the server has gone.
                    put_back "$state" "$wine_run"
                    WINEPREFIX=$wine_run wine cmd /c exit >/dev/null 2>&1
                    sync
                    t0=$(now)
                    WINEPREFIX=$wine_run wine reg query "HKCU\\Software\\Netscape\\Netscape Navigator\\URL History" /v URL_1 >/dev/null
                    WINEPREFIX=$wine_run wineserver -k
                    WINEPREFIX=$wine_run wineserver -w
                    t1=$(now)
                    noop_times+=("$(elapsed "$t0" "$t1")")
                    ;;
                vexlo)
                    # The whole process, from its start to the delete made durable.
                    put_back "$state" "$vexlo_run"
                    sync
                    t0=$(now)
                    WINEPREFIX=$vexlo_run "$peer" delete-first
                    t1=$(now)
                    v=$(elapsed "$t0" "$t1")
                    ;;
                esac
                # Each delete must leave the history without its first entry.
                if [ "$side" != noop ] && ! WINEPREFIX=$work/$side "$peer" check "$n" --first-deleted; then
                    echo "peer_regedit.sh: $state round $r: $side does not hold the delete" >&2
                    failed=1
                fi
            done
            wine_times+=("$w")
            vexlo_times+=("$v")
            ratios+=("$(awk -v a="$v" -v b="$w" 'BEGIN { printf "%.6f", a / b }')")
        done
        # Wine's own reading of both results, once a case: the same key. The
        # start and stop that changes nothing may have run last on Wine's copy.
        put_back "$state" "$wine_run"
        WINEPREFIX=$wine_run wine regedit /s "$states/$state/renumbered.reg"
        WINEPREFIX=$wine_run wineserver -w
        if ! diff <(WINEPREFIX=$wine_run wine reg query "HKCU\\Software\\Netscape\\Netscape Navigator\\URL History"; WINEPREFIX=$wine_run wineserver -w) \
                  <(WINEPREFIX=$vexlo_run wine reg query "HKCU\\Software\\Netscape\\Netscape Navigator\\URL History"; WINEPREFIX=$vexlo_run wineserver -w) >/dev/null; then
            echo "peer_regedit.sh: $state: wine reg query reads the two results differently" >&2
            failed=1
        fi
        wm=$(printf '%s\n' "${wine_times[@]}" | median)
        regm=$(printf '%s\n' "${regedit_times[@]}" | median)
        noopm=$(printf '%s\n' "${noop_times[@]}" | median)
        vm=$(printf '%s\n' "${vexlo_times[@]}" | median)
        ratio=$(printf '%s\n' "${ratios[@]}" | median)
        verdict=$(awk -v x="$ratio" 'BEGIN { print (x < 1) ? "Vexlo faster" : "Vexlo NOT faster" }')
        cases=$((cases + 1))
        [ "$verdict" = "Vexlo faster" ] && faster=$((faster + 1))
        printf '%s disk: delete first of %s, %s user.reg (%s bytes): wine %.3f s until saved (regedit %.3f s of it; a start and stop that changes nothing %.3f s), vexlo %.3f s, medians of %d rounds; vexlo/wine %.3f: %s\n' \
            "$disk" "$n" "$base" "$bytes" "$wm" "$regm" "$noopm" "$vm" "$rounds" "$ratio" "$verdict"
    done
done
[ "$disk" = busy ] && stop_busy
done
echo "Vexlo faster in $faster of $cases cases"
if [ "$failed" -ne 0 ]; then
    echo "peer_regedit.sh: a side did not end with the history without its first entry" >&2
    exit 1
fi
