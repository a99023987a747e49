// A mixed logon storm: 8 programs whose processor seconds come from fixed mixes that the person writing
// the file would not know, run through the launcher with each way of pacing them: all at once, a
// StartDelay of 1, 2 or 3 s, WaitForIdle=75 (GateTimeout 2), and WaitForFreeCore 50 and 100. The probe of
// the logon storm stands for the person at the desktop: every 100 ms it times about 20 ms of work.
// Printed per mix: for each way the probe's median and 95th percentile and the makespan (first program's
// start to last program's end), medians over the runs with their range, and the floors: the programs'
// processor time over the cores, and over the cores less one. Last lines: the pairs (mix, fixed delay)
// where a fixed delay beats a free-core gate on both p95 and makespan beyond noise, and the worst
// makespan of free-core 100 over the one-core floor.
// With --trace the launcher writes its log and each run prints a line per task: when its gate began,
// opened and the program started and ended, the free cores since the previous start at the opening, and
// when the gate's rule, read from the machine's counters at the probes, would have let it through.
#include "BenchSupport.h"
#include "StormSupport.h"
#include "config/GateValues.h"
#include "log/guLog.h"
#include "model.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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
    const char* Keys;    // each task's keys besides its CmdLine
    int FixedDelay;      // seconds, for the fixed delays; else 0
    int FreeCorePercent; // for the free-core gates; else 0
};

const TStrategy Strategies[] = {
    {"all at once", "StartDelay=0\r\n", 0, 0},
    {"StartDelay=1", "StartDelay=1\r\n", 1, 0},
    {"StartDelay=2", "StartDelay=2\r\n", 2, 0},
    {"StartDelay=3", "StartDelay=3\r\n", 3, 0},
    {"WaitForIdle=75", "StartDelay=0\r\nWaitForIdle=75\r\nGateTimeout=2\r\n", 0, 0},
    // A limit that a gate never reaches on a machine of its own; on one that others keep busy it keeps a
    // run from taking minutes.
    {"WaitForFreeCore=50", "StartDelay=0\r\nWaitForFreeCore=50\r\nGateTimeout=10\r\n", 0, 50},
    {"WaitForFreeCore=100", "StartDelay=0\r\nWaitForFreeCore=100\r\nGateTimeout=10\r\n", 0, 100},
};

// Per mix, per strategy, one entry a run.
std::map<std::string, std::map<std::string, std::vector<storm::TFigures>>> Results;

bool Tracing = false;

std::string Definition(const TMix& mix, const TStrategy& strategy, const std::string& records) {
    std::ostringstream file;
    file << "[Config]\r\nProtocol=" << (Tracing ? 1 : 0) << "\r\n";
    for (std::size_t n = 0; n < mix.Seconds.size(); ++n)
        file << "[App" << n + 1 << "]\r\nCmdLine=\"" << model::WindowsPath(storm::Self) << "\" --spin "
             << static_cast<int>(mix.Seconds[n] * 1000) << " \"" << model::WindowsPath(records) << "\"\r\n"
             << strategy.Keys;
    return file.str();
}

// ---- the trace ----------------------------------------------------------------------------------------

// One task as the launcher's log tells it, in seconds after the run began; none where the log says nothing.
struct TTaskLog {
    std::optional<double> Begins, Ready, Started;
    bool TimedOut = false;
};

// The log's stamps are local times of day (HH:NN:SS.ZZZ); begun is the run's start as one.
std::vector<TTaskLog> ReadTaskLog(double begun) {
    std::vector<TTaskLog> tasks;
    for (const auto& entry : std::filesystem::directory_iterator(storm::Folder / "Logs")) {
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);) {
            int hours = 0, minutes = 0, seconds = 0, milliseconds = 0, used = 0;
            if (std::sscanf(line.c_str(), "%d:%d:%d.%d %n", &hours, &minutes, &seconds, &milliseconds,
                            &used) < 4)
                continue;
            const double at = hours * 3600.0 + minutes * 60.0 + seconds + milliseconds / 1000.0 - begun;
            const std::string text = line.substr(static_cast<std::size_t>(used));
            if (text.rfind("Launcher: Task->Name=", 0) == 0)
                tasks.push_back({at, {}, {}});
            else if (tasks.empty())
                continue;
            else if (text.rfind("Launcher: Task->WaitFor->ready", 0) == 0)
                tasks.back().Ready = at;
            else if (text.rfind("Launcher: Task->WaitFor->timed out", 0) == 0)
                tasks.back().Ready = at, tasks.back().TimedOut = true;
            else if (text.rfind("Launcher: Task->Execute->OK", 0) == 0)
                tasks.back().Started = at;
        }
    }
    return tasks;
}

double LocalSecondsOfDay(std::chrono::system_clock::time_point time) {
    const std::time_t whole = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&whole, &local);
    const double fraction =
        std::chrono::duration<double>(time - std::chrono::system_clock::from_time_t(whole)).count();
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
}

// Free cores between two readings of the counters.
double FreeCores(const storm::TCounters& from, const storm::TCounters& to, long cores) {
    const std::uint64_t total = to.Total - from.Total;
    return total == 0 ? 0 : static_cast<double>(cores) * static_cast<double>(to.Idle - from.Idle) / total;
}

void PrintTrace(const TMix& mix, const TStrategy& strategy, const storm::TTrace& trace) {
    const long cores = std::max(sysconf(_SC_NPROCESSORS_ONLN), 2L);
    // The stamps and the steady clock meet at the run's start, read here as the other's now.
    const double begunOfDay = LocalSecondsOfDay(std::chrono::system_clock::now()) -
                              std::chrono::duration<double>(storm::Clock::now() - trace.Begun).count();
    const std::vector<TTaskLog> log = ReadTaskLog(begunOfDay);
    auto spans = trace.Spans;
    std::sort(spans.begin(), spans.end());
    const auto since = [&](std::int64_t ns) {
        return static_cast<double>(ns - storm::Nanoseconds(trace.Begun)) / 1e9;
    };
    // The last reading of the counters at or before at (seconds after the run began).
    const auto countersAt = [&](double at) -> const storm::TCounters* {
        const storm::TCounters* found = nullptr;
        for (const storm::TCounters& counters : trace.Counters)
            if (std::chrono::duration<double>(counters.At - trace.Begun).count() <= at)
                found = &counters;
        return found;
    };
    const double percent = strategy.FreeCorePercent;
    std::printf("trace %s / %s: seconds after the launcher's start; free: cores free since the previous "
                "start at the gate's opening\n",
                mix.Name, strategy.Name);
    std::printf("  %4s %5s %7s %7s %7s %7s %7s %6s %8s\n", "task", "cpu", "begins", "ready", "started",
                "spins", "ends", "free", "rule");
    for (std::size_t n = 0; n < mix.Seconds.size(); ++n) {
        const TTaskLog task = n < log.size() ? log[n] : TTaskLog{};
        const auto shown = [](std::optional<double> at) { return at ? *at : -1.0; };
        double free = -1, rule = -1;
        const std::optional<double> previous =
            n > 0 && n - 1 < log.size() ? log[n - 1].Started : std::nullopt;
        if (previous && task.Ready)
            if (const storm::TCounters* from = countersAt(*previous), *to = countersAt(*task.Ready);
                from != nullptr && to != nullptr && to != from)
                free = FreeCores(*from, *to, cores);
        // The rule on the probes' readings: the first at least FreeCoreLeastMs after the previous start
        // with the free cores since then at the percent.
        if (previous && percent > 0)
            if (const storm::TCounters* from = countersAt(*previous))
                for (const storm::TCounters& to : trace.Counters) {
                    const double at = std::chrono::duration<double>(to.At - trace.Begun).count();
                    if (at >= *previous + FreeCoreLeastMs / 1000.0 &&
                        FreeCores(*from, to, cores) * 100 >= percent) {
                        rule = at;
                        break;
                    }
                }
        std::printf("  %4zu %5.1f %7.2f %7.2f%s%7.2f %7.2f %7.2f %6.2f %8.2f\n", n + 1, mix.Seconds[n],
                    shown(task.Begins), shown(task.Ready), task.TimedOut ? "*" : " ", shown(task.Started),
                    n < spans.size() ? since(spans[n].first) : -1.0,
                    n < spans.size() ? since(spans[n].second) : -1.0, free, rule);
    }
    if (spans.size() >= 2 && !trace.Counters.empty()) {
        double first = since(spans.front().first), last = first, cpu = 0;
        for (const auto& [start, end] : spans)
            last = std::max(last, since(end));
        for (double seconds : mix.Seconds)
            cpu += seconds;
        const storm::TCounters *from = countersAt(first), *to = countersAt(last);
        if (from != nullptr && to != nullptr && from != to) {
            const double busy = static_cast<double>(cores) - FreeCores(*from, *to, cores);
            std::printf("  makespan %.2f s; busy %.2f cores on average, of which the programs %.2f, the rest "
                        "(probe, launcher, others) %.2f\n",
                        last - first, busy, cpu / (last - first), busy - cpu / (last - first));
        }
    }
    std::fflush(stdout);
}

void Storm(benchmark::State& state, const TMix& mix, const TStrategy& strategy) {
    const std::string records = (storm::Folder / "storm.records").string();
    const storm::TStorm run = {(storm::Folder / "storm.sdf").string(),
                               Definition(mix, strategy, records),
                               records,
                               static_cast<int>(mix.Seconds.size()),
                               std::chrono::seconds(120),
                               std::chrono::milliseconds(50)};
    for (auto _ : state) {
        if (!Tracing) {
            Results[mix.Name][strategy.Name].push_back(storm::RunStorm(state, run));
            continue;
        }
        std::filesystem::remove_all(storm::Folder / "Logs");
        storm::TTrace trace;
        Results[mix.Name][strategy.Name].push_back(storm::RunStorm(state, run, &trace));
        PrintTrace(mix, strategy, trace);
    }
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
    std::vector<char*> args(argv, argv + argc);
    const auto trace =
        std::find_if(args.begin(), args.end(), [](char* arg) { return std::strcmp(arg, "--trace") == 0; });
    if (trace != args.end()) {
        Tracing = true;
        args.erase(trace);
    }
    bench::InitializeInterleaved(static_cast<int>(args.size()), args.data());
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
            // A strategy that a filter left out has no figures to beat or be beaten by.
            const auto beats = [&](const TSummary& gate) {
                return fixed.Runs > 0 && gate.Runs > 0 && fixed.P95 < gate.P95 - P95NoiseMs &&
                       fixed.Makespan < gate.Makespan - MakespanNoiseS;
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
