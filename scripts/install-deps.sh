#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the project needs.
# README and CI both call this script, so a fresh Debian 12 machine gets the same set.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential g++ cmake pkg-config ca-certificates git \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libx11-dev libxtst-dev libcairo2-dev libstb-dev \
  xvfb xauth x11-utils \
  clang libclang-rt-14-dev valgrind \
  libsndfile1-dev fonts-dejavu-core locales \
  lv2-dev liblilv-dev lilv-utils sordi lv2-examples jalv jackd2 ardour qtractor perl
