#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the built program without a package, as the README says, into a
# prefix in a temporary folder, and removes it again by the README's own
# command: its files must all have been there, and nothing of Vexlo's may be
# left, neither a file nor a folder of its own.
#   install_test.sh CMAKE BUILD_DIR README
set -euo pipefail
cmake=$1 build=$2 readme=$3

# The README's command, written for ~/.local.
command=$(grep -m1 '^xargs rm -f < build/install_manifest.txt' "$readme") || {
    echo "the README gives no command that starts with 'xargs rm -f < build/install_manifest.txt'"
    exit 1
}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
prefix=$out/home/.local
if ! "$cmake" --install "$build" --prefix "$prefix" --strip >"$out/install.log" 2>&1; then
    cat "$out/install.log"
    exit 1
fi
failed=0
manifest=$build/install_manifest.txt
for f in bin/vexlo share/applications/example.vexlo.Vexlo.desktop \
    share/metainfo/example.vexlo.Vexlo.metainfo.xml share/man/man1/vexlo.1.gz \
    share/doc/vexlo/copyright share/icons/hicolor/48x48/apps/vexlo.png; do
    grep -Fqx "$prefix/$f" "$manifest" || { echo "the install does not list $f"; failed=1; }
    [ -f "$prefix/$f" ] || { echo "the install did not put $f in place"; failed=1; }
done

# Run from a folder holding the build as build/, with ~ the temporary home.
mkdir "$out/work"
ln -s "$(cd "$build" && pwd)" "$out/work/build"
(cd "$out/work" && HOME=$out/home bash -c "$command") || { echo "the README's command failed: $command"; failed=1; }

left=$(find "$prefix" \( -type f -o -type l \) -print)
[ -z "$left" ] || { echo "left after the README's command:"; echo "$left"; failed=1; }
ours=$(find "$prefix" -iname '*vexlo*' -print)
[ -z "$ours" ] || { echo "folders of Vexlo's left:"; echo "$ours"; failed=1; }
exit "$failed"
