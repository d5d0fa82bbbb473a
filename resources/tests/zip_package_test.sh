#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packs the Windows build with cpack into a temporary folder and checks the
# zip: the program, its text and the licence only, the program of the right
# architecture, hardened, needing no DLL but those of Windows, carrying its
# manifest, and the texts as Windows' Notepad reads them.
#   zip_package_test.sh CPACK CPACK_CONFIG NAME PE_FORMAT OBJDUMP README_SOURCE LICENSE
# NAME is vexlo-1.00-win32 or vexlo-1.00-win64, PE_FORMAT pei-i386 or pei-x86-64.
set -euo pipefail
# Bytes as bytes: the texts are checked in code page 1252, not the locale's.
export LC_ALL=C
cpack=$1 config=$2 name=$3 format=$4 objdump=$5 readme=$6 licence=$7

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
expected="./$name/LICENSE.txt
./$name/README.txt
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
    # The oldest Windows it runs on is what its imports need (imports_test.sh
    # checks each against the table); the tests' thread library, winpthread,
    # would bring GetTickCount64, of Vista, and must not be in the program.
    if grep -qw GetTickCount64 <<<"$imports"; then
        fail "vexlo.exe imports GetTickCount64, which Windows XP lacks"
    fi
    # Hardened as far as mingw-w64 goes: address space layout randomisation
    # (64-bit on 64-bit Windows) and data execution prevention in the PE
    # header, and the stack protector, whose check brings libssp's message.
    characteristics=(DYNAMIC_BASE NX_COMPAT)
    [ "$format" = pei-x86-64 ] && characteristics+=(HIGH_ENTROPY_VA)
    for flag in "${characteristics[@]}"; do
        grep -Eq "^[[:space:]]+$flag\$" <<<"$imports" || fail "vexlo.exe's PE header lacks $flag"
    done
    # Texts without the zero bytes: the version record's UTF-16 ones read plainly.
    grep -aq '<activeCodePage[^>]*>UTF-8</activeCodePage>' <<<"$contents" ||
        fail "vexlo.exe carries no manifest"
    grep -aq 'ProductNameVexlo' <<<"$contents" || fail "vexlo.exe carries no version record"
    grep -aq 'stack smashing detected' <<<"$contents" || fail "vexlo.exe is built without the stack protector"
fi

# Each text is its source in code page 1252, with CRLF line ends: Notepad
# before Windows 2000 reads a file in the system's ANSI code page only, and
# would show UTF-8's two bytes for each letter (and a byte order mark) as
# letters of their own.
for text in README.txt:"$readme" LICENSE.txt:"$licence"; do
    packed=${text%%:*}
    file=$out/unpacked/$name/$packed
    source=${text#*:}
    [ -f "$file" ] || continue
    iconv -f WINDOWS-1252 -t UTF-8 "$file" >/dev/null 2>&1 || fail "$packed is not in code page 1252"
    [ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' ')" != efbbbf ] ||
        fail "$packed starts with UTF-8's byte order mark"
    # Every line ends in CR LF, and no CR stands alone.
    [ "$(tr -cd '\r' <"$file" | wc -c)" = "$(tr -cd '\n' <"$file" | wc -c)" ] &&
        ! grep -qv $'\r$' "$file" || fail "$packed has a line that does not end in CRLF"
    sed 's/$/\r/' "$source" | iconv -f UTF-8 -t WINDOWS-1252 | cmp -s - "$file" ||
        fail "$packed is not $source in code page 1252 with CRLF line ends"
done
grep -q 'SUOMEKSI' "$out/unpacked/$name/README.txt" && grep -q 'IN ENGLISH' "$out/unpacked/$name/README.txt" ||
    fail "README.txt lacks the Finnish or the English part"
grep -q '^MIT License$' "$licence" || fail "$licence is not the MIT licence"
# The letters of Finnish as 1252 has them: ä and ö are the bytes E4 and F6.
readme_packed=$out/unpacked/$name/README.txt
grep -q $'\xe4' "$readme_packed" && grep -q $'\xf6' "$readme_packed" &&
    ! grep -q $'\xc3' "$readme_packed" || fail "README.txt does not have ä and ö as the bytes of code page 1252"
# Which zip is for which Windows, and what was tried, in both languages.
for said in 'Windows 95' 'NT 4.0' 'Windows 11' 'vexlo-1.00-win64.zip' 'Wine' 'kaikille' 'every 64-bit Windows'; do
    grep -q "$said" "$readme_packed" || fail "README.txt does not say '$said'"
done

exit "$failed"
