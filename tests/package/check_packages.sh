#!/usr/bin/env bash
# The Debian package and the portable archive as scripts/package makes them. The .deb:
# control fields, dependencies (read from the binaries, plus what the app draws its
# window and text with), the file list, lintian, hardening, and the tree unpacked with
# dpkg -x (files, modes, man pages, the manual's pictures) with its bundles loading in
# the hosts. The archive: the same files byte for byte, the copyright notices, and its
# README, whose per-user commands are run as written in a scratch home. Also the
# refusals (no build, lintian missing) that must leave the output folder untouched.
# Nothing is installed on the system.
#
# The packages are made once, with scripts/package --fast (quick compression, every
# other step the same). When QUORVANE_PACKAGES_DIR names a folder where scripts/package
# already wrote them (.ci/run does), those are checked instead, once they are shown to
# hold this build's programs.
#
# usage: check_packages.sh SOURCE_DIR BUILD_DIR HOST_TESTS LV2_URI VERSION WORK_DIR APP RENDERER
set -euo pipefail
SOURCE_DIR="$1" build_dir="$2" HOST_TESTS="$3" LV2_URI="$4" version="$5" work="$6" built_app="$7" built_renderer="$8"
source "$(dirname "$0")/common.sh"
source "$SOURCE_DIR/packaging/library-owners.sh"

rm -rf "$work"
mkdir -p "$work/refused"
package="$SOURCE_DIR/scripts/package"

# --- refusals: one line, non-zero, nothing in the output folder
expect_refusal() {
    local text="$1"; shift
    if "$@" >"$work/out" 2>"$work/err"; then fail "'$*' succeeded; expected a refusal about $text"; fi
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "'$*' did not fail with one line: $(cat "$work/err")"
    grep -qF -- "$text" "$work/err" || fail "'$*' said '$(cat "$work/err")', expected $text"
    [ -z "$(ls -A "$work/refused")" ] || fail "'$*' left files in the output folder: $(ls -A "$work/refused")"
    echo "refused as expected: $(cat "$work/err")"
}
BUILD_DIR="$work/no-build" expect_refusal "no configured build" "$package" --out "$work/refused"
# A PATH with every tool but lintian (the first folder's tool wins, as on PATH).
mkdir -p "$work/bin-without-lintian"
for dir in /usr/local/bin /usr/bin /bin; do
    ln -s -t "$work/bin-without-lintian" "$dir"/* 2>/dev/null || true
done
rm -f "$work/bin-without-lintian/lintian"
BUILD_DIR="$build_dir" PATH="$work/bin-without-lintian" expect_refusal "lintian not found" "$package" --out "$work/refused"

# --- the packages
if [ -n "${QUORVANE_PACKAGES_DIR:-}" ]; then
    dist="$QUORVANE_PACKAGES_DIR"
    echo "checking the packages that scripts/package wrote to $dist"
else
    dist="$work/dist"
    BUILD_DIR="$build_dir" "$package" --fast --out "$dist" || fail "scripts/package --fast failed"
    [ -z "$(find "$dist" -name '.package-*')" ] || fail "scripts/package left its working folder behind"
fi
deb="$dist/quorvane_${version}_amd64.deb"
tgz="$dist/quorvane-${version}-linux-x86_64.tar.gz"
[ -f "$deb" ] && [ -f "$tgz" ] || fail "expected $(basename "$deb") and $(basename "$tgz") in $dist, got: $(ls "$dist")"
mkdir -p "$work/deb"
dpkg-deb -x "$deb" "$work/deb"

# The packages hold this build's programs (stripping keeps the build ID).
build_id() { readelf -n "$1" | sed -n 's/.*Build ID: *//p'; }
for pair in "usr/bin/quorvane:$built_app" "usr/bin/quorvane-render:$built_renderer"; do
    packed="$(build_id "$work/deb/${pair%%:*}")" wanted="$(build_id "${pair#*:}")"
    [ -n "$wanted" ] || fail "${pair#*:} has no build ID to compare"
    [ "$packed" = "$wanted" ] || fail "$(basename "$deb") holds another build's /${pair%%:*} than ${pair#*:}: run scripts/package again"
done

# Control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvane ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ "$(field Section)" = sound ] || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | wc -l)" -ge 5 ] || fail "the Description has no real long part: $(field Description)"
grep -q "transient" <<<"$(field Description)" || fail "the Description does not say what the package is"

# entries FIELD: one relation per line, versions dropped, alternatives kept as "a | b".
entries() { tr ',' '\n' <<<"$1" | sed 's/([^)]*)//g; s/  */ /g; s/^ *//; s/ *$//' | grep -v '^$'; }
# lists_package FIELD PACKAGE: the package is one of the field's entries or alternatives.
lists_package() { entries "$1" | tr '|' '\n' | sed 's/^ *//; s/ *$//' | grep -qxF -- "$2"; }

libraries="$(ldconfig -p)"
library_path() { awk -v s="$1" '$1 == s && /x86-64/ { print $NF; exit }' <<<"$libraries"; }

# Dependencies: every library a binary needs is covered by a package in Depends. What
# the app opens by name at run time, which dpkg-shlibdeps cannot see: the X11 libraries
# that draw the window are dependencies (without libX11 the app cannot start), libjack
# and the screen-saver extension only recommendations (the app runs on ALSA and without
# it). Each binary's libraries are collected first, to ask dpkg about all in one go.
depends="$(field Depends)"
recommends="$(field Recommends)"
echo "Depends: $depends"
echo "Recommends: $recommends"
app="$work/deb/usr/bin/quorvane"
opened="$(strings "$app" | grep -E '^lib[A-Za-z0-9_+-]+\.so(\.[0-9]+)+$' | sort -u)"
grep -qx "libjack.so.0" <<<"$opened" || fail "the app does not open libjack: JACK support is not compiled in"
grep -qx "libX11.so.6" <<<"$opened" || fail "the app does not name libX11.so.6: this check no longer sees what it opens"
links=()   # "BINARY SONAME PATH"
while IFS= read -r elf; do
    for soname in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path="$(library_path "$soname")"
        [ -n "$path" ] || fail "$soname (needed by $elf) is not on this system"
        links+=("$(basename "$elf") $soname $path")
    done
done < <(elf_files "$work/deb")
needed="$(readelf -d "$app")"
opens=()   # "SONAME PATH"
for soname in $opened; do
    grep -qF "[$soname]" <<<"$needed" && continue
    path="$(library_path "$soname")"
    [ -n "$path" ] || fail "$soname (opened by the app) is not on this system to check"
    opens+=("$soname $path")
done
find_owners $(printf '%s\n' "${links[@]##* }" "${opens[@]##* }" | sort -u) /etc/fonts/fonts.conf

needed_packages=()
for link in "${links[@]}"; do
    read -r binary soname path <<<"$link"
    needed_packages+=("${owner[$path]}")
    lists_package "$depends" "${owner[$path]}" || fail "$binary needs $soname from ${owner[$path]}, which Depends lacks"
done
for open in "${opens[@]}"; do
    read -r soname path <<<"$open"
    from="${owner[$path]}"
    case "$soname" in
        libjack.so.* | libXss.so.*)
            lists_package "$recommends" "$from" || fail "the app opens $soname from $from, which Recommends lacks"
            lists_package "$depends" "$from" && fail "Depends names $from, which the app can do without: $depends" ;;
        *)
            lists_package "$depends" "$from" || fail "the app opens $soname from $from, which Depends lacks" ;;
    esac
done

# Text: JUCE finds its fonts through fontconfig's configuration file, which it reads
# itself; without it every label is blank even with fonts installed. The package that
# ships that file is a dependency, and so is a font in one of the formats it loads.
fonts_conf_owner="${owner[/etc/fonts/fonts.conf]}"
lists_package "$depends" "$fonts_conf_owner" || fail "Depends lacks $fonts_conf_owner (/etc/fonts/fonts.conf): the app's text would be blank"
font_entry="$(entries "$depends" | grep -E '(^| )fonts-' | head -1)"
[ -n "$font_entry" ] || fail "Depends names no font package: $depends"
font_package="$(sed 's/ *|.*//' <<<"$font_entry")"
dpkg -L "$font_package" 2>/dev/null | grep -qE '^/usr/share/fonts/.*\.(ttf|otf)$' \
    || fail "$font_package (Depends: $font_entry) ships no TrueType or OpenType font here"
echo "text: $fonts_conf_owner and $font_entry"

# The file list: the install tree under /usr plus Debian's own files, nothing else.
# (tar's own listing: file names may hold spaces, as the preset files do)
listing="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|')"
debian_only=(share/doc/quorvane/changelog.gz share/lintian/overrides/quorvane)
for file in "${expected_files[@]}" share/doc/quorvane/copyright "${debian_only[@]}"; do
    grep -qx "/usr/$file" <<<"$listing" || fail "the .deb lacks /usr/$file"
done
outside="$(grep -vE '^/$|^/usr(/|$)' <<<"$listing" || true)"
[ -z "$outside" ] || fail "the .deb puts files outside /usr: $outside"
[ -z "$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')" ] || fail "files in the .deb not owned by root"
cmp -s "$work/deb/usr/share/doc/quorvane/copyright" "$SOURCE_DIR/packaging/debian/copyright" \
    || fail "the .deb's copyright file is not packaging/debian/copyright"

# lintian, as scripts/package ran it on this .deb (it refuses errors): nothing at all, not
# even an info.
[ -f "$dist/lintian.txt" ] || fail "scripts/package left no lintian.txt in $dist"
tags="$(grep -E '^[EWI]: ' "$dist/lintian.txt" || true)"
[ -z "$tags" ] || fail "lintian reports: $tags"
echo "lintian: no errors, warnings or infos"

# Debian's default compression for the data, in what scripts/package makes without --fast.
if [ -n "${QUORVANE_PACKAGES_DIR:-}" ]; then
    ar t "$deb" | grep -qx "data.tar.xz" || fail "the .deb's data is not xz-compressed: $(ar t "$deb" | tr '\n' ' ')"
else
    grep -qx 'set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")' "$build_dir/CPackConfig.cmake" \
        || fail "scripts/package would not compress the .deb's data with xz: $(grep COMPRESSION_TYPE "$build_dir/CPackConfig.cmake")"
fi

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

# --- the archive: one top folder with the README, the .deb's tree without Debian's own
# files, byte for byte and mode for mode (so what was checked above holds for it too).
top="quorvane-${version}-linux-x86_64"
entries="$(tar -tzf "$tgz")"
grep -vq "^$top/" <<<"$entries" && fail "the archive has entries outside $top/"
mkdir -p "$work/tgz"
tar -xzf "$tgz" -C "$work/tgz"
tree="$work/tgz/$top"
readme="$tree/README.txt"
[ -f "$readme" ] || fail "the archive has no README.txt"
# tree_list ROOT: each file and folder with its mode, one a line.
tree_list() { (cd "$1" && find . -mindepth 1 -printf '%M %p\n' | sort -k2); }
archive_files="$(tree_list "$tree" | grep -vF " ./README.txt")"
deb_files="$(tree_list "$work/deb/usr")"
for file in "${debian_only[@]}"; do
    deb_files="$(grep -vE " ./$file\$" <<<"$deb_files")"
done
deb_files="$(grep -vE ' \./share/lintian$| \./share/lintian/overrides$' <<<"$deb_files")"
[ "$archive_files" = "$deb_files" ] \
    || fail "the archive's tree is not the .deb's (archive <, .deb >): $(diff <(echo "$archive_files") <(echo "$deb_files") | grep '^[<>]')"
while IFS= read -r file; do
    cmp -s "$tree/$file" "$work/deb/usr/$file" || fail "the archive's $file differs from the .deb's"
done < <(cd "$tree" && find . -type f ! -name README.txt | sed 's|^\./||')
echo "archive: the .deb's $(wc -l <<<"$archive_files") files and folders, byte for byte, its copyright notices included"

for place in "~/.vst3" "~/.lv2" "~/.local/bin" "lib/vst3/Quorvane.vst3" "lib/lv2/Quorvane.lv2" "share/doc/quorvane/" "manual.md" "copyright"; do
    grep -qF "$place" "$readme" || fail "the archive's README does not mention $place"
done
# The README's check names every binary, and its apt line the packages of the .deb's
# Depends (the first of each choice): what the binaries need, the X11 libraries and the
# fonts.
binaries=()
while IFS= read -r elf; do
    binaries+=("${elf#"$tree/"}")
    grep -qF "${elf#"$tree/"}" "$readme" || fail "the archive's README does not name ${elf#"$tree/"} in its check"
done < <(elf_files "$tree")
listed="$(sed -n '/apt install/,/^$/p' "$readme" | tr -d '\\' | tr ' ' '\n' | grep -vE '^(apt|install|)$' | sort -u)"
wanted="$(entries "$depends" | sed 's/ *|.*//' | sort -u)"
[ "$listed" = "$wanted" ] \
    || fail "the archive's README installs other packages than the .deb depends on (README <, Depends >): $(diff <(echo "$listed") <(echo "$wanted") | grep '^[<>]')"
for package in $(printf '%s\n' "${needed_packages[@]}" | sort -u) libx11-6 "$fonts_conf_owner" "$font_package"; do
    grep -qx "$package" <<<"$listed" || fail "the archive's README lacks $package"
done
echo "archive README: $(wc -l <<<"$listed") packages, as the .deb depends on"

# Its per-user commands, as written, from the archive's folder into a scratch home: every
# part lands where the programs, hosts and man look for it.
user_home="$work/home"
mkdir -p "$user_home"
steps="$(awk '/^For example, for your user only/ { on = 1; next }
              on && /^  / { print substr($0, 3); seen = 1; next }
              on && seen { exit }' "$readme")"
[ "$(wc -l <<<"$steps")" -ge 4 ] || fail "the archive's README has no per-user steps: $steps"
(cd "$tree" && HOME="$user_home" bash -euo pipefail -c "$steps") || fail "the README's per-user steps failed: $steps"
for file in .vst3/Quorvane.vst3/Contents/x86_64-linux/Quorvane.so .lv2/Quorvane.lv2/manifest.ttl \
    .local/bin/quorvane .local/bin/quorvane-render .local/share/applications/quorvane.desktop \
    .local/share/icons/hicolor/48x48/apps/quorvane.png .local/share/metainfo/com.vellmora_audio.quorvane.metainfo.xml \
    .local/share/man/man1/quorvane.1.gz .local/share/man/man1/quorvane-render.1.gz \
    .local/share/doc/quorvane/manual.md .local/share/doc/quorvane/copyright .local/share/doc/quorvane/LICENSE; do
    [ -f "$user_home/$file" ] || fail "~/$file is missing after the README's per-user steps"
done
ls "$user_home/.vst3/presets/Vellmora Audio/Quorvane/"*.vstpreset >/dev/null || fail "the README's steps copy no VST3 presets"
"$user_home/.local/bin/quorvane-render" --version >/dev/null || fail "the renderer copied by the README's steps does not run"
# With ~/.local/bin on PATH (the next login), man finds the pages beside it.
page="$(HOME="$user_home" PATH="$user_home/.local/bin:$PATH" MANPATH= man -w quorvane-render 2>&1)" || true
[ "$page" = "$user_home/.local/share/man/man1/quorvane-render.1.gz" ] \
    || fail "after the README's steps, man finds '$page' for quorvane-render"
grep -qF "~/.local/bin/quorvane" "$readme" && grep -qF "PATH" "$readme" \
    || fail "the archive's README does not say how to start the programs before ~/.local/bin is on PATH"
echo "archive README: its per-user steps put every part in place, man pages and documents included"

echo "packages: $(basename "$deb") $(du -k "$deb" | cut -f1) KiB, $(basename "$tgz") $(du -k "$tgz" | cut -f1) KiB"
rm -rf "$work"
