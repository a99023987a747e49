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
#include "launcher/BrantorMain.h"
#include "log/guLog.h"
#include "model.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Runs = 3;
constexpr auto ProbePeriod = std::chrono::milliseconds(100);
constexpr auto ProbeWork = std::chrono::milliseconds(20);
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

std::filesystem::path Folder;
std::string Self;

std::int64_t Nanoseconds(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

double ProcessCpuMs() {
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Started as "<this program> --spin <ms> <record file>": spins until it has used ms of processor time,
// then appends "<start> <end>" (steady clock, ns) to the record file. Runs before any benchmark.
const bool SpinChild = [] {
    std::ifstream self("/proc/self/cmdline", std::ios::binary);
    std::string all{std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        arguments.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    if (arguments.size() < 4 || arguments[1] != "--spin")
        return false;
    const Clock::time_point start = Clock::now();
    const double until = std::atof(arguments[2].c_str());
    volatile std::uint64_t sink = 0;
    while (ProcessCpuMs() < until)
        for (int i = 0; i < 100000; ++i)
            sink = sink + static_cast<std::uint64_t>(i);
    std::ofstream(model::HostPath(arguments[3]), std::ios::app)
        << Nanoseconds(start) << " " << Nanoseconds(Clock::now()) << "\n";
    std::exit(0);
}();

std::uint64_t ProbeIterations = 0;

void Work(std::uint64_t iterations) {
    volatile std::uint64_t sink = 0;
    for (std::uint64_t i = 0; i < iterations; ++i)
        sink = sink + i;
}

// Iterations of a loop that take about ProbeWork of processor time, measured once at start.
void Calibrate() {
    std::uint64_t iterations = 1 << 16;
    for (;;) {
        const double before = ProcessCpuMs();
        Work(iterations);
        const double spent = ProcessCpuMs() - before;
        if (spent >= 100) {
            ProbeIterations = static_cast<std::uint64_t>(iterations * (ProbeWork.count() / spent));
            return;
        }
        iterations *= 2;
    }
}

struct TFigures {
    double Median = 0;
    double P95 = 0;
    double Makespan = 0;
    int Ended = 0;
};

// Per mix, per strategy, one entry a run.
std::map<std::string, std::map<std::string, std::vector<TFigures>>> Results;

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

std::string Definition(const TMix& mix, const TStrategy& strategy, const std::string& records) {
    std::ostringstream file;
    file << "[Config]\r\nProtocol=0\r\n";
    for (std::size_t n = 0; n < mix.Seconds.size(); ++n)
        file << "[App" << n + 1 << "]\r\nCmdLine=\"" << model::WindowsPath(Self) << "\" --spin "
             << static_cast<int>(mix.Seconds[n] * 1000) << " \"" << model::WindowsPath(records) << "\"\r\n"
             << strategy.Keys;
    return file.str();
}

void Storm(benchmark::State& state, const TMix& mix, const TStrategy& strategy) {
    const std::string records = (Folder / "storm.records").string();
    const std::string definition = (Folder / "storm.sdf").string();
    const int tasks = static_cast<int>(mix.Seconds.size());
    for (auto _ : state) {
        std::filesystem::remove(records);
        std::ofstream(definition, std::ios::binary) << Definition(mix, strategy, records);
        model::SetCommandLine("Brantor.exe \"" + model::WindowsPath(definition) + "\"");

        std::atomic<bool> probing{true};
        std::vector<std::pair<Clock::time_point, double>> probes;
        std::thread probe([&] {
            for (Clock::time_point next = Clock::now(); probing; next += ProbePeriod) {
                std::this_thread::sleep_until(next);
                const Clock::time_point start = Clock::now();
                Work(ProbeIterations);
                probes.emplace_back(start,
                                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        });
        const Clock::time_point begun = Clock::now();
        if (StartLauncher()) {
            SignalReady();
            WaitForSingleObject(StopEvent, INFINITE);
            StopLauncher();
        }
        // The launcher does not wait for the programs; the run ends when the last one has.
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;
        while (Clock::now() - begun < std::chrono::seconds(120)) {
            spans.clear();
            std::ifstream file(records);
            for (std::int64_t start, end; file >> start >> end;)
                spans.emplace_back(start, end);
            if (static_cast<int>(spans.size()) >= tasks)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        probing = false;
        probe.join();

        TFigures figures;
        figures.Ended = static_cast<int>(spans.size());
        if (!spans.empty()) {
            std::int64_t first = spans.front().first, last = spans.front().second;
            for (const auto& [start, end] : spans) {
                first = std::min(first, start);
                last = std::max(last, end);
            }
            figures.Makespan = static_cast<double>(last - first) / 1e9;
            std::vector<double> times;
            for (const auto& [at, ms] : probes)
                if (Nanoseconds(at) >= first && Nanoseconds(at) <= last)
                    times.push_back(ms);
            figures.Median = Percentile(times, 0.5);
            figures.P95 = Percentile(times, 0.95);
        }
        state.SetIterationTime(figures.Makespan);
        state.counters["probe_median_ms"] = figures.Median;
        state.counters["probe_p95_ms"] = figures.P95;
        state.counters["makespan_s"] = figures.Makespan;
        Results[mix.Name][strategy.Name].push_back(figures);
    }
}

struct TSummary {
    double Median, P95, P95Low, P95High, Makespan, MakespanLow, MakespanHigh;
    int Runs;
};

TSummary Summarize(const std::vector<TFigures>& runs) {
    std::vector<double> medians, p95s, makespans;
    for (const TFigures& run : runs) {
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
    return {
        Percentile(medians, 0.5),   Percentile(p95s, 0.5), low(p95s),       high(p95s),
        Percentile(makespans, 0.5), low(makespans),        high(makespans), static_cast<int>(runs.size())};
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
    bench::InitializeInterleaved(argc, argv);
    const std::string loadBefore = LoadAverage();
    const TempFolder temporary;
    Folder = temporary.HostRoot;
    Self = std::filesystem::canonical("/proc/self/exe").string();
    model::SetModuleFileName(model::WindowsPath((Folder / "Brantor.exe").string()));
    Calibrate();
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
        static_cast<long long>(ProbeWork.count()), static_cast<long long>(ProbePeriod.count()), cores);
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
