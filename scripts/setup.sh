#!/usr/bin/env bash
# A newcomer's first command: installs the dependencies, builds, and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build/kv-demo
