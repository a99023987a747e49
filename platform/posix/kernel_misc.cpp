// Last-error, the module and its command line, 8-bit text, the clock, the locale and the system's
// error texts; with the kernel overrides of the model.
#include "kernel_objects.h"
#include "kernel_text.h"
#include "model.h"

#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

// What tests put in place of the real module name, command line, clock and time separator.
// Written by the test thread; read by any thread under Lock.
struct Overrides {
    std::mutex Lock;
    std::optional<std::string> ModuleFileName;
    std::optional<std::string> CommandLine;
    std::optional<SYSTEMTIME> LocalTime;
    std::optional<std::string> TimeSeparator = ":";
    OSVERSIONINFOA Version = DefaultVersion();

    static OSVERSIONINFOA DefaultVersion() {
        OSVERSIONINFOA version{};
        version.dwMajorVersion = 10;
        version.dwBuildNumber = 19045;
        version.dwPlatformId = 2; // VER_PLATFORM_WIN32_NT
        return version;
    }
};

Overrides& Current() {
    static Overrides* overrides = new Overrides; // never destroyed: threads may read it during exit
    return *overrides;
}

// The lead-byte range of a double-byte code page chosen by a test, first << 8 | last; 0 for none.
// Atomic rather than under Lock: path functions ask for every byte of every path they split.
std::atomic<unsigned> DbcsLeadBytes{0};

void ResetOverrides() {
    Overrides& overrides = Current();
    std::lock_guard guard(overrides.Lock);
    overrides.ModuleFileName.reset();
    overrides.CommandLine.reset();
    overrides.LocalTime.reset();
    overrides.TimeSeparator = ":";
    overrides.Version = Overrides::DefaultVersion();
    DbcsLeadBytes.store(0);
}

const bool ResetRegistered = (model::AddResetHook(ResetOverrides), true);

thread_local DWORD LastError = ERROR_SUCCESS;

// The image base Windows gives an executable; any fixed non-null value would do.
const HMODULE ExecutableInstance = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x00400000));
constexpr LCID EnglishUnitedStates = 0x0409;

std::string ExecutablePath() {
    std::vector<char> path(4096);
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return length > 0 ? model::WindowsPath(std::string(path.data(), static_cast<std::size_t>(length))) : "";
}

// The inverse of the Microsoft C runtime's splitting: backslashes are doubled only before a quote.
std::string Quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + '"';
}

std::string RealCommandLine() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string line;
    std::size_t start = 0;
    for (std::size_t index = 0; start < all.size(); ++index) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        std::string argument = all.substr(start, end - start);
        if (index == 0) {
            // The program name ends at the next quote, so it is quoted without escapes.
            argument = model::WindowsPath(argument);
            line += argument.find_first_of(" \t") == std::string::npos ? argument : "\"" + argument + "\"";
        } else {
            line += " " + Quoted(argument);
        }
        start = end + 1;
    }
    return line;
}

struct SystemText {
    DWORD Code;
    const char* Text;
};

// The English texts of Windows for the codes these services and the programs report.
constexpr SystemText SystemTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {18, "There are no more files."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {145, "The directory is not empty."},
    {146, "The path specified is being used in a substitute."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {267, "The directory name is invalid."},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {1004, "Invalid flags."},
    {1168, "Element not found."},
    {1400, "Invalid window handle."},
    {1401, "Invalid menu handle."},
    {1410, "Class already exists."},
    {1411, "Class does not exist."},
};

} // namespace

namespace model {

void SetModuleFileName(std::optional<std::string> windowsPath) {
    Overrides& overrides = Current();
    std::lock_guard guard(overrides.Lock);
    overrides.ModuleFileName = std::move(windowsPath);
}

void SetCommandLine(std::optional<std::string> commandLine) {
    Overrides& overrides = Current();
    std::lock_guard guard(overrides.Lock);
    overrides.CommandLine = std::move(commandLine);
}

void SetLocalTime(std::optional<SYSTEMTIME> time) {
    Overrides& overrides = Current();
    std::lock_guard guard(overrides.Lock);
    overrides.LocalTime = time;
}

void SetTimeSeparator(std::optional<std::string> separator) {
    Overrides& overrides = Current();
    std::lock_guard guard(overrides.Lock);
    overrides.TimeSeparator = std::move(separator);
}

void SetWindowsVersion(DWORD major, DWORD minor, DWORD build) {
    Overrides& overrides = Current();
    std::lock_guard guard(overrides.Lock);
    overrides.Version.dwMajorVersion = major;
    overrides.Version.dwMinorVersion = minor;
    overrides.Version.dwBuildNumber = build;
}

void SetDbcsLeadBytes(std::optional<std::pair<BYTE, BYTE>> range) {
    DbcsLeadBytes.store(range ? unsigned{range->first} << 8 | range->second : 0);
}

} // namespace model

DWORD GetLastError() {
    return LastError;
}

void SetLastError(DWORD code) {
    LastError = code;
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (moduleName == nullptr)
        return ExecutableInstance;
    // Every Windows process has kernel32 and ntdll loaded; the extension may be left out.
    if (strcasecmp(moduleName, "kernel32.dll") == 0 || strcasecmp(moduleName, "kernel32") == 0)
        return kernel::Kernel32Module();
    if (strcasecmp(moduleName, "ntdll.dll") == 0 || strcasecmp(moduleName, "ntdll") == 0)
        return kernel::NtdllModule();
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// As Windows Vista and later: a name that does not fit is cut to size - 1 characters and
// terminated, and the result is size with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    if (module != nullptr && module != ExecutableInstance) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string path;
    {
        Overrides& overrides = Current();
        std::lock_guard guard(overrides.Lock);
        path = overrides.ModuleFileName ? *overrides.ModuleFileName : ExecutablePath();
    }
    if (size == 0 || fileName == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) {
        std::memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

// The text stays valid until the override changes, as the real one stays for the process's life.
LPSTR GetCommandLineA() {
    static const std::string real = RealCommandLine();
    static std::string overridden;
    Overrides& overrides = Current();
    std::lock_guard guard(overrides.Lock);
    if (!overrides.CommandLine)
        return const_cast<LPSTR>(real.c_str());
    overridden = *overrides.CommandLine;
    return overridden.data();
}

DWORD CharUpperBuffA(LPSTR text, DWORD length) {
    if (text == nullptr)
        return 0;
    // One look-up a byte: the definition reader upper-cases all names of a file in one call.
    static constexpr auto upper = [] {
        std::array<char, 256> table{};
        for (int c = 0; c < 256; ++c)
            table[c] = kernel::UpperOf(static_cast<char>(c));
        return table;
    }();
    for (DWORD i = 0; i < length; ++i)
        text[i] = upper[static_cast<unsigned char>(text[i])];
    return length;
}

BOOL IsDBCSLeadByte(BYTE testChar) {
    const unsigned range = DbcsLeadBytes.load();
    return range != 0 && testChar >= range >> 8 && testChar <= (range & 0xFF) ? TRUE : FALSE;
}

void GetLocalTime(LPSYSTEMTIME time) {
    {
        Overrides& overrides = Current();
        std::lock_guard guard(overrides.Lock);
        if (overrides.LocalTime) {
            *time = *overrides.LocalTime;
            return;
        }
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    time->wYear = static_cast<WORD>(local.tm_year + 1900);
    time->wMonth = static_cast<WORD>(local.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time->wDay = static_cast<WORD>(local.tm_mday);
    time->wHour = static_cast<WORD>(local.tm_hour);
    time->wMinute = static_cast<WORD>(local.tm_min);
    time->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec); // no leap second on Windows
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
    constexpr std::uint64_t secondsFrom1601To1970 = 11644473600ull;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(now.tv_sec) + secondsFrom1601To1970) * 10000000ull +
        static_cast<std::uint64_t>(now.tv_nsec) / 100;
    time->dwLowDateTime = static_cast<DWORD>(ticks);
    time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Overrides& overrides = Current();
    std::lock_guard guard(overrides.Lock);
    *info = overrides.Version;
    info->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    return TRUE;
}

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size) {
    if (source == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string expanded;
    for (const char* at = source; *at != '\0';) {
        const char* close = *at == '%' ? std::strchr(at + 1, '%') : nullptr;
        if (close == nullptr || close == at + 1) {
            expanded += *at++;
            continue;
        }
        const std::string name(at + 1, close);
        const char* value = nullptr;
        // Windows' names are blind to case; the host's environment is not.
        for (char** entry = environ; *entry != nullptr && value == nullptr; ++entry)
            if (strncasecmp(*entry, name.c_str(), name.size()) == 0 && (*entry)[name.size()] == '=')
                value = *entry + name.size() + 1;
        if (value == nullptr) {
            expanded.append(at, close); // the closing % may open the next name
            at = close;
        } else {
            expanded += value;
            at = close + 1;
        }
    }
    if (destination != nullptr && size > expanded.size())
        std::memcpy(destination, expanded.c_str(), expanded.size() + 1);
    return static_cast<DWORD>(expanded.size() + 1);
}

LCID GetThreadLocale() {
    return EnglishUnitedStates;
}

// Only the time separator is known. Size 0 asks for the size; a smaller buffer fails.
int GetLocaleInfoA(LCID, LCTYPE type, LPSTR data, int size) {
    constexpr LCTYPE flagBits = 0xF0000000u; // no-user-override and the like
    if ((type & ~flagBits) != LOCALE_STIME || size < 0 || (size > 0 && data == nullptr)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    std::optional<std::string> separator;
    {
        Overrides& overrides = Current();
        std::lock_guard guard(overrides.Lock);
        separator = overrides.TimeSeparator;
    }
    if (!separator) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    int needed = static_cast<int>(separator->size()) + 1;
    if (size == 0)
        return needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, separator->c_str(), static_cast<std::size_t>(needed));
    return needed;
}

// System texts only. Every text ends in CR LF as on Windows; a buffer too small for the whole
// text fails with ERROR_INSUFFICIENT_BUFFER, as on Windows, and leaves the buffer empty.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
    // Only system texts with their inserts left as they stand are offered.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !(flags & FORMAT_MESSAGE_IGNORE_INSERTS) ||
        buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const SystemText* found = nullptr;
    for (const SystemText& entry : SystemTexts)
        if (entry.Code == messageId)
            found = &entry;
    if (found == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const std::string text = std::string(found->Text) + "\r\n";
    if (text.size() >= size) {
        if (size > 0)
            buffer[0] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}
