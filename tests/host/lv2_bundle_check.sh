#!/usr/bin/env bash
# Checks the built LV2 bundle with lilv's command-line tools, as an LV2 host scans it:
# the plug-in is found under its URI, and it has the audio ports a stereo effect needs.
# Usage: lv2_bundle_check.sh LV2_FOLDER URI
set -euo pipefail

folder="$1"
uri="$2"

fail() { echo "lv2_bundle_check: $*" >&2; exit 1; }

[ -d "$folder" ] || fail "no LV2 folder at $folder"
command -v lv2ls >/dev/null || fail "lv2ls not found (package lilv-utils; run scripts/setup)"

export LV2_PATH="$folder"

listed=$(lv2ls)
[ "$listed" = "$uri" ] || fail "lv2ls lists '$listed', expected only '$uri'"

info=$(lv2info "$uri") || fail "lv2info could not describe $uri"

expect() {
    grep -q -- "$1" <<<"$info" || fail "lv2info of $uri lacks: $1"
}

expect "Name:              Quorvane"
expect "Author:            Vellmora Audio"
# lv2info lists the required features in no fixed order: look in the whole list.
required=$(sed -n '/Required Features:/,/Optional Features:/p' <<<"$info")
grep -q -- "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength" <<<"$required" \
    || fail "lv2info of $uri lacks the required feature buf-size#boundedBlockLength"

# JUCE's LV2 client exports the default bus layout only: stereo in, stereo out.
ports=$(awk '/^\tPort [0-9]+:/{port=$2} /Symbol:/{print port, $2}' <<<"$info")
for expected in "0: audio_in_1" "1: audio_in_2" "2: audio_out_1" "3: audio_out_2"; do
    grep -qx -- "$expected" <<<"$ports" || fail "port '$expected' missing; ports are: $(tr '\n' ' ' <<<"$ports")"
done

audio_inputs=$(grep -c "lv2core#AudioPort" <<<"$info")
[ "$audio_inputs" -eq 4 ] || fail "expected 4 audio ports, lv2info shows $audio_inputs"

echo "lv2_bundle_check: $uri found with stereo audio ports"
