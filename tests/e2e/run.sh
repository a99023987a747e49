#!/usr/bin/env bash
# End-to-end suite: the real Brantor.exe under Wine in a virtual display, in a throw-away prefix.
#   tests/e2e/run.sh [test ...]         the 64-bit program (mingw-x86_64), every scenario, and its zip and
#                                       installer (packages_test)
#   tests/e2e/run.sh --i686 [test ...]  the 32-bit program (mingw-i686) under emulated 32-bit Wine, and its
#                                       zip and installer
# Test names select single scenarios, e.g. e2e_test.EndToEnd.test_pause_holds_the_next_task_until_resume.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
source scripts/setup.sh
source scripts/wine.sh

arch=x86_64
if [ "${1:-}" = "--i686" ]; then
    arch=i686
    shift
fi

if [ $arch = i686 ]; then
    brantor_install_wine32
    # Where the kernel cannot run 32-bit code, qemu-user runs it: say which, since a failure reads differently.
    if head -n1 /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null | grep -qx enabled; then
        echo "32-bit programs run under qemu-i386"
        export BRANTOR_E2E_QEMU=1
    else
        echo "32-bit programs run on the kernel itself"
    fi
    # qemu-user runs the 32-bit program and the programs it starts several times slower; this one factor
    # stretches every time bound of the suite.
    export BRANTOR_E2E_TIME_SCALE=4
    # Every scenario the 32-bit program must pass; the thousand-task load case stays 64-bit.
    default_tests=(
        e2e_test.EndToEnd.test_without_argument_registers_the_file_type_and_ends
        e2e_test.EndToEnd.test_tasks_start_in_order_with_their_delays_and_settings
        e2e_test.EndToEnd.test_pause_holds_the_next_task_until_resume
        e2e_test.EndToEnd.test_exit_or_session_end_while_waiting_ends_at_once
        e2e_test.Reliability.test_missing_program_logs_the_error_and_the_next_task_follows
        e2e_test.EndToEnd.test_unreadable_definition_file_shows_the_error_box_and_exits_1
        e2e_test.EndToEnd.test_check_reads_the_readme_example_as_the_native_build_does
        e2e_test.EndToEnd.test_library_failures_are_caught_and_terminate_aborts_quietly
        # Throws through functions that only clean up, which the 32-bit program unwinds with its own
        # stand-in for the runtime's C personality routine.
        e2e_test.EndToEnd.test_install_of_an_unreadable_file_shows_the_error_and_writes_nothing
        # HoldShowWindow: the 32-bit program follows 32-bit programs it starts, directly, through a parent
        # that ends and through the shell, and hides, maximizes and minimizes their windows.
        e2e_test.Hold
        # Watching and restarting, whose waits run on threads of their own.
        restart_test
        # GetSystemTimes and the processor count of the 32-bit Wine, with a 32-bit helper on every core.
        e2e_test.Gates.test_a_free_core_gate_starts_the_next_task_once_the_busy_helper_ends
        # A 32-bit program asks for the 64-bit registry view, which Windows starts from.
        adopt_test
        # Measure: the process list, the windows and psapi as the 32-bit program reads them.
        measure_test
        # The 32-bit zip and installer, installed and uninstalled under the 32-bit Wine.
        packages_test
    )
else
    brantor_install_wine
    default_tests=(e2e_test restart_test adopt_test measure_test packages_test)
fi

build="$root/build/mingw-$arch"
# The helpers that act from outside (poke, hold, handles) are always the 64-bit ones: only the program
# under test and the programs it starts need to be of its kind.
drivers="$root/build/mingw-x86_64"
cmake --build --preset "mingw-$arch" >/dev/null
cmake --build --preset mingw-x86_64 >/dev/null
[ -f build/native/build.ninja ] || cmake --preset native >/dev/null
cmake --build --preset native --target BrantorCheck >/dev/null
cmake --build --preset "mingw-$arch" --target package installer >/dev/null
if [ $arch = x86_64 ]; then
    for exe in "$build/src/Brantor.exe" "$root/build/mingw-i686/src/Brantor.exe"; do
        tests/e2e/check_resources.sh "$exe"
    done
    tests/e2e/check_imports.sh "$build/src/Brantor.exe" "$root/build/mingw-i686/src/Brantor.exe"
fi

brantor_wine_session brantor-e2e
work="$BRANTOR_WINE_WORK"
export BRANTOR_E2E_WORK="$work" BRANTOR_E2E_BUILD="$build" BRANTOR_E2E_DRIVERS="$drivers" BRANTOR_E2E_ARCH="$arch"
export BRANTOR_E2E_WINE="$(brantor_wine_binary)" BRANTOR_E2E_NATIVE_CHECK="$root/build/native/src/BrantorCheck"
[ $# -gt 0 ] || set -- "${default_tests[@]}"
cd tests/e2e
brantor_with_display python3 -m unittest -v "$@"
