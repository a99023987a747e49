// What the launcher adds to a launch: 200 tasks without delays or waits started through the
// launcher thread, against the same 200 process creations in a bare loop.
#include "launcher/BrantorMain.h"
#include "log/guLog.h"
#include "model.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int TaskCount = 200;
constexpr const char* Program = "true";

std::filesystem::path Folder() {
    static const std::filesystem::path folder = [] {
        auto path =
            std::filesystem::temp_directory_path() / ("brantor-bench-launcher-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

std::string DefinitionFile() {
    const auto path = Folder() / "tasks.sdf";
    std::ofstream file(path, std::ios::binary);
    file << "[Config]\r\nProtocol=1\r\n";
    for (int n = 1; n <= TaskCount; ++n)
        file << "[App" << n << "]\r\nCmdLine=" << Program << "\r\nStartDelay=0\r\n";
    return model::WindowsPath(path.string());
}

void ThroughLauncher(benchmark::State& state) {
    model::SetModuleFileName(model::WindowsPath((Folder() / "Brantor.exe").string()));
    model::SetCommandLine("Brantor.exe \"" + DefinitionFile() + "\"");
    for (auto _ : state) {
        if (!StartLauncher()) {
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
            std::string commandLine = Program;
            STARTUPINFOA startup = {};
            startup.cb = sizeof(startup);
            startup.dwFlags = STARTF_USESHOWWINDOW;
            startup.wShowWindow = SW_SHOWNORMAL;
            PROCESS_INFORMATION info = {};
            if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info)) {
                CloseHandle(info.hThread);
                CloseHandle(info.hProcess);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    double launcher = 0;
    double bare = 0;
    // Alternate the two, so that a busy moment of the machine does not fall on one side only.
    for (int round = 0; round < 3; ++round) {
        auto* a = benchmark::RegisterBenchmark("launcher/200 tasks", ThroughLauncher)
                      ->Unit(benchmark::kMillisecond);
        auto* b = benchmark::RegisterBenchmark("bare/200 launches", BareLoop)->Unit(benchmark::kMillisecond);
        a->Iterations(3);
        b->Iterations(3);
    }
    struct Collector : benchmark::ConsoleReporter {
        double* Launcher;
        double* Bare;
        void ReportRuns(const std::vector<Run>& runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const Run& run : runs) {
                const double perTask = run.GetAdjustedRealTime() / TaskCount;
                (run.benchmark_name().rfind("launcher", 0) == 0 ? *Launcher : *Bare) += perTask;
            }
        }
    } reporter;
    reporter.Launcher = &launcher;
    reporter.Bare = &bare;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(Folder());
    std::printf("launcher per task: %.3f ms, bare per task: %.3f ms\n", launcher / 3, bare / 3);
    std::printf("launcher/bare per task: %.3f\n", bare > 0 ? launcher / bare : 0.0);
    return 0;
}
