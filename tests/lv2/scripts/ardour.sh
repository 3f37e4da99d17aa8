#!/usr/bin/env bash
# Ardour 7 headless (ardour7-lua with the "None (Dummy)" backend) and a plug-in on a
# stereo track. A first process creates a session, inserts the plug-in by URI, sets
# parameters and saves. A second process reopens it, finds the plug-in and the
# parameters as set, saves a snapshot, and reads the track's meter after the plug-in
# with the backend's "Sine Wave 1K, 1/3 Oct" input: signal is there, and a gain
# parameter moved by 12 dB moves the meter by 12 dB. Both saves must hold the plug-in's
# state text as expected (for the product: korvane-render's CLAP state for the same
# setting). Usage:
#   ardour.sh BUILT BUNDLE probe|product KORVANE_RENDER CLAP_BUNDLE
# BUILT 0 skips (status 77).
set -euo pipefail
built="$1" bundle="$2" which="$3" render="$4" clap="$5"
if [ "$built" != 1 ]; then
  echo "skipped: the LV2 bundle is not built (no CMake target korvane-tilt-lv2)"
  exit 77
fi
bundle="$(cd "$bundle" && pwd)" || { echo "no bundle $2"; exit 1; }
# Sanitizer builds make sanitized bundles, which a host loads only with the sanitizer
# runtimes preloaded, and Ardour 7.3 with the ASan runtime preloaded hangs at start-up
# in its first bindtextdomain() inside ARDOUR::init (a known problem of a preloaded ASan
# runtime with glibc's locale lock; GTK programs hang the same way).
if [ -n "${KVL_HOST_PRELOAD:-}" ]; then
  echo "skipped: Ardour 7.3 hangs at start-up with the ASan runtime preloaded (the Release build runs this test)"
  exit 77
fi
here="$(cd "$(dirname "$0")/../ardour" && pwd)"
work=$(mktemp -d /tmp/kvl-ardour.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

# What each plug-in gets. Indices count the control inputs from 0 (Ardour's parameter
# numbers); the gain parameter goes from its saved value to one 12 dB higher.
case "$which" in
  probe)
    uri="urn:kv-test:probe"
    sets=(0=-12)
    raise=0=0
    printf '0=-12\n' >"$work/expected.state"
    ;;
  product)
    uri="http://ferrowick.com/lv2/korvane-tilt/stereo"
    sets=(0=2 1=5 8=-12)  # tilt +2, bass "Lift +6 dB", output -12 dB
    raise=8=0
    "$render" --plugin "$clap" -q --set tilt=+2 --set "bass=Lift +6 dB" --set output=-12 \
      --save-state "$work/expected.state" || fail "korvane-render could not save the CLAP state"
    ;;
  *) echo "unknown plug-in set $which"; exit 2 ;;
esac

# A home of its own (Ardour writes its configuration and plug-in scan log there), and
# only this bundle and Debian's LV2 bundles on the plug-in path.
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
. "$(dirname "$0")/lv2path.sh"
LV2_PATH=$(lv2_path "$work/lv2" "$bundle")
export LV2_PATH

session="$work/session"
timeout 90 ardour7-lua "$here/create.lua" "$session" kvt "$uri" "${sets[@]}" >"$work/create.log" 2>&1 ||
  { cat "$work/create.log"; fail "the first Ardour process (create, insert, set, save) failed"; }
grep '^created' "$work/create.log"
timeout 90 ardour7-lua "$here/check.lua" "$session" kvt "$uri" "$raise" "${sets[@]}" >"$work/check.log" 2>&1 ||
  { cat "$work/check.log"; fail "the second Ardour process (reopen, check, measure) failed"; }
grep -E '^(parameter|meter) ' "$work/check.log"

# The state text the plug-in gave Ardour, in a saved snapshot: the processor with our
# URI names its state folder under plugins/<processor id>/.
state_text() {
  local snapshot="$1" id dir file
  id=$(sed -n "s/.*<Processor id=\"\([0-9]*\)\".*unique-id=\"$(printf '%s' "$uri" | sed 's/[\/.]/\\&/g')\".*/\1/p" "$snapshot" | head -n 1)
  [ -n "$id" ] || return 1
  dir=$(awk -v id="$id" '$0 ~ "<Processor id=\"" id "\"" { on = 1 }
                         on && match($0, /state-dir="[^"]*"/) { print substr($0, RSTART + 11, RLENGTH - 12); exit }' "$snapshot")
  file="$session/plugins/$id/$dir/state.ttl"
  [ -f "$file" ] || return 1
  # As N-Triples every literal is one line, newlines written \n; the state's own
  # properties hang off a blank node.
  sordi -o ntriples "$file" "file://$file" | sed -n 's/^_:[^ ]* <[^>]*> "\(.*\)"\(\^\^<[^>]*>\)\{0,1\} \.$/\1/p'
}
expected=$(awk '{ printf "%s\\n", $0 }' "$work/expected.state")
for snapshot in kvt reopened; do
  got=$(state_text "$session/$snapshot.ardour") || fail "no state of $uri in $snapshot.ardour"
  [ "$got" = "$expected" ] || fail "state in $snapshot.ardour is \"$got\", expected \"$expected\""
done
echo "state in both snapshots: $expected"

read -r _ saved raised < <(grep '^meter ' "$work/check.log")
awk -v s="$saved" -v r="$raised" 'BEGIN { exit !(s > -60 && r - s > 11.5 && r - s < 12.5) }' ||
  fail "meter $saved dBFS as saved, $raised dBFS with $raise: not a 12 dB step on a signal"
echo "meter after the plug-in: $saved dBFS as saved, $raised dBFS with $raise"
