#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bash tools/run-fuzz.sh [seconds [processes]]
# Builds the user.reg fuzz target with clang-14, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, and runs it for the given seconds
# (default 60) on a copy of fuzz/corpus/, in one process or in that many side
# by side (libFuzzer's -fork). Exits non-zero on any finding; the input that
# caused it is kept in build-fuzz/findings/, the run's log in
# build-fuzz/fuzz.log.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
processes=${2:-1}

missing=()
for p in clang-14 libclang-rt-14-dev cmake make unicode-data; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing ${missing[*]}" >&2
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

build=build-fuzz
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_CXX_FLAGS="$flags" -DVEXLO_FUZZ=ON -DVEXLO_REGISTRY_ONLY=ON -DVEXLO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target user_reg_fuzz

# The run grows its own corpus in a scratch copy; the committed seeds stay as
# they are. The store's prefix is in the target's memory, not on a disk.
work=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-fuzz-corpus-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/* "$work/"
mkdir -p "$build/findings"
echo "Fuzzing user.reg for $seconds s (log: $build/fuzz.log)" >&2
# Inputs stay small (-max_len) so that runs are quick; an input can ask for its
# file to be expanded, up to 384 KiB, and that gives the size. The slowest of
# those here, about 8,500 keys of one value each or 30,000 values in one key,
# take the target 2.5 s, and 128,000 levels of nesting 1 s, so a cost that
# grows linearly passes -timeout with room to spare on a busy machine too; one
# that grows with the square (10^10 steps for 100,000 levels) runs into the
# timeout or into -rss_limit_mb.
limits=(-max_len=8192 -timeout=15 -rss_limit_mb=2048)
parallel=()
if [ "$processes" -gt 1 ]; then
    # In fork mode libFuzzer goes on after timeouts and running out of memory
    # unless told not to; both are findings here.
    parallel=(-fork="$processes" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
fi
status=0
"$build/fuzz/user_reg_fuzz" "$work" \
    -max_total_time="$seconds" "${limits[@]}" "${parallel[@]}" \
    -artifact_prefix="$build/findings/" -print_final_stats=1 >"$build/fuzz.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    tail -n 60 "$build/fuzz.log" >&2
    echo "Fuzzing found a fault; the input is in $build/findings/" >&2
    exit "$status"
fi
grep -E '^(Done|stat::|INFO: exiting)' "$build/fuzz.log" >&2 || true
