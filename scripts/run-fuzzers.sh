#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs every fuzz target of a build for a bounded time, each with its own
# corpus directory under the build (seeded from fuzz/corpus/NAME if present).
# usage: run-fuzzers.sh BUILD_DIR SECONDS
set -e
build=${1:-build-fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
for target in "$build"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    seeds=""
    [ -d "$here/fuzz/corpus/$name" ] && seeds="$here/fuzz/corpus/$name"
    echo "== $name for ${seconds}s"
    # shellcheck disable=SC2086
    "$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" $seeds
done
