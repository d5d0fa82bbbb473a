#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Windows loads a program only when every function it imports is there: one
# that an older Windows lacks keeps it from starting at all. Reads what the
# built program file imports (objdump -p) and checks each function against
# the table of what the program may import, resources/windows/imports.tsv:
# the 32-bit program must need nothing that Windows 95 and Windows NT 4.0 do
# not both have, the 64-bit one nothing that any 64-bit Windows lacks.
#   imports_test.sh OBJDUMP VEXLO_EXE win32|win64 IMPORTS_TSV
set -euo pipefail
objdump=$1 exe=$2 target=$3 table=$4

case $target in
win32) wanted="Windows 95 and Windows NT 4.0" ;;
win64) wanted="every 64-bit Windows" ;;
*)
    echo "no target $target"
    exit 2
    ;;
esac

# A function a line: DLL (in lower case) and name. An import by number has no
# name to look up, and is reported as such.
imports=$("$objdump" -p "$exe" | awk '
    /^\tDLL Name: / { dll = tolower($3); next }
    /^\tvma: / { next }
    dll != "" && /^\t[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[^[:space:]]+$/ { print dll "\t" $NF; next }
    dll != "" && /^\t[[:space:]]*[0-9a-f]+[[:space:]]+<none>/ { print dll "\t#by-number"; next }
    /^[^\t]/ { dll = "" }
')
if [ -z "$imports" ]; then
    echo "objdump -p listed no imported function of $exe"
    exit 1
fi

failed=0
checked=0
while IFS=$'\t' read -r dll function; do
    checked=$((checked + 1))
    if [ "$function" = "#by-number" ]; then
        echo "$exe imports a function of $dll by number, which the table cannot vouch for"
        failed=1
        continue
    fi
    row=$(awk -F'\t' -v dll="$dll" -v f="$function" '$1 == dll && $2 == f' "$table")
    if [ -z "$row" ]; then
        echo "$dll $function is imported but not in $table: find the first Windows that has it," \
            "and add it there, or look it up while the program runs"
        failed=1
        continue
    fi
    IFS=$'\t' read -r _ _ first_9x first_nt source <<<"$row"
    case $target in
    win32)
        # 95's and NT 4.0's alike.
        ok=0
        [ "$first_9x" = 95 ] && case $first_nt in 3.1 | 3.5 | 3.51 | 4.0) ok=1 ;; esac
        ;;
    win64)
        # The first 64-bit Windows for x64 is XP x64 Edition, of NT 5.2.
        ok=0
        case $first_nt in 3.1 | 3.5 | 3.51 | 4.0 | 2000 | XP | x64) ok=1 ;; esac
        ;;
    esac
    if [ "$ok" -ne 1 ]; then
        echo "$dll $function is not on $wanted (first on 95/98/ME: $first_9x, on NT: $first_nt; $source)"
        failed=1
    fi
done <<<"$imports"

# The table itself: five columns, known values, one line a function.
bad=$(awk -F'\t' '
    /^#/ { next }
    $1 == "dll" { next }
    NF != 5 { print "line " NR ": " NF " columns"; next }
    $3 !~ /^(95|95-OSR2|98|ME|none)$/ { print "line " NR ": first_9x " $3 }
    $4 !~ /^(3\.1|3\.5|3\.51|4\.0|2000|XP|Vista|x64|none)$/ { print "line " NR ": first_nt " $4 }
    seen[$1 "\t" $2]++ { print "line " NR ": " $1 " " $2 " twice" }
' "$table")
if [ -n "$bad" ]; then
    echo "$table is malformed:"$'\n'"$bad"
    failed=1
fi

[ "$failed" -eq 0 ] && echo "$checked functions imported by $exe, each on $wanted"
exit "$failed"
