#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs every benchmark program of a build; those that draw get their own Xvfb.
# usage: run-benchmarks.sh BUILD_DIR
set -e
build=${1:-build-bench}
here=$(cd "$(dirname "$0")/.." && pwd)
for bench in "$build"/bench/bench_*; do
    [ -x "$bench" ] || continue
    echo "== $(basename "$bench")"
    case "$(basename "$bench")" in
        bench_x11_*) "$here/tests/support/with-xvfb.sh" -- "$bench" ;;
        *) "$bench" ;;
    esac
done
