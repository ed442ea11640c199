#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command as on a machine without some Debian packages, which stay
# installed: the header directories, source trees, CMake package
# directories and pkg-config files that only they (and the packages they
# depend on directly) install are covered by empty ones, in a private mount
# namespace that ends with the command. A path another package owns too
# stays in sight, and so do the packages named after --keep and their
# direct dependencies. Needs root and a kernel that grants the namespace;
# without either it says so and runs the command with everything in sight.
# usage: without-packages.sh PACKAGE... [--keep PACKAGE...] -- COMMAND [ARG...]
set -eu
packages=""
keep=""
while [ $# -gt 0 ] && [ "$1" != "--keep" ] && [ "$1" != "--" ]; do
    packages="$packages $1"
    shift
done
if [ "${1:-}" = --keep ]; then
    shift
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        keep="$keep $1"
        shift
    done
fi
if [ $# -lt 2 ]; then
    echo "usage: without-packages.sh PACKAGE... [--keep PACKAGE...] -- COMMAND [ARG...]" >&2
    exit 2
fi
shift

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# Installed packages and their installed direct dependencies, by name
# alone, one a line.
with_dependencies() {
    for pkg in "$@"; do
        installed "$pkg" || continue
        echo "$pkg"
        for dep in $(dpkg-query -W -f='${Depends}' "$pkg" | tr ',|' '\n\n' | sed 's/(.*)//; s/:.*//; s/ //g'); do
            if installed "$dep"; then echo "$dep"; fi
        done
    done | sort -u
}
kept=$(with_dependencies $keep)
hidden=$(with_dependencies $packages | grep -vxF "$kept" || true)

# Whether every owner of a path is one of the hidden packages.
only_hidden() {
    owners=$(dpkg -S "$1" 2>/dev/null | sed 's/: .*//' | tr ',' '\n' | sed 's/:.*//; s/ //g' | sort -u)
    [ -n "$owners" ] || return 1
    for owner in $owners; do
        printf '%s\n' "$hidden" | grep -qxF "$owner" || return 1
    done
}

dirs=""
files=""
# Sorted, a directory comes before what it holds: once it is covered, its
# contents are skipped.
listing=$(dpkg -L $hidden 2>/dev/null | sort -u)
while IFS= read -r path; do
    case "$path" in
        /usr/include/* | /usr/src/* | */cmake/* | */cmake) kind=tree ;;
        */pkgconfig/*.pc) kind=file ;;
        *) continue ;;
    esac
    for dir in $dirs; do
        case "$path" in "$dir"/*) continue 2 ;; esac
    done
    if [ -L "$path" ] || ! only_hidden "$path"; then continue; fi
    if [ -d "$path" ] && [ "$kind" = tree ]; then
        dirs="$dirs $path"
    elif [ -f "$path" ]; then
        files="$files $path"
    fi
done <<EOF
$listing
EOF

if [ "$(id -u)" -ne 0 ]; then
    echo "without-packages: not root: the files of$packages stay in sight" >&2
    exec "$@"
fi
if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "without-packages: no private mount namespace: the files of$packages stay in sight" >&2
    exec "$@"
fi
echo "without-packages: hiding$dirs$files" >&2
export WITHOUT_PACKAGES_DIRS="$dirs" WITHOUT_PACKAGES_FILES="$files"
exec unshare --mount --propagation private /bin/sh -euc '
    for dir in $WITHOUT_PACKAGES_DIRS; do mount -t tmpfs -o mode=0755,size=64k none "$dir"; done
    for file in $WITHOUT_PACKAGES_FILES; do mount --bind /dev/null "$file"; done
    unset WITHOUT_PACKAGES_DIRS WITHOUT_PACKAGES_FILES
    exec "$@"' sh "$@"
