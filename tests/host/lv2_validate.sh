#!/usr/bin/env bash
# Validates the bundle's Turtle against the LV2 schemas that
# lv2-dev installs, with sord_validate (package sordi): every class, property and
# value type the bundle uses must be one that LV2 and its schemas define, as lv2lint's data
# checks require.
# Usage: lv2_validate.sh BUNDLE
set -euo pipefail

bundle="$1"
schema_dir=/usr/lib/lv2

fail() { echo "lv2_validate: $*" >&2; exit 1; }

command -v sord_validate >/dev/null || fail "sord_validate not found (package sordi; run scripts/setup)"
[ -f "$bundle/manifest.ttl" ] || fail "no manifest.ttl in $bundle"
[ -d "$schema_dir/core.lv2" ] || fail "no LV2 schemas in $schema_dir (package lv2-dev; run scripts/setup)"

# LV2's own bundles and the schemas they build on (RDF, RDFS, OWL, XSD, DOAP, FOAF).
mapfile -t schemas < <(find "$schema_dir" -name '*.ttl' -path '*/[a-z]*.lv2/*' ! -path '*/calf.lv2/*' | sort)
mapfile -t ours < <(find "$bundle" -maxdepth 1 -name '*.ttl' | sort)
[ "${#ours[@]}" -ge 3 ] || fail "expected manifest.ttl, dsp.ttl and presets.ttl in $bundle"

report=$(sord_validate "${schemas[@]}" "${ours[@]}" 2>&1) || fail "sord_validate found errors:
$report"

# sord_validate reports some problems as warnings and still exits 0.
if ! grep -q "Found 0 errors" <<<"$report" || grep -qi "warning" <<<"$report"; then
    fail "sord_validate reports:
$report"
fi

echo "lv2_validate: ${#ours[@]} files of $bundle valid against ${#schemas[@]} schema files"
