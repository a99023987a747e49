// The processor times of the whole machine, reached as Windows programs reach GetSystemTimes: through
// GetProcAddress on kernel32. The host's counters come from the first line of /proc/stat.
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

namespace {

const HMODULE Kernel32 = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7C800000));

struct TLoad {
    std::mutex Lock;
    bool Exported = true;
    std::optional<unsigned> Percent;
    // Modelled counters, in 100-ns units, as of Since.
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
    load.Percent.reset();
}

const bool Registered = (model::AddResetHook(&ResetLoad), true);

void Advance(TLoad& load, kernel::Clock::time_point now) {
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - load.Since).count() / 100);
    load.Busy += elapsed * *load.Percent / 100;
    load.Idle += elapsed - elapsed * *load.Percent / 100;
    load.Since = now;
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
        if (load.Percent) {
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
    return nullptr;
}

} // namespace kernel

namespace model {

void SetProcessorLoad(std::optional<unsigned> percent) {
    TLoad& load = Load();
    std::lock_guard guard(load.Lock);
    if (percent && load.Percent) {
        Advance(load, kernel::Clock::now());
    } else if (percent) {
        load.Since = kernel::Clock::now();
    }
    load.Percent = percent ? std::optional<unsigned>(std::min(*percent, 100u)) : std::nullopt;
}

void SetSystemTimesExported(bool exported) {
    TLoad& load = Load();
    std::lock_guard guard(load.Lock);
    load.Exported = exported;
}

} // namespace model
