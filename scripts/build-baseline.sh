#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the program of an earlier commit of this repository beside the
# current one, for benchmarks that measure a change against the build
# before it. The source comes from the repository's own history; nothing
# is downloaded.
# usage: build-baseline.sh SOURCE_DIR COMMIT OUT_DIR
set -e
source_dir=$1
commit=$2
out=$3
if [ -x "$out/build/iotally" ] && [ "$(cat "$out/commit" 2>/dev/null)" = "$commit" ]; then
    exit 0
fi
if ! git -C "$source_dir" cat-file -e "$commit^{commit}" 2>/dev/null; then
    echo "build-baseline: commit $commit is not in $source_dir; its benchmark is skipped" >&2
    rm -rf "$out"
    mkdir -p "$out"
    exit 0
fi
rm -rf "$out"
mkdir -p "$out/src"
git -C "$source_dir" archive "$commit" | tar -x -C "$out/src"
cmake -G Ninja -S "$out/src" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DIOTALLY_TESTS=OFF >/dev/null
cmake --build "$out/build" --target iotally >/dev/null
echo "$commit" > "$out/commit"
