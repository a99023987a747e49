// What the launcher adds to a launch: 200 tasks without delays or waits started through the
// launcher thread, against the same 200 process creations in a bare loop.
#include "BenchSupport.h"
#include "launcher/BrantorMain.h"
#include "log/guLog.h"
#include "model.h"
#include "support/TempFolder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Both benchmarks start this many processes per iteration, and main divides their median times by
// it to get the per-task figures.
constexpr int TaskCount = 200;
constexpr const char* Program = "true";

std::filesystem::path Folder;

// Rewrites the file on each call with one section per task, each running Program with
// StartDelay=0, and returns the path in the Windows form the launcher's command line takes.
std::string DefinitionFile() {
    const auto path = Folder / "tasks.sdf";
    std::ofstream file(path, std::ios::binary);
    file << "[Config]\r\nProtocol=1\r\n";
    for (int n = 1; n <= TaskCount; ++n)
        file << "[App" << n << "]\r\nCmdLine=" << Program << "\r\nStartDelay=0\r\n";
    return model::WindowsPath(path.string());
}

// The command line is set once before the loop. Each iteration runs the launcher to its StopEvent
// and stops it, so one iteration is one full launch of all TaskCount tasks.
void ThroughLauncher(benchmark::State& state) {
    model::SetModuleFileName(model::WindowsPath((Folder / "Brantor.exe").string()));
    model::SetCommandLine("Brantor.exe \"" + DefinitionFile() + "\"");
    for (auto _ : state) {
        if (!StartLauncher()) {
            // Skipping ends this benchmark, so main then finds no times for it and reports not
            // measured.
            state.SkipWithError("no definition file");
            return;
        }
        SignalReady();
        WaitForSingleObject(StopEvent, INFINITE);
        StopLauncher();
    }
    CloseAppLog();
}

void BareLoop(benchmark::State& state) {
    for (auto _ : state) {
        for (int n = 0; n < TaskCount; ++n) {
            // CreateProcessA may write into its command-line buffer, so it gets a writable copy
            // rather than the literal.
            std::string commandLine = Program;
            STARTUPINFOA startup = {};
            startup.cb = sizeof(startup);
            startup.dwFlags = STARTF_USESHOWWINDOW;
            startup.wShowWindow = SW_SHOWNORMAL;
            PROCESS_INFORMATION info = {};
            // Creation failures are ignored and the handles are closed at once. Nothing waits for
            // the processes to end.
            if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info)) {
                CloseHandle(info.hThread);
                CloseHandle(info.hProcess);
            }
        }
    }
}

} // namespace

// Times are in ms per iteration, and the median is taken over 5 repetitions.
BENCHMARK(ThroughLauncher)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(BareLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

int main(int argc, char** argv) {
    bench::InitializeInterleaved(argc, argv);
    const TempFolder temporary;
    Folder = temporary.HostRoot;
    bench::TTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // For example, a median of 400 ms per iteration gives 400 / 200 = 2 ms per task.
    const double launcher = reporter.MedianRealTime("ThroughLauncher") / TaskCount;
    const double bare = reporter.MedianRealTime("BareLoop") / TaskCount;
    // Median gives 0 when no repetition was recorded, for instance when the benchmark was skipped
    // or filtered out.
    if (launcher <= 0 || bare <= 0) {
        std::printf("launcher/bare per task: not measured\n");
        return 1;
    }
    std::printf("launcher per task: %.3f ms, bare per task: %.3f ms\n", launcher, bare);
    std::printf("launcher/bare per task: %.3f\n", launcher / bare);
    return 0;
}
