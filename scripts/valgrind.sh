#!/usr/bin/env bash
# Memcheck over the whole life of the built bundle in a host: tests/stress/test_lifecycle
# loads korvane-tilt.clap, runs two instances through parameters, audio, state and the
# editor (on its own Xvfb), destroys them and unloads the bundle. Fails on any memory
# error and on any leak; scripts/valgrind.supp names only what fontconfig, cairo and
# Xlib keep or do inside themselves.
# Usage: scripts/valgrind.sh [build directory, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
cmake --build "$build" -j2 --target test_lifecycle
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
  --track-origins=yes --keep-debuginfo=yes --num-callers=40 --suppressions=scripts/valgrind.supp \
  "$build/tests/stress/test_lifecycle"
