#!/usr/bin/env bash
# End-to-end suite: the real 64-bit Brantor.exe under Wine in a virtual display, in a throw-away
# prefix. Needs the mingw-x86_64 build (./test makes it first).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
source scripts/setup.sh
source scripts/wine.sh
brantor_install_wine

build="$root/build/mingw-x86_64"
cmake --build --preset mingw-x86_64 >/dev/null
for exe in "$build/src/Brantor.exe" "$root/build/mingw-i686/src/Brantor.exe"; do
    tests/e2e/check_resources.sh "$exe"
done
tests/e2e/check_imports.sh "$build/src/Brantor.exe" "$root/build/mingw-i686/src/Brantor.exe"

work=$(mktemp -d /tmp/brantor-e2e.XXXXXX)
cleanup() {
    WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

brantor_wine_env "$work/prefix"
# One server for the whole suite, so that no program starts while the last one's server shuts down.
wineserver --persistent
export BRANTOR_E2E_WORK="$work" BRANTOR_E2E_BUILD="$build" BRANTOR_E2E_WINE="$(brantor_wine_binary)"
# Arguments name single tests, e.g. e2e_test.EndToEnd.test_pause_holds_the_next_task_until_resume.
cd tests/e2e
brantor_with_display python3 -m unittest -v "${@:-e2e_test}"
