#!/usr/bin/env bash
# Builds the project and runs the whole test suite through CTest.
# Extra arguments go to CMake's configure step (CI passes -Werror).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh "$@"
cd build
ctest --output-on-failure -j"$(nproc)"
