# Sourced by the host scripts once they have made their scratch folder $work: every
# process a script starts goes into pids, and when the script ends (also when a test
# timeout stops it) they are stopped in the reverse order (clients first, the server
# last), each killed outright if it has not gone within 5 s, and $work is removed. A
# JACK server killed without its cleanup would keep one of the 8 places of the JACK
# registry forever. fail prints its message and the end of every log in $work, and
# ends the script. A script with more to undo first defines before_stop.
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
