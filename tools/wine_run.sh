#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one Windows test program under Wine, for ctest and the test scripts:
#   tools/wine_run.sh PROGRAM [ARGUMENTS...]
# with the wine on PATH.
# Now and then, on a loaded machine, Wine's loader does not start the program
# at all: it hands it to start.exe, which writes "Application could not be
# started, or no application associated with the specified file." and
# "ShellExecuteEx failed: ..." to standard output and ends with status 1. The
# program did not run, so nothing of it was tested; it is started again, at
# most twice. Any other outcome, a failing test above all, is passed on as it
# is: a program that ran has written something else first.
set -uo pipefail
out=$(mktemp "${TMPDIR:-/tmp}/wine_run.XXXXXX")
trap 'rm -f "$out"' EXIT
not_started() {
    [ "$(head -c 32 "$out")" = "Application could not be started" ] &&
        grep -q '^ShellExecuteEx failed' "$out"
}
for attempt in 1 2 3; do
    # Passed on as it comes, and kept to see whether the program ran.
    wine "$@" | tee "$out"
    status=${PIPESTATUS[0]}
    if [ "$status" -eq 0 ] || [ "$attempt" -eq 3 ] || ! not_started; then
        exit "$status"
    fi
    echo "wine_run.sh: Wine did not start $1 (attempt $attempt), starting it again" >&2
    sleep 1
done
