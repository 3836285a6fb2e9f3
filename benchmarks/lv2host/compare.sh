#!/usr/bin/env bash
# Compares the LV2 throughput of our bundle with calf-plugins' Transient Designer: the
# same small lilv host, the same file (the fixed stereo test signal, 48 kHz), 512-frame
# blocks, the host flushing denormals as audio hosts do.
#
#   benchmarks/lv2host/compare.sh [--seconds N] [--passes N] [--instructions]
#
#   --seconds N      length of the test file (default 60)
#   --passes N       runs over the file per plug-in, taking turns; the fastest counts
#                    (default 10)
#   --instructions   also count instructions per stereo frame under callgrind (slow)
#
# Builds quorvane-lv2-bench and the Quorvane_LV2 bundle in build/ (or $BUILD_DIR) if
# needed. Needs calf-plugins (scripts/setup installs it).
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() { echo "lv2 compare: $*" >&2; exit 2; }

seconds=60
passes=10
instructions=0

while [ $# -gt 0 ]; do
    case "$1" in
        --seconds)
            [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] && [ "$2" -le 3600 ] \
                || fail "--seconds takes a whole number from 1 to 3600"
            seconds="$2"; shift 2 ;;
        --passes)
            [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] && [ "$2" -le 1000 ] \
                || fail "--passes takes a whole number from 1 to 1000"
            passes="$2"; shift 2 ;;
        --instructions) instructions=1; shift ;;
        -h|--help) awk 'NR > 1 && /^#/ { sub (/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
        *) fail "unknown argument '$1' (try --help)" ;;
    esac
done

calf_uri="http://calf.sourceforge.net/plugins/TransientDesigner"
our_uri="https://vellmora-audio.com/plugins/quorvane"

build_dir="${BUILD_DIR:-build}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir" --target quorvane-lv2-bench Quorvane_LV2 >/dev/null \
    || fail "building quorvane-lv2-bench and Quorvane_LV2 in $build_dir failed"

host="$build_dir/benchmarks/lv2host/quorvane-lv2-bench"
bundle="$build_dir/Quorvane_artefacts/Release/LV2/Quorvane.lv2"
[ -x "$host" ] || fail "no $host: is liblilv-dev installed? (scripts/setup)"
lv2info "$calf_uri" >/dev/null 2>&1 || fail "calf-plugins' Transient Designer is not installed (scripts/setup installs it)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$host" --make-signal "$work/signal.wav" "$seconds"

# Comparable settings: transients lifted, sustain lowered.
calf_args=(--set attack_boost=0.5 --set release_boost=-0.4 "$calf_uri")
our_args=(--bundle "$bundle" --set attack=60 --set sustain=-40 --set output=-3 "$our_uri")

measure() { "$host" --passes 2 "$@" "$work/signal.wav" | awk '$1 == "ns_per_frame" { print $2 }'; }
fastest() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# The two plug-ins take turns, so a machine that gets busier or quieter in between
# slows or speeds both alike; the fastest run of each counts.
calf_ns=""
our_ns=""
for ((round = 0; round < (passes + 1) / 2; ++round)); do
    calf_ns="$(fastest "$calf_ns" "$(measure "${calf_args[@]}")")"
    our_ns="$(fastest "$our_ns" "$(measure "${our_args[@]}")")"
done
printf 'calf Transient Designer  %8.2f ns per stereo frame\n' "$calf_ns"
printf 'Quorvane                 %8.2f ns per stereo frame\n' "$our_ns"
awk -v c="$calf_ns" -v q="$our_ns" 'BEGIN { printf "throughput ratio: %.2f\n", c / q }'

if [ "$instructions" = 1 ]; then
    command -v valgrind >/dev/null || fail "valgrind is not installed (scripts/setup installs it)"
    "$host" --make-signal "$work/short.wav" 4

    count() {
        valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" --toggle-collect='*runBlock*' \
            "$host" --passes 1 "$@" "$work/short.wav" >/dev/null 2>"$work/cg.log" \
            || { cat "$work/cg.log" >&2; fail "the host failed under valgrind"; }
        awk '$1 == "totals:" || $1 == "summary:" { printf "%.1f", $2 / (4 * 48000); exit }' "$work/cg.out"
    }

    calf_ir="$(count "${calf_args[@]}")"
    our_ir="$(count "${our_args[@]}")"
    printf 'calf Transient Designer  %8s instructions per stereo frame\n' "$calf_ir"
    printf 'Quorvane                 %8s instructions per stereo frame\n' "$our_ir"
    awk -v c="$calf_ir" -v q="$our_ir" 'BEGIN { printf "instruction ratio: %.2f\n", c / q }'
fi
