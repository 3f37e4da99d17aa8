#!/bin/sh
# lv2_validate (sord_validate with the LV2 schemas) on every Turtle file of a bundle:
# no error and no warning. Usage: validate.sh BUILT BUNDLE; BUILT 0 skips (status 77)
# when this build has no LV2 target.
set -eu
built="$1"
bundle="$2"
if [ "$built" != 1 ]; then
  echo "skipped: the LV2 bundle is not built (no CMake target korvane-tilt-lv2)"
  exit 77
fi
[ -f "$bundle/manifest.ttl" ] || { echo "no manifest.ttl in $bundle"; exit 1; }
status=0
log=$(lv2_validate "$bundle"/*.ttl 2>&1) || status=$?
# The schema bundles themselves make sord_validate note a file it skips; that line is
# not about the bundle under test.
echo "$log" | grep -v '^Skipping file .*lv2core.doap.ttl$' || true
if [ $status -ne 0 ] || echo "$log" | grep -q -i -e '^error' -e '^warning'; then
  exit 1
fi
echo "$log" | grep -q '^Found 0 errors' || exit 1
echo "validated: $(cd "$bundle" && ls *.ttl | tr '\n' ' ')"
