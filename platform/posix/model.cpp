// The call record and the shared controls of the in-process model.
#include "model.h"

#include <functional>
#include <mutex>

namespace model {
namespace {

// Calls keeps every recorded call in order, ResetHooks holds the reset functions registered by
// other model parts, and Observer sees each call as it is recorded.
struct State {
    std::mutex Lock;
    std::vector<Call> Calls;
    std::vector<void (*)()> ResetHooks;
    std::function<void(const Call&)> Observer;
};

// Built on first use, so hooks registered during static initialisation of other files find it
// ready.
State& Shared() {
    static State state;
    return state;
}

} // namespace

void Record(Call call) {
    State& state = Shared();
    std::function<void(const Call&)> observer;
    {
        std::lock_guard guard(state.Lock);
        state.Calls.push_back(call);
        observer = state.Observer;
    }
    // Outside the lock: the observer may ask the model anything.
    if (observer)
        observer(call);
}

void SetCallObserver(std::function<void(const Call&)> observer) {
    State& state = Shared();
    std::lock_guard guard(state.Lock);
    state.Observer = std::move(observer);
}

// A copy taken under the lock, so callers can walk it while other threads keep recording.
std::vector<Call> Calls() {
    State& state = Shared();
    std::lock_guard guard(state.Lock);
    return state.Calls;
}

std::vector<Call> CallsOf(const std::string& api) {
    std::vector<Call> result;
    // Moves out of the copy that Calls() returned, never out of the record.
    for (Call& call : Calls())
        if (call.Api == api)
            result.push_back(std::move(call));
    return result;
}

std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const Call& call : Calls())
        names.push_back(call.Api);
    return names;
}

void ClearCalls() {
    State& state = Shared();
    std::lock_guard guard(state.Lock);
    state.Calls.clear();
}

void AddResetHook(void (*hook)()) {
    State& state = Shared();
    std::lock_guard guard(state.Lock);
    state.ResetHooks.push_back(hook);
}

// Hooks are copied and run outside the lock, so a hook that calls into the model does not block on
// it; the hook list is kept, so every later Reset runs the hooks again.
void Reset() {
    std::vector<void (*)()> hooks;
    {
        State& state = Shared();
        std::lock_guard guard(state.Lock);
        state.Calls.clear();
        state.Observer = nullptr;
        hooks = state.ResetHooks;
    }
    for (auto hook : hooks)
        hook();
}

std::string HostPath(const std::string& windowsPath) {
    // Only separators change: "C:\a\b" becomes "C:/a/b".
    std::string path = windowsPath;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

std::string WindowsPath(const std::string& hostPath) {
    std::string path = hostPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

} // namespace model
