#include "launcher/ProgramWatch.h"

#include "config/BrantorTypes.h"
#include "config/Format.h"

#include <new>
#include <utility>

// One thread and the programs it waits for. The launcher thread adds to Pending; the group's thread
// moves them into its own wait, and owns their handles from then on: no handle is closed while
// another thread may still wait on it.
class TProgramWatch::TGroup : public TThread {
    TProgramWatch& FWatch;

public:
    explicit TGroup(TProgramWatch& watch)
        : FWatch(watch), Wake(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
        if (!Wake.Valid())
            throw std::bad_alloc();
    }
    ~TGroup() override {
        Stop();
        WaitFor();
    }
    TGroup(const TGroup&) = delete;
    TGroup& operator=(const TGroup&) = delete;

    void Stop() {
        {
            TCriticalSectionLock lock(FWatch.FLock);
            Quit = true;
        }
        SetEvent(Wake.Get());
    }

    // Under the watch's lock.
    struct TWatched {
        std::int32_t Id;
        THandleGuard Process;
    };
    std::vector<TWatched> Pending;
    std::size_t Held = 0; // programs in the thread's wait
    bool Quit = false;
    THandleGuard Wake; // auto-reset: Pending or Quit changed

protected:
    void Run() override {
        std::vector<TWatched> mine;
        for (;;) {
            HANDLE handles[MAXIMUM_WAIT_OBJECTS];
            {
                TCriticalSectionLock lock(FWatch.FLock);
                if (Quit)
                    return;
                for (TWatched& watched : Pending)
                    mine.push_back(std::move(watched));
                Pending.clear();
                Held = mine.size();
            }
            handles[0] = Wake.Get();
            for (std::size_t i = 0; i < mine.size(); ++i)
                handles[i + 1] = mine[i].Process.Get();
            const DWORD count = static_cast<DWORD>(mine.size() + 1);
            const DWORD result = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
            if (result == WAIT_OBJECT_0)
                continue;
            std::vector<TEnded> ended;
            if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
                TWatched& watched = mine[result - WAIT_OBJECT_0 - 1];
                TEnded end;
                end.Id = watched.Id;
                if (!GetExitCodeProcess(watched.Process.Get(), &end.ExitCode)) {
                    end.Failed = true;
                    end.Error = GetLastError();
                }
                ended.push_back(end);
                mine.erase(mine.begin() + (result - WAIT_OBJECT_0 - 1));
            } else {
                // A wait that fails would fail again at once: every program of the group is given back
                // rather than watched by a thread that spins.
                const DWORD error = GetLastError();
                for (TWatched& watched : mine)
                    ended.push_back({watched.Id, 0, true, error});
                mine.clear();
            }
            {
                TCriticalSectionLock lock(FWatch.FLock);
                Held = mine.size();
                for (const TEnded& end : ended)
                    FWatch.FEndedList.push_back(end);
            }
            SetEvent(FWatch.FEnded.Get());
        }
    }
};

TProgramWatch::TProgramWatch() : FEnded(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    if (!FEnded.Valid())
        throw EBrantorError("EOSError", Joined({"Cannot create event. ", SystemText(GetLastError())}));
}

TProgramWatch::~TProgramWatch() {
    Clear();
}

bool TProgramWatch::Add(std::int32_t id, THandleGuard process, DWORD& error) {
    TGroup* room = nullptr;
    {
        TCriticalSectionLock lock(FLock);
        for (const std::unique_ptr<TGroup>& group : FGroups)
            if (group->Held + group->Pending.size() < GroupSize) {
                room = group.get();
                break;
            }
    }
    if (room == nullptr) {
        try {
            FGroups.push_back(std::make_unique<TGroup>(*this));
        } catch (const std::bad_alloc&) {
            error = ERROR_NOT_ENOUGH_MEMORY;
            return false;
        }
        room = FGroups.back().get();
        room->Start();
    }
    {
        TCriticalSectionLock lock(FLock);
        room->Pending.push_back({id, std::move(process)});
    }
    SetEvent(room->Wake.Get());
    return true;
}

std::vector<TProgramWatch::TEnded> TProgramWatch::TakeEnded() {
    TCriticalSectionLock lock(FLock);
    return std::exchange(FEndedList, {});
}

std::size_t TProgramWatch::Count() {
    TCriticalSectionLock lock(FLock);
    std::size_t count = 0;
    for (const std::unique_ptr<TGroup>& group : FGroups)
        count += group->Held + group->Pending.size();
    return count;
}

void TProgramWatch::Clear() {
    // Each group's destructor stops and joins its thread; the handles close with the thread's own list.
    FGroups.clear();
    TCriticalSectionLock lock(FLock);
    FEndedList.clear();
}
