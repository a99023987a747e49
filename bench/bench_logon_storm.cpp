// A logon storm: 8 tasks, each a program that keeps one core busy for about 1.5 s of processor time,
// started by the launcher all at once, one a second, or each when the machine is idle (WaitForIdle).
// A probe stands for the person at the desktop: every 100 ms it times a fixed piece of work of about
// 20 ms of processor time. Printed per run: the probe's median and 95th percentile and the makespan
// (first program's start to last program's end); last line: the p95 ratio idle-gated/all-at-once.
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
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Tasks = 8;
constexpr int SpinMs = 1500;
// One program on one of two cores is 50 percent, with the probe about 60: below this the next may start,
// and two at once (100 percent) hold it. Each start must show its load before the next gate trusts the
// quiet, and a machine that was busy must then be quiet for 3 s in a row: the time limit keeps that from
// spreading the programs over more than twice the time they need at once.
constexpr int IdlePercent = 75;
constexpr int GateTimeoutSeconds = 2;
constexpr auto ProbePeriod = std::chrono::milliseconds(100);
constexpr auto ProbeWork = std::chrono::milliseconds(20);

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

// Iterations of a loop that take about ProbeWork of processor time, measured once at start.
std::uint64_t ProbeIterations = 0;

void Work(std::uint64_t iterations) {
    volatile std::uint64_t sink = 0;
    for (std::uint64_t i = 0; i < iterations; ++i)
        sink = sink + i;
}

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

struct TProbeTime {
    Clock::time_point At;
    double Ms;
};

struct TFigures {
    double Median = 0;
    double P95 = 0;
    double Makespan = 0;
    int Ended = 0;
};

std::map<std::string, TFigures> Results;

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

std::string Definition(const std::string& kind, const std::string& records) {
    std::ostringstream file;
    file << "[Config]\r\nProtocol=0\r\n";
    for (int n = 1; n <= Tasks; ++n) {
        file << "[App" << n << "]\r\nCmdLine=\"" << model::WindowsPath(Self) << "\" --spin " << SpinMs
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
    const std::string records = (Folder / (kind + ".records")).string();
    const std::string definition = (Folder / (kind + ".sdf")).string();
    for (auto _ : state) {
        std::filesystem::remove(records);
        std::ofstream(definition, std::ios::binary) << Definition(kind, records);
        model::SetCommandLine("Brantor.exe \"" + model::WindowsPath(definition) + "\"");

        std::atomic<bool> probing{true};
        std::vector<TProbeTime> probes;
        std::thread probe([&] {
            for (Clock::time_point next = Clock::now(); probing; next += ProbePeriod) {
                std::this_thread::sleep_until(next);
                const Clock::time_point start = Clock::now();
                Work(ProbeIterations);
                probes.push_back(
                    {start, std::chrono::duration<double, std::milli>(Clock::now() - start).count()});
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
        while (Clock::now() - begun < std::chrono::seconds(GateTimeoutSeconds * Tasks + 60)) {
            spans.clear();
            std::ifstream file(records);
            for (std::int64_t start, end; file >> start >> end;)
                spans.emplace_back(start, end);
            if (static_cast<int>(spans.size()) >= Tasks)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
            for (const TProbeTime& probe : probes)
                if (Nanoseconds(probe.At) >= first && Nanoseconds(probe.At) <= last)
                    times.push_back(probe.Ms);
            figures.Median = Percentile(times, 0.5);
            figures.P95 = Percentile(times, 0.95);
        }
        state.SetIterationTime(figures.Makespan);
        state.counters["probe_median_ms"] = figures.Median;
        state.counters["probe_p95_ms"] = figures.P95;
        state.counters["makespan_s"] = figures.Makespan;
        Results[kind] = figures;
    }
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
    benchmark::Initialize(&argc, argv);
    const TempFolder temporary;
    Folder = temporary.HostRoot;
    Self = std::filesystem::canonical("/proc/self/exe").string();
    model::SetModuleFileName(model::WindowsPath((Folder / "Brantor.exe").string()));
    Calibrate();
    bench::TTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    CloseAppLog();

    std::printf("probe: %lld ms of work every %lld ms; %d programs of %d ms processor time each; "
                "WaitForIdle=%d, GateTimeout=%d\n",
                static_cast<long long>(ProbeWork.count()), static_cast<long long>(ProbePeriod.count()), Tasks,
                SpinMs, IdlePercent, GateTimeoutSeconds);
    for (const char* kind : {"all-at-once", "one-a-second", "idle-gated"}) {
        const TFigures& figures = Results[kind];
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
