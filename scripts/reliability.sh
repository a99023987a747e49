#!/usr/bin/env bash
# Sanitizer and fuzzing runs: every native suite under AddressSanitizer with UndefinedBehaviorSanitizer and
# under ThreadSanitizer, the kept fuzzing regression inputs, then the definition fuzzer for a minute on a
# copy of its seed corpus. Fails on any finding. Prints the figures and writes them to
# build/reliability-figures.txt. BRANTOR_FUZZ_SECONDS changes the fuzzing time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/setup.sh
brantor_install_build_tools
brantor_apt_install clang libclang-rt-dev llvm

fuzz_seconds=${BRANTOR_FUZZ_SECONDS:-60}
figures="$root/build/reliability-figures.txt"
mkdir -p "$root/build"
{
    echo "Reliability figures of $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
} >"$figures"

figure() {
    echo "   $*"
    echo "$*" >>"$figures"
}

# Every finding ends the run: leaks, undefined behaviour and data races too, not only crashes.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

configure() {
    local build=$1
    shift
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "$@" >/dev/null
}

# Builds the whole native tree with one sanitizer set and runs every suite through ctest.
run_suites() {
    local name=$1 sanitizer=$2 label=$3
    local build="$root/build/$name" log="$root/build/$name/ctest.log"
    echo "== native suites under $label ($build)"
    configure "$build" -DCMAKE_BUILD_TYPE=Debug -DBRANTOR_SANITIZE="$sanitizer" -DBRANTOR_BENCH=OFF
    cmake --build "$build" -j2
    local status=0
    (cd "$build" && ctest -j2 --output-on-failure --timeout 300) >"$log" 2>&1 || status=$?
    local suites summary reports
    suites=$(find "$build/tests" -maxdepth 1 -type f -name 'tests_*' -perm -u+x | wc -l)
    summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
    reports=$(grep -cE 'ERROR: (Address|Leak)Sanitizer|runtime error:|WARNING: ThreadSanitizer' "$log" || true)
    figure "$label: $suites suites, ${summary:-no ctest summary}; sanitizer reports: $reports"
    if [ "$status" -ne 0 ] || [ "$reports" -ne 0 ]; then
        grep -vE '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed)' "$log" || true
        echo "FAILED: native suites under $label (log: $log)"
        exit 1
    fi
}

run_suites asan address "AddressSanitizer + UndefinedBehaviorSanitizer"
run_suites tsan thread "ThreadSanitizer"

echo "== definition fuzzer"
fuzz_build="$root/build/fuzz"
configure "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANTOR_FUZZ=ON -DBRANTOR_TESTS=OFF -DBRANTOR_BENCH=OFF
cmake --build "$fuzz_build" -j2 --target definition_fuzzer
fuzzer="$fuzz_build/fuzz/definition_fuzzer"

shopt -s nullglob
regressions=("$root"/fuzz/regressions/definition-*)
shopt -u nullglob
if [ ${#regressions[@]} -gt 0 ]; then
    if ! "$fuzzer" -timeout=10 "${regressions[@]}" >"$fuzz_build/regressions.log" 2>&1; then
        cat "$fuzz_build/regressions.log"
        echo "FAILED: a kept fuzzing regression input fails again"
        exit 1
    fi
fi
figure "Fuzzing regression inputs replayed: ${#regressions[@]}, all clean"

# The seeds are copied: the run adds what it finds to its corpus, and the repository keeps only the seeds.
corpus="$fuzz_build/corpus-run"
findings="$fuzz_build/findings"
rm -rf "$corpus" "$findings"
mkdir -p "$corpus" "$findings"
cp "$root"/fuzz/corpus/definition/* "$corpus"/
[ ${#regressions[@]} -eq 0 ] || cp "${regressions[@]}" "$corpus"/
seeds=$(find "$corpus" -type f | wc -l)
status=0
"$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -dict="$root/fuzz/definition.dict" -artifact_prefix="$findings/" "$corpus" >"$fuzz_build/fuzz.log" 2>&1 ||
    status=$?
executions=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$fuzz_build/fuzz.log" | grep -oE '[0-9]+$' || echo 0)
coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$fuzz_build/fuzz.log" | tail -1 || true)
found=$(find "$findings" -type f | wc -l)
figure "Definition fuzzer (ASan + UBSan): ${fuzz_seconds} s from $seeds inputs, $executions executions, ${coverage:-no coverage line}; findings: $found"
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    tail -n 60 "$fuzz_build/fuzz.log"
    echo "FAILED: the fuzzer found a fault; its input is in $findings (keep it in fuzz/regressions/ once fixed)"
    exit 1
fi

echo "== reliability runs clean; figures in $figures"
