#!/usr/bin/env bash
# Benchmark of korvane-render's batch mode: 16 files rendered one by one (one process
# after the other) against the same 16 in one batch on 2 cores (-o FOLDER -j 2), with
# a printed report. The target: the batch takes less than 0.7 of the one-by-one time.
# Both must give the same bytes. Run on purpose, on a quiet machine:
#
#     bench/render_batch.sh [BUILD_DIR] [BARS]
#
# BUILD_DIR defaults to build/; BARS (default 16) is the length of each file in bars of
# the demo clip (two seconds each).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bars=${2:-16}
render="$build/tools/render/korvane-render"
clip="$build/tools/democlip/kv-democlip"
for exe in "$render" "$clip"; do
  [ -x "$exe" ] || { echo "no $exe: build first (scripts/build.sh)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/kvr-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/one" "$work/batch"
"$clip" "$work/clip.wav" --bars "$bars" >/dev/null
for i in $(seq -w 1 16); do cp "$work/clip.wav" "$work/in/take$i.wav"; done

# Two cores: pinned when the machine has more, so that the figure means the same.
pin=()
if command -v taskset >/dev/null && [ "$(nproc)" -gt 2 ]; then pin=(taskset -c 0,1); fi
settings=(--set tilt=-2 --set bass=+6 --set filter=f1 --set slope=on)

now() { date +%s.%N; }
t0=$(now)
for f in "$work"/in/*.wav; do
  "${pin[@]}" "$render" "$f" "$work/one/$(basename "$f")" "${settings[@]}" -q
done
t1=$(now)
"${pin[@]}" "$render" -o "$work/batch" -j 2 "${settings[@]}" -q "$work"/in/*.wav
t2=$(now)

same=yes
for f in "$work"/one/*.wav; do cmp -s "$f" "$work/batch/$(basename "$f")" || same=no; done
seconds=$(awk -v b="$bars" 'BEGIN { printf "%.0f", 16 * b * 2 }')
awk -v a="$t0" -v b="$t1" -v c="$t2" -v secs="$seconds" -v same="$same" -v cores="$(nproc)" \
    -v pinned="${pin[*]:-no}" 'BEGIN {
  one = b - a; batch = c - b; ratio = batch / one
  printf "korvane-render batch benchmark\n"
  printf "  files          16 stereo 48 kHz WAV, %d s of audio in all\n", secs
  printf "  machine        %d cores (pinned to two: %s)\n", cores, pinned
  printf "  one by one     %7.2f s  (%4.0fx real time)\n", one, secs / one
  printf "  batch, -j 2    %7.2f s  (%4.0fx real time)\n", batch, secs / batch
  printf "  ratio          %7.2f    (target < 0.70)  %s\n", ratio, ratio < 0.70 ? "MET" : "MISSED"
  printf "  same bytes     %s\n", same
  exit (ratio < 0.70 && same == "yes") ? 0 : 1
}'
