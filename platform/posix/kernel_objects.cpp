// The handle table and the shared state lock of the kernel objects.
#include "kernel_objects.h"

#include <cerrno>
#include <map>
#include <sys/stat.h>

namespace kernel {
namespace {

struct Table {
    std::mutex Lock;
    std::map<std::uintptr_t, std::shared_ptr<Object>> Objects;
    // Handle values start here and grow by 4, so the first three handles are 0x1000, 0x1004 and
    // 0x1008; Next is only read and changed under Lock.
    std::uintptr_t Next = 0x1000;
};

// The shared state is never destroyed: detached threads may still use it while the process exits.
Table& Handles() {
    static Table* table = new Table;
    return *table;
}

} // namespace

// This lock is separate from the table's Lock: Insert, Find and Remove never take it, so they may
// be called with it held or not.
std::mutex& StateLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::condition_variable& StateChanged() {
    static std::condition_variable* changed = new std::condition_variable;
    return *changed;
}

HANDLE Insert(std::shared_ptr<Object> object) {
    Table& table = Handles();
    std::lock_guard guard(table.Lock);
    // Steps of 4 as on Windows; far from 0 and from INVALID_HANDLE_VALUE.
    std::uintptr_t value = table.Next;
    table.Next += 4;
    table.Objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> Find(HANDLE handle) {
    class CurrentProcess : public Object {
    public:
        CurrentProcess() : Object(Kind::CurrentProcess) {}
        bool Signalled(Clock::time_point) override { return false; }
    };
    // One shared instance that is never in the table, so Remove and Count never see it.
    static const std::shared_ptr<Object> current = std::make_shared<CurrentProcess>();
    if (handle == INVALID_HANDLE_VALUE)
        return current;
    Table& table = Handles();
    std::lock_guard guard(table.Lock);
    auto found = table.Objects.find(reinterpret_cast<std::uintptr_t>(handle));
    // The caller gets its own reference, so the object stays alive even if another thread removes
    // the handle meanwhile.
    return found == table.Objects.end() ? nullptr : found->second;
}

std::shared_ptr<Object> Remove(HANDLE handle) {
    Table& table = Handles();
    std::lock_guard guard(table.Lock);
    auto found = table.Objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == table.Objects.end())
        return nullptr;
    // Moved out before the erase so the last reference is not dropped while the table lock is
    // held.
    std::shared_ptr<Object> object = std::move(found->second);
    table.Objects.erase(found);
    return object;
}

std::size_t Count() {
    Table& table = Handles();
    std::lock_guard guard(table.Lock);
    return table.Objects.size();
}

DWORD ErrorOfErrno(int error, const std::string& hostPath) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT: {
        // For "/a/b/c" the slash is at 4 and "/a/b" is checked: an existing folder means only the
        // file is missing. A name with no slash, or one right under the root, counts as a missing
        // file.
        std::string::size_type slash = hostPath.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return ERROR_FILE_NOT_FOUND;
        struct stat parent {};
        std::string folder = hostPath.substr(0, slash);
        if (stat(folder.c_str(), &parent) == 0 && S_ISDIR(parent.st_mode))
            return ERROR_FILE_NOT_FOUND;
        return ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case EIO:
        return ERROR_GEN_FAILURE;
    default:
        // Any errno not listed here becomes ERROR_INVALID_PARAMETER.
        return ERROR_INVALID_PARAMETER;
    }
}

} // namespace kernel

// Every kind closes here except search handles, which belong to FindClose as on Windows.
BOOL CloseHandle(HANDLE object) {
    std::shared_ptr<kernel::Object> found = kernel::Find(object);
    if (!found || found->ObjectKind == kernel::Kind::Find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The current process handle is never in the table; closing it always succeeds and changes
    // nothing.
    if (found->ObjectKind == kernel::Kind::CurrentProcess)
        return TRUE;
    // Our own reference is dropped first, so the one Remove hands back may be the last.
    found.reset();
    // Dropped here, outside every lock: a file's last reference closes its descriptor.
    std::shared_ptr<kernel::Object> removed = kernel::Remove(object);
    // Another thread may have closed the same handle between Find and Remove.
    if (!removed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
