#!/usr/bin/env bash
# The platform suites that call only Win32, built for Windows (mingw-x86_64) and run on Wine's Win32 in a
# throw-away prefix: the cases the native build runs on the model, checked against the real thing.
#   tests/platform/win32/run.sh [GoogleTest options, e.g. --gtest_filter=Process.*]
set -euo pipefail
cd "$(dirname "$0")/../../.."
source scripts/setup.sh
source scripts/wine.sh
brantor_install_wine

[ -f build/mingw-x86_64/build.ninja ] || cmake --preset mingw-x86_64 >/dev/null
cmake --build --preset mingw-x86_64 --target tests_platform_win32 >/dev/null
suite=build/mingw-x86_64/tests/platform/win32/tests_platform_win32.exe

brantor_wine_session brantor-platform
brantor_with_display "$(brantor_wine_binary)" "$suite" --gtest_color=no "$@"
