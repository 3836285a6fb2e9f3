#!/usr/bin/env bash
# scripts/install --user and scripts/uninstall --user in a scratch home: where each part
# goes, that uninstall removes exactly what install put there (and keeps what a user added
# or changed), an upgrade over an earlier install, and the refusals that must leave the
# home untouched (no build, a foreign file in the way, a file where a folder must be, no
# write access).
#
# usage: check_user_install.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -uo pipefail
source_dir="$1" build_dir="$2" work="$3"
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
export HOME="$work/home" BUILD_DIR="$build_dir"
unset XDG_DATA_HOME
mkdir -p "$HOME"
install="$source_dir/scripts/install"
uninstall="$source_dir/scripts/uninstall"

snapshot() { (cd "$HOME" && find . -mindepth 1 | sort); }

# expect_refusal TEXT COMMAND...: fails with one line naming TEXT and leaves the home as it was.
expect_refusal() {
    local text="$1"; shift
    local before after status
    before="$(snapshot)"
    "$@" >"$work/out" 2>"$work/err"
    status=$?
    after="$(snapshot)"
    [ "$status" -ne 0 ] || fail "'$*' succeeded; expected a refusal about $text"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "'$*' did not fail with one line: $(cat "$work/err")"
    grep -qF -- "$text" "$work/err" || fail "'$*' said '$(cat "$work/err")', expected it to mention $text"
    [ "$before" = "$after" ] || fail "'$*' changed the home although it failed: $(diff <(echo "$before") <(echo "$after"))"
    echo "refused as expected: $(cat "$work/err")"
}

# --- refusals before anything is installed
BUILD_DIR="$work/no-build" expect_refusal "no build" "$install" --user
expect_refusal "nothing to uninstall" "$uninstall" --user
mkdir -p "$HOME/.vst3/Quorvane.vst3/Contents/x86_64-linux"
echo "copied by hand" >"$HOME/.vst3/Quorvane.vst3/Contents/x86_64-linux/Quorvane.so"
expect_refusal "was not installed by this script" "$install" --user
rm -rf "$HOME/.vst3"
mkdir -p "$HOME/.local/bin/quorvane"
expect_refusal "is a folder where the install puts a file" "$install" --user
rm -rf "$HOME/.local"
echo "a file" >"$HOME/.lv2"
expect_refusal "is not a folder" "$install" --user
rm -f "$HOME/.lv2"
echo "a file" >"$HOME/.profile-file"
expect_refusal "is not a folder" "$install" --prefix "$HOME/.profile-file/usr"
rm -f "$HOME/.profile-file"
if [ "$(id -u)" -ne 0 ]; then
    mkdir -p "$work/locked" && chmod 555 "$work/locked"
    expect_refusal "no write access" "$install" --prefix "$work/locked/usr"
else
    echo "skipped the no-write-access case: root may write anywhere"
fi
[ -z "$(snapshot)" ] || fail "the refusals left files behind: $(snapshot)"

# --- install
"$install" --user >"$work/out" 2>&1 || fail "install --user failed: $(cat "$work/out")"
cat "$work/out"
for file in .vst3/Quorvane.vst3/Contents/x86_64-linux/Quorvane.so .lv2/Quorvane.lv2/manifest.ttl \
    .lv2/Quorvane.lv2/libQuorvane.so .local/bin/quorvane .local/bin/quorvane-render \
    .local/share/applications/quorvane.desktop .local/share/icons/hicolor/48x48/apps/quorvane.png \
    .local/share/metainfo/com.vellmora_audio.quorvane.metainfo.xml .local/share/man/man1/quorvane-render.1.gz \
    .local/share/doc/quorvane/manual.md .local/share/quorvane/installed-files; do
    [ -f "$HOME/$file" ] || fail "~/$file is missing after install --user"
done
[ ! -e "$HOME/.local/lib" ] && [ ! -e "$HOME/.local/share/lib" ] || fail "bundles went to a lib folder instead of ~/.vst3 and ~/.lv2"
[ -x "$HOME/.local/bin/quorvane" ] && [ -x "$HOME/.local/bin/quorvane-render" ] || fail "the programs are not executable"
grep -qx "Exec=$HOME/.local/bin/quorvane" "$HOME/.local/share/applications/quorvane.desktop" \
    || fail "the desktop entry does not name the installed app: $(grep Exec "$HOME/.local/share/applications/quorvane.desktop")"
desktop-file-validate "$HOME/.local/share/applications/quorvane.desktop" || fail "the per-user desktop entry is invalid"
"$HOME/.local/bin/quorvane-render" --version >/dev/null || fail "the installed renderer does not run"
# Every installed file is in the manifest, and the manifest names nothing else.
installed="$(cd "$HOME" && find . -type f ! -path ./.local/share/quorvane/installed-files | sed "s|^\.|$HOME|" | sort)"
listed="$(sed -n 's/^f [^ ]* //p' "$HOME/.local/share/quorvane/installed-files" | sort)"
[ "$installed" = "$listed" ] || fail "the manifest and the installed files differ: $(diff <(echo "$listed") <(echo "$installed"))"
after_install="$(snapshot)"

# --- a second install over the first is an upgrade, not a conflict
"$install" --user >/dev/null 2>"$work/err" || fail "installing again failed: $(cat "$work/err")"
[ "$(snapshot)" = "$after_install" ] || fail "a second install changed the set of files"

# --- the user's own files beside and inside ours survive uninstall
mkdir -p "$HOME/.vst3/Other.vst3" "$HOME/.local/bin"
echo "another plug-in" >"$HOME/.vst3/Other.vst3/other.so"
echo "my notes" >"$HOME/.lv2/Quorvane.lv2/my-preset.ttl"
echo "#!/bin/sh" >"$HOME/.local/bin/my-tool"
"$uninstall" --user >"$work/out" 2>&1 || fail "uninstall --user failed: $(cat "$work/out")"
cat "$work/out"
remaining="$(snapshot)"
expected="$(printf '%s\n' ./.local ./.local/bin ./.local/bin/my-tool ./.lv2 ./.lv2/Quorvane.lv2 \
    ./.lv2/Quorvane.lv2/my-preset.ttl ./.vst3 ./.vst3/Other.vst3 ./.vst3/Other.vst3/other.so | sort)"
[ "$remaining" = "$expected" ] || fail "uninstall left or removed the wrong things: $(diff <(echo "$expected") <(echo "$remaining"))"
grep -q "kept ~/.lv2/Quorvane.lv2" "$work/out" || fail "uninstall did not say which folder it kept"

# --- a file changed since the install is the user's: kept
rm -rf "$HOME"/.[a-z]* && mkdir -p "$HOME"
"$install" --user >/dev/null 2>&1 || fail "install --user failed the second time"
echo "edited" >>"$HOME/.local/share/applications/quorvane.desktop"
"$uninstall" --user >"$work/out" 2>&1 || fail "uninstall --user failed: $(cat "$work/out")"
[ "$(snapshot)" = "$(printf '%s\n' ./.local ./.local/share ./.local/share/applications ./.local/share/applications/quorvane.desktop)" ] \
    || fail "after uninstall with one edited file: $(snapshot)"

rm -rf "$work"
echo "per-user install: mapped, upgraded, uninstalled exactly, refusals left no trace"
