// What measuring costs Brantor itself: a run of 50 programs with Measure against the same run without it,
// in the launcher's own processor time, the difference as a share of the measured span. Measure is 60 s
// unless BRANTOR_BENCH_MEASURE gives other seconds. The model's process list reads /proc for every process
// of the machine, which costs more than Windows' one call: the figure is an upper bound.
#include "BenchSupport.h"
#include "launcher/BrantorMain.h"
#include "log/guLog.h"
#include "model.h"
#include "support/TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int TaskCount = 50;

std::filesystem::path Folder;

std::string DefinitionFile(int measure) {
    const auto path = Folder / ("tasks" + std::to_string(measure) + ".sdf");
    std::ofstream file(path, std::ios::binary);
    file << "[Config]\r\nMeasure=" << measure << "\r\nRunReport=1\r\n";
    for (int n = 1; n <= TaskCount; ++n)
        file << "[App" << n << "]\r\nCmdLine=sleep " << measure + 30 << "\r\nStartDelay=0\r\n";
    return model::WindowsPath(path.string());
}

void Run(benchmark::State& state, int measure) {
    model::SetModuleFileName(model::WindowsPath((Folder / "Brantor.exe").string()));
    model::SetCommandLine("Brantor.exe \"" + DefinitionFile(measure) + "\"");
    for (auto _ : state) {
        if (!StartLauncher()) {
            state.SkipWithError("no definition file");
            return;
        }
        SignalReady();
        WaitForSingleObject(StopEvent, INFINITE);
        StopLauncher();
        state.PauseTiming();
        for (DWORD id : model::StartedProcesses())
            model::EndProcess(id, 0);
        model::Reset();
        model::SetModuleFileName(model::WindowsPath((Folder / "Brantor.exe").string()));
        model::SetCommandLine("Brantor.exe \"" + DefinitionFile(measure) + "\"");
        state.ResumeTiming();
    }
    CloseAppLog();
}

} // namespace

int main(int argc, char** argv) {
    const char* given = std::getenv("BRANTOR_BENCH_MEASURE");
    const int seconds = given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 60;
    benchmark::RegisterBenchmark("Measured", Run, seconds)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark("Unmeasured", Run, 0)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->MeasureProcessCPUTime();
    benchmark::Initialize(&argc, argv);
    const TempFolder temporary;
    Folder = temporary.HostRoot;
    bench::TTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double measured = reporter.MedianCpuTime("Measured");
    const double unmeasured = reporter.MedianCpuTime("Unmeasured");
    const double span = reporter.MedianRealTime("Measured");
    if (measured <= 0 || span <= 0) {
        std::printf("measure overhead: not measured\n");
        return 1;
    }
    std::printf("%d programs measured for %d s: run %.0f ms, launcher processor time %.1f ms, without "
                "Measure %.1f ms\n",
                TaskCount, seconds, span, measured, unmeasured);
    std::printf("measure overhead: %.5f\n", (measured - unmeasured) / span);
    return 0;
}
