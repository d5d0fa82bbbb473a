#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a test program on a virtual X server of its own with a window manager
# (tools/x_session.sh), as Qt's X11 platform, the server's files and the
# window manager's home folder in a temporary folder.
#   on_x_server.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
for program in Xvfb openbox xprop; do
    if ! command -v "$program" >/dev/null; then
        echo "FAILED: $program is not installed (apt-get install xvfb openbox x11-utils)," \
            "so the windows cannot be placed on a real X server"
        exit 1
    fi
done
work=$(mktemp -d)
x_pids=()
cleanup() {
    local pid
    for pid in "${x_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${x_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tools/private_home.sh
source "$source_dir/tools/private_home.sh"
private_home "$work" runtime
unset WAYLAND_DISPLAY
# shellcheck source=tools/x_session.sh
source "$source_dir/tools/x_session.sh"
start_x_session "$work"
QT_QPA_PLATFORM=xcb "$@"
