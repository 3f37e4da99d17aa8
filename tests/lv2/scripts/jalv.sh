#!/usr/bin/env bash
# jalv (console) runs each plug-in of a bundle as a client of a private JACK server with
# the dummy driver: it loads, a beep from jack_metro goes through it into a recording
# (jack_rec), and a control changed through jalv's command input lowers the recorded
# level by what it says. Every process started here is stopped by its pid.
# Usage: jalv.sh BUILT BUNDLE probe|product KV_WAVPEAK; BUILT 0 skips (status 77).
set -euo pipefail
built="$1" bundle="$2" which="$3" wavpeak="$4"
if [ "$built" != 1 ]; then
  echo "skipped: the LV2 bundle is not built (no CMake target korvane-tilt-lv2)"
  exit 77
fi
bundle="$(cd "$bundle" && pwd)" || { echo "no bundle $2"; exit 1; }

# Each plug-in: URI | control that is a plain gain in dB | audio inputs | audio outputs.
case "$which" in
  probe) plugins=("urn:kv-test:probe|gain|in_l in_r|out_l out_r") ;;
  product) plugins=("http://ferrowick.com/lv2/korvane-tilt/stereo|output|in_l in_r|out_l out_r"
                    "http://ferrowick.com/lv2/korvane-tilt/mono|output|in|out") ;;
  *) echo "unknown plug-in set $which"; exit 2 ;;
esac

work=$(mktemp -d /tmp/kvl-jalv.XXXXXX)
# jalv's command input is closed first: a client whose server is gone takes seconds to go.
before_stop() { exec 3>&- 2>/dev/null || true; }
. "$(dirname "$0")/procs.sh"

# Only this bundle and Debian's LV2 bundles are visible; a server of our own name.
. "$(dirname "$0")/lv2path.sh"
LV2_PATH=$(lv2_path "$work/lv2" "$bundle")
export LV2_PATH
export JACK_DEFAULT_SERVER="kvl-jalv-$$"
export HOME="$work"
# Sanitizer builds: the hosts load our sanitized code with the runtimes preloaded.
host_env=(KVL_HOST_PRELOAD=)
if [ -n "${KVL_HOST_PRELOAD:-}" ]; then
  host_env=(LD_PRELOAD="$KVL_HOST_PRELOAD" ASAN_OPTIONS=detect_leaks=0)
fi

jack_beep "metro-$$"

# The median of the recording's 500 ms window peaks: each window holds a whole beep.
level() { "$wavpeak" "$1" | awk '{ print $4 }'; }
client="kvl-$$"  # JACK client names of our own where the tools let us choose

for entry in "${plugins[@]}"; do
  IFS='|' read -r uri gain ins outs <<<"$entry"
  rm -f "$work/cmd" "$work"/*.wav
  mkfifo "$work/cmd"
  env "${host_env[@]}" jalv -x -n "$client" -c "$gain=0" "$uri" <"$work/cmd" >"$work/jalv.log" 2>&1 &
  jalv_pid=$!
  pids+=($jalv_pid)
  exec 3>"$work/cmd"  # jalv reads commands from here until it is closed

  first_out="$client:${outs%% *}"
  for _ in $(seq 100); do
    jack_lsp 2>/dev/null | grep -qx "$first_out" && break
    kill -0 $jalv_pid 2>/dev/null || fail "jalv exited while loading $uri"
    sleep 0.2
  done
  jack_lsp 2>/dev/null | grep -qx "$first_out" || fail "jalv shows no port $first_out for $uri"

  for port in $ins; do jack_connect "metro-$$:240_bpm" "$client:$port"; done
  rec_ports=()
  for port in $outs; do rec_ports+=("$client:$port"); done
  jack_rec -f "$work/at0.wav" -d 2 "${rec_ports[@]}" >"$work/rec.log" 2>&1 || fail "jack_rec failed"
  echo "$gain = -12" >&3
  sleep 0.5  # past any glide of the control
  jack_rec -f "$work/at12.wav" -d 2 "${rec_ports[@]}" >"$work/rec.log" 2>&1 || fail "jack_rec failed"
  echo "controls" >&3
  echo "monitors" >&3
  sleep 0.3
  exec 3>&-  # end of commands: jalv exits
  for _ in $(seq 50); do kill -0 $jalv_pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $jalv_pid 2>/dev/null && fail "jalv did not exit at the end of its input"
  wait $jalv_pid || fail "jalv ended with status $?"

  grep -q "^Plugin: *$uri\$" "$work/jalv.log" || fail "jalv did not name $uri as loaded"
  grep -q -E "^(> )?$gain = -12" "$work/jalv.log" || fail "jalv did not list $gain at -12 after the command"
  p0=$(level "$work/at0.wav")
  p12=$(level "$work/at12.wav")
  drop=$(awk -v a="$p0" -v b="$p12" 'BEGIN { print a - b }')
  echo "$uri: level $p0 dBFS at $gain 0, $p12 dBFS at $gain -12 (drop $drop dB)"
  echo "  outputs: $(sed -n 's/^> //; /^[a-z_0-9]* = /p' "$work/jalv.log" | tail -n 4 | tr '\n' ' ')"
  awk -v a="$p0" 'BEGIN { exit !(a > -40 && a < 6) }' || fail "no sound through $uri (level $p0 dBFS)"
  awk -v d="$drop" 'BEGIN { exit !(d > 11.5 && d < 12.5) }' || fail "$gain -12 lowered the output by $drop dB"
done
