#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs tests of the Windows face on a screen of 144 dots per inch (150 %): in
# the copy of the Wine prefix that tools/test-windows.sh makes with that
# density (VEXLO_WINEPREFIX_144DPI). The tests lay out and read the windows
# for the density they find, and check that it is 144.
#   high_dpi_test.sh WINE TEST_EXE GTEST_FILTER
set -euo pipefail
wine=$1 exe=$2 filter=$3
if [ -z "${VEXLO_WINEPREFIX_144DPI:-}" ] || [ ! -f "$VEXLO_WINEPREFIX_144DPI/user.reg" ]; then
    echo "FAILED: no Wine prefix of 144 dpi; tools/test-windows.sh makes it and runs this test"
    exit 1
fi
export WINEPREFIX=$VEXLO_WINEPREFIX_144DPI VEXLO_EXPECT_DPI=144
exec "$wine" "$exe" --gtest_filter="$filter"
