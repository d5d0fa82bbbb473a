#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packs the built program with cpack into a temporary folder and checks the
# .deb: its files, their contents, the package's fields, the hardening of the
# program, and that lintian finds nothing to say about it.
#   deb_package_test.sh CPACK CPACK_CONFIG RESOURCES_DIR
set -euo pipefail
cpack=$1 config=$2 resources=$3

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! "$cpack" -G DEB --config "$config" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    exit 1
fi
deb=$out/vexlo_1.00_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
    echo "cpack wrote no $(basename "$deb"):"
    ls "$out"
    exit 1
fi

failed=0
fail() { echo "$*"; failed=1; }

# Only the program, its icons in five sizes, its desktop entry and the
# software centres' metadata, its manual page and the copyright and
# changelog, under /usr.
sizes='16 32 48 64 128'
id=example.vexlo.Vexlo
expected=$(
    printf '%s\n' ./usr/bin/vexlo ./usr/share/applications/$id.desktop \
        ./usr/share/metainfo/$id.metainfo.xml \
        ./usr/share/doc/vexlo/changelog.gz ./usr/share/doc/vexlo/copyright \
        ./usr/share/man/man1/vexlo.1.gz
    for size in $sizes; do echo "./usr/share/icons/hicolor/${size}x$size/apps/vexlo.png"; done
)
expected=$(sort <<<"$expected")
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
[ "$files" = "$expected" ] || fail "files in the package:"$'\n'"$files"
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/vexlo$' <<<"$listing" ||
    fail "usr/bin/vexlo is not an executable owned by root"

dpkg-deb -x "$deb" "$out/root"
for size in $sizes; do
    cmp -s "$out/root/usr/share/icons/hicolor/${size}x$size/apps/vexlo.png" "$resources/vexlo-$size.png" ||
        fail "the ${size}x$size icon is not resources/vexlo-$size.png"
done
for f in applications/$id.desktop metainfo/$id.metainfo.xml; do
    cmp -s "$out/root/usr/share/$f" "$resources/${f#*/}" || fail "usr/share/$f is not resources/${f#*/}"
done
cmp -s "$out/root/usr/share/doc/vexlo/copyright" "$resources/debian/copyright" ||
    fail "the copyright file is not resources/debian/copyright"
# Its licence is the one the sources carry (Debian calls MIT's terms Expat).
awk '/^License: Expat$/ { n++; next } n == 2' "$resources/debian/copyright" | sed 's/^ //; s/^\.$//' |
    cmp -s - <(sed -n '/^Permission is hereby granted/,$p' "$resources/../LICENSE") ||
    fail "the copyright file's licence is not the terms of LICENSE"
for f in doc/vexlo/changelog:changelog man/man1/vexlo.1:vexlo.1; do
    gzip -dc "$out/root/usr/share/${f%%:*}.gz" | cmp -s - "$resources/debian/${f#*:}" ||
        fail "usr/share/${f%%:*}.gz is not resources/debian/${f#*:}, compressed"
done
# A run path would make the loader look for libraries beside /usr/bin first.
# (Read whole first: a grep -q that stops early breaks the pipe, which
# pipefail would count as no match.)
dynamic=$(readelf -d "$out/root/usr/bin/vexlo")
if grep -Eq 'RPATH|RUNPATH' <<<"$dynamic"; then
    fail "usr/bin/vexlo has a run path: $(grep -E 'RPATH|RUNPATH' <<<"$dynamic")"
fi

field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
    local got
    got=$(field "$1")
    [ "$got" = "$2" ] || fail "$1: '$got', expected '$2'"
}
expect_field Package vexlo
expect_field Version 1.00
expect_field Section utils
expect_field Architecture "$(dpkg --print-architecture)"
expect_field Maintainer "Vexlo developers <vexlo@example.invalid>"

# Found by dpkg-shlibdeps from the program's libraries.
depends=$(field Depends)
packages=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
    grep -Fqx "$lib" <<<"$packages" || fail "Depends lacks $lib: $depends"
done

# Qt's Wayland platform, without which a Wayland session without X has none.
grep -Fqx qt6-wayland <<<"$packages" || fail "Depends lacks qt6-wayland: $depends"

expect_field Recommends xdg-utils

# The description in English first, as Debian's are: the synopsis is the
# manual page's, and the desktop entry's English comment, and the long
# description starts in English. The Finnish paragraph after it, its lines
# joined, is the one description that the desktop entry's Finnish comment and
# the version record give.
synopsis=$(field Description | head -1)
name_line=$(sed -n '/^\.SH NAME/{n;s/\\-/-/;p}' "$resources/debian/vexlo.1")
[ "vexlo - $synopsis" = "$name_line" ] || fail "synopsis '$synopsis', the manual page says '$name_line'"
paragraphs=$(field Description | sed '1d; s/^ //; s/^\.$//' |
    awk 'BEGIN { RS = ""; ORS = "\n" } { gsub(/\n/, " "); print }')
desktop=$resources/$id.desktop
english=$(sed -n 's/^Comment=//p' "$desktop")
[ "$english" = "${synopsis^}" ] || fail "the desktop entry's Comment '$english', the synopsis '$synopsis'"
comment=$(sed -n 's/^Comment\[fi\]=//p' "$desktop")
first=$(sed -n 1p <<<"$paragraphs")
[ "$first" != "$comment" ] && grep -q '^Vexlo deletes ' <<<"$first" ||
    fail "the long description does not start in English: '$first'"
grep -Fqx "$comment" <<<"$paragraphs" ||
    fail "no paragraph of the description is the desktop entry's '$comment':"$'\n'"$paragraphs"
grep -Fq "\"FileDescription\", \"$comment\"" "$resources/vexlo.rc" ||
    fail "vexlo.rc does not give the desktop entry's description"

# The software centres' metadata: valid as AppStream checks it (offline),
# naming the desktop entry it comes with and the program, its summary the
# synopsis, in English with Finnish beside it.
if ! command -v appstreamcli >/dev/null; then
    fail "appstreamcli is not installed (apt-get install appstream), so the metadata cannot be checked"
else
    metainfo=$out/root/usr/share/metainfo/$id.metainfo.xml
    appstreamcli validate --no-net "$metainfo" >"$out/appstream.out" 2>&1 ||
        fail "appstreamcli validate: $(cat "$out/appstream.out")"
    grep -Fq "<id>$id</id>" "$metainfo" || fail "the metadata's id is not $id"
    grep -Fq "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "the metadata does not launch $id.desktop"
    grep -Fq '<binary>vexlo</binary>' "$metainfo" || fail "the metadata does not provide usr/bin/vexlo"
    grep -Fq "<summary>${synopsis^}</summary>" "$metainfo" ||
        fail "the metadata's summary is not the synopsis '$synopsis'"
    grep -q '<summary xml:lang="fi">' "$metainfo" || fail "the metadata has no Finnish summary"
    grep -q '<p xml:lang="fi">' "$metainfo" || fail "the metadata has no Finnish description"
fi

# Built as Debian builds its packages: with the stack protector, whose check
# the program then calls, and loaded with relro and bindnow. lintian looks at
# the rest: _FORTIFY_SOURCE's functions, and what a stripping leaves.
symbols=$(readelf --dyn-syms -W "$out/root/usr/bin/vexlo")
grep -q ' __stack_chk_fail@' <<<"$symbols" || fail "usr/bin/vexlo is built without the stack protector"
grep -q 'BIND_NOW' <<<"$dynamic" || fail "usr/bin/vexlo is not linked with bindnow"
headers=$(readelf -lW "$out/root/usr/bin/vexlo")
grep -q 'GNU_RELRO' <<<"$headers" || fail "usr/bin/vexlo is not linked with relro"

# Debian's own checks: the copyright file, the changelog, the manual page, the
# description's lines, permissions, hardening, stripping and the rest. Any
# tag fails, the informational and pedantic ones too.
if ! command -v lintian >/dev/null; then
    echo "FAILED: lintian is not installed (apt-get install lintian), so the package cannot be checked"
    exit 1
fi
# lintian leaves a file of its own in TMPDIR; it goes with ours.
if ! TMPDIR=$out lintian --fail-on error,warning,info,pedantic --display-info --pedantic "$deb" \
    >"$out/lintian.out" 2>"$out/lintian.err" || [ -s "$out/lintian.out" ]; then
    cat "$out/lintian.out"
    grep -v 'running with root privileges' "$out/lintian.err" || true
    fail "lintian found tags in $(basename "$deb")"
fi

exit "$failed"
