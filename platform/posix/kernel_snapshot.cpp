// The toolhelp process snapshot from the host's process list: every numeric folder of /proc, named by
// the file name of its program, as Windows names a process by its executable's file name, and listed
// with the parent that started it, as Windows lists it even after that parent has ended.
#include "kernel_objects.h"
#include "model.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<DWORD> SnapshotError{ERROR_SUCCESS};
const bool SnapshotErrorResetRegistered =
    (model::AddResetHook([] { SnapshotError.store(ERROR_SUCCESS); }), true);

struct TProcessRow {
    DWORD Id;
    DWORD Parent;
    DWORD Threads;
    std::string Name;
};

class SnapshotObject : public kernel::Object {
public:
    explicit SnapshotObject(std::vector<TProcessRow> rows)
        : Object(kernel::Kind::Snapshot), Rows(std::move(rows)) {}
    bool Waitable() const override { return false; }
    bool Signalled(kernel::Clock::time_point) override { return false; }

    const std::vector<TProcessRow> Rows;
    std::size_t Next = 0; // under kernel::StateLock()
};

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The program's file name: the target of /proc/<id>/exe where it may be read, else the kernel's short
// name of the process (at most 15 characters).
std::string ProgramName(const std::string& folder) {
    std::vector<char> target(4096);
    const ssize_t length = readlink((folder + "/exe").c_str(), target.data(), target.size() - 1);
    if (length > 0) {
        std::string path(target.data(), static_cast<std::size_t>(length));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return path.substr(path.find_last_of('/') + 1);
    }
    std::string name;
    std::getline(std::ifstream(folder + "/comm"), name);
    return name;
}

// Parent and thread count from /proc/<id>/stat, whose second field (the name) may hold blanks and
// parentheses: the fields after it are counted from the last ")".
void ReadStat(const std::string& folder, TProcessRow& row) {
    std::string stat;
    std::getline(std::ifstream(folder + "/stat"), stat);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return;
    std::vector<std::string> fields;
    std::size_t at = close + 1;
    while (at < stat.size()) {
        while (at < stat.size() && stat[at] == ' ')
            ++at;
        const std::size_t end = stat.find(' ', at);
        fields.push_back(stat.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? stat.size() : end;
    }
    // After the name: state, parent, ... number of threads is the 18th field after it.
    if (fields.size() > 17) {
        row.Parent = static_cast<DWORD>(std::stoul(fields[1]));
        row.Threads = static_cast<DWORD>(std::stoul(fields[17]));
    }
}

std::vector<TProcessRow> HostProcesses() {
    std::vector<TProcessRow> rows;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return rows;
    while (dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        if (*name == '\0' || std::strspn(name, "0123456789") != std::strlen(name))
            continue;
        const std::string folder = std::string("/proc/") + name;
        TProcessRow row{static_cast<DWORD>(std::stoul(name)), 0, 1, ProgramName(folder)};
        // A process that ended while the list was read has no name left: it is not in the snapshot.
        if (row.Name.empty())
            continue;
        try {
            ReadStat(folder, row);
        } catch (const std::exception&) {
        }
        rows.push_back(std::move(row));
    }
    closedir(proc);
    return rows;
}

// The starters' notes: one empty file "<id>.<created>.<parent>" per process started here, in a folder of
// this user's that every process of the user shares, since the starter may have ended.
std::string NotesFolder() {
    return "/tmp/brantor-starters-" + std::to_string(getuid());
}

// Only a folder of this user's own that no one else may write to is trusted with the notes.
bool NotesFolderReady() {
    const std::string folder = NotesFolder();
    mkdir(folder.c_str(), 0700);
    struct stat status {};
    return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == getuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string NoteName(DWORD id, std::uint64_t created, DWORD parent) {
    return NotesFolder() + "/" + std::to_string(id) + "." + std::to_string(created) + "." +
           std::to_string(parent);
}

struct TStarterNote {
    DWORD Id;
    std::uint64_t Created;
    DWORD Parent;
    std::string Path;
};

std::vector<TStarterNote> StarterNotes() {
    std::vector<TStarterNote> notes;
    if (!NotesFolderReady())
        return notes;
    DIR* folder = opendir(NotesFolder().c_str());
    if (folder == nullptr)
        return notes;
    while (dirent* entry = readdir(folder)) {
        const char* at = entry->d_name;
        char* end = nullptr;
        TStarterNote note{};
        note.Id = static_cast<DWORD>(std::strtoul(at, &end, 10));
        if (end == at || *end != '.')
            continue;
        at = end + 1;
        note.Created = std::strtoull(at, &end, 10);
        if (end == at || *end != '.')
            continue;
        at = end + 1;
        note.Parent = static_cast<DWORD>(std::strtoul(at, &end, 10));
        if (end == at || *end != '\0')
            continue;
        note.Path = NotesFolder() + "/" + entry->d_name;
        notes.push_back(std::move(note));
    }
    closedir(folder);
    return notes;
}

// The notes are read before the process list: a note is written after its start, so a process missing
// from the list (or there with another creation time) has ended, and its note goes.
void KeepStarters(const std::vector<TStarterNote>& notes, std::vector<TProcessRow>& rows) {
    for (const TStarterNote& note : notes) {
        TProcessRow* row = nullptr;
        for (TProcessRow& candidate : rows)
            if (candidate.Id == note.Id)
                row = &candidate;
        if (row != nullptr && kernel::CreationTimeOf(note.Id) == note.Created)
            row->Parent = note.Parent;
        else
            unlink(note.Path.c_str());
    }
}

BOOL NextEntry(HANDLE snapshot, LPPROCESSENTRY32 entry, bool first) {
    auto object = kernel::FindAs<SnapshotObject>(snapshot, kernel::Kind::Snapshot);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32))
        return Fail(ERROR_BAD_LENGTH);
    std::lock_guard guard(kernel::StateLock());
    if (first)
        object->Next = 0;
    if (object->Next >= object->Rows.size())
        return Fail(ERROR_NO_MORE_FILES);
    const TProcessRow& row = object->Rows[object->Next++];
    const DWORD size = entry->dwSize;
    std::memset(entry, 0, sizeof(PROCESSENTRY32));
    entry->dwSize = size;
    entry->th32ProcessID = row.Id;
    entry->th32ParentProcessID = row.Parent;
    entry->cntThreads = row.Threads;
    std::strncpy(entry->szExeFile, row.Name.c_str(), MAX_PATH - 1);
    return TRUE;
}

} // namespace

void kernel::NoteStarter(DWORD processId, std::uint64_t created) {
    if (!NotesFolderReady())
        return;
    const int note = open(NoteName(processId, created, GetCurrentProcessId()).c_str(),
                          O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (note >= 0)
        close(note);
}

void kernel::ForgetStarter(DWORD processId, std::uint64_t created) {
    unlink(NoteName(processId, created, GetCurrentProcessId()).c_str());
}

namespace model {

void SetProcessSnapshotError(std::optional<DWORD> error) {
    SnapshotError.store(error.value_or(ERROR_SUCCESS));
}

} // namespace model

// A snapshot taken without TH32CS_SNAPPROCESS lists no process, as on Windows. A failed one is
// INVALID_HANDLE_VALUE, not 0.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
    if (const DWORD error = SnapshotError.load(); error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<TProcessRow> rows;
    if (flags & TH32CS_SNAPPROCESS) {
        const std::vector<TStarterNote> notes = StarterNotes();
        rows = HostProcesses();
        KeepStarters(notes, rows);
    }
    return kernel::Insert(std::make_shared<SnapshotObject>(std::move(rows)));
}

BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    return NextEntry(snapshot, entry, true);
}

BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    return NextEntry(snapshot, entry, false);
}
