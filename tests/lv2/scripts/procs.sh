# Sourced by the host scripts once they have made their scratch folder $work: every
# process a script starts goes into pids, and when the script ends (also when a test
# timeout stops it) they are stopped in the reverse order (clients first, the server
# last), each killed outright if it has not gone within 5 s, and $work is removed. A
# JACK server killed without its cleanup would keep one of the 8 places of the JACK
# registry forever. fail prints its message and the end of every log in $work, and
# ends the script. A script with more to undo first defines before_stop. jack_beep
# starts the JACK server and the beep the host tests play through the plug-in.
pids=()
stop_started() {
  if declare -F before_stop >/dev/null; then before_stop; fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_started EXIT
trap 'exit 143' TERM INT
fail() {
  echo "FAILED: $*"
  for f in "$work"/*.log; do echo "---- $(basename "$f") (end)"; tail -n 25 "$f"; done
  exit 1
}

# jack_beep METRO: the JACK server $JACK_DEFAULT_SERVER with the dummy driver at 48 kHz,
# synchronous (-S: each cycle waits for every client, so a loaded machine makes the
# server late, never a recording of stale buffers), and jack_metro as client METRO: a
# 1 kHz beep of 100 ms at -6 dBFS, four a second, so every second of recording holds
# some. Both go into pids.
jack_beep() {
  jackd -n "$JACK_DEFAULT_SERVER" -r -S -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  pids+=($!)
  jack_wait -n "wait-$$" -w -t 20 >/dev/null 2>&1 || fail "jackd did not start"
  jack_metro -n "$1" -b 240 -f 1000 -A 0.5 -D 100 >"$work/metro.log" 2>&1 &
  pids+=($!)
}
