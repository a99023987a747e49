// What the benchmark programs share: interleaved repetitions and a reporter that keeps every
// repetition's times for the summary lines. Their temporary folder is the tests' TempFolder.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Interleaves the repetitions of all benchmarks so that a slow moment of the machine hits every loop alike.
inline void InitializeInterleaved(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
}

// Passes everything to the console, without colours so that the summary lines after the table stay
// plain, and keeps each repetition's times (in the benchmark's unit) by name, "function/args".
class TTimesReporter : public benchmark::ConsoleReporter {
public:
    TTimesReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const std::string name = NameOf(run);
                RealTimes[name].push_back(run.GetAdjustedRealTime());
                CpuTimes[name].push_back(run.GetAdjustedCPUTime());
            }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median over the repetitions; 0 when none ran.
    double MedianRealTime(const std::string& name) { return Median(RealTimes[name]); }
    double MedianCpuTime(const std::string& name) { return Median(CpuTimes[name]); }

private:
    static std::string NameOf(const Run& run) {
        const std::string& args = run.run_name.args;
        return args.empty() ? run.run_name.function_name : run.run_name.function_name + "/" + args;
    }

    static double Median(std::vector<double>& times) {
        if (times.empty())
            return 0;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    std::map<std::string, std::vector<double>> RealTimes;
    std::map<std::string, std::vector<double>> CpuTimes;
};

} // namespace bench
