// Kernel objects behind HANDLE values: one table for every kind, and one lock with one condition
// variable that is notified on every state change, so a wait on objects of different kinds is a
// single predicate loop. Internal to platform/posix.
#pragma once

#include "win32.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kernel {

using Clock = std::chrono::steady_clock;

enum class Kind {
    File,
    Find,
    Event,
    Timer,
    Thread,
    Process,
    PrimaryThread,
    Snapshot,
    CurrentProcess,
    OpenedProcess,
};

class Object {
public:
    explicit Object(Kind kind) : ObjectKind(kind) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const Kind ObjectKind;

    // The members below are called with StateLock() held.
    virtual bool Waitable() const { return true; }
    virtual bool Signalled(Clock::time_point now) = 0;
    // A satisfied wait takes the signal of an auto-reset object.
    virtual void Acquire() {}
    // The moment the state may change by itself (a timer falling due); max() when never.
    virtual Clock::time_point NextChange() const { return Clock::time_point::max(); }
};

std::mutex& StateLock();
// Notify after every change of a signalled state, with StateLock() held or just released.
std::condition_variable& StateChanged();

// Handle values increase and are never reused, so a stale handle stays invalid.
HANDLE Insert(std::shared_ptr<Object> object);
// INVALID_HANDLE_VALUE is this process, as to Windows: an object that never signals and that no call closes.
std::shared_ptr<Object> Find(HANDLE handle);
// Takes the object out of the table; the caller drops it outside StateLock().
std::shared_ptr<Object> Remove(HANDLE handle);

std::size_t Count();

template <class T> std::shared_ptr<T> FindAs(HANDLE handle, Kind kind) {
    std::shared_ptr<Object> object = Find(handle);
    if (!object || object->ObjectKind != kind)
        return nullptr;
    return std::static_pointer_cast<T>(object);
}

// The Win32 error for an errno value of a path operation: a missing parent folder is
// ERROR_PATH_NOT_FOUND, a missing last component ERROR_FILE_NOT_FOUND.
DWORD ErrorOfErrno(int error, const std::string& hostPath);

// When the host started the process, as FILETIME counts (100 ns since 1601); nothing when it is gone.
std::optional<std::uint64_t> CreationTimeOf(DWORD processId);

// Windows lists a process with the parent that started it even after that parent has ended; Linux hands
// an orphan to another. So each start leaves a note beside the process list, which outlives the starter
// and names it (kernel_snapshot.cpp); the starter takes it back when it sees the process end.
void NoteStarter(DWORD processId, std::uint64_t created);
void ForgetStarter(DWORD processId, std::uint64_t created);

// What GetModuleHandleA gives for kernel32.dll, and what GetProcAddress finds in it (null: no export).
HMODULE Kernel32Module();
FARPROC Kernel32Export(const char* name);
// The same for ntdll.dll, and for psapi.dll while the model has it (LoadLibraryA gives PsapiModule()).
HMODULE NtdllModule();
FARPROC NtdllExport(const char* name);
HMODULE PsapiModule();
bool PsapiPresent();
FARPROC PsapiExport(const char* name);
// The user and kernel time (100-ns units) a test gave the process (model::SetProcessFigures); nothing when
// it gave none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ModelledTimes(DWORD processId);

} // namespace kernel
