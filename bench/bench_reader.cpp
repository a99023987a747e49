// Time per task to read a definition file into a TStartupTaskList, against a bare inih parse of the same
// file whose handler only counts the pairs. The task list does the whole job (file, index, every key of
// every task looked up and copied); inih only splits lines. Prints ns per task for both at 1,000, 10,000
// and 100,000 tasks with their ratio, how the cost per task grows from 1,000 to 100,000 tasks and, last,
// the worst ratio of the three sizes.
#include "BenchSupport.h"
#include "config/BrantorTypes.h"
#include "support/TempFolder.h"

#include <ini.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const int TaskCounts[] = {1000, 10000, 100000};
std::string Folder;

std::string PathOf(int tasks) {
    return Folder + "/tasks-" + std::to_string(tasks) + ".sdf";
}

// A file as people write them: CR LF, a comment now and then, six or seven keys a task.
void WriteDefinition(const std::string& path, int tasks) {
    std::string text =
        "; generated for the reader benchmark\r\n[Config]\r\nInitialDelay=20\r\nProtocol=1\r\n\r\n";
    for (int n = 1; n <= tasks; ++n) {
        const std::string number = std::to_string(n);
        if (n % 10 == 1)
            text += "; group " + number + "\r\n";
        text += "[App" + number + "]\r\n";
        text += "DisplayName=Tool number " + number + "\r\n";
        text += "CmdLine=\"C:\\Program Files\\Vendor\\Tool" + number +
                "\\tool.exe\" /background /n=" + number + "\r\n";
        text += "WorkingDir=C:\\Program Files\\Vendor\\Tool" + number + "\r\n";
        text += "StartDelay=" + std::to_string(n % 30) + "\r\n";
        text += "ShowWindow=7\r\n";
        text += n % 3 == 0 ? "UseShellExec=1\r\n" : "WaitTimeout=30\r\n";
        if (n % 4 == 0)
            text += "Priority=5\r\n";
        text += "\r\n";
    }
    std::ofstream(path, std::ios::binary) << text;
}

void BM_Reader(benchmark::State& state) {
    const std::string path = PathOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TStartupTaskList list(path);
        if (list.TaskCount() != state.range(0))
            state.SkipWithError("wrong task count");
        benchmark::DoNotOptimize(list.Tasks(0)->Name.data());
    }
}

int CountPair(void* user, const char*, const char*, const char*) {
    ++*static_cast<long*>(user);
    return 1;
}

void BM_Inih(benchmark::State& state) {
    const std::string path = PathOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        long pairs = 0;
        if (ini_parse(path.c_str(), CountPair, &pairs) != 0 || pairs < state.range(0) * 6)
            state.SkipWithError("inih failed");
        benchmark::DoNotOptimize(pairs);
    }
}

void TaskSizes(benchmark::internal::Benchmark* bench) {
    for (int tasks : TaskCounts)
        bench->Arg(tasks);
    bench->Unit(benchmark::kMicrosecond)->Repetitions(5);
}

BENCHMARK(BM_Reader)->Apply(TaskSizes);
BENCHMARK(BM_Inih)->Apply(TaskSizes);

} // namespace

int main(int argc, char** argv) {
    bench::InitializeInterleaved(argc, argv);
    const TempFolder temporary;
    Folder = temporary.HostRoot;
    for (int tasks : TaskCounts)
        WriteDefinition(PathOf(tasks), tasks);

    bench::TTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Each size's ratio, then the worst of them, which the goal is about; and how the cost per task
    // grows from the 1,000-task file to the 100,000-task one (1.00: linear).
    double worst = 0;
    double perTask[3] = {};
    int measured = 0;
    for (int index = 0; index < 3; ++index) {
        const int tasks = TaskCounts[index];
        // Microseconds of CPU time per file to nanoseconds per task: on a shared machine the wall clock
        // also counts the time other programs had the core.
        const double reader = reporter.MedianCpuTime("BM_Reader/" + std::to_string(tasks)) * 1000.0 / tasks;
        const double inih = reporter.MedianCpuTime("BM_Inih/" + std::to_string(tasks)) * 1000.0 / tasks;
        if (reader > 0 && inih > 0) {
            std::printf("%6d tasks: reader %.0f ns/task, inih %.0f ns/task, reader/inih %.3f\n", tasks,
                        reader, inih, reader / inih);
            worst = std::max(worst, reader / inih);
            perTask[index] = reader;
            ++measured;
        }
    }
    benchmark::Shutdown();
    if (measured < 3) {
        std::printf("reader/inih worst of 1k/10k/100k: not measured\n");
        return 1;
    }
    std::printf("reader ns/task at 100k over 1k: %.2f\n", perTask[2] / perTask[0]);
    std::printf("reader/inih worst of 1k/10k/100k: %.3f\n", worst);
    return 0;
}
