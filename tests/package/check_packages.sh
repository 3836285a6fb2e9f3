#!/usr/bin/env bash
# scripts/package into a scratch folder, then the .deb: control fields, dependencies
# computed from the binaries, the file list, lintian, and the bundles unpacked with
# dpkg -x loading in the hosts; the archive: its layout, README and bundles. Also the
# refusals (no build, lintian missing) that must leave the output folder untouched.
# Nothing is installed on the system.
#
# usage: check_packages.sh SOURCE_DIR BUILD_DIR HOST_TESTS LV2_URI VERSION WORK_DIR
set -euo pipefail
SOURCE_DIR="$1" build_dir="$2" HOST_TESTS="$3" LV2_URI="$4" version="$5" work="$6"
source "$(dirname "$0")/common.sh"

rm -rf "$work"
mkdir -p "$work/dist"
package="$SOURCE_DIR/scripts/package"

# --- refusals: one line, non-zero, nothing in the output folder
expect_refusal() {
    local text="$1"; shift
    if "$@" >"$work/out" 2>"$work/err"; then fail "'$*' succeeded; expected a refusal about $text"; fi
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "'$*' did not fail with one line: $(cat "$work/err")"
    grep -qF -- "$text" "$work/err" || fail "'$*' said '$(cat "$work/err")', expected $text"
    [ -z "$(ls -A "$work/dist")" ] || fail "'$*' left files in the output folder: $(ls -A "$work/dist")"
    echo "refused as expected: $(cat "$work/err")"
}
BUILD_DIR="$work/no-build" expect_refusal "no configured build" "$package" --out "$work/dist"
# A PATH with every tool but lintian.
mkdir -p "$work/bin-without-lintian"
for dir in /usr/local/bin /usr/bin /bin; do
    for tool in "$dir"/*; do
        name="$(basename "$tool")"
        [ "$name" = lintian ] || [ -e "$work/bin-without-lintian/$name" ] || ln -s "$tool" "$work/bin-without-lintian/$name"
    done
done
BUILD_DIR="$build_dir" PATH="$work/bin-without-lintian" expect_refusal "lintian not found" "$package" --out "$work/dist"

# --- the packages
BUILD_DIR="$build_dir" "$package" --out "$work/dist" || fail "scripts/package failed"
deb="$work/dist/quorvane_${version}_amd64.deb"
tgz="$work/dist/quorvane-${version}-linux-x86_64.tar.gz"
[ -f "$deb" ] && [ -f "$tgz" ] || fail "expected $(basename "$deb") and $(basename "$tgz"), got: $(ls "$work/dist")"
[ -z "$(find "$work/dist" -name '.package-*')" ] || fail "scripts/package left its working folder behind"

# Control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvane ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ "$(field Section)" = sound ] || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | wc -l)" -ge 5 ] || fail "the Description has no real long part: $(field Description)"
grep -q "transient" <<<"$(field Description)" || fail "the Description does not say what the package is"

# lists_package FIELD PACKAGE: the package is one of the field's entries or alternatives.
lists_package() {
    tr ',|' '\n\n' <<<"$1" | sed 's/(.*)//; s/^ *//; s/ *$//' | grep -qxF -- "$2"
}

# owner_of PATH: the package that ships a library, whichever side of Debian's /usr merge
# its files were recorded under.
owner_of() {
    local candidate found
    for candidate in "$1" "$(readlink -f "$1")" "/usr$1" "${1#/usr}"; do
        found="$(dpkg -S "$candidate" 2>/dev/null || true)"
        [ -n "$found" ] && { head -1 <<<"$found" | cut -d: -f1; return 0; }
    done
    fail "no package ships $1"
}

# Dependencies: every library a binary needs is covered by a package in Depends, and
# libjack (opened at run time) is recommended, not required.
depends="$(field Depends)"
libraries="$(ldconfig -p)"
echo "Depends: $depends"
mkdir -p "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
while IFS= read -r elf; do
    for soname in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path="$(awk -v s="$soname" '$1 == s && /x86-64/ { print $NF; exit }' <<<"$libraries")"
        [ -n "$path" ] || fail "$soname (needed by $elf) is not on this system"
        owner="$(owner_of "$path")"
        lists_package "$depends" "$owner" || fail "$(basename "$elf") needs $soname from $owner, which Depends lacks"
    done
done < <(find "$work/deb" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' _ {} \; -print)
grep -q "jack" <<<"$depends" && fail "Depends names JACK, which the app only opens at run time: $depends"
# Libraries JUCE opens at run time (named in the app, not needed by it) are recommended.
recommends="$(field Recommends)"
echo "Recommends: $recommends"
app="$work/deb/usr/bin/quorvane"
opened="$(strings "$app" | grep -E '^lib[A-Za-z0-9_+-]+\.so(\.[0-9]+)+$' | sort -u)"
grep -qx "libjack.so.0" <<<"$opened" || fail "the app does not open libjack: JACK support is not compiled in"
needed="$(readelf -d "$app")"
for soname in $opened; do
    grep -qF "[$soname]" <<<"$needed" && continue
    path="$(awk -v s="$soname" '$1 == s && /x86-64/ { print $NF; exit }' <<<"$libraries")"
    [ -n "$path" ] || fail "$soname (opened by the app) is not on this system to check"
    owner="$(owner_of "$path")"
    lists_package "$recommends" "$owner" || fail "the app opens $soname from $owner, which Recommends lacks"
done

# The file list: the install tree under /usr plus Debian's own files, nothing else.
# (tar's own listing: file names may hold spaces, as the preset files do)
listing="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|')"
for file in "${expected_files[@]}" share/doc/quorvane/copyright share/doc/quorvane/changelog.gz share/lintian/overrides/quorvane; do
    grep -qx "/usr/$file" <<<"$listing" || fail "the .deb lacks /usr/$file"
done
outside="$(grep -vE '^/$|^/usr(/|$)' <<<"$listing" || true)"
[ -z "$outside" ] || fail "the .deb puts files outside /usr: $outside"
[ -z "$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')" ] || fail "files in the .deb not owned by root"

# lintian: nothing at all, not even an info (scripts/package refuses errors; this counts
# every tag itself).
lintian --info --display-info "$deb" >"$work/lintian.txt" 2>&1 || true
tags="$(grep -E '^[EWI]: ' "$work/lintian.txt" || true)"
[ -z "$tags" ] || fail "lintian reports: $tags"
echo "lintian: no errors, warnings or infos"

# Debian's default compression for the data.
ar t "$deb" | grep -qx "data.tar.xz" || fail "the .deb's data is not xz-compressed: $(ar t "$deb" | tr '\n' ' ')"

# The five shipped binaries: Debian's hardening in every check hardening-check makes but
# control-flow integrity (which Debian 12's own packages lack as well), and no .comment.
shipped=(usr/bin/quorvane usr/bin/quorvane-render usr/lib/vst3/Quorvane.vst3/Contents/x86_64-linux/Quorvane.so
         usr/lib/lv2/Quorvane.lv2/libQuorvane.so usr/lib/lv2/Quorvane.lv2/libQuorvane_ui.so)
command -v hardening-check >/dev/null || fail "hardening-check is missing (scripts/setup installs devscripts)"
for binary in "${shipped[@]}"; do
    skip=(--nocfprotection)
    allowed=': yes( |$)|: no, regular shared library \(ignored\)$'
    # The LV2 DSP module calls no libc function that fortify can check: only memcpy and
    # memset, on buffers whose size only the host knows, which hardening-check calls
    # "only unprotected functions". And no stack frame of it is large enough to need
    # the probes that show stack-clash protection (it is built with it, as everything).
    if [ "$binary" = usr/lib/lv2/Quorvane.lv2/libQuorvane.so ]; then
        allowed="$allowed|^ Fortify Source functions: .*\(ignored\)$|^ Stack clash protection: unknown, no -fstack-clash-protection instructions found$"
        others="$(nm -D --undefined-only "$work/deb/$binary" | awk '{ print $NF }' | sed 's/@.*//' \
            | grep -E '^(mem|str|stp|wcs|[sv]*printf|gets|read|recv|poll|ppoll|realpath|getcwd)' | grep -vxE 'memcpy|memset' || true)"
        [ -z "$others" ] || fail "the LV2 DSP module calls fortifiable functions unprotected: $others"
        skip+=(--nofortify)
    fi
    report="$(hardening-check "${skip[@]}" "$work/deb/$binary" 2>&1)" \
        || fail "hardening-check fails on $binary: $report"
    echo "$report"
    bad="$(tail -n +2 <<<"$report" | grep -v 'Control flow integrity' | grep -vE "$allowed" || true)"
    [ -z "$bad" ] || fail "hardening-check on $binary: $bad"
    readelf -S "$work/deb/$binary" | grep -qF ' .comment' && fail "$binary keeps its .comment section"
done

# The LV2 bundle names no empty e-mail and describes the plug-in with the sentence that
# opens the package's description.
dsp="$work/deb/usr/lib/lv2/Quorvane.lv2/dsp.ttl"
grep -q 'foaf:mbox' "$dsp" && fail "dsp.ttl names an e-mail: $(grep 'foaf:mbox' "$dsp")"
# Both plug-ins (stereo and mono) carry the same description.
description="$(sed -n 's/.*doap:description "\(.*\)" ;.*/\1/p' "$dsp" | sort -u)"
sentence="$(field Description | tail -n +2 | tr '\n' ' ' | sed 's/^ *//; s/  */ /g; s/\([.!?]\) .*/\1/')"
[ -n "$description" ] && [ "$description" = "$sentence" ] \
    || fail "the LV2 description '$description' is not the package's first sentence '$sentence'"
echo "LV2 description: $description"

# Unpacked into a scratch root, the tree is whole and the bundles load from there.
check_tree "$work/deb/usr"
check_bundles "$work/deb/usr"

# --- the archive: one top folder with the README, the same tree, no Debian files.
top="quorvane-${version}-linux-x86_64"
entries="$(tar -tzf "$tgz")"
grep -vq "^$top/" <<<"$entries" && fail "the archive has entries outside $top/"
mkdir -p "$work/tgz"
tar -xzf "$tgz" -C "$work/tgz"
[ -f "$work/tgz/$top/README.txt" ] || fail "the archive has no README.txt"
for place in "~/.vst3" "~/.lv2" "~/.local/bin" "lib/vst3/Quorvane.vst3" "lib/lv2/Quorvane.lv2"; do
    grep -qF "$place" "$work/tgz/$top/README.txt" || fail "the archive's README does not mention $place"
done
[ ! -e "$work/tgz/$top/share/lintian" ] && [ ! -e "$work/tgz/$top/share/doc/quorvane/copyright" ] \
    || fail "the archive carries Debian's packaging files"
# Its list of packages is what the archive's binaries need, read here independently.
needed_packages=()
while IFS= read -r elf; do
    for soname in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path="$(awk -v s="$soname" '$1 == s && /x86-64/ { print $NF; exit }' <<<"$libraries")"
        [ -n "$path" ] || fail "$soname (needed by $elf) is not on this system"
        needed_packages+=("$(owner_of "$path")")
    done
    grep -qF "${elf#"$work/tgz/$top/"}" "$work/tgz/$top/README.txt" \
        || fail "the archive's README does not name ${elf#"$work/tgz/$top/"} in its check"
done < <(find "$work/tgz/$top" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' _ {} \; -print)
expected_list="$(printf '%s\n' "${needed_packages[@]}" | sort -u)"
listed="$(sed -n '/apt install/,/^$/p' "$work/tgz/$top/README.txt" | tr -d '\\' | tr ' ' '\n' \
    | grep -vE '^(apt|install|)$' | sort -u)"
[ "$listed" = "$expected_list" ] \
    || fail "the archive's README lists other packages than its binaries need: $(diff <(echo "$expected_list") <(echo "$listed"))"
for package in libvorbisfile3 libebur128-1; do
    grep -qx "$package" <<<"$listed" || fail "the archive's README lacks $package"
done
echo "archive README: $(wc -l <<<"$listed") packages, as the binaries need"
rm "$work/tgz/$top/README.txt"
check_tree "$work/tgz/$top"
check_bundles "$work/tgz/$top"

echo "packages: $(basename "$deb") $(du -k "$deb" | cut -f1) KiB, $(basename "$tgz") $(du -k "$tgz" | cut -f1) KiB"
rm -rf "$work"
