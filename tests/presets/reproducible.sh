#!/usr/bin/env bash
# Writes the preset files twice more, in fresh folders, and compares them byte for byte
# with each other and with what the build wrote: no time stamp or other run-dependent
# data may get into them.
# Usage: reproducible.sh QUORVANE_PRESETS BUILT_VST3_FOLDER [QUORVANE_LV2_TTL BUILT_LV2_BUNDLE UI_BINARY]
set -euo pipefail

generator="$1"
built_vst3="$2"
lv2_generator="${3:-}"
built_lv2="${4:-}"
lv2_ui="${5:--}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "reproducible: $*" >&2; exit 1; }

for run in a b; do
    "$generator" --vst3 "$work/$run/vst3"
done

diff -r "$work/a/vst3" "$work/b/vst3" || fail "two runs wrote different VST3 presets"
diff -r "$work/a/vst3" "$built_vst3" || fail "a run differs from the build's VST3 presets"
count=$(find "$work/a/vst3" -name '*.vstpreset' | wc -l)
[ "$count" -ge 8 ] || fail "only $count .vstpreset files"

if [ -n "$built_lv2" ]; then
    for run in a b; do
        mkdir -p "$work/$run/lv2"
        "$lv2_generator" "$work/$run/lv2" libQuorvane.so "$lv2_ui"
    done

    for f in $(cd "$built_lv2" && ls *.ttl); do
        cmp "$work/a/lv2/$f" "$work/b/lv2/$f" || fail "two runs wrote different $f"
        cmp "$work/a/lv2/$f" "$built_lv2/$f" || fail "a run differs from the bundle's $f"
    done
fi

echo "reproducible: $count VST3 presets and the LV2 files are identical across runs"
