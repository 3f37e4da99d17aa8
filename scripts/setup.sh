#!/usr/bin/env bash
# A newcomer's first command: installs the dependencies, builds, installs the plug-in
# where CLAP hosts look (~/.clap) and the LV2 bundle where LV2 hosts look (~/.lv2), then
# renders the demo clip through three named settings into out/ (the audio, each
# setting's saved state and its measured response) and draws the editor there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cmake --install build

render=build/tools/render/korvane-render
clip=build/demo/demo-clip.wav   # synthesised by kv-democlip during the build
mkdir -p out
cp "$clip" out/demo-clip.wav

# demo NAME --set ... : out/demo-NAME.wav, out/NAME.state, out/response-NAME.png
demo() {
  local name=$1
  shift
  echo
  "$render" --force "$clip" "out/demo-$name.wav" "$@" \
    --save-state "out/$name.state" --response "out/response-$name.png"
}
demo warmer --set tilt=-2 --set "bass=Lift +6 dB" --set output=-4
demo brighter --set control=smooth --set tilt=+2.5 --set pivot=1.5k
demo cleanup --set "bass=Step 100 Hz" --set "filter=Filter 2" --set slope=On

# The editor as it looks with the "warmer" setting (built with the editor only).
editor=build/tools/render-editor/kv-render-editor
if [ -x "$editor" ]; then
  echo
  "$editor" out/editor.png --set 0=-2 --set 1=5 --set 8=-4 --meters 0.45,0.25
fi

echo
echo "The plug-in is installed (CLAP and LV2); the demo is in out/:"
ls -1 out | sed 's/^/  /'
