#!/usr/bin/env bash
# Qtractor (a real CLAP and LV2 host, offscreen) runs the plug-in on a private JACK
# server with the dummy driver. A session written from session.qtr.in has one audio
# track: the beep of jack_metro comes in on the Master bus, the monitored track passes
# it through the plug-in, and jack_rec records the Master outputs.
#   1. With the output level parameter at 0 dB as stored in the session, the beep
#      comes out at a sane level: Qtractor loaded and ran the plug-in.
#   2. With it at -12 dB, the level is 12 dB lower: the stored value is in effect.
#   3. Qtractor saves that session on SIGUSR1 (its LADISH level 1 support); the saved
#      file holds the plug-in and its value (for CLAP, the state the plug-in gave:
#      the same text as korvane-render saves for that setting); reopened, it gives
#      the -12 dB level again.
# Each time Qtractor must quit by itself on SIGTERM (no question on a dialog), and its
# messages and output must hold no error. Every process started here is stopped by
# its pid.
# Usage: qtractor.sh clap|lv2|lv2-mono BUILT PLUGIN KV_WAVPEAK KV_FAKESEQ KORVANE_RENDER
#   PLUGIN: the CLAP file, or the LV2 bundle; BUILT 0 skips (status 77).
set -euo pipefail
format="$1" built="$2" plugin="$3" wavpeak="$4" fakeseq="$5" render="$6"
here="$(cd "$(dirname "$0")" && pwd)"
if [ "$built" != 1 ]; then
  echo "skipped: the $format plug-in is not built"
  exit 77
fi
[ -e "$plugin" ] || { echo "no plug-in $plugin"; exit 1; }
plugin="$(cd "$(dirname "$plugin")" && pwd)/$(basename "$plugin")"

work=$(mktemp -d /tmp/kvq-qtractor.XXXXXX)
# A Qtractor that did not quit is stopped with the JACK server and clients.
. "$here/../lv2/scripts/procs.sh"

# A home of its own, where Qtractor finds its configuration: messages into a log
# file, no auto-save, no backup renaming on save, no question before removing things,
# and only our plug-in on the CLAP path (a folder holding a link to the one under
# test). LV2 plug-ins come from LV2_PATH: this bundle and Debian's, no other copy.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME/.config/rncbc.org" "$XDG_RUNTIME_DIR" "$work/clap"
chmod 700 "$XDG_RUNTIME_DIR"
. "$here/../lv2/scripts/lv2path.sh"
case "$format" in
  clap)
    ln -s "$plugin" "$work/clap/korvane-tilt.clap"
    type=CLAP file="$work/clap/korvane-tilt.clap"
    mkdir -p "$work/lv2"
    LV2_PATH="$work/lv2"  # no LV2 plug-ins at all
    ;;
  lv2 | lv2-mono)
    # The mono plug-in on the stereo track: Qtractor runs one instance per channel.
    type=LV2 file="http://ferrowick.com/lv2/korvane-tilt/stereo"
    [ "$format" = lv2-mono ] && file="http://ferrowick.com/lv2/korvane-tilt/mono"
    LV2_PATH=$(lv2_path "$work/lv2" "$plugin")
    ;;
  *) echo "unknown format $format"; exit 2 ;;
esac
export LV2_PATH
cat >"$HOME/.config/rncbc.org/Qtractor.conf" <<EOF
[Options]
Display\\ConfirmRemove=false
Display\\ConfirmArchive=false
Display\\StdoutCapture=false
Logging\\MessagesLog=true
Logging\\MessagesLogPath=$work/messages.log
Audio\\MasterAutoConnect=false

[Default]
SessionBackup=false
AutoSessionDir=false

[AutoSave]
Enabled=false

[Plugins]
ClapPaths=$work/clap
Lv2Paths=$LV2_PATH
OpenEditor=false
EOF

# Our server, and no other: clients never start one of their own.
export JACK_DEFAULT_SERVER="kvq-$$" JACK_NO_START_SERVER=1
metro="kvq-metro-$$"
jack_beep "$metro"

# Qtractor needs an ALSA sequencer besides JACK; kv-fakeseq stands in for it. In
# sanitizer builds our sanitized plug-in runs with the runtimes preloaded too.
preload="$fakeseq"
asan=()
if [ -n "${KVL_HOST_PRELOAD:-}" ]; then
  preload="$KVL_HOST_PRELOAD $fakeseq"
  asan=(ASAN_OPTIONS=detect_leaks=0)
fi

# The CLAP state of a setting as Qtractor stores it: korvane-render's state text in
# Qt's qCompress form (a 4-byte big-endian length, then zlib), in base64.
clap_state() {
  "$render" --plugin "$plugin" -q --set "output=$1" --save-state "$work/state-$1.txt" ||
    fail "korvane-render could not save the state"
  perl -MCompress::Zlib -MMIME::Base64 -0777 -ne 'print encode_base64(pack("N", length) . compress($_), "")' \
    "$work/state-$1.txt"
}
# session NAME OUTPUT_DB: a session file from the template, in a folder of its own.
# Qtractor 0.9.31 restores a CLAP plug-in from its state alone: the values under
# <params> never reach the plug-in when a session opens (no parameter event in any
# process call), and are then replaced by the plug-in's own when the session is saved.
# So the CLAP session carries the state, as the ones Qtractor writes do; the LV2 one
# carries the port values alone.
session() {
  local dir="$work/$1" configs=""
  mkdir -p "$dir"
  if [ "$format" = clap ]; then
    configs="<configs><config key=\"state\">$(clap_state "$2")</config></configs>"
  fi
  sed -e "s|@NAME@|$1|; s|@DIR@|$dir|; s|@SOURCE_CLIENT@|$metro|g; s|@SOURCE_PORT@|240_bpm|g" \
      -e "s|@TYPE@|$type|; s|@PLUGIN@|$file|; s|@OUTPUT@|$2|; s|@CONFIGS@|$configs|" \
      "$here/session.qtr.in" >"$dir/$1.qtr"
  echo "$dir/$1.qtr"
}

qt_pid="" client=""
# start FILE: Qtractor opens FILE; returns once its Master outputs exist and the beep
# is connected to its inputs. Qtractor makes the session's connections once the JACK
# graph has been quiet for a while, so this waits on its messages first and asks
# JACK only once a second (every jack_lsp is a client coming and going).
start() {
  : >"$work/messages.log"
  env LD_PRELOAD="$preload" "${asan[@]}" qtractor "$1" >"$work/qtractor.log" 2>&1 &
  qt_pid=$!
  pids+=($qt_pid)
  for _ in $(seq 300); do
    kill -0 "$qt_pid" 2>/dev/null || fail "qtractor exited while opening $1"
    grep -q "Open session" "$work/messages.log" && break
    sleep 0.1
  done
  grep -q "Session started" "$work/messages.log" || fail "qtractor did not start the session"
  client=""
  for _ in $(seq 30); do
    sleep 1
    kill -0 "$qt_pid" 2>/dev/null || fail "qtractor exited after opening $1"
    client=$(jack_lsp -c 2>/dev/null | sed -n 's/^\(Qtractor[^:]*\):Master\/in_1$/\1/p' | tail -n 1)
    [ -n "$client" ] && jack_lsp -c "$client:Master/in_1" 2>/dev/null | grep -q "$metro:" && break
  done
  [ -n "$client" ] || fail "qtractor shows no Master ports"
  jack_lsp -c "$client:Master/in_1" 2>/dev/null | grep -q "$metro:" ||
    fail "qtractor did not connect the beep to its Master inputs"
  sleep 0.5  # past the output level's glide
}
# level FILE: the median of the 500 ms window peaks of two seconds of the Master outputs.
level() {
  timeout 30 jack_rec -f "$1" -d 2 "$client:Master/out_1" "$client:Master/out_2" >"$work/rec.log" 2>&1 ||
    fail "jack_rec failed or did not finish"
  "$wavpeak" "$1" | awk '{ print $4 }'
}
# quit: SIGTERM; Qtractor must close the session and exit by itself, with status 0.
quit() {
  kill -TERM "$qt_pid"
  for _ in $(seq 150); do kill -0 "$qt_pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$qt_pid" 2>/dev/null && fail "qtractor did not quit within 30 s of SIGTERM (a question on a dialog?)"
  local status=0
  wait "$qt_pid" || status=$?
  [ "$status" = 0 ] || fail "qtractor exited with status $status"
  grep -q "Session closed" "$work/messages.log" || fail "qtractor did not close the session"
  # Errors of the plug-in or of the session: plug-ins missing, CLAP log warnings and
  # errors, sanitizer reports. "clap_log: Info" lines are not errors.
  if grep -n -i -E "not found|could not|cannot|error|clap_log: (warning|fatal|host)|sanitizer|korvane" \
      "$work/messages.log" "$work/qtractor.log" | grep -v -E "clap_log: (Info|Debug)"; then
    fail "qtractor's messages hold the errors above"
  fi
  cp "$work/messages.log" "$work/messages-$2.log"
}

s0=$(session at0 0)
start "$s0"
p0=$(level "$work/at0.wav")
echo "$type plug-in in Qtractor, output level 0 dB in the session: $p0 dBFS"
quit "$s0" at0

s12=$(session at12 -12)
start "$s12"
p12=$(level "$work/at12.wav")
echo "$type plug-in in Qtractor, output level -12 dB in the session: $p12 dBFS"
kill -USR1 "$qt_pid"
for _ in $(seq 100); do grep -q "Save session" "$work/messages.log" && break; sleep 0.1; done
grep -q "Save session: \"$s12\"" "$work/messages.log" || fail "qtractor did not save the session on SIGUSR1"
quit "$s12" at12
cp "$s12" "$work/saved.qtr"

# The saved session: our plug-in, its output level at -12, and for CLAP the state the
# plug-in gave (base64 of Qt's qCompress: a 4-byte length, then zlib).
plugin_xml=$(sed -n "/<plugin type=\"$type\">/,/<\/plugin>/p" "$work/saved.qtr")
grep -q "<filename>$file</filename>" <<<"$plugin_xml" || fail "the saved session has no $type plug-in $file"
grep -q '<param [^>]*index="8"[^>]*>-12</param>' <<<"$plugin_xml" ||
  fail "the saved session has not the output level at -12: $(grep 'index="8"' <<<"$plugin_xml")"
if [ "$format" = clap ]; then
  sed -n '/<config key="state"/,/<\/config>/p' <<<"$plugin_xml" | sed 's/<[^>]*>//g; s/[[:space:]]//g' |
    base64 -d >"$work/state.qz" || fail "the saved session has no readable CLAP state"
  perl -MCompress::Zlib -0777 -ne 'print uncompress(substr($_, 4))' "$work/state.qz" >"$work/state.txt"
  cmp -s "$work/state.txt" "$work/state--12.txt" ||
    fail "the CLAP state in the saved session is \"$(tr '\n' ' ' <"$work/state.txt")\", expected \"$(tr '\n' ' ' <"$work/state--12.txt")\""
  echo "CLAP state in the saved session: $(tr '\n' ' ' <"$work/state.txt")"
fi

start "$s12"
pr=$(level "$work/reopened.wav")
quit "$s12" reopened

drop=$(awk -v a="$p0" -v b="$p12" 'BEGIN { print a - b }')
echo "$type plug-in in Qtractor: level $p0 dBFS at output 0 dB, $p12 dBFS at output -12 dB (drop $drop dB), $pr dBFS reopened after the save"
awk -v a="$p0" 'BEGIN { exit !(a > -40 && a < 6) }' || fail "no sound through the plug-in (level $p0 dBFS)"
awk -v d="$drop" 'BEGIN { exit !(d > 11.5 && d < 12.5) }' || fail "output -12 in the session lowered the level by $drop dB"
awk -v a="$p12" -v b="$pr" 'BEGIN { d = a - b; exit !(d > -0.5 && d < 0.5) }' ||
  fail "the reopened session gives $pr dBFS, not the $p12 dBFS it was saved with"
