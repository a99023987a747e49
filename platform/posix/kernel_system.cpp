// The processor times of the whole machine, reached as Windows programs reach GetSystemTimes: through
// GetProcAddress on kernel32 (as GetProcessId is reached too), and its processor count. The host's counters
// come from the first line of /proc/stat; a test may put a modelled machine in their place.
#include "kernel_objects.h"
#include "model.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const HMODULE Kernel32 = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7C800000));

struct TLoad {
    std::mutex Lock;
    bool Exported = true;
    bool ProcessIdExported = true;
    // The modelled machine: empty for the host's own counters.
    std::vector<model::ProcessorStep> Steps;
    kernel::Clock::time_point Began; // when the steps were set
    // Modelled counters, in 100-ns units summed over the processors, as of Since.
    std::uint64_t Idle = 0;
    std::uint64_t Busy = 0;
    kernel::Clock::time_point Since;
};

TLoad& Load() {
    static TLoad* load = new TLoad; // never destroyed: a launcher thread may ask during exit
    return *load;
}

void ResetLoad() {
    TLoad& load = Load();
    std::lock_guard guard(load.Lock);
    load.Exported = true;
    load.ProcessIdExported = true;
    load.Steps.clear();
}

const bool Registered = (model::AddResetHook(&ResetLoad), true);

std::uint64_t Units(kernel::Clock::duration span) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(span).count() /
                                      100);
}

// Brings the counters up to now, step by step.
void Advance(TLoad& load, kernel::Clock::time_point now) {
    while (load.Since < now) {
        std::size_t step = 0;
        while (step + 1 < load.Steps.size() &&
               load.Began + std::chrono::milliseconds(load.Steps[step + 1].AtMs) <= load.Since)
            ++step;
        kernel::Clock::time_point until = now;
        if (step + 1 < load.Steps.size())
            until = std::min(now, load.Began + std::chrono::milliseconds(load.Steps[step + 1].AtMs));
        const std::uint64_t elapsed = Units(until - load.Since);
        for (const unsigned idle : load.Steps[step].IdlePercent) {
            load.Idle += elapsed * idle / 100;
            load.Busy += elapsed - elapsed * idle / 100;
        }
        load.Since = until;
    }
}

void SetSteps(std::vector<model::ProcessorStep> steps) {
    TLoad& load = Load();
    std::lock_guard guard(load.Lock);
    const kernel::Clock::time_point now = kernel::Clock::now();
    if (!load.Steps.empty())
        Advance(load, now); // the counters go on from where they are, as a machine's do
    else
        load.Since = now;
    for (model::ProcessorStep& step : steps)
        for (unsigned& idle : step.IdlePercent)
            idle = std::min(idle, 100u);
    load.Steps = std::move(steps);
    load.Began = now;
}

unsigned HostProcessors() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

void Put(LPFILETIME time, std::uint64_t value) {
    if (time != nullptr) {
        time->dwLowDateTime = static_cast<DWORD>(value);
        time->dwHighDateTime = static_cast<DWORD>(value >> 32);
    }
}

// Windows counts idle time inside kernel time; steal and interrupt time count as busy.
BOOL WINAPI HostGetSystemTimes(LPFILETIME idleTime, LPFILETIME kernelTime, LPFILETIME userTime) {
    TLoad& load = Load();
    {
        std::lock_guard guard(load.Lock);
        if (!load.Steps.empty()) {
            Advance(load, kernel::Clock::now());
            Put(idleTime, load.Idle);
            Put(kernelTime, load.Idle);
            Put(userTime, load.Busy);
            return TRUE;
        }
    }
    std::string line;
    std::getline(std::ifstream("/proc/stat"), line);
    std::istringstream fields(line);
    std::string label;
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    fields >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    if (label != "cpu" || !fields) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const std::uint64_t unit =
        10000000u / static_cast<std::uint64_t>(ticksPerSecond > 0 ? ticksPerSecond : 100);
    Put(idleTime, (idle + iowait) * unit);
    Put(kernelTime, (system + irq + softirq + idle + iowait) * unit);
    Put(userTime, (user + nice + steal) * unit);
    return TRUE;
}

} // namespace

namespace kernel {

HMODULE Kernel32Module() {
    return Kernel32;
}

FARPROC Kernel32Export(const char* name) {
    TLoad& load = Load();
    std::lock_guard guard(load.Lock);
    if (std::string(name) == "GetSystemTimes" && load.Exported)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&HostGetSystemTimes));
    if (std::string(name) == "GetProcessId" && load.ProcessIdExported)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&GetProcessId));
    return nullptr;
}

} // namespace kernel

void GetSystemInfo(LPSYSTEM_INFO info) {
    TLoad& load = Load();
    std::lock_guard guard(load.Lock);
    info->dwNumberOfProcessors =
        load.Steps.empty() ? HostProcessors() : static_cast<DWORD>(load.Steps.front().IdlePercent.size());
}

namespace model {

void SetProcessorLoad(std::optional<unsigned> percent) {
    if (!percent) {
        SetSteps({});
        return;
    }
    const unsigned idle = 100 - std::min(*percent, 100u);
    SetSteps({{0, std::vector<unsigned>(HostProcessors(), idle)}});
}

void SetProcessorScript(std::vector<ProcessorStep> steps) {
    SetSteps(std::move(steps));
}

void SetSystemTimesExported(bool exported) {
    TLoad& load = Load();
    std::lock_guard guard(load.Lock);
    load.Exported = exported;
}

void SetProcessIdExported(bool exported) {
    TLoad& load = Load();
    std::lock_guard guard(load.Lock);
    load.ProcessIdExported = exported;
}

} // namespace model
