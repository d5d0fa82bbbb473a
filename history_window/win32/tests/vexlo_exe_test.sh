#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The built vexlo.exe under Wine, alone in an empty folder, driven from outside
# with xdotool as a user would, on the browser's own key written by
# `wine reg add`. The program must end with status 0, and `wine reg query`
# must then read back exactly, byte for byte, the history expected. Scenarios:
#   twelve     twelve addresses, one of 3,000 characters, in number order
#              although Wine keeps them by name as text (URL_1, URL_10, ...):
#              the first deleted twice, once with Tab and Enter on the delete
#              button, leaves the old 3rd ... 12th as URL_1 ... URL_10; then
#              the About dialog's two links (which reach stand-ins of the
#              desktop's openers through the shell) and the quit button
#   long       entries of 600, 2,047, 2,048 and 10,000 characters after the
#              selected one move whole
#   read-only  on a key whose access list lets nobody write it, a delete says
#              in Finnish that it was not saved and why, and changes nothing
#   odd        a key that is no clean run (other names and types, URL_0,
#              URL_01, a name in other case, a number and a gap after the
#              run): the first deleted twice renumbers the run URL_1 ... URL_4
#              alone, and every other value reads back as before
#   scripts    Cyrillic, Chinese and Japanese, and a character beyond the
#              BMP (on Windows 95, 98 and ME, letters of the ANSI code page)
#              move through two deletes exactly, read back from the UTF-16
#              file of `wine reg export`; for a program that runs in an ANSI
#              code page that is not UTF-8, which the test checks
#   vexlo_exe_test.sh VEXLO_EXE VEXLO_TEST_TOOL SCENARIO [SCREENSHOT_DIR]
# Needs the X server with a window manager and the Wine prefix that
# tools/test-windows.sh sets up (DISPLAY, WINEPREFIX); fails without them.
# With VEXLO_EXE_TRACE set, the program runs with Wine's relay trace
# (WINEDEBUG=+relay), appended to that file.
set -euo pipefail
exe=$1
tool=$2
scenario=$3
shots=${4:-}

failed_shot=vexlo_exe_test-$scenario-failed.png
# shellcheck source=history_window/win32/tests/exe_window.sh
source "$(dirname "${BASH_SOURCE[0]}")/exe_window.sh"
need_x_and_wine

key='HKCU\Software\Netscape\Netscape Navigator\URL History'
key_path='Software\Netscape\Netscape Navigator\URL History'
browser_key='HKCU\Software\Wine\WineBrowser'
work=$(mktemp -d)
pid=
holder=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    if [ -n "$holder" ]; then
        exec 7>&-
        wine "$tool" allow-write "$key_path" >/dev/null 2>&1 || true
    fi
    wine reg delete "$key" /f >/dev/null 2>&1 || true
    wine reg delete "$browser_key" /f >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# Nothing beside the program: it must run on its own.
mkdir "$work/alone"
cp "$exe" "$work/alone/vexlo.exe"
# Wine's shell hands a web address to xdg-open and a mailto: to xdg-email.
mkdir "$work/bin"
for opener in xdg-open xdg-email; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$opener" "$work/opened" >"$work/bin/$opener"
    chmod +x "$work/bin/$opener"
done
export PATH=$work/bin:$PATH
# Which program Wine's winebrowser starts is the first it can of these lists;
# its own put /usr/bin/open before xdg-email, and where xdg-utils is installed
# that is the desktop's real xdg-open. The stand-ins alone, by their paths, so
# that no tool of the host's desktop plays a part.
wine reg add "$browser_key" /v Browsers /t REG_SZ /d "$work/bin/xdg-open" /f >/dev/null ||
    fail "wine reg add $browser_key"
wine reg add "$browser_key" /v Mailers /t REG_SZ /d "$work/bin/xdg-email" /f >/dev/null ||
    fail "wine reg add $browser_key"

# The key holds exactly URL_1 ... URL_n with these texts.
write_history() {
    local n=0 text
    wine reg delete "$key" /f >/dev/null 2>&1 || true
    for text in "$@"; do
        n=$((n + 1))
        wine reg add "$key" /v "URL_$n" /t REG_SZ /d "$text" /f >/dev/null || fail "wine reg add URL_$n"
    done
}
# "URL_n=TEXT" of each value as Wine reads it, in the order of the numbers.
read_history() {
    { wine reg query "$key" || true; } | tr -d '\r' |
        sed -n 's/^    \(URL_[0-9]*\)    REG_SZ    \(.*\)$/\1=\2/p' | sort -t_ -k2 -n
}
# The same of the texts given, as URL_1 ... URL_n.
numbered() {
    local n=0 text
    for text in "$@"; do
        n=$((n + 1))
        echo "URL_$n=$text"
    done
}
expect_history() {
    local values expected
    values=$(read_history)
    expected=$(numbered "$@")
    if [ "$values" != "$expected" ]; then
        echo "FAILED: wine reg query read back (cut to 100 characters a line):" >&2
        cut -c1-100 <<<"$values" >&2
        echo "expected:" >&2
        cut -c1-100 <<<"$expected" >&2
        [ "$(wc -l <<<"$values")" = "$(wc -l <<<"$expected")" ] ||
            echo "$(wc -l <<<"$values") values, $(wc -l <<<"$expected") expected" >&2
        return 1
    fi
}

# A click, and a moment for the window to handle it.
click() {
    click_at "$@"
    sleep 0.3
}
# The quit button, and the program's end with status 0.
quit() {
    click "$main" "${quit_button[@]}"
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the program did not end on the quit button"
    local status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" -eq 0 ] || fail "the program ended with status $status"
}
# The first entry deleted twice: once with the mouse, then with the focus on
# the list Tab goes to the About button, Tab to the delete button, and Enter
# presses it.
delete_first_twice() {
    click "$main" "${first_entry[@]}"
    click "$main" "${delete_button[@]}"
    click "$main" "${first_entry[@]}"
    xdotool key Tab Tab Return
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || fail "Enter on the delete button ended the program"
}
# A text of `length` characters: an address, then one letter.
long_text() {
    local text="http://long$1.example/"
    printf '%s%s' "$text" "$(head -c $(($1 - ${#text})) /dev/zero | tr '\0' "$2")"
}

failed=0
case $scenario in
twelve)
    texts=()
    for n in $(seq 12); do
        texts+=("http://www.site$n.example/")
    done
    texts[6]+=$(head -c $((3000 - ${#texts[6]})) /dev/zero | tr '\0' x)
    write_history "${texts[@]}"
    open_program
    delete_first_twice

    # The About dialog: both links, then Esc.
    xdotool key alt+t
    about=$(window 'Tietoja ohjelmasta')
    click "$about" 30 120
    click "$about" 30 136
    for _ in $(seq 50); do
        [ "$(wc -l <"$work/opened" 2>/dev/null || echo 0)" -ge 2 ] && break
        sleep 0.1
    done
    xdotool windowactivate --sync "$about" key Escape
    gone 'Tietoja ohjelmasta'
    quit

    opened=$(cat "$work/opened" 2>/dev/null || true)
    expected_opened=$'xdg-email mailto:tuki@vexlo.example\nxdg-open http://www.vexlo.example/'
    if [ "$opened" != "$expected_opened" ]; then
        echo "FAILED: the links opened:"$'\n'"$opened"$'\n'"expected:"$'\n'"$expected_opened" >&2
        failed=1
    fi
    expect_history "${texts[@]:2}" || failed=1
    ;;
long)
    texts=("http://first.example/" "http://selected.example/")
    letters=(a b c d)
    i=0
    for length in 600 2047 2048 10000; do
        texts+=("$(long_text "$length" "${letters[$i]}")")
        i=$((i + 1))
    done
    texts+=("http://last.example/")
    write_history "${texts[@]}"
    open_program
    # A press on the first entry enables the delete button; Down selects the second.
    click "$main" "${first_entry[@]}"
    xdotool key Down
    sleep 0.3
    click "$main" "${delete_button[@]}"
    kill -0 "$pid" 2>/dev/null || fail "the program died in the delete"
    quit
    expect_history "${texts[0]}" "${texts[@]:2}" || failed=1
    ;;
scripts)
    # Written and read back as UTF-16 files, which no code page comes between.
    system=$(wine "$tool" system | tr -d '\r') || fail "the tool could not say which Windows runs"
    case $system in
    *" 65001") fail "the ANSI code page is UTF-8 ($system); this test needs another" ;;
    *" 9x "*)
        texts=("http://a.example/" "http://b.example/" "http://esimerkki.fi/äö"
            "http://åÄÖ.example/é" "http://last.example/")
        ;;
    *)
        texts=("http://a.example/" "http://b.example/" "http://пример.рф/" "http://例え.jp/パス"
            "http://x.example/😀" "http://esimerkki.fi/äö" "http://last.example/")
        ;;
    esac
    wine reg delete "$key" /f >/dev/null 2>&1 || true
    {
        printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\%s]\r\n' "$key_path"
        n=0
        for text in "${texts[@]}"; do
            n=$((n + 1))
            printf '"URL_%d"="%s"\r\n' "$n" "$text"
        done
    } | iconv -f UTF-8 -t UTF-16 >"$work/history.reg"
    wine reg import "$work/history.reg" >/dev/null 2>&1 || fail "wine reg import"
    open_program
    delete_first_twice
    quit
    wine reg export "$key" "$work/after.reg" /y >/dev/null 2>&1 || fail "wine reg export"
    values=$(iconv -f UTF-16 -t UTF-8 "$work/after.reg" | tr -d '\r' |
        sed -n 's/^"\(URL_[0-9]*\)"="\(.*\)"$/\1=\2/p' | sort -t_ -k2 -n)
    expected=$(numbered "${texts[@]:2}")
    if [ "$values" != "$expected" ]; then
        echo "FAILED: wine reg export read back ($system):"$'\n'"$values"$'\n'"expected:"$'\n'"$expected" >&2
        failed=1
    fi
    ;;
read-only)
    texts=("http://a.example/" "http://b.example/" "http://c.example/")
    write_history "${texts[@]}"
    # Wine keeps the access list in its server's memory only: the tool holds
    # the server until the end.
    mkfifo "$work/hold"
    wine "$tool" deny-write "$key_path" <"$work/hold" >"$work/denied" 2>&1 &
    holder=$!
    exec 7>"$work/hold"
    for _ in $(seq 100); do
        grep -q ready "$work/denied" 2>/dev/null && break
        sleep 0.1
    done
    grep -q ready "$work/denied" || fail "the key could not be made read-only: $(cat "$work/denied")"
    open_program
    click "$main" "${first_entry[@]}"
    click "$main" "${delete_button[@]}"
    # The box has the main window's title: it is found by its dialog class.
    told=$(wine "$tool" box-answer Vexlo) || fail "the message could not be read"
    expected_told="Poistoa ei voitu tallentaa: Pääsy estetty (HKEY_CURRENT_USER\\$key_path)."$'\r'
    expected_told+="Luettelossa ovat nyt osoitteet sellaisina kuin ne on tallennettu."
    if [ "$told" != "$expected_told" ]; then
        echo "FAILED: the message said:"$'\n'"$told"$'\n'"expected:"$'\n'"$expected_told" >&2
        failed=1
    fi
    quit
    expect_history "${texts[@]}" || failed=1
    ;;
odd)
    wine reg delete "$key" /f >/dev/null 2>&1 || true
    add() {
        wine reg add "$key" /v "$1" /t "$2" /d "$3" /f >/dev/null || fail "wine reg add $1"
    }
    add Path REG_EXPAND_SZ '%USERPROFILE%\bin'
    add Setting REG_BINARY 0100ff4100
    add URL_0 REG_SZ http://zero.example/
    add URL_01 REG_SZ http://leading-zero.example/
    add URL_1 REG_SZ http://a.example/
    add url_2 REG_SZ http://b.example/
    add URL_3 REG_SZ http://c.example/
    add URL_4 REG_SZ http://d.example/
    add URL_5 REG_DWORD 42
    add URL_6 REG_SZ http://past-the-number.example/
    add URL_8 REG_SZ http://past-the-gap.example/
    # Every line of the key as Wine reads it, whatever order it gives them in.
    query() { { wine reg query "$key" || true; } | tr -d '\r' | grep '^    ' | sort; }
    before=$(query)
    grep -q '^    URL_5    REG_DWORD    0x2a$' <<<"$before" || fail "the key was not written: $before"
    open_program
    click "$main" "${first_entry[@]}"
    click "$main" "${delete_button[@]}"
    click "$main" "${first_entry[@]}"
    click "$main" "${delete_button[@]}"
    kill -0 "$pid" 2>/dev/null || fail "the program died in the delete"
    quit
    # The browser's run was a, b, c, d: c and d are left as URL_1 and url_2,
    # which keeps its name, and URL_3 and URL_4 are gone; every other line is
    # as it was.
    expected=$(sed -e 's|^\(    URL_1    REG_SZ    \).*$|\1http://c.example/|' \
        -e 's|^\(    url_2    REG_SZ    \).*$|\1http://d.example/|' \
        -e '/^    URL_3    /d' -e '/^    URL_4    /d' <<<"$before" | sort)
    after=$(query)
    if [ "$after" != "$expected" ]; then
        echo "FAILED: wine reg query read back:"$'\n'"$after"$'\n'"expected:"$'\n'"$expected" >&2
        failed=1
    fi
    ;;
*)
    fail "no scenario $scenario"
    ;;
esac
exit "$failed"
