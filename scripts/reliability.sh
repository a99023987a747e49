#!/usr/bin/env bash
# Sanitizer and fuzzing runs: every native suite under AddressSanitizer with UndefinedBehaviorSanitizer and
# under ThreadSanitizer, then each fuzz target on a copy of its seeds after its kept regression inputs: the
# in-memory definition target for a minute on both cores, the others for a quarter of that. Fails on any
# finding. Prints the figures and writes them to build/reliability-figures.txt. BRANTOR_FUZZ_SECONDS
# changes the fuzzing time.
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
    (cd "$build" && ctest -j2 --no-tests=error --output-on-failure --timeout 300) >"$log" 2>&1 || status=$?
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

# The fuzz targets, each with its seeds in fuzz/corpus/<seeds>/ and its kept inputs in
# fuzz/regressions/<prefix>-*. The in-memory definition target gets the fuzzing time on both cores; the
# others a shorter run each.
fuzz_build="$root/build/fuzz"
echo "== fuzz targets ($fuzz_build)"
configure "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANTOR_FUZZ=ON -DBRANTOR_TESTS=OFF -DBRANTOR_BENCH=OFF
cmake --build "$fuzz_build" -j2 --target definition_fuzzer definition_file_fuzzer command_line_fuzzer log_path_fuzzer
findings="$fuzz_build/findings"
rm -rf "$findings"
mkdir -p "$findings"

# run_fuzzer <target> <seed folder> <regression prefix> <seconds> <workers> [libFuzzer options]
run_fuzzer() {
    local target=$1 seeds=$2 prefix=$3 seconds=$4 workers=$5
    shift 5
    local fuzzer="$fuzz_build/fuzz/$target" corpus="$fuzz_build/corpus-$target"
    echo "== $target: $seconds s on $workers core(s)"
    shopt -s nullglob
    local regressions=("$root"/fuzz/regressions/"$prefix"-*)
    shopt -u nullglob
    if [ ${#regressions[@]} -gt 0 ] &&
        ! "$fuzzer" -timeout=10 "${regressions[@]}" >"$fuzz_build/$target-regressions.log" 2>&1; then
        cat "$fuzz_build/$target-regressions.log"
        echo "FAILED: a kept regression input of $target fails again"
        exit 1
    fi
    # The seeds are copied: the run adds what it finds, and the repository keeps only the seeds.
    rm -rf "$corpus"
    mkdir -p "$corpus"
    cp "$root"/fuzz/corpus/"$seeds"/* "$corpus"/
    [ ${#regressions[@]} -eq 0 ] || cp "${regressions[@]}" "$corpus"/
    local count
    count=$(find "$corpus" -type f | wc -l)
    # Workers share the corpus folder and pick up each other's finds.
    local pids=() worker status=0
    for ((worker = 0; worker < workers; worker++)); do
        "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$findings/$target-" "$@" "$corpus" >"$fuzz_build/$target-$worker.log" 2>&1 &
        pids+=($!)
    done
    for worker in "${pids[@]}"; do
        wait "$worker" || status=$?
    done
    local executions=0 coverage="" log
    for ((worker = 0; worker < workers; worker++)); do
        log="$fuzz_build/$target-$worker.log"
        executions=$((executions + $(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)))
        coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -1 || true)
    done
    local found
    found=$(find "$findings" -type f -name "$target-*" | wc -l)
    figure "$target (ASan + UBSan): $seconds s on $workers core(s) from $count inputs (${#regressions[@]} kept), $executions executions, ${coverage:-no coverage line}; findings: $found"
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        tail -n 60 "$fuzz_build/$target-"*.log
        echo "FAILED: $target found a fault; its input is in $findings (keep it in fuzz/regressions/ once fixed)"
        exit 1
    fi
}

# Stack use after return is watched by the sanitizer suites; in fuzzing it would cost a fifth of the inputs.
export ASAN_OPTIONS="detect_leaks=1"
short=$(( (fuzz_seconds + 3) / 4 ))
# Inputs up to 1 KB (a few hundred lines) keep the in-memory target near a million inputs a minute.
run_fuzzer definition_fuzzer definition definition "$fuzz_seconds" 2 -max_len=1024 -dict="$root/fuzz/definition.dict"
run_fuzzer definition_file_fuzzer definition definition_file "$short" 1 -dict="$root/fuzz/definition.dict"
run_fuzzer command_line_fuzzer command_line command_line "$short" 1
run_fuzzer log_path_fuzzer log_path log_path "$short" 1

echo "== reliability runs clean; figures in $figures"
