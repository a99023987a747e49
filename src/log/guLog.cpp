#include "log/guLog.h"

#include "Guards.h"
#include "config/BrantorTypes.h"

#include <algorithm>
#include <cstring>
#include <memory>

// ---- date/time patterns --------------------------------------------------------------------------

namespace {

char ReadLocaleTimeSeparator() {
    // A two-byte buffer holds one character and its terminator: a longer separator fails the call.
    char buffer[2] = {};
    if (GetLocaleInfoA(GetThreadLocale(), LOCALE_STIME, buffer, sizeof buffer) != 2)
        return ':';
    return buffer[0];
}

// Read once at start-up; written again only by ReadTimeSeparator, which the program never calls.
std::atomic<char> LocaleTimeSeparator{ReadLocaleTimeSeparator()};

char UpperOf(char c) {
    UpperCase(&c, 1);
    return c;
}

struct tOutput {
    char* Out;
    std::size_t Capacity;
    std::size_t Length = 0;

    bool Full() const { return Length >= Capacity; }
    void Put(char c) {
        if (Length < Capacity)
            Out[Length++] = c;
    }
    void Put(std::string_view text) {
        for (char c : text)
            Put(c);
    }
    void PutNumber(unsigned value, int digits) {
        char text[8];
        for (int i = digits - 1; i >= 0; --i) {
            text[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        Put(std::string_view(text, static_cast<std::size_t>(digits)));
    }
};

// Writes the token made of Run letters Letter (upper case); false when that run is not a token.
bool PutToken(tOutput& out, char letter, std::size_t run, const SYSTEMTIME& time) {
    struct TToken {
        char Letter;
        unsigned char Digits; // also the run the token takes; a year takes three letters or more
        WORD SYSTEMTIME::*Field;
    };
    static constexpr TToken Tokens[] = {
        {'Y', 4, &SYSTEMTIME::wYear},         {'M', 2, &SYSTEMTIME::wMonth},  {'D', 2, &SYSTEMTIME::wDay},
        {'H', 2, &SYSTEMTIME::wHour},         {'N', 2, &SYSTEMTIME::wMinute}, {'S', 2, &SYSTEMTIME::wSecond},
        {'Z', 3, &SYSTEMTIME::wMilliseconds},
    };
    for (const TToken& token : Tokens)
        if (token.Letter == letter) {
            if (letter == 'Y' ? run < 3 : run != token.Digits)
                return false;
            out.PutNumber(time.*token.Field, token.Digits);
            return true;
        }
    return false;
}

} // namespace

void ReadTimeSeparator() {
    LocaleTimeSeparator.store(ReadLocaleTimeSeparator(), std::memory_order_relaxed);
}

char TimeSeparator() {
    return LocaleTimeSeparator.load(std::memory_order_relaxed);
}

std::size_t FormatDateTimeTo(char* Out, std::size_t Capacity, std::string_view Pattern,
                             const SYSTEMTIME& Time) {
    tOutput out{Out, Capacity};
    std::size_t i = 0;
    while (i < Pattern.size() && !out.Full()) {
        const char c = Pattern[i];
        if (c == '"' || c == '\'') {
            std::size_t end = Pattern.find(c, i + 1);
            if (end == std::string_view::npos)
                end = Pattern.size();
            out.Put(Pattern.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        if (c == ':') {
            out.Put(TimeSeparator());
            ++i;
            continue;
        }
        const char letter = UpperOf(c);
        std::size_t run = 1;
        while (i + run < Pattern.size() && UpperOf(Pattern[i + run]) == letter)
            ++run;
        if (!PutToken(out, letter, run, Time))
            out.Put(Pattern.substr(i, run));
        i += run;
    }
    return out.Length;
}

std::string FormatDateTime(std::string_view Pattern, const SYSTEMTIME& Time) {
    char buffer[MaxFormattedLength];
    return std::string(buffer, FormatDateTimeTo(buffer, sizeof buffer, Pattern, Time));
}

// ---- paths ---------------------------------------------------------------------------------------

std::string ModuleFileName() {
    // Room for twice the classic path limit; a longer path comes back cut, without its terminator.
    char module[2 * MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
    return std::string(module, std::min<std::size_t>(length, sizeof module));
}

std::string ExtractFolderPart(const std::string& Path) {
    return Path.substr(0, FolderPartLength(Path));
}

std::string ExtractFilePart(const std::string& Path) {
    return Path.substr(FolderPartLength(Path));
}

std::string RemoveTrailingSeparator(const std::string& Path) {
    if (!Path.empty() && Path.back() == '\\' && FolderPartLength(Path) == Path.size())
        return Path.substr(0, Path.size() - 1);
    return Path;
}

std::string DatedFilePattern(const std::string& exePath, std::string_view ending) {
    // Folder and name stand in quotes so that only the date outside them is formatted.
    std::string pattern = "\"";
    pattern += ExtractFolderPart(exePath);
    pattern += "Logs\\";
    pattern += ExtractFilePart(exePath);
    pattern += "-\"YYYY\".\"MM\".\"DD";
    pattern += ending;
    pattern += '"';
    return pattern;
}

THandleGuard OpenForAppending(const std::string& Path) {
    THandleGuard file(
        CreateFileA(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr));
    if (file.Valid() && SetFilePointer(file.Get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER)
        file.Close();
    return file;
}

bool IsDirectory(const std::string& Path) {
    const DWORD attributes = GetFileAttributesA(Path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirectory(const std::string& Path) {
    // Two processes started from one executable may create "Logs" at the same moment; the loser's
    // create fails, yet the folder is there for its line.
    return CreateDirectoryA(Path.c_str(), nullptr) != FALSE || IsDirectory(Path);
}

bool CreateDirectoryPath(const std::string& Path) {
    if (Path.empty()) {
        SetLastError(ERROR_IS_SUBST_PATH);
        return false;
    }
    const std::string folder = RemoveTrailingSeparator(Path);
    if (folder.size() < 3) // a drive such as "C:", which is what "C:\" became
        return true;
    if (IsDirectory(folder))
        return true;
    const std::string parent = ExtractFolderPart(folder);
    if (parent == folder) // ends with ":" or, after a doubled final separator, with "\"
        return true;
    if (!CreateDirectoryPath(parent))
        return false;
    return MakeDirectory(folder);
}

// ---- log classes ---------------------------------------------------------------------------------

tCustomLog::tCustomLog() = default;

tCustomLog::~tCustomLog() = default;

tFileLog::tFileLog(const std::string& FileName) : FFileName(FileName) {}

bool tFileLog::WriteLine(const std::string& Msg) {
    return Write(Msg, nullptr, true);
}

std::string tFileLog::GetFileName() {
    return FFileName;
}

bool tFileLog::WritePrefixedLine(const std::string& Msg, const std::string& Prefix) {
    return Write(Msg, &Prefix, true);
}

bool tFileLog::WriteRawLine(const std::string& Msg) {
    return Write(Msg, nullptr, false);
}

bool tFileLog::WritePrefixedRawLine(const std::string& Msg, const std::string& Prefix) {
    return Write(Msg, &Prefix, false);
}

std::string tFileLog::GetFileNameAt(const SYSTEMTIME&) {
    return GetFileName();
}

bool tFileLog::Write(const std::string& Msg, const std::string* Prefix, bool Stamped) {
    TCriticalSectionLock lock(FLock);
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::string name = GetFileNameAt(now);
    if (name.empty())
        return false;
    if (Prefix && !Prefix->empty())
        name = Joined({ExtractFolderPart(name), *Prefix, "_", ExtractFilePart(name)});

    const THandleGuard file = OpenForAppending(name);
    if (!file.Valid())
        return false;

    char buffer[MaxLineLength + 1];
    std::size_t length = Stamped ? FormatDateTimeTo(buffer, StampPattern.size(), StampPattern, now) : 0;
    // The message gives way, never the CR LF: a line without its end would swallow the next one.
    const std::size_t taken = std::min(Msg.size(), MaxLineLength - 2 - length);
    std::memcpy(buffer + length, Msg.data(), taken);
    length += taken;
    buffer[length++] = '\r';
    buffer[length++] = '\n';

    DWORD written = 0;
    return WriteFile(file.Get(), buffer, static_cast<DWORD>(length), &written, nullptr) != FALSE;
}

tTimeSeparatedFileLog::tTimeSeparatedFileLog(const std::string& Pattern)
    : tFileLog(std::string()), FFileNamePattern(Pattern) {}

std::string tTimeSeparatedFileLog::GetFileName() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return GetFileNameAt(now);
}

std::string tTimeSeparatedFileLog::GetFileNameAt(const SYSTEMTIME& Now) {
    std::string full = FormatDateTime(FFileNamePattern, Now);
    FFileName = CreateDirectoryPath(ExtractFolderPart(full)) ? std::move(full) : std::string();
    return FFileName;
}

tUniLog::tUniLog(const std::string& Pattern) : tTimeSeparatedFileLog(Pattern) {}

// ---- the process log -----------------------------------------------------------------------------

std::atomic<tUniLog*> AppLog{nullptr};

void OpenAppLog() {
    if (AppLog.load(std::memory_order_acquire))
        return;
    try {
        const std::string path = ModuleFileName();
        if (path.empty())
            return;
        auto log = std::make_unique<tUniLog>(DatedFilePattern(path, ".log"));
        // Release: a writer on the main thread sees either no log or the finished object.
        AppLog.store(log.release(), std::memory_order_release);
    } catch (...) {
    }
}

bool WriteLog(const std::string& Msg) {
    try {
        tUniLog* log = AppLog.load(std::memory_order_acquire);
        return log != nullptr && log->WriteLine(Msg);
    } catch (...) {
        return false;
    }
}

bool WriteLog(std::initializer_list<TTextPart> parts) {
    return WriteLog(Joined(parts));
}

void CloseAppLog() {
    tUniLog* log = AppLog.exchange(nullptr, std::memory_order_acq_rel);
    try {
        delete log;
    } catch (...) {
    }
}
