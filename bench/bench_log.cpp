// Lines per second through WriteLog against a bare open-append-close loop writing the same bytes to
// the same file. The log adds a lock, a clock reading, the path's formatting and one attribute query
// of its folder; next to the four file calls that should stay small. Prints, last, the ratio of the
// median process times per line (the wall-clock ratio just before it).
#include "BenchSupport.h"
#include "Guards.h"
#include "log/guLog.h"
#include "model.h"
#include "support/TempFolder.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

const std::string Message = "Launcher: Task->Execute->OK";

void BM_WriteLog(benchmark::State& state) {
    for (auto _ : state)
        if (!WriteLog(Message))
            state.SkipWithError("WriteLog failed");
    state.SetItemsProcessed(state.iterations());
}

void BM_BareAppend(benchmark::State& state) {
    const std::string path = AppLog.load()->GetFileName();
    const std::string line = "14:03:07.045 " + Message + "\r\n";
    for (auto _ : state) {
        THandleGuard file(
            CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr));
        DWORD written = 0;
        if (!file.Valid() || SetFilePointer(file.Get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER ||
            !WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
            state.SkipWithError("bare append failed");
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_WriteLog)->Repetitions(7);
BENCHMARK(BM_BareAppend)->Repetitions(7);

} // namespace

int main(int argc, char** argv) {
    bench::InitializeInterleaved(argc, argv);
    const TempFolder temporary;
    const std::string& folder = temporary.HostRoot;
    model::SetModuleFileName(model::WindowsPath(folder + "/Brantor.exe"));
    OpenAppLog();
    if (!AppLog.load() || !WriteLog("")) {
        std::fprintf(stderr, "the log cannot be written in %s\n", folder.c_str());
        return 1;
    }

    bench::TTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    CloseAppLog();

    const double logReal = reporter.MedianRealTime("BM_WriteLog");
    const double bareReal = reporter.MedianRealTime("BM_BareAppend");
    const double logCpu = reporter.MedianCpuTime("BM_WriteLog");
    const double bareCpu = reporter.MedianCpuTime("BM_BareAppend");
    if (logReal > 0 && bareReal > 0 && logCpu > 0 && bareCpu > 0) {
        std::printf("WriteLog: %.0f lines/s (%.2f us real, %.2f us cpu per line)\n", 1e9 / logReal,
                    logReal / 1e3, logCpu / 1e3);
        std::printf("bare:     %.0f lines/s (%.2f us real, %.2f us cpu per line)\n", 1e9 / bareReal,
                    bareReal / 1e3, bareCpu / 1e3);
        std::printf("WriteLog/bare real time: %.3f\n", logReal / bareReal);
        // Process time, kernel time included, is what the other programs of a busy machine disturb least.
        std::printf("WriteLog/bare: %.3f\n", logCpu / bareCpu);
    }
    benchmark::Shutdown();
    return 0;
}
