#!/bin/sh
# SPDX-License-Identifier: MIT
# The runs of `make test` one after another, each sanitizer build made
# beside the test run before it: tests mostly wait, and a build at idle
# priority (SCHED_IDLE) takes only the time they leave, so the tests run
# as fast as alone. A build's output is shown when it is done; a failed
# run stops the build beside it.
# usage: run-tests.sh MAKE_COMMAND
set -eu
make="$1"
log_dir=$(mktemp -d)
beside=""

stop_beside() {
    if [ -n "$beside" ]; then
        kill -TERM -- "-$beside" 2>/dev/null || true
        wait "$beside" 2>/dev/null || true
        beside=""
    fi
}
trap 'stop_beside; rm -rf "$log_dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Starts `make build-NAME` at idle priority in a session of its own, so
# that stop_beside reaches every compiler it started.
start_beside() {
    setsid -w chrt --idle 0 $make "build-$1" >"$log_dir/$1" 2>&1 &
    beside=$!
}

# Waits for the build beside, shows what it printed, fails as it failed.
finish_beside() {
    status=0
    wait "$beside" || status=$?
    beside=""
    cat "$log_dir/$1"
    return "$status"
}

$make build-shipped
start_beside asan
$make check-shipped
finish_beside asan
start_beside tsan
$make check-asan
finish_beside tsan
$make check-tsan
