#!/usr/bin/env bash
# cmake --install into a temporary DESTDIR, then: the tree (files, modes, no way back into
# the build), the desktop entry and metainfo validators, the man page against --help, and
# the installed bundles in a VST3 and an LV2 host.
#
# usage: check_install.sh BUILD_DIR SOURCE_DIR HOST_TESTS LV2_URI WORK_DIR
set -euo pipefail
build_dir="$1" SOURCE_DIR="$2" HOST_TESTS="$3" LV2_URI="$4" work="$5"
source "$(dirname "$0")/common.sh"

rm -rf "$work"
mkdir -p "$work"
DESTDIR="$work/root" cmake --install "$build_dir" --prefix /usr/local >"$work/install.log" || fail "cmake --install failed"

prefix="$work/root/usr/local"
[ "$(ls "$work/root")" = "usr" ] || fail "DESTDIR was not honoured: $(ls "$work/root")"
# The Debian files and the archive's README belong to the packages only.
for file in README.txt share/lintian share/doc/quorvane/copyright; do
    [ ! -e "$prefix/$file" ] || fail "$file is installed outside the packages"
done

check_tree "$prefix"
check_bundles "$prefix"
rm -rf "$work"
