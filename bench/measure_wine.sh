#!/usr/bin/env bash
# What measuring costs the real program: the 64-bit Brantor.exe under Wine starts 50 programs with
# Measure=60 and again with Measure=0, and bench/measure_wine.py reads Brantor's own processor time from its
# process's /proc stat. Prints the figures and "measure overhead: <ratio>" (goal: under 0.01); asserts no
# time. BRANTOR_BENCH_MEASURE gives other seconds. Takes about two minutes, most of it the measured run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
source scripts/wine.sh
brantor_install_wine

cmake --build --preset mingw-x86_64 --target Brantor e2e_recorder >/dev/null
brantor_wine_session brantor-bench-measure
export BRANTOR_BENCH_WORK="$BRANTOR_WINE_WORK" BRANTOR_BENCH_WINE="$(brantor_wine_binary)"
export BRANTOR_BENCH_BUILD="$(pwd)/build/mingw-x86_64"
brantor_with_display python3 bench/measure_wine.py
