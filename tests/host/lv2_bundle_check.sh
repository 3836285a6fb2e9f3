#!/usr/bin/env bash
# Checks the built LV2 bundle with lilv's command-line tools, as an LV2 host scans it:
# both plug-ins are found under their URIs, with the audio ports of a stereo and a mono
# effect, a control port per parameter, the bypass, latency and meter ports, and no
# feature a host must provide.
# Usage: lv2_bundle_check.sh LV2_FOLDER URI
set -euo pipefail

folder="$1"
uri="$2"

fail() { echo "lv2_bundle_check: $*" >&2; exit 1; }

[ -d "$folder" ] || fail "no LV2 folder at $folder"
command -v lv2ls >/dev/null || fail "lv2ls not found (package lilv-utils; run scripts/setup)"

# LV2's own bundles too, so that lilv knows the plug-in classes.
export LV2_PATH="$folder:/usr/lib/lv2"

listed=$(lv2ls | grep -F "vellmora-audio.com" | sort)
[ "$listed" = "$(printf '%s\n' "$uri" "$uri#mono" | sort)" ] || fail "lv2ls lists '$listed', expected '$uri' and '$uri#mono'"

for plugin in "$uri" "$uri#mono"; do
    info=$(lv2info "$plugin") || fail "lv2info could not describe $plugin"

    expect() {
        grep -q -- "$1" <<<"$info" || fail "lv2info of $plugin lacks: $1"
    }

    expect "Author:            Vellmora Audio"
    expect "Class:             Dynamics"
    expect "Has latency:       yes"
    grep -q "Required Features" <<<"$info" && fail "$plugin requires features: $(sed -n '/Required Features:/,/Optional/p' <<<"$info")"

    # Port number and symbol, one line each.
    ports=$(awk '/^\tPort [0-9]+:/{port=$2} /Symbol:/{print port, $2}' <<<"$info")
    if [ "$plugin" = "$uri" ]; then
        expected_ports="0: audio_in_1
1: audio_in_2
2: audio_out_1
3: audio_out_2
4: attack
5: sustain
6: output
7: limit
8: smooth
9: enabled
10: latency
11: gain_low
12: gain_high"
    else
        expected_ports="0: audio_in_1
1: audio_out_1
2: attack
3: sustain
4: output
5: limit
6: smooth
7: enabled
8: latency
9: gain_low
10: gain_high"
    fi
    [ "$ports" = "$expected_ports" ] || fail "$plugin has the ports
$ports
expected
$expected_ports"
done

echo "lv2_bundle_check: $uri and $uri#mono found with their audio and control ports"
