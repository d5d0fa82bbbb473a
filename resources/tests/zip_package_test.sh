#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packs the Windows build with cpack into a temporary folder and checks the
# zip: the program and its text only, the program of the right architecture,
# needing no DLL but those of Windows, carrying its manifest, and the text as
# Windows' Notepad reads it.
#   zip_package_test.sh CPACK CPACK_CONFIG NAME PE_FORMAT OBJDUMP README_SOURCE
# NAME is vexlo-1.00-win32 or vexlo-1.00-win64, PE_FORMAT pei-i386 or pei-x86-64.
set -euo pipefail
cpack=$1 config=$2 name=$3 format=$4 objdump=$5 readme=$6

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! "$cpack" -G ZIP --config "$config" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    exit 1
fi
zip=$out/$name.zip
if [ ! -f "$zip" ]; then
    echo "cpack wrote no $name.zip:"
    ls "$out"
    exit 1
fi

failed=0
fail() { echo "$*"; failed=1; }

mkdir "$out/unpacked"
(cd "$out/unpacked" && cmake -E tar xf "$zip")
files=$(cd "$out/unpacked" && find . -type f | sort)
expected="./$name/README.txt
./$name/vexlo.exe"
[ "$files" = "$expected" ] || fail "files in the zip:"$'\n'"$files"

exe=$out/unpacked/$name/vexlo.exe
if [ -f "$exe" ]; then
    # Read whole before grep looks at them: a grep -q that stops early would
    # end a pipe with a broken pipe, which pipefail counts as no match.
    header=$("$objdump" -f "$exe")
    imports=$("$objdump" -p "$exe")
    contents=$(tr -d '\0' <"$exe")
    grep -q "file format $format\$" <<<"$header" ||
        fail "vexlo.exe is not $format: $(grep 'file format' <<<"$header")"
    # Only Windows' own DLLs: the toolchain's (libstdc++, libgcc, winpthread)
    # are linked in, so the program runs with nothing beside it.
    dlls=$(sed -n 's/^\tDLL Name: //p' <<<"$imports" | tr '[:upper:]' '[:lower:]' | sort)
    for dll in $dlls; do
        case $dll in
        kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | shell32.dll | ole32.dll | advapi32.dll | msvcrt.dll) ;;
        *) fail "vexlo.exe needs $dll, which Windows does not have" ;;
        esac
    done
    for dll in user32.dll advapi32.dll shell32.dll; do
        grep -qx "$dll" <<<"$dlls" || fail "vexlo.exe does not import $dll; it imports: $dlls"
    done
    # The oldest Windows it runs on is what its imports need. The toolchain's
    # thread library calls GetTickCount64, which would mean Vista;
    # ui/win32/xp_tick_count.cpp keeps it out.
    if grep -qw GetTickCount64 <<<"$imports"; then
        fail "vexlo.exe imports GetTickCount64, which Windows XP lacks"
    fi
    # Texts without the zero bytes: the version record's UTF-16 ones read plainly.
    grep -aq '<activeCodePage[^>]*>UTF-8</activeCodePage>' <<<"$contents" ||
        fail "vexlo.exe carries no manifest"
    grep -aq 'ProductNameVexlo' <<<"$contents" || fail "vexlo.exe carries no version record"
fi

text=$out/unpacked/$name/README.txt
if [ -f "$text" ]; then
    [ "$(head -c 3 "$text" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
        fail "README.txt does not start with the UTF-8 byte order mark"
    { printf '\357\273\277'; sed 's/$/\r/' "$readme"; } | cmp -s - "$text" ||
        fail "README.txt is not resources/windows/README.txt with CRLF line ends"
    grep -q 'SUOMEKSI' "$text" && grep -q 'IN ENGLISH' "$text" ||
        fail "README.txt lacks the Finnish or the English part"
fi

exit "$failed"
