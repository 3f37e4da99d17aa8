#!/usr/bin/env bash
# A newcomer's first command: installs the dependencies, builds, installs the plug-in
# where CLAP hosts look (~/.clap), and runs the demo of the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cmake --install build
build/kv-demo
