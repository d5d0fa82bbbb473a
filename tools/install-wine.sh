#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs Wine for 64-bit and 32-bit Windows programs when it is missing:
# wine, wine64 and wine32, the last from Debian's i386 architecture, which is
# added to dpkg first when needed. Run before anything makes a Wine prefix: a
# prefix made without wine32 no longer starts once it is installed.
#   bash tools/install-wine.sh
set -euo pipefail

wanted=(wine wine64 wine32:i386)
missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi
if [ "$(dpkg --print-architecture)" != i386 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Adding the i386 architecture to dpkg, for wine32" >&2
    "${sudo[@]}" dpkg --add-architecture i386
fi
echo "Installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
