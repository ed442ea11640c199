#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes sure the Debian packages a task needs are present. As root the
# missing ones are installed with apt-get; otherwise they are named.
# usage: setup-deps.sh build|test|bench|fuzz|package
set -u
task=${1:-build}
build_pkgs="cmake ninja-build g++ make libx11-dev"
# The Debian package needs dpkg-shlibdeps (dpkg-dev) and file(1) for its
# dependencies; its tests check it with Debian's own tools.
package_pkgs="dpkg-dev file"
test_pkgs="libgtest-dev libgmock-dev xvfb xfonts-base xdotool python3 groff-base
    lintian appstream desktop-file-utils bash-completion"
case "$task" in
    build) wanted="$build_pkgs" ;;
    package) wanted="$build_pkgs $package_pkgs" ;;
    test) wanted="$build_pkgs $package_pkgs $test_pkgs" ;;
    bench) wanted="$build_pkgs libbenchmark-dev xvfb xfonts-base" ;;
    fuzz) wanted="$build_pkgs clang libclang-rt-14-dev" ;;
    *) echo "setup-deps: unknown task '$task'" >&2; exit 2 ;;
esac
missing=""
for pkg in $wanted; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages:$missing" >&2
    echo "install them with: sudo apt-get install$missing" >&2
    exit 1
fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq || exit 1
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing || exit 1
