// Files and folders on the host file system, with the Windows rules the programs rely on: share
// modes between the handles of this process, Windows error codes, and Windows-form paths.
#include "kernel_objects.h"
#include "kernel_text.h"
#include "model.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Device and inode name one file whatever path opened it, so two hard links to it share one key;
// the defaulted ordering lets it key a multimap.
struct FileKey {
    dev_t Device;
    ino_t Node;
    auto operator<=>(const FileKey&) const = default;
};

FileKey KeyOf(const struct stat& status) {
    return {status.st_dev, status.st_ino};
}

class FileObject;

// The open files of this process by identity, for the share-mode checks. The host enforces no
// share modes, so a conflict is only seen between handles of this process.
struct ShareTable {
    std::mutex Lock;
    // A multimap, as one file may be open through several handles; each entry points at an object
    // whose destructor removes it, so no entry outlives its object.
    std::multimap<FileKey, const FileObject*> Open;
};

// A ReadFile failure a test has chosen, taken by the next read; 0 for none.
std::atomic<DWORD> ReadFailure{0};
// model::Reset clears a chosen failure through this hook, registered during static initialisation.
const bool ReadFailureResetRegistered = (model::AddResetHook([] { ReadFailure.store(0); }), true);

ShareTable& Shares() {
    static ShareTable* table = new ShareTable; // never destroyed, as the handle table
    return *table;
}

class FileObject : public kernel::Object {
public:
    FileObject(int descriptor, FileKey key, DWORD access, DWORD share)
        : Object(kernel::Kind::File), Descriptor(descriptor), Key(key), Access(access), Share(share) {}
    // Removes only this object's entry, as other handles of the same file keep theirs; the table
    // lock is released before the descriptor is closed.
    ~FileObject() override {
        {
            ShareTable& table = Shares();
            std::lock_guard guard(table.Lock);
            auto [first, last] = table.Open.equal_range(Key);
            for (auto entry = first; entry != last; ++entry)
                if (entry->second == this) {
                    table.Open.erase(entry);
                    break;
                }
        }
        close(Descriptor);
    }
    // A handle for synchronous I/O is signalled, as on Windows.
    bool Signalled(kernel::Clock::time_point) override { return true; }

    const int Descriptor;
    const FileKey Key;
    const DWORD Access;
    const DWORD Share;
};

// A search in progress: FindFirstFileA fills the first entry itself and leaves the remaining names
// in Later.
class FindObject : public kernel::Object {
public:
    FindObject() : Object(kernel::Kind::Find) {}
    std::string Folder;             // host path
    std::vector<std::string> Later; // the names FindNextFileA gives, in order
    bool Waitable() const override { return false; }
    bool Signalled(kernel::Clock::time_point) override { return false; }
};

// Two opens of one file coexist only when each allows what the other asks for. An open for
// attributes alone (no read, no write) takes part in no share check, as on Windows.
bool SharesWith(DWORD access, DWORD share, const FileObject& other) {
    constexpr DWORD dataAccess = GENERIC_READ | GENERIC_WRITE;
    if (!(access & dataAccess) || !(other.Access & dataAccess))
        return true;
    auto allows = [](DWORD wanted, DWORD shareMode) {
        return (!(wanted & GENERIC_READ) || (shareMode & FILE_SHARE_READ)) &&
               (!(wanted & GENERIC_WRITE) || (shareMode & FILE_SHARE_WRITE));
    };
    // Checked both ways, e.g. an existing GENERIC_READ handle shared with FILE_SHARE_READ only
    // refuses a new GENERIC_WRITE open, even if the new one shares everything, because its share
    // lacks FILE_SHARE_WRITE.
    return allows(access, other.Share) && allows(other.Access, share);
}

// Sets the last error and returns FALSE, so a BOOL call fails in one statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

std::shared_ptr<FileObject> FileOf(HANDLE handle) {
    return kernel::FindAs<FileObject>(handle, kernel::Kind::File);
}

// FILETIME counts 100-ns steps from 1601-01-01 UTC.
FILETIME FileTimeOf(const struct timespec& time) {
    // tv_sec 0 and tv_nsec 500 give 11644473600 * 10000000 + 5 = 116444736000000005 ticks.
    constexpr std::uint64_t secondsFrom1601To1970 = 11644473600ull;
    std::uint64_t ticks = (static_cast<std::uint64_t>(time.tv_sec) + secondsFrom1601To1970) * 10000000ull +
                          static_cast<std::uint64_t>(time.tv_nsec) / 100;
    // Low DWORD first, then high, in FILETIME's field order.
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// A folder reports only FILE_ATTRIBUTE_DIRECTORY; a file is ARCHIVE, plus READONLY when no write
// bit of owner, group or others is set, e.g. mode 0444.
DWORD AttributesOf(const struct stat& status) {
    if (S_ISDIR(status.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

bool IsWildcard(char c) {
    return c == '*' || c == '?';
}

// Windows name matching, without regard to case: "*" any run, "?" one character or nothing at a
// full stop or the end of the name, and a "." before only wildcards also matches the end of the name
// (so "*.*" matches names without a dot).
bool Matches(const char* pattern, const char* name) {
    for (;; ++pattern) {
        char p = *pattern;
        if (p == '\0')
            return *name == '\0';
        if (p == '*') {
            // Each suffix of the name, the empty one included, is tried against the rest of the
            // pattern.
            for (const char* rest = name;; ++rest) {
                if (Matches(pattern + 1, rest))
                    return true;
                if (*rest == '\0')
                    return false;
            }
        }
        if (p == '?') {
            // E.g. "a?.txt" matches "a.txt": at the full stop '?' first matches nothing; if that
            // fails it takes the dot as one character.
            if (*name == '\0' || *name == '.') {
                if (Matches(pattern + 1, name))
                    return true;
                if (*name == '\0')
                    return false;
            }
            ++name;
            continue;
        }
        // E.g. "*.*" against "README": '*' reaches the empty suffix, where '.' meets the end of
        // the name with only '*' after it, so it matches.
        if (p == '.' && *name == '\0') {
            const char* rest = pattern + 1;
            while (IsWildcard(*rest))
                ++rest;
            return *rest == '\0';
        }
        // Both characters go through kernel::UpperOf, so "Readme.TXT" matches "readme.txt".
        if (kernel::UpperOf(p) != kernel::UpperOf(*name))
            return false;
        ++name;
    }
}

void FillFindData(const std::string& name, const struct stat& status, WIN32_FIND_DATAA* data) {
    *data = {};
    data->dwFileAttributes = AttributesOf(status);
    // The modification time also fills the creation time.
    data->ftCreationTime = FileTimeOf(status.st_mtim);
    data->ftLastAccessTime = FileTimeOf(status.st_atim);
    data->ftLastWriteTime = FileTimeOf(status.st_mtim);
    if (!S_ISDIR(status.st_mode)) {
        std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
        data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data->nFileSizeLow = static_cast<DWORD>(size);
    }
    // A name longer than the field is cut to fit, keeping room for the terminator.
    std::size_t length = std::min(name.size(), sizeof(data->cFileName) - 1);
    std::memcpy(data->cFileName, name.data(), length);
}

} // namespace

// Maps the disposition to open flags, checks shares under the table lock, opens, then registers
// the new object in both the share table and the handle table.
HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    if (fileName == nullptr || *fileName == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC;
    switch (creationDisposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        // Truncation needs write access; without it the call fails before any file is touched.
        if (!(access & GENERIC_WRITE)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    bool reads = access & GENERIC_READ;
    bool writes = access & GENERIC_WRITE;
    if (reads && writes)
        flags |= O_RDWR;
    else if (writes)
        flags |= O_WRONLY;
    else if (!reads && !(flags & O_CREAT))
        flags |= O_PATH; // attribute access only
    // The mode is used only when a file is created, and the umask may narrow it; 0444 later
    // reports FILE_ATTRIBUTE_READONLY.
    mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    const std::string path = model::HostPath(fileName);
    ShareTable& table = Shares();
    // The lock is held from the existence check to the table insert, so two threads cannot both
    // pass the share check for one file.
    std::lock_guard guard(table.Lock);
    struct stat status {};
    bool existed = stat(path.c_str(), &status) == 0;
    if (existed) {
        // Without backup semantics Windows refuses to open a folder as a file.
        if (S_ISDIR(status.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (creationDisposition == CREATE_NEW) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        // Only handles already open on the same device and inode are checked; a file that did not
        // exist has none.
        auto [first, last] = table.Open.equal_range(KeyOf(status));
        for (auto entry = first; entry != last; ++entry)
            if (!SharesWith(access, shareMode, *entry->second)) {
                SetLastError(ERROR_SHARING_VIOLATION);
                return INVALID_HANDLE_VALUE;
            }
    }
    int descriptor = open(path.c_str(), flags, mode);
    if (descriptor < 0) {
        SetLastError(kernel::ErrorOfErrno(errno, path));
        return INVALID_HANDLE_VALUE;
    }
    // The key comes from the open descriptor rather than the earlier stat, since a newly created
    // file had no inode then.
    if (fstat(descriptor, &status) != 0) {
        int error = errno;
        close(descriptor);
        SetLastError(kernel::ErrorOfErrno(error, path));
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<FileObject>(descriptor, KeyOf(status), access, shareMode);
    table.Open.emplace(file->Key, file.get());
    HANDLE handle = kernel::Insert(std::move(file));
    // OPEN_ALWAYS and CREATE_ALWAYS report ERROR_ALREADY_EXISTS on success when the file was
    // there; every other success clears the last error.
    bool opensOrCreates = creationDisposition == OPEN_ALWAYS || creationDisposition == CREATE_ALWAYS;
    SetLastError(opensOrCreates && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Loops until toRead bytes or the end of the file, so a short count means the end was reached; a
// read at the end succeeds with 0.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    if (read != nullptr)
        *read = 0;
    std::shared_ptr<FileObject> file = FileOf(handle);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    if (overlapped != nullptr || (buffer == nullptr && toRead > 0))
        return Fail(ERROR_INVALID_PARAMETER);
    if (!(file->Access & GENERIC_READ))
        return Fail(ERROR_ACCESS_DENIED);
    // exchange takes a chosen failure exactly once, and only from a read that passed the checks
    // above: this read fails, the next reads normally.
    if (const DWORD error = ReadFailure.exchange(0); error != 0)
        return Fail(error);
    DWORD done = 0;
    while (done < toRead) {
        ssize_t count = ::read(file->Descriptor, static_cast<char*>(buffer) + done, toRead - done);
        if (count < 0 && errno == EINTR)
            continue;
        // Every other read error maps to ERROR_READ_FAULT.
        if (count < 0)
            return Fail(errno == EISDIR ? ERROR_INVALID_FUNCTION : ERROR_READ_FAULT);
        if (count == 0)
            break;
        done += static_cast<DWORD>(count);
    }
    if (read != nullptr)
        *read = done;
    return TRUE;
}

// Loops as ReadFile does, since write may take fewer bytes than asked; on failure written still
// reports what was already out.
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
    if (written != nullptr)
        *written = 0;
    std::shared_ptr<FileObject> file = FileOf(handle);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    if (overlapped != nullptr || (buffer == nullptr && toWrite > 0))
        return Fail(ERROR_INVALID_PARAMETER);
    if (!(file->Access & GENERIC_WRITE))
        return Fail(ERROR_ACCESS_DENIED);
    DWORD done = 0;
    while (done < toWrite) {
        ssize_t count = ::write(file->Descriptor, static_cast<const char*>(buffer) + done, toWrite - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            if (written != nullptr)
                *written = done;
            // A full disk or an exceeded quota gives ERROR_DISK_FULL; anything else
            // ERROR_WRITE_FAULT.
            return Fail(errno == ENOSPC || errno == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
        }
        done += static_cast<DWORD>(count);
    }
    if (written != nullptr)
        *written = done;
    return TRUE;
}

// Returns the low 32 bits, e.g. a 5 GiB file (0x140000000) gives 0x40000000 with 1 in *sizeHigh.
DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
    std::shared_ptr<FileObject> file = FileOf(handle);
    struct stat status {};
    if (!file || fstat(file->Descriptor, &status) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
    if (sizeHigh != nullptr)
        *sizeHigh = static_cast<DWORD>(size >> 32);
    // A low part equal to INVALID_FILE_SIZE is told from a failure by last-error.
    if (static_cast<DWORD>(size) == INVALID_FILE_SIZE)
        SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
    std::shared_ptr<FileObject> file = FileOf(handle);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    std::int64_t move = distance;
    // Without distanceHigh the 32-bit distance is sign-extended; with it the halves form one
    // signed 64-bit distance, e.g. high -1 and low 0xFFFFFFF6 give -10.
    if (distanceHigh != nullptr)
        move = static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
            static_cast<std::uint32_t>(distance));
    std::int64_t base = 0;
    // FILE_CURRENT reads the position with a seek of 0 from the current position; FILE_END takes
    // the size from fstat; either failing leaves base negative.
    if (moveMethod == FILE_CURRENT) {
        base = lseek(file->Descriptor, 0, SEEK_CUR);
    } else if (moveMethod == FILE_END) {
        struct stat status {};
        base = fstat(file->Descriptor, &status) == 0 ? status.st_size : -1;
    } else if (moveMethod != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (base < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    std::int64_t target = base + move;
    // The position is moved only after all checks, so a target before the start leaves it
    // unchanged.
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part the new position has to fit in 32 bits.
    if (distanceHigh == nullptr && target > static_cast<std::int64_t>(0xFFFFFFFEu)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lseek(file->Descriptor, target, SEEK_SET) < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh != nullptr)
        *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
    // As in GetFileSize, a position whose low part equals INVALID_SET_FILE_POINTER is told from a
    // failure by a cleared last error.
    if (static_cast<DWORD>(target) == INVALID_SET_FILE_POINTER)
        SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target);
}

DWORD GetFileAttributesA(LPCSTR fileName) {
    if (fileName == nullptr || *fileName == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string path = model::HostPath(fileName);
    struct stat status {};
    // stat follows symbolic links, so a link reports its target's attributes.
    if (stat(path.c_str(), &status) != 0) {
        SetLastError(kernel::ErrorOfErrno(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(status);
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
    if (pathName == nullptr || *pathName == '\0')
        return Fail(ERROR_PATH_NOT_FOUND);
    const std::string path = model::HostPath(pathName);
    // The umask narrows 0777.
    if (mkdir(path.c_str(), 0777) == 0)
        return TRUE;
    switch (errno) {
    case EEXIST:
        return Fail(ERROR_ALREADY_EXISTS); // also when a file has the name
    case ENOENT:
        return Fail(ERROR_PATH_NOT_FOUND); // Windows creates no parents
    default:
        return Fail(kernel::ErrorOfErrno(errno, path));
    }
}

BOOL RemoveDirectoryA(LPCSTR pathName) {
    if (pathName == nullptr || *pathName == '\0')
        return Fail(ERROR_PATH_NOT_FOUND);
    const std::string path = model::HostPath(pathName);
    struct stat status {};
    // A file at the path gives ERROR_DIRECTORY before rmdir is tried; a failed stat falls through
    // so that rmdir reports the missing path.
    if (stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode))
        return Fail(ERROR_DIRECTORY);
    if (rmdir(path.c_str()) == 0)
        return TRUE;
    // POSIX lets rmdir report a non-empty folder as EEXIST, mapped here to ERROR_DIR_NOT_EMPTY;
    // ENOTEMPTY is left to ErrorOfErrno.
    return Fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : kernel::ErrorOfErrno(errno, path));
}

BOOL DeleteFileA(LPCSTR fileName) {
    if (fileName == nullptr || *fileName == '\0')
        return Fail(ERROR_PATH_NOT_FOUND);
    const std::string path = model::HostPath(fileName);
    ShareTable& table = Shares();
    // Held through unlink, so no handle can open the file between the share check and the delete.
    std::lock_guard guard(table.Lock);
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return Fail(kernel::ErrorOfErrno(errno, path));
    // Windows deletes neither folders nor read-only files through this call.
    if (S_ISDIR(status.st_mode) || (AttributesOf(status) & FILE_ATTRIBUTE_READONLY))
        return Fail(ERROR_ACCESS_DENIED);
    auto [first, last] = table.Open.equal_range(KeyOf(status));
    // Only handles with read or write access block, and only if they did not share delete; an
    // attribute-only handle never does.
    for (auto entry = first; entry != last; ++entry)
        if ((entry->second->Access & (GENERIC_READ | GENERIC_WRITE)) &&
            !(entry->second->Share & FILE_SHARE_DELETE))
            return Fail(ERROR_SHARING_VIOLATION);
    if (unlink(path.c_str()) != 0)
        return Fail(kernel::ErrorOfErrno(errno, path));
    return TRUE;
}

// Splits the host path at its last slash into folder and pattern; a pattern without wildcards
// stats that one path and returns a search with nothing left, so FindNextFileA then fails with
// ERROR_NO_MORE_FILES.
HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
    if (fileName == nullptr || *fileName == '\0' || findData == nullptr) {
        SetLastError(fileName != nullptr && findData != nullptr ? ERROR_PATH_NOT_FOUND
                                                                : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = model::HostPath(fileName);
    std::string::size_type slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in a slash has an empty pattern and finds nothing.
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    struct stat status {};
    if (std::none_of(pattern.begin(), pattern.end(), IsWildcard)) {
        if (stat(path.c_str(), &status) != 0) {
            SetLastError(kernel::ErrorOfErrno(errno, path));
            return INVALID_HANDLE_VALUE;
        }
        FillFindData(pattern, status, findData);
        return kernel::Insert(std::make_shared<FindObject>());
    }
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : kernel::ErrorOfErrno(errno, folder));
        return INVALID_HANDLE_VALUE;
    }
    // NTFS lists names in case-blind order.
    auto upper = [](std::string text) {
        for (char& c : text)
            c = kernel::UpperOf(c);
        return text;
    };
    std::vector<std::string> names;
    // readdir also yields "." and "..", which "*" matches, so they are listed too.
    while (dirent* entry = readdir(directory))
        if (Matches(pattern.c_str(), entry->d_name))
            names.emplace_back(entry->d_name);
    closedir(directory);
    // Compares upper-cased copies, e.g. "b", "A", "C" come out as "A", "b", "C".
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
    // If the first name vanished after the listing, the whole search fails rather than moving on.
    if (names.empty() || stat((folder + "/" + names.front()).c_str(), &status) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    FillFindData(names.front(), status, findData);
    auto find = std::make_shared<FindObject>();
    find->Folder = folder;
    // The remaining names reversed, so pop_back yields them in sorted order, e.g. sorted names A,
    // B, C leave Later as C, B.
    find->Later.assign(names.rbegin(), names.rend() - 1); // last first, taken from the back
    return kernel::Insert(find);
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA findData) {
    std::shared_ptr<FindObject> find = kernel::FindAs<FindObject>(handle, kernel::Kind::Find);
    if (!find || findData == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    struct stat status {};
    // A name whose stat now fails, e.g. deleted since the listing, is skipped and the next one
    // tried.
    while (!find->Later.empty()) {
        const std::string name = find->Later.back();
        find->Later.pop_back();
        if (stat((find->Folder + "/" + name).c_str(), &status) == 0) {
            FillFindData(name, status, findData);
            return TRUE;
        }
    }
    return Fail(ERROR_NO_MORE_FILES);
}

BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
    if (existingFileName == nullptr || newFileName == nullptr || *existingFileName == '\0' ||
        *newFileName == '\0')
        return Fail(ERROR_PATH_NOT_FOUND);
    const std::string from = model::HostPath(existingFileName);
    const std::string to = model::HostPath(newFileName);
    ShareTable& table = Shares();
    std::lock_guard guard(table.Lock);
    struct stat status {};
    if (stat(from.c_str(), &status) != 0)
        return Fail(kernel::ErrorOfErrno(errno, from));
    auto [first, last] = table.Open.equal_range(KeyOf(status));
    // Any open handle on the source without FILE_SHARE_DELETE blocks the move, even one opened for
    // attributes only, unlike in DeleteFileA.
    for (auto entry = first; entry != last; ++entry)
        if (!(entry->second->Share & FILE_SHARE_DELETE))
            return Fail(ERROR_SHARING_VIOLATION);
    struct stat target {};
    if (stat(to.c_str(), &target) == 0) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING))
            return Fail(ERROR_ALREADY_EXISTS);
        // Windows replaces neither a folder nor a read-only file, nor one that is open.
        if (S_ISDIR(target.st_mode) || (AttributesOf(target) & FILE_ATTRIBUTE_READONLY))
            return Fail(ERROR_ACCESS_DENIED);
        auto [firstTarget, lastTarget] = table.Open.equal_range(KeyOf(target));
        for (auto entry = firstTarget; entry != lastTarget; ++entry)
            if (!(entry->second->Share & FILE_SHARE_DELETE))
                return Fail(ERROR_SHARING_VIOLATION);
    }
    // A failure of rename is reported against the destination path.
    if (rename(from.c_str(), to.c_str()) != 0)
        return Fail(kernel::ErrorOfErrno(errno, to));
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    // Checking the kind first makes a file handle passed here fail with ERROR_INVALID_HANDLE
    // instead of being removed.
    if (!kernel::FindAs<FindObject>(find, kernel::Kind::Find))
        return Fail(ERROR_INVALID_HANDLE);
    kernel::Remove(find);
    return TRUE;
}

// Works on Windows-form text alone: it neither checks that the path exists nor touches the file
// system, except reading the host's current folder for a relative name.
DWORD GetFullPathNameA(LPCSTR fileName, DWORD size, LPSTR buffer, LPSTR* filePart) {
    if (fileName == nullptr || *fileName == '\0') {
        SetLastError(fileName == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_NAME);
        return 0;
    }
    std::string input = model::WindowsPath(fileName);
    // The root part is kept as it stands; the rest is resolved component by component.
    std::string root;
    std::string rest;
    // A UNC name keeps "\\" as its root; a drive name such as "C:a\..\b" gets root "C:\" and gives
    // "C:\b".
    if (input.size() >= 2 && input[0] == '\\' && input[1] == '\\') {
        root = "\\\\";
        rest = input.substr(2);
    } else if (input.size() >= 2 && input[1] == ':') {
        root = input.substr(0, 2) + "\\";
        rest = input.substr(2);
    } else if (input[0] == '\\') {
        root = "\\";
        rest = input.substr(1);
    } else {
        // A relative name is joined to the host's current folder, in Windows form, under root "\".
        std::vector<char> current(4096);
        if (getcwd(current.data(), current.size()) == nullptr) {
            SetLastError(kernel::ErrorOfErrno(errno, "."));
            return 0;
        }
        root = "\\";
        rest = model::WindowsPath(current.data()) + "\\" + input;
    }
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    // The loop runs once more when start equals the size, so a final empty part is seen and
    // skipped; ".." at the root is dropped, e.g. "C:\..\x" gives "C:\x".
    while (start <= rest.size()) {
        std::string::size_type end = rest.find('\\', start);
        if (end == std::string::npos)
            end = rest.size();
        std::string part = rest.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string full = root;
    for (std::size_t i = 0; i < parts.size(); ++i)
        full += (i == 0 ? "" : "\\") + parts[i];
    // A trailing backslash of the input is kept, e.g. "C:\a\" stays "C:\a\".
    if (input.back() == '\\' && full.back() != '\\')
        full += '\\';
    // Too small a buffer gets the size needed with the terminator, e.g. 5 for "C:\a"; success
    // returns the length without it.
    if (buffer == nullptr || size <= full.size())
        return static_cast<DWORD>(full.size() + 1);
    std::memcpy(buffer, full.c_str(), full.size() + 1);
    if (filePart != nullptr) {
        std::string::size_type last = full.find_last_of('\\');
        *filePart = last + 1 == full.size() ? nullptr : buffer + last + 1;
    }
    return static_cast<DWORD>(full.size());
}

// Arms the failure for the next ReadFile that passes its checks, from any thread.
void model::SetReadFileFailure(DWORD error) {
    ReadFailure.store(error);
}
