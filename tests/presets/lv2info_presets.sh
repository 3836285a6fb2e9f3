#!/usr/bin/env bash
# lilv's own command-line tool, as a user checks an installed bundle: lv2info must list
# every factory preset of the table for the plug-in, and nothing else.
# Usage: lv2info_presets.sh QUORVANE_PRESETS LV2_FOLDER URI
set -euo pipefail

generator="$1"
folder="$2"
uri="$3"

fail() { echo "lv2info_presets: $*" >&2; exit 1; }

command -v lv2info >/dev/null || fail "lv2info not found (package lilv-utils; run scripts/setup)"
export LV2_PATH="$folder"

# The preset names follow "Presets:" one per line, indented, up to the first empty line.
# awk reads to the end, so that lv2info never writes into a closed pipe.
info=$(lv2info "$uri") || fail "lv2info could not describe $uri"
listed=$(awk '/^\tPresets:/{on=1; sub(/^\tPresets: */, ""); if ($0 != "") print; next}
              on && /^\t +[^ \t]/{sub(/^[ \t]+/, ""); print; next} {on=0}' <<<"$info" | sort)
expected=$("$generator" --names | sort)

[ "$listed" = "$expected" ] || fail "lv2info lists:
$listed
expected:
$expected"

echo "lv2info_presets: $(wc -l <<<"$listed") presets listed for $uri"
