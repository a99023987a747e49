// A logon storm: 8 tasks, each a program that keeps one core busy for about 1.5 s of processor time,
// started by the launcher all at once, one a second, or each when the machine is idle (WaitForIdle).
// A probe stands for the person at the desktop: every 100 ms it times a fixed piece of work of about
// 20 ms of processor time. Printed per run: the probe's median and 95th percentile and the makespan
// (first program's start to last program's end); last line: the p95 ratio idle-gated/all-at-once.
#include "BenchSupport.h"
#include "StormSupport.h"
#include "log/guLog.h"
#include "model.h"
#include "support/TempFolder.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

constexpr int Tasks = 8;
constexpr int SpinMs = 1500;
// One program on one of two cores is 50 percent, with the probe about 60: below this the next may start,
// and two at once (100 percent) hold it. Each start must show its load before the next gate trusts the
// quiet, and a machine that was busy must then be quiet for 3 s in a row: the time limit keeps that from
// spreading the programs over more than twice the time they need at once.
constexpr int IdlePercent = 75;
constexpr int GateTimeoutSeconds = 2;

std::map<std::string, storm::TFigures> Results;

std::string Definition(const std::string& kind, const std::string& records) {
    std::ostringstream file;
    file << "[Config]\r\nProtocol=0\r\n";
    for (int n = 1; n <= Tasks; ++n) {
        file << "[App" << n << "]\r\nCmdLine=\"" << model::WindowsPath(storm::Self) << "\" --spin " << SpinMs
             << " \"" << model::WindowsPath(records) << "\"\r\n";
        if (kind == "all-at-once")
            file << "StartDelay=0\r\n";
        else if (kind == "one-a-second")
            file << "StartDelay=1\r\n";
        else
            file << "StartDelay=0\r\nWaitForIdle=" << IdlePercent << "\r\nGateTimeout=" << GateTimeoutSeconds
                 << "\r\n";
    }
    return file.str();
}

void Storm(benchmark::State& state, const std::string& kind) {
    const std::string records = (storm::Folder / (kind + ".records")).string();
    const storm::TStorm run = {(storm::Folder / (kind + ".sdf")).string(),
                               Definition(kind, records),
                               records,
                               Tasks,
                               std::chrono::seconds(GateTimeoutSeconds * Tasks + 60),
                               std::chrono::milliseconds(100)};
    for (auto _ : state)
        Results[kind] = storm::RunStorm(state, run);
}

} // namespace

BENCHMARK_CAPTURE(Storm, all_at_once, std::string("all-at-once"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Storm, one_a_second, std::string("one-a-second"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Storm, idle_gated, std::string("idle-gated"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    storm::SpinIfAsked(argc, argv);
    benchmark::Initialize(&argc, argv);
    const TempFolder temporary;
    storm::Prepare(temporary);
    bench::TTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    CloseAppLog();

    std::printf("probe: %lld ms of work every %lld ms; %d programs of %d ms processor time each; "
                "WaitForIdle=%d, GateTimeout=%d\n",
                static_cast<long long>(storm::ProbeWork.count()),
                static_cast<long long>(storm::ProbePeriod.count()), Tasks, SpinMs, IdlePercent,
                GateTimeoutSeconds);
    for (const char* kind : {"all-at-once", "one-a-second", "idle-gated"}) {
        const storm::TFigures& figures = Results[kind];
        std::printf("%-13s probe median %6.1f ms, p95 %6.1f ms, makespan %5.1f s, programs ended %d of %d\n",
                    kind, figures.Median, figures.P95, figures.Makespan, figures.Ended, Tasks);
    }
    const double all = Results["all-at-once"].P95;
    const double gated = Results["idle-gated"].P95;
    if (all <= 0 || gated <= 0) {
        std::printf("logon storm p95 idle-gated/all-at-once: not measured\n");
        return 1;
    }
    std::printf("makespan idle-gated/all-at-once: %.2f\n",
                Results["idle-gated"].Makespan / Results["all-at-once"].Makespan);
    std::printf("logon storm p95 idle-gated/all-at-once: %.2f\n", gated / all);
    return 0;
}
