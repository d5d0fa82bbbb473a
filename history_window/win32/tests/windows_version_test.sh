#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The built program's scenarios of vexlo_exe_test.sh under Wine as it says it
# is another Windows (HKCU\Software\Wine, value Version: win95, win98, nt40,
# win2k, winxp, win7, win10). Each version runs in a copy of the prefix that
# tools/test-windows.sh set up (WINEPREFIX) and on an X server of its own, so
# that the versions run side by side. The copy must then report that Windows
# (GetVersion), or the test fails.
#
# On Windows 95, 98 and ME the program must take the ANSI functions: the
# first scenario runs with Wine's relay trace of the program's own calls
# (RelayFromInclude), and no wide-character function may be among them but
# those that work there (below).
#   windows_version_test.sh VERSION VEXLO_TEST_TOOL WORK_DIR SCENARIO@EXE...
# where SCENARIO is one of vexlo_exe_test.sh's, or `tests` to run EXE, a
# GoogleTest program (tests@EXE@FILTER: those of its tests only).
set -euo pipefail
version=$1 tool=$2 work_dir=$3
shift 3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
    echo "FAILED ($version): $*" >&2
    exit 1
}
[ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/user.reg" ] ||
    fail "no Wine prefix; tools/test-windows.sh sets it up and runs this test"
case $version in
win95 | win98 | winme) expected=9x ;;
nt40 | win2k | winxp | win7 | win10) expected=nt ;;
*) fail "no Windows $version" ;;
esac

# Hard links to the prefix's files but copies of its registry files, which
# Wine would otherwise write through the links into the first prefix.
mkdir -p "$work_dir"
prefix=$work_dir/wineprefix-$version
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
rm -rf "$prefix"
cp -al "$WINEPREFIX" "$prefix"
for file in "$WINEPREFIX"/*.reg; do
    rm "$prefix/${file##*/}"
    cp "$file" "$prefix/"
done
rm -f "$prefix/wineserver"
export WINEPREFIX=$prefix
x_pids=()
cleanup() {
    wineserver -k 2>/dev/null || true
    local pid
    for pid in "${x_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
# Before Wine starts in the prefix: its desktop takes the display it finds.
# shellcheck source=tools/x_session.sh
source "$here/../../../tools/x_session.sh"
mkdir -p "$work_dir/x-$version"
start_x_session "$work_dir/x-$version" || fail "no X server with a window manager"
wine reg add 'HKCU\Software\Wine' /v Version /d "$version" /f >/dev/null 2>&1 ||
    fail "wine reg add of the Windows version"
# The relay trace, when there is one, of the program's own calls only. Wine
# looks at the modules to include only where it has none to exclude.
wine reg delete 'HKCU\Software\Wine\Debug' /v RelayFromExclude /f >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine\Debug' /v RelayFromInclude /d vexlo.exe /f >/dev/null 2>&1 ||
    fail "wine reg add of the relay trace's modules"
# A mail link goes to the first of Wine's mail programs that is there; the
# scenarios' stand-in of xdg-email must be the one, not /usr/bin/open.
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Mailers /d xdg-email /f >/dev/null 2>&1 ||
    fail "wine reg add of the mail program"
system=$(wine "$tool" system | tr -d '\r') || fail "the tool could not say which Windows runs"
[[ $system == *" $expected "* ]] || fail "Wine reports \"$system\" for $version"
echo "Windows $version: $system"


trace=
if [ "$expected" = 9x ]; then
    trace=$work_dir/relay-$version.log
    rm -f "$trace"
fi
failed=()
for run in "$@"; do
    scenario=${run%%@*} exe=${run#*@}
    echo "== $scenario"
    # Windows 95, 98 and ME have no access lists; the tool makes the key
    # read-only as Windows NT, in the same Wine, whose server then refuses
    # the program's writes.
    tool_as=(delete 'HKCU\Software\Wine\AppDefaults\vexlo_test_tool.exe' /f)
    if [ "$scenario" = read-only ] && [ "$expected" = 9x ]; then
        tool_as=(add 'HKCU\Software\Wine\AppDefaults\vexlo_test_tool.exe' /v Version /d win2k /f)
    fi
    wine reg "${tool_as[@]}" >/dev/null 2>&1 || true
    if [ "$scenario" = tests ]; then
        filter=*
        [[ $exe == *@* ]] && filter=${exe#*@} exe=${exe%%@*}
        wine "$exe" --gtest_filter="$filter" || failed+=("$scenario")
        continue
    fi
    VEXLO_EXE_TRACE=$trace bash "$here/vexlo_exe_test.sh" "$exe" "$tool" "$scenario" \
        "$work_dir/x-$version" || failed+=("$scenario")
    if [ -n "$trace" ]; then
        traced_exe=$exe
        trace_run=$trace
        trace=
    fi
done

[ -n "${trace_run:-}" ] || { [ ${#failed[@]} -eq 0 ] || fail "scenarios ${failed[*]}"; exit 0; }
# The wide-character functions that work on Windows 95, 98 and ME; the
# others are there as stubs that fail (Microsoft's Platform SDK, "Unicode in
# Windows 95/98/Me", and the list of functions that the Microsoft Layer for
# Unicode leaves to the system there).
works_there=(EnumResourceLanguagesW EnumResourceNamesW EnumResourceTypesW ExtTextOutW
    FindResourceExW FindResourceW GetCharWidthW GetCommandLineW GetTextExtentExPointW
    GetTextExtentPoint32W GetTextExtentPointW lstrlenW MessageBoxExW MessageBoxW
    MultiByteToWideChar TextOutW WideCharToMultiByte)
# The program's image, from its PE header (32-bit: 9x has no other).
le32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
header=$(le32 "$traced_exe" 60)
base=$(le32 "$traced_exe" $((header + 52)))
size=$(le32 "$traced_exe" $((header + 80)))
low=$(printf '%08x' "$base")
high=$(printf '%08x' $((base + size)))
# Calls whose return address is in the image: the program's own.
awk -v low="$low" -v high="$high" '
    /:Call / {
        at = $0; sub(/.* ret=/, "", at); at = substr(at, 1, 8)
        if (at < low || at >= high) next
        own++
        name = $0; sub(/^.*:Call /, "", name); sub(/\(.*/, "", name)
        print name
    }
    END { if (!own) exit 1 }' "$trace_run" | sort -u >"$work_dir/relay-$version.calls" ||
    fail "the relay trace ($trace_run) has no call of the program's ($low to $high)"
wide=$(grep -E '\.[A-Za-z0-9_]*W$' "$work_dir/relay-$version.calls" |
    grep -vxE ".*\.($(
        IFS='|'
        echo "${works_there[*]}"
    ))" || true)
if [ -n "$wide" ]; then
    fail "the program calls wide-character functions that $version has only as stubs:"$'\n'"$wide"
fi
echo "the program's calls on $version: $(wc -l <"$work_dir/relay-$version.calls") functions," \
    "no wide-character one but those that work there"
[ ${#failed[@]} -eq 0 ] || fail "scenarios ${failed[*]}"
