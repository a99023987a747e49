// A mixed logon storm: 8 programs whose processor seconds come from fixed mixes that the person writing
// the file would not know, run through the launcher with each way of pacing them: all at once, a
// StartDelay of 1, 2 or 3 s, WaitForIdle=75 (GateTimeout 2), and WaitForFreeCore 50 and 100. The probe of
// the logon storm stands for the person at the desktop: every 100 ms it times about 20 ms of work.
// Printed per mix: for each way the probe's median and 95th percentile and the makespan (first program's
// start to last program's end), medians over the runs with their range, and the floors: the programs'
// processor time over the cores, and over the cores less one. Last lines: the pairs (mix, fixed delay)
// where a fixed delay beats a free-core gate on both p95 and makespan beyond noise, and the worst
// makespan of free-core 100 over the one-core floor.
#include "BenchSupport.h"
#include "StormSupport.h"
#include "log/guLog.h"
#include "model.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Runs = 3;
// Below these a difference is noise.
constexpr double P95NoiseMs = 2.0;
constexpr double MakespanNoiseS = 0.3;

struct TMix {
    const char* Name;
    std::vector<double> Seconds; // each program's processor seconds, in file order
};

const TMix Mixes[] = {
    {"A", {2, 3, 0.3, 0.1, 1, 0.5, 0.1, 4}},
    {"B", {0.2, 0.2, 0.2, 3, 3, 0.2, 0.2, 0.2}},
    {"A heaviest first", {4, 2, 3, 0.3, 0.1, 1, 0.5, 0.1}},
};

struct TStrategy {
    const char* Name;
    const char* Keys; // each task's keys besides its CmdLine
    int FixedDelay;   // seconds, for the fixed delays; else 0
};

const TStrategy Strategies[] = {
    {"all at once", "StartDelay=0\r\n", 0},
    {"StartDelay=1", "StartDelay=1\r\n", 1},
    {"StartDelay=2", "StartDelay=2\r\n", 2},
    {"StartDelay=3", "StartDelay=3\r\n", 3},
    {"WaitForIdle=75", "StartDelay=0\r\nWaitForIdle=75\r\nGateTimeout=2\r\n", 0},
    // A limit that a gate never reaches on a machine of its own; on one that others keep busy it keeps a
    // run from taking minutes.
    {"WaitForFreeCore=50", "StartDelay=0\r\nWaitForFreeCore=50\r\nGateTimeout=10\r\n", 0},
    {"WaitForFreeCore=100", "StartDelay=0\r\nWaitForFreeCore=100\r\nGateTimeout=10\r\n", 0},
};

// Per mix, per strategy, one entry a run.
std::map<std::string, std::map<std::string, std::vector<storm::TFigures>>> Results;

std::string Definition(const TMix& mix, const TStrategy& strategy, const std::string& records) {
    std::ostringstream file;
    file << "[Config]\r\nProtocol=0\r\n";
    for (std::size_t n = 0; n < mix.Seconds.size(); ++n)
        file << "[App" << n + 1 << "]\r\nCmdLine=\"" << model::WindowsPath(storm::Self) << "\" --spin "
             << static_cast<int>(mix.Seconds[n] * 1000) << " \"" << model::WindowsPath(records) << "\"\r\n"
             << strategy.Keys;
    return file.str();
}

void Storm(benchmark::State& state, const TMix& mix, const TStrategy& strategy) {
    const std::string records = (storm::Folder / "storm.records").string();
    const storm::TStorm run = {(storm::Folder / "storm.sdf").string(),
                               Definition(mix, strategy, records),
                               records,
                               static_cast<int>(mix.Seconds.size()),
                               std::chrono::seconds(120),
                               std::chrono::milliseconds(50)};
    for (auto _ : state)
        Results[mix.Name][strategy.Name].push_back(storm::RunStorm(state, run));
}

struct TSummary {
    double Median, P95, P95Low, P95High, Makespan, MakespanLow, MakespanHigh;
    int Runs;
};

TSummary Summarize(const std::vector<storm::TFigures>& runs) {
    std::vector<double> medians, p95s, makespans;
    for (const storm::TFigures& run : runs) {
        medians.push_back(run.Median);
        p95s.push_back(run.P95);
        makespans.push_back(run.Makespan);
    }
    const auto low = [](const std::vector<double>& v) {
        return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
    };
    const auto high = [](const std::vector<double>& v) {
        return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    };
    return {storm::Percentile(medians, 0.5),
            storm::Percentile(p95s, 0.5),
            low(p95s),
            high(p95s),
            storm::Percentile(makespans, 0.5),
            low(makespans),
            high(makespans),
            static_cast<int>(runs.size())};
}

// The machine's load average over 1, 5 and 15 minutes: others' load skews every figure.
std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace

int main(int argc, char** argv) {
    storm::SpinIfAsked(argc, argv);
    bench::InitializeInterleaved(argc, argv);
    const std::string loadBefore = LoadAverage();
    const TempFolder temporary;
    storm::Prepare(temporary);
    for (const TMix& mix : Mixes)
        for (const TStrategy& strategy : Strategies)
            benchmark::RegisterBenchmark(
                (std::string("MixedStorm/") + mix.Name + "/" + strategy.Name).c_str(),
                [&mix, &strategy](benchmark::State& state) { Storm(state, mix, strategy); })
                ->Iterations(1)
                ->Repetitions(Runs)
                ->ReportAggregatesOnly(false)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
    bench::TTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    CloseAppLog();

    const long cores = std::max(sysconf(_SC_NPROCESSORS_ONLN), 2L);
    std::printf(
        "\nprobe: %lld ms of work every %lld ms; %ld cores; medians over the runs, ranges in brackets\n",
        static_cast<long long>(storm::ProbeWork.count()), static_cast<long long>(storm::ProbePeriod.count()),
        cores);
    int beat50 = 0, beat100 = 0;
    double worst = 0;
    for (const TMix& mix : Mixes) {
        double total = 0;
        for (double seconds : mix.Seconds)
            total += seconds;
        const double floor = total / static_cast<double>(cores);
        const double oneCoreFloor = total / static_cast<double>(cores - 1);
        std::printf("\nmix %s (processor seconds", mix.Name);
        for (double seconds : mix.Seconds)
            std::printf(" %g", seconds);
        std::printf("): floor %.1f s over %ld cores, %.1f s over %ld\n", floor, cores, oneCoreFloor,
                    cores - 1);
        std::printf("  %-20s %9s %22s %22s %5s\n", "strategy", "median ms", "p95 ms", "makespan s", "runs");
        std::map<std::string, TSummary> summaries;
        for (const TStrategy& strategy : Strategies) {
            const TSummary s = Summarize(Results[mix.Name][strategy.Name]);
            summaries[strategy.Name] = s;
            std::printf("  %-20s %9.1f %6.1f [%5.1f..%5.1f] %6.1f [%5.1f..%5.1f] %5d\n", strategy.Name,
                        s.Median, s.P95, s.P95Low, s.P95High, s.Makespan, s.MakespanLow, s.MakespanHigh,
                        s.Runs);
        }
        for (const TStrategy& strategy : Strategies) {
            if (strategy.FixedDelay == 0)
                continue;
            const TSummary& fixed = summaries[strategy.Name];
            const auto beats = [&](const TSummary& gate) {
                return fixed.P95 < gate.P95 - P95NoiseMs && fixed.Makespan < gate.Makespan - MakespanNoiseS;
            };
            beat50 += beats(summaries["WaitForFreeCore=50"]) ? 1 : 0;
            beat100 += beats(summaries["WaitForFreeCore=100"]) ? 1 : 0;
        }
        worst = std::max(worst, summaries["WaitForFreeCore=100"].Makespan / oneCoreFloor);
    }
    std::printf("\nmixed storm: fixed delays that beat free-core 50: %d\n", beat50);
    std::printf("mixed storm: fixed delays that beat free-core 100: %d\n", beat100);
    std::printf("mixed storm makespan free-core 100 / one-core floor: %.2f\n", worst);
    return 0;
}
