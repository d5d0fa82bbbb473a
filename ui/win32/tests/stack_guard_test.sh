#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program's own stack guard (ui/win32/stack_guard.cpp), through a probe
# linked with it as the program is: set before the program's constructors run
# and the same in main, never 0, different in every process, and a buffer
# overrun on the stack ends the process with the message and status of a
# failed check. And the probe, like the program, imports none of the calls
# of libssp's guard that Windows 95 lacks.
#   stack_guard_test.sh WINE OBJDUMP PROBE_EXE
set -euo pipefail
wine=$1 objdump=$2 probe=$3

failed=0
fail() { echo "FAILED: $*"; failed=1; }

guards=()
for run in 1 2 3 4; do
    line=$("$wine" "$probe" | tr -d '\r')
    read -r early late <<<"$line"
    [ -n "$late" ] || { fail "run $run printed '$line'"; continue; }
    [ "$early" = "$late" ] || fail "run $run: the guard was $early in a constructor and $late in main"
    case $late in
    0 | 0x0 | 00000000 | 0000000000000000 | '(nil)') fail "run $run: the guard is 0" ;;
    esac
    guards+=("$late")
done
distinct=$(printf '%s\n' "${guards[@]}" | sort -u | wc -l)
[ "$distinct" -eq "${#guards[@]}" ] || fail "the guards of ${#guards[@]} processes were not all different: ${guards[*]}"

status=0
output=$("$wine" "$probe" overrun 2>&1 | tr -d '\r') || status=$?
grep -q 'stack smashing detected' <<<"$output" || fail "an overrun was not reported: '$output'"
grep -q 'not stopped' <<<"$output" && fail "an overrun was not stopped"
# Wine gives the low byte of the process's status: 0xC0000409's.
[ "$status" -eq $((0xC0000409 & 0xFF)) ] || fail "an overrun ended the process with status $status"

imports=$("$objdump" -p "$probe")
if grep -Eqw 'CryptAcquireContextA|CryptGenRandom' <<<"$imports"; then
    fail "the probe imports the Crypt functions that libssp's guard calls"
fi

[ "$failed" -eq 0 ] && echo "guards of ${#guards[@]} processes: ${guards[*]}"
exit "$failed"
