#!/usr/bin/env bash
# A module must export its entry points and nothing else: any other exported name can bind
# to another plug-in's copy of it inside the same host process.
#
# usage: check_symbols.sh VST3_MODULE LV2_MODULE LV2_UI_MODULE STANDALONE_APP
set -uo pipefail

usage="usage: check_symbols.sh VST3_MODULE LV2_MODULE LV2_UI_MODULE STANDALONE_APP"
vst3="${1:?$usage}"
lv2="${2:?$usage}"
lv2ui="${3:?$usage}"
app="${4:?$usage}"
status=0

# check FILE ALLOWED...: every defined dynamic symbol must be in ALLOWED, and each allowed
# entry point must be there.
check() {
    local file="$1"; shift
    local defined unexpected missing
    [ -f "$file" ] || { echo "FAIL: $file does not exist"; status=1; return; }
    defined="$(nm -D --defined-only "$file" | awk '{ print $NF }' | sed 's/@.*//' | sort -u)"
    unexpected="$(comm -23 <(echo "$defined") <(printf '%s\n' "$@" | sort -u))"
    if [ -n "$unexpected" ]; then
        echo "FAIL: $file exports $(echo "$unexpected" | wc -l) symbols beyond its entry points:"
        echo "$unexpected" | head -20 | sed 's/^/    /'
        status=1
    fi
    echo "$(basename "$file"): $(echo "$defined" | grep -c .) defined dynamic symbols: $(echo $defined)"
}

require() {
    local file="$1"; shift
    for symbol in "$@"; do
        nm -D --defined-only "$file" | awk '{ print $NF }' | grep -qx "$symbol" \
            || { echo "FAIL: $file does not export $symbol"; status=1; }
    done
}

check "$vst3" GetPluginFactory ModuleEntry ModuleExit
require "$vst3" GetPluginFactory ModuleEntry ModuleExit
check "$lv2" lv2_descriptor
require "$lv2" lv2_descriptor
check "$lv2ui" lv2ui_descriptor
require "$lv2ui" lv2ui_descriptor
# The app is no module: nothing loads it. The linker always defines the section markers
# (_edata, _end, __bss_start) and glibc's _IO_stdin_used in an executable's table; the
# C++ runtime's type of bad_alloc comes from a copy relocation of libstdc++'s own.
check "$app" _edata _end __bss_start _IO_stdin_used _ZTISt9bad_alloc _ZTVSt9bad_alloc

# JUCE's VST3 hosting belongs to no shipped binary; its class's run-time type name would
# come along with it.
for file in "$vst3" "$lv2" "$lv2ui" "$app"; do
    if grep -qa "N4juce16VST3PluginFormatE" "$file"; then
        echo "FAIL: $file contains JUCE's VST3 hosting code (juce::VST3PluginFormat)"
        status=1
    fi
done

[ "$status" -eq 0 ] && echo "exported symbols: only the entry points; no VST3 hosting code"
exit "$status"
