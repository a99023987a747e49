// What processes cost, as Windows tells it: the system's process list with each process's processor times
// (ntdll's NtQuerySystemInformation), a process's I/O bytes (GetProcessIoCounters) and its peak working set
// (psapi's GetProcessMemoryInfo). The host's figures come from /proc; a test may give a process its own.
#include "ProcessRecord.h"
#include "kernel_objects.h"
#include "model.h"

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const HMODULE Ntdll = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7C900000));
const HMODULE Psapi = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x76BF0000));

struct TCosts {
    std::mutex Lock;
    std::map<DWORD, model::ProcessFigures> Figures;
    bool PsapiPresent = true;
    std::size_t ListReads = 0;
};

TCosts& Costs() {
    static TCosts* costs = new TCosts; // never destroyed: a measuring thread may ask during exit
    return *costs;
}

void ResetCosts() {
    TCosts& costs = Costs();
    std::lock_guard guard(costs.Lock);
    costs.Figures.clear();
    costs.PsapiPresent = true;
    costs.ListReads = 0;
}

const bool Registered = (model::AddResetHook(&ResetCosts), true);

std::optional<model::ProcessFigures> ModelledFigures(DWORD processId) {
    TCosts& costs = Costs();
    std::lock_guard guard(costs.Lock);
    const auto found = costs.Figures.find(processId);
    if (found == costs.Figures.end())
        return std::nullopt;
    return found->second;
}

// A small file of /proc whole, read with plain calls: a stream's buffer and locale for each of them made up
// much of a look's cost, as every look reads one for each process of the machine. Empty when it is gone.
std::string ProcFile(DWORD processId, const char* file) {
    std::string text;
    const int handle =
        open(("/proc/" + std::to_string(processId) + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return text;
    char buffer[1024];
    for (ssize_t got; (got = read(handle, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(handle);
    return text;
}

// The fields of /proc/<id>/stat after the name, which may hold blanks and parentheses, and the name (the
// kernel's short one, as /proc/<id>/comm has it): one file read per process and look.
std::vector<std::string> StatFields(DWORD processId, std::string& name) {
    const std::string stat = ProcFile(processId, "stat");
    std::vector<std::string> fields;
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return fields;
    name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

std::uint64_t Number(const std::string& text) {
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return 0;
    }
}

struct TListed {
    DWORD Id;
    DWORD Parent;
    DWORD Threads;
    std::uint64_t User; // 100-ns units
    std::uint64_t Kernel;
    std::string Name;
};

std::vector<TListed> ListedProcesses() {
    std::vector<TListed> listed;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return listed;
    const long ticks = sysconf(_SC_CLK_TCK);
    const std::uint64_t unit = 10000000u / static_cast<std::uint64_t>(ticks > 0 ? ticks : 100);
    while (dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        if (*name == '\0' || std::strspn(name, "0123456789") != std::strlen(name))
            continue;
        const DWORD id = static_cast<DWORD>(Number(name));
        std::string processName;
        const std::vector<std::string> fields = StatFields(id, processName);
        // After the name: state, parent, ... user time 12th, kernel time 13th, threads 18th.
        if (fields.size() < 18)
            continue; // ended while the list was read
        TListed process{id,
                        static_cast<DWORD>(Number(fields[1])),
                        static_cast<DWORD>(Number(fields[17])),
                        Number(fields[11]) * unit,
                        Number(fields[12]) * unit,
                        std::move(processName)};
        if (const std::optional<model::ProcessFigures> figures = ModelledFigures(id)) {
            process.User = figures->UserTime;
            process.Kernel = figures->KernelTime;
        }
        listed.push_back(std::move(process));
    }
    closedir(proc);
    return listed;
}

std::size_t Aligned(std::size_t size) {
    return (size + 7) & ~std::size_t{7};
}

LONG WINAPI ModelNtQuerySystemInformation(int informationClass, void* buffer, ULONG length,
                                          ULONG* returnLength) {
    constexpr LONG invalidInfoClass = static_cast<LONG>(0xC0000003u);
    if (informationClass != SystemProcessInformationClass)
        return invalidInfoClass;
    {
        TCosts& costs = Costs();
        std::lock_guard guard(costs.Lock);
        ++costs.ListReads;
    }
    const std::vector<TListed> processes = ListedProcesses();
    std::size_t needed = 0;
    for (const TListed& process : processes)
        needed += Aligned(sizeof(TSystemProcessRecord) + 2 * (process.Name.size() + 1));
    if (returnLength != nullptr)
        *returnLength = static_cast<ULONG>(needed);
    if (buffer == nullptr || length < needed)
        return StatusInfoLengthMismatch;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::memset(bytes, 0, needed);
    std::size_t at = 0;
    for (std::size_t index = 0; index < processes.size(); ++index) {
        const TListed& process = processes[index];
        auto* record = reinterpret_cast<TSystemProcessRecord*>(bytes + at);
        const std::size_t size = Aligned(sizeof(TSystemProcessRecord) + 2 * (process.Name.size() + 1));
        record->NextEntryOffset = index + 1 < processes.size() ? static_cast<ULONG>(size) : 0;
        record->NumberOfThreads = process.Threads;
        record->UserTime.QuadPart = static_cast<LONGLONG>(process.User);
        record->KernelTime.QuadPart = static_cast<LONGLONG>(process.Kernel);
        // The name in UTF-16 right after the record; the host's names are ASCII.
        auto* name = bytes + at + sizeof(TSystemProcessRecord);
        for (std::size_t c = 0; c < process.Name.size(); ++c)
            name[2 * c] = static_cast<unsigned char>(process.Name[c]);
        record->ImageNameLength = static_cast<unsigned short>(2 * process.Name.size());
        record->ImageNameMaximumLength = static_cast<unsigned short>(2 * process.Name.size() + 2);
        record->ImageName = name;
        record->UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(process.Id));
        record->InheritedFromUniqueProcessId =
            reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(process.Parent));
        at += size;
    }
    return 0;
}

// A value of a "name: value" line of a /proc file; nothing when the file or the line is not there.
std::optional<std::uint64_t> ProcValue(DWORD processId, const char* file, const std::string& key) {
    std::istringstream in(ProcFile(processId, file));
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':') {
            const std::size_t value = line.find_first_not_of(" \t", key.size() + 1);
            return Number(value == std::string::npos ? std::string() : line.substr(value));
        }
    return std::nullopt;
}

BOOL WINAPI ModelGetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD size) {
    const DWORD id = GetProcessId(process);
    if (id == 0)
        return FALSE;
    if (counters == nullptr || size < sizeof(PROCESS_MEMORY_COUNTERS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::optional<std::uint64_t> peak;
    if (const std::optional<model::ProcessFigures> figures = ModelledFigures(id))
        peak = figures->PeakWorkingSet;
    else if (const std::optional<std::uint64_t> kilobytes = ProcValue(id, "status", "VmHWM"))
        peak = *kilobytes * 1024;
    if (!peak) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::memset(counters, 0, sizeof(PROCESS_MEMORY_COUNTERS));
    counters->cb = sizeof(PROCESS_MEMORY_COUNTERS);
    counters->PeakWorkingSetSize = static_cast<SIZE_T>(*peak);
    return TRUE;
}

} // namespace

namespace kernel {

HMODULE NtdllModule() {
    return Ntdll;
}

FARPROC NtdllExport(const char* name) {
    if (std::strcmp(name, "NtQuerySystemInformation") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&ModelNtQuerySystemInformation));
    return nullptr;
}

HMODULE PsapiModule() {
    return Psapi;
}

bool PsapiPresent() {
    TCosts& costs = Costs();
    std::lock_guard guard(costs.Lock);
    return costs.PsapiPresent;
}

FARPROC PsapiExport(const char* name) {
    if (std::strcmp(name, "GetProcessMemoryInfo") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&ModelGetProcessMemoryInfo));
    return nullptr;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ModelledTimes(DWORD processId) {
    if (const std::optional<model::ProcessFigures> figures = ModelledFigures(processId))
        return std::make_pair(figures->UserTime, figures->KernelTime);
    return std::nullopt;
}

} // namespace kernel

// Modelled bytes, else the host's count of bytes read and written through calls (rchar, wchar), as Windows
// counts every transfer, cached or not.
BOOL GetProcessIoCounters(HANDLE process, PIO_COUNTERS counters) {
    const DWORD id = GetProcessId(process);
    if (id == 0)
        return FALSE;
    if (counters == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memset(counters, 0, sizeof(IO_COUNTERS));
    if (const std::optional<model::ProcessFigures> figures = ModelledFigures(id)) {
        counters->ReadTransferCount = figures->ReadBytes;
        counters->WriteTransferCount = figures->WriteBytes;
        return TRUE;
    }
    const std::optional<std::uint64_t> read = ProcValue(id, "io", "rchar");
    const std::optional<std::uint64_t> written = ProcValue(id, "io", "wchar");
    if (!read || !written) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    counters->ReadTransferCount = *read;
    counters->WriteTransferCount = *written;
    return TRUE;
}

namespace model {

void SetProcessFigures(DWORD processId, std::optional<ProcessFigures> figures) {
    TCosts& costs = Costs();
    std::lock_guard guard(costs.Lock);
    if (figures)
        costs.Figures[processId] = *figures;
    else
        costs.Figures.erase(processId);
}

void SetPsapiPresent(bool present) {
    TCosts& costs = Costs();
    std::lock_guard guard(costs.Lock);
    costs.PsapiPresent = present;
}

std::size_t ProcessListReads() {
    TCosts& costs = Costs();
    std::lock_guard guard(costs.Lock);
    return costs.ListReads;
}

} // namespace model
