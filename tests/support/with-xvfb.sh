#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command against a private Xvfb: the server picks a free display
# itself (-displayfd), and is always stopped when the command ends.
# usage: with-xvfb.sh [--screen WxHxD] -- command [args...]
set -u
screen=1280x1024x24
while [ $# -gt 0 ]; do
    case "$1" in
        --screen) screen=$2; shift 2 ;;
        --) shift; break ;;
        *) break ;;
    esac
done
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "with-xvfb: Xvfb not found (Debian package xvfb)" >&2
    exit 1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/iotally-xvfb.XXXXXX") || exit 1
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
cleanup() {
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
tries=0
while [ ! -s "$dir/display" ]; do
    if ! kill -0 "$server" 2>/dev/null || [ $tries -ge 200 ]; then
        echo "with-xvfb: Xvfb did not start:" >&2
        cat "$dir/log" >&2
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.05
done
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
"$@"
status=$?
cleanup
trap - EXIT
exit $status
