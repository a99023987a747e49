// What the two logon-storm benchmarks share: this program as its own busy child, the probe that stands
// for the person at the desktop, and one storm's run through the launcher with its figures.
#pragma once

#include "launcher/BrantorMain.h"
#include "model.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace storm {

using Clock = std::chrono::steady_clock;

// Every ProbePeriod the probe times ProbeWork of processor time.
constexpr auto ProbePeriod = std::chrono::milliseconds(100);
constexpr auto ProbeWork = std::chrono::milliseconds(20);

// The storms' temporary folder and this program's path, which their tasks start with --spin; set by Prepare.
inline std::filesystem::path Folder;
inline std::string Self;
// Iterations of a loop that take about ProbeWork of processor time, measured once by Prepare.
inline std::uint64_t ProbeIterations = 0;

inline std::int64_t Nanoseconds(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

inline double ProcessCpuMs() {
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Started as "<this program> --spin <ms> <record file>": spins until it has used ms of processor time,
// then appends "<start> <end>" (steady clock, ns) to the record file and ends. Called first in main, so
// that a child runs no benchmark; returns when this is not such a child.
inline void SpinIfAsked(int argc, char** argv) {
    if (argc < 4 || std::string(argv[1]) != "--spin")
        return;
    const Clock::time_point start = Clock::now();
    const double until = std::atof(argv[2]);
    volatile std::uint64_t sink = 0;
    while (ProcessCpuMs() < until)
        for (int i = 0; i < 100000; ++i)
            sink = sink + static_cast<std::uint64_t>(i);
    std::ofstream(model::HostPath(argv[3]), std::ios::app)
        << Nanoseconds(start) << " " << Nanoseconds(Clock::now()) << "\n";
    std::exit(0);
}

inline void Work(std::uint64_t iterations) {
    volatile std::uint64_t sink = 0;
    for (std::uint64_t i = 0; i < iterations; ++i)
        sink = sink + i;
}

inline void Calibrate() {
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

// The storms run in temporary: the launcher's module (and so its log) lies there.
inline void Prepare(const TempFolder& temporary) {
    Folder = temporary.HostRoot;
    Self = std::filesystem::canonical("/proc/self/exe").string();
    model::SetModuleFileName(model::WindowsPath((Folder / "Brantor.exe").string()));
    Calibrate();
}

// The value below which fraction of the values lie; 0 for none.
inline double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

// One storm's figures: the probe's median and 95th percentile while the programs ran, the makespan (first
// program's start to last program's end) and how many programs ended.
struct TFigures {
    double Median = 0;
    double P95 = 0;
    double Makespan = 0;
    int Ended = 0;
};

struct TStorm {
    std::string Definition; // the definition file, host path
    std::string Text;       // its bytes
    std::string Records;    // where the programs append their spans, host path
    int Programs;
    // The launcher does not wait for the programs: their ends are awaited up to Limit after its start,
    // reading the record file every Poll.
    std::chrono::seconds Limit;
    std::chrono::milliseconds Poll;
};

struct TProbeTime {
    Clock::time_point At;
    double Ms;
};

// The machine's processor counters (all processors, clock ticks of /proc/stat) at one moment.
struct TCounters {
    Clock::time_point At;
    std::uint64_t Idle = 0;
    std::uint64_t Total = 0;
};

// Idle counts iowait as Windows does; steal counts as busy.
inline TCounters ReadCounters() {
    TCounters counters{Clock::now()};
    std::ifstream file("/proc/stat");
    std::string label;
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    file >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    counters.Idle = idle + iowait;
    counters.Total = user + nice + system + idle + iowait + irq + softirq + steal;
    return counters;
}

// What a traced run keeps besides its figures: when it began, the programs' spans ("<start> <end>", steady
// clock ns, in the order they ended) and the machine's counters at every probe.
struct TTrace {
    Clock::time_point Begun;
    std::vector<std::pair<std::int64_t, std::int64_t>> Spans;
    std::vector<TCounters> Counters;
};

// Runs the storm once through the launcher with the probe beside it; its figures are also the
// iteration's time and counters. With a trace the probe also reads the machine's counters before its work.
inline TFigures RunStorm(benchmark::State& state, const TStorm& storm, TTrace* trace = nullptr) {
    std::filesystem::remove(storm.Records);
    std::ofstream(storm.Definition, std::ios::binary) << storm.Text;
    model::SetCommandLine("Brantor.exe \"" + model::WindowsPath(storm.Definition) + "\"");

    std::atomic<bool> probing{true};
    std::vector<TProbeTime> probes;
    std::thread probe([&] {
        for (Clock::time_point next = Clock::now(); probing; next += ProbePeriod) {
            std::this_thread::sleep_until(next);
            if (trace != nullptr)
                trace->Counters.push_back(ReadCounters());
            const Clock::time_point start = Clock::now();
            Work(ProbeIterations);
            probes.push_back(
                {start, std::chrono::duration<double, std::milli>(Clock::now() - start).count()});
        }
    });
    const Clock::time_point begun = Clock::now();
    if (trace != nullptr)
        trace->Begun = begun;
    if (StartLauncher()) {
        SignalReady();
        WaitForSingleObject(StopEvent, INFINITE);
        StopLauncher();
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    while (Clock::now() - begun < storm.Limit) {
        spans.clear();
        std::ifstream file(storm.Records);
        for (std::int64_t start, end; file >> start >> end;)
            spans.emplace_back(start, end);
        if (static_cast<int>(spans.size()) >= storm.Programs)
            break;
        std::this_thread::sleep_for(storm.Poll);
    }
    probing = false;
    probe.join();
    if (trace != nullptr)
        trace->Spans = spans;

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
        for (const TProbeTime& time : probes)
            if (Nanoseconds(time.At) >= first && Nanoseconds(time.At) <= last)
                times.push_back(time.Ms);
        figures.Median = Percentile(times, 0.5);
        figures.P95 = Percentile(times, 0.95);
    }
    state.SetIterationTime(figures.Makespan);
    state.counters["probe_median_ms"] = figures.Median;
    state.counters["probe_p95_ms"] = figures.P95;
    state.counters["makespan_s"] = figures.Makespan;
    return figures;
}

} // namespace storm
