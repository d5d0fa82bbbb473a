#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/wine_run.sh against a wine that fails as Wine's loader does when it
# does not start a program, and as a program does that ran and failed.
#   wine_run_test.sh WINE_RUN
set -euo pipefail
wine_run=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/wine_run_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# The fake wine: its first FAILS runs print what the file "say" holds and end
# with status 1, then it prints "ran" and its arguments and ends with 0.
cat >"$work/bin/wine" <<'FAKE'
#!/usr/bin/env bash
n=$(($(cat "$WORK/runs" 2>/dev/null || echo 0) + 1))
echo "$n" >"$WORK/runs"
if [ "$n" -le "$FAILS" ]; then cat "$WORK/say"; exit 1; fi
echo "ran $*"
FAKE
chmod +x "$work/bin/wine"
failed=0
# expect NAME FAILS WANT_STATUS WANT_RUNS: what "say" holds is on stdin.
expect() {
    cat >"$work/say"
    rm -f "$work/runs"
    status=0
    PATH=$work/bin:$PATH WORK=$work FAILS=$2 bash "$wine_run" prog.exe --x >"$work/out" 2>/dev/null ||
        status=$?
    runs=$(cat "$work/runs")
    if [ "$status" != "$3" ] || [ "$runs" != "$4" ]; then
        echo "FAILED: $1: status $status after $runs runs, want $3 after $4"
        failed=1
    fi
}
not_started=$'Application could not be started, or no application associated with the specified file.\nShellExecuteEx failed: Internal error.\r\n'
printf '%s' "$not_started" | expect "not started once, then run" 1 0 2
grep -qx 'ran prog.exe --x' "$work/out" || { echo "FAILED: the program's output or arguments were not passed on"; failed=1; }
printf '%s' "$not_started" | expect "not started twice, then run" 2 0 3
printf '%s' "$not_started" | expect "never started: its status after three tries" 5 1 3
printf '[==========] Running 3 tests\n[  FAILED  ] 1 test\n' | expect "a test that failed is not run again" 1 1 1
printf 'Application could not be started\n' | expect "a program's own words are not the loader's" 1 1 1
printf '' | expect "a program that ran and said nothing" 1 1 1
exit "$failed"
