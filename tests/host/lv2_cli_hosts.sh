#!/usr/bin/env bash
# Renders with the bundle through the command-line LV2 hosts, each parameter set on the
# host's command line as its users set it, and compares the audio bit for bit with
# quorvane-render's for the same settings: lilv's lv2apply (-c SYMBOL VALUE) in stereo
# and mono, and ecasound (-elv2:URI,values...) where it is installed.
# Usage: lv2_cli_hosts.sh LV2_FOLDER QUORVANE_RENDER
set -euo pipefail

folder="$1"
render="$2"
uri="https://vellmora-audio.com/plugins/quorvane"

fail() { echo "lv2_cli_hosts: $*" >&2; exit 1; }

command -v lv2apply >/dev/null || fail "lv2apply not found (package lilv-utils; run scripts/setup)"
command -v sox >/dev/null || fail "sox not found (run scripts/setup)"
export LV2_PATH="$folder"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sample data of two float WAV files, compared as bytes: headers and metadata differ
# between writers.
same_audio() {
    python3 - "$1" "$2" <<'PY'
import struct, sys

def samples(path):
    data = open(path, "rb").read()
    assert data[:4] in (b"RIFF", b"RF64") and data[8:12] == b"WAVE", path + ": not a WAV file"
    pos, fmt, payload = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE:
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif tag == b"data":
            payload = body
        pos += 8 + size + (size & 1)
    assert fmt is not None and payload is not None, path + ": no fmt or data chunk"
    assert fmt[0] == 3 and fmt[5] == 32, path + ": not 32-bit float"
    return fmt[1], payload

a, b = samples(sys.argv[1]), samples(sys.argv[2])
if a[0] != b[0]:
    sys.exit(f"{a[0]} channels against {b[0]}")
if a[1] != b[1]:
    first = next(i for i in range(0, min(len(a[1]), len(b[1])), 4) if a[1][i:i + 4] != b[1][i:i + 4]) if len(a[1]) == len(b[1]) else None
    sys.exit(f"the audio differs: {len(a[1]) // 4} against {len(b[1]) // 4} samples, first difference at sample {first}")
PY
}

# Plucked notes with silence between them: onsets and decays for the shaper to act on.
sox -n -r 48000 -b 32 -e floating-point -c 1 "$work/note.wav" synth 0.35 pluck C3 fade 0 0.35 0.3 pad 0 0.15
sox "$work/note.wav" "$work/note.wav" "$work/note.wav" "$work/mono.wav"
sox -M "$work/mono.wav" "$work/mono.wav" -b 32 -e floating-point "$work/stereo.wav" remix 1v0.9 2v-0.5

# Settings off the parameters' grid too: both sides must make the same values of them.
cases=(
    "60 -40 -3 1 1"
    "-75 33.33 2.5 0 0"
    "100 100 6 1 0"
)

for channels in stereo mono; do
    plugin="$uri"
    [ "$channels" = mono ] && plugin="$uri#mono"

    for case in "${cases[@]}"; do
        read -r attack sustain output limit smooth <<<"$case"
        flags=(--attack "$attack" --sustain "$sustain" --output "$output")
        [ "$limit" = 1 ] && flags+=(--limit) || flags+=(--no-limit)
        [ "$smooth" = 1 ] && flags+=(--smooth) || flags+=(--no-smooth)

        "$render" -q --bits 32 "${flags[@]}" -o "$work/render.wav" "$work/$channels.wav" \
            || fail "quorvane-render failed for $case"

        lv2apply -i "$work/$channels.wav" -o "$work/lv2apply.wav" \
            -c attack "$attack" -c sustain "$sustain" -c output "$output" -c limit "$limit" -c smooth "$smooth" \
            "$plugin" || fail "lv2apply failed on $plugin"
        same_audio "$work/lv2apply.wav" "$work/render.wav" || fail "lv2apply ($channels, $case) differs from quorvane-render"

        if command -v ecasound >/dev/null; then
            # ecasound updates an existing output file in place instead of replacing it.
            rm -f "$work/ecasound.wav"
            ecasound -q -f:f32_le,$([ "$channels" = mono ] && echo 1 || echo 2),48000 -i "$work/$channels.wav" \
                -o "$work/ecasound.wav" "-elv2:$plugin,$attack,$sustain,$output,$limit,$smooth,1" >"$work/ecasound.log" 2>&1 \
                || { cat "$work/ecasound.log" >&2; fail "ecasound failed on $plugin"; }
            same_audio "$work/ecasound.wav" "$work/render.wav" || fail "ecasound ($channels, $case) differs from quorvane-render"
        fi
    done
done

if command -v ecasound >/dev/null; then
    echo "lv2_cli_hosts: lv2apply and ecasound render as quorvane-render, in stereo and mono, for ${#cases[@]} settings"
else
    echo "lv2_cli_hosts: lv2apply renders as quorvane-render, in stereo and mono, for ${#cases[@]} settings (ecasound not installed)"
fi
