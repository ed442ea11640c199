#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes sure the Debian packages a task needs are present. As root the
# missing ones are installed with apt-get; otherwise they are named.
# usage: setup-deps.sh build|test|bench|fuzz|package
#        setup-deps.sh --list TASK    names the packages of TASK
#        setup-deps.sh --extra TASK   names those it adds to build's
set -u
list=no
case "${1:-}" in
    --list | --extra) list=$1; shift ;;
esac
task=${1:-build}
# libncurses-dev brings terminfo (libtinfo) and its pkg-config file for the
# watch view, libsqlite3-dev SQLite and its pkg-config file for recordings.
build_pkgs="cmake ninja-build g++ make pkg-config libx11-dev libncurses-dev libsqlite3-dev"
# The Debian package needs dpkg-shlibdeps (dpkg-dev) and file(1) for its
# dependencies; its tests check it with Debian's own tools.
package_pkgs="dpkg-dev file"
# jq, prometheus (promtool) and prometheus-node-exporter read what the
# output formats write; systemd-analyze (systemd) checks the example
# services; sqlite3 reads what a recording holds.
test_pkgs="libgtest-dev libgmock-dev xvfb xfonts-base xdotool python3 groff-base
    lintian appstream desktop-file-utils bash-completion tmux
    jq prometheus prometheus-node-exporter systemd sqlite3"
# Packages whose installation would start a server on every interface; the
# tests start their own instances on loopback.
server_pkgs="prometheus prometheus-node-exporter"
case "$task" in
    build) wanted="$build_pkgs" ;;
    package) wanted="$build_pkgs $package_pkgs" ;;
    test) wanted="$build_pkgs $package_pkgs $test_pkgs" ;;
    bench) wanted="$build_pkgs libbenchmark-dev xvfb xfonts-base sysstat" ;;
    fuzz) wanted="$build_pkgs clang libclang-rt-14-dev" ;;
    *) echo "setup-deps: unknown task '$task'" >&2; exit 2 ;;
esac
if [ "$list" != no ]; then
    for pkg in $wanted; do
        if [ "$list" = --extra ]; then
            case " $build_pkgs " in *" $pkg "*) continue ;; esac
        fi
        echo "$pkg"
    done
    exit 0
fi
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
# Debian starts a package's service when it is installed. A policy that
# denies every start keeps the servers down for this install; one already
# in place is the administrator's and stays as it is.
policy=/usr/sbin/policy-rc.d
own_policy=no
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Written by setup-deps.sh for the length of its apt-get install.\nexit 101\n' >"$policy" &&
        chmod 755 "$policy" && own_policy=yes
fi
drop_policy() { [ "$own_policy" = yes ] && rm -f "$policy"; own_policy=no; }
trap drop_policy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
apt-get update -qq || exit 1
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing || exit 1
drop_policy
# The install still enabled them for the next boot. Where systemd runs,
# stop and disable the servers installed here, and only those: a machine's
# own monitoring is left alone.
if [ -d /run/systemd/system ]; then
    for pkg in $server_pkgs; do
        case " $missing " in
            *" $pkg "*) systemctl disable --now "$pkg.service" || exit 1 ;;
        esac
    done
fi
