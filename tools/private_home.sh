# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by the scripts that start programs for the tests: a home folder of
# their own, so that nothing those programs or their helpers write (Wine's
# menu folders, openbox's log, Qt's settings) lands in the user's.
#   private_home FOLDER [runtime]   FOLDER/home as HOME and the XDG folders in
#                                   it; with `runtime`, FOLDER/runtime as
#                                   XDG_RUNTIME_DIR too

private_home() {
    [ -d "$1/home" ] || mkdir -m 700 "$1/home"
    export HOME=$1/home XDG_CONFIG_HOME=$1/home/.config XDG_DATA_HOME=$1/home/.local/share \
        XDG_CACHE_HOME=$1/home/.cache XDG_STATE_HOME=$1/home/.local/state
    if [ "${2:-}" = runtime ]; then
        [ -d "$1/runtime" ] || mkdir -m 700 "$1/runtime"
        export XDG_RUNTIME_DIR=$1/runtime
    fi
}
