#!/usr/bin/env bash
# quorvane-snapshot from the command line: a usage error exits 2 and names the problem,
# a write error exits 1, neither leaves a file behind; a good run writes a 1024 x 680 PNG.
#
# usage: snapshot_cli.sh SNAPSHOT_TOOL WORK_DIR
set -uo pipefail

tool="${1:?usage: snapshot_cli.sh SNAPSHOT_TOOL WORK_DIR}"
work="${2:?usage: snapshot_cli.sh SNAPSHOT_TOOL WORK_DIR}"
rm -rf "$work" && mkdir -p "$work"
failures=0

expect() {
    local want_status="$1" want_text="$2"
    shift 2
    "$tool" "$@" >"$work/out.txt" 2>&1
    local status=$?
    # In Debug builds JUCE reports leaks and failed assertions on stderr.
    if [ "$status" -ne "$want_status" ] || ! grep -qF -- "$want_text" "$work/out.txt" \
        || grep -qE "Leaked objects detected|JUCE Assertion failure" "$work/out.txt"; then
        echo "FAIL: quorvane-snapshot $* gave status $status, wanted $want_status and \"$want_text\":" >&2
        sed 's/^/  /' "$work/out.txt" >&2
        failures=$((failures + 1))
    fi
}

expect 2 "--attack: 101 is outside -100 ... 100 %" "$work/a.png" --attack 101
expect 2 "--limit: \"maybe\" must be on or off" "$work/a.png" --limit maybe
expect 2 "no output file given" --meter 3
expect 2 "unknown option \"--size\"" "$work/a.png" --size 2
expect 1 "does not exist" "$work/missing/a.png"
expect 0 "usage: quorvane-snapshot" --help

leftovers="$(find "$work" -name '*.png' -o -name '.*png*' | wc -l)"
[ "$leftovers" -eq 0 ] || { echo "FAIL: failed runs left files: $(find "$work" -name '*png*')" >&2; failures=$((failures + 1)); }

expect 0 "wrote $work/b.png (1024 x 680)" "$work/b.png" --attack 60 --sustain -40 --limit on --meter 9
# PNG signature, then the IHDR width and height (big-endian) at bytes 16..23.
header="$(od -An -tx1 -N24 "$work/b.png" | tr -d ' \n')"
[ "${header:0:16}" = "89504e470d0a1a0a" ] || { echo "FAIL: b.png is not a PNG" >&2; failures=$((failures + 1)); }
[ "${header:32:16}" = "00000400000002a8" ] || { echo "FAIL: b.png is not 1024 x 680 (IHDR ${header:32:16})" >&2; failures=$((failures + 1)); }
[ "$(ls -A "$work" | grep -c png)" -eq 1 ] || { echo "FAIL: a temporary file was left next to b.png" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "snapshot cli: all checks passed"
exit "$failures"
