// Append-only log files with time-stamped lines, and the one process log.
//
// Every write is self-contained: under the object's lock it works out the target path, opens the file
// for appending (creating it in an existing folder), writes one line, closes the file. Nothing is held
// between writes and no write raises for a failed system call; failures show only in the false result.
#pragma once

#include "Guards.h"
#include "config/Format.h"
#include "win32.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

// ---- lines ---------------------------------------------------------------------------------------

// The longest line a write hands to the file, CR LF included; a longer message is cut to fit.
inline constexpr std::size_t MaxLineLength = 8191;
// Every stamped line starts with the local time of day in this layout (13 characters).
inline constexpr std::string_view StampPattern = "HH:NN:SS.ZZZ ";

// ---- date/time patterns --------------------------------------------------------------------------
// Tokens, case-insensitive, a run of one letter being one token: three or more Y (four-digit year),
// MM (month), DD (day), HH (hour, 24-hour clock), NN (minute), SS (second), ZZZ (millisecond); ":" is
// the locale's time separator. Text in double or single quotes is copied without its quotes, an
// unclosed quote running to the end; every other character, and every other run of a token letter,
// is copied unchanged. MM always means the month.

// The longest result of FormatDateTime; whatever would follow is dropped.
inline constexpr std::size_t MaxFormattedLength = 256;

// Formats Pattern with Time into Out, writing at most Capacity characters and no terminator.
// Returns the number of characters written.
std::size_t FormatDateTimeTo(char* Out, std::size_t Capacity, std::string_view Pattern,
                             const SYSTEMTIME& Time);
// Pattern formatted with Time, cut to MaxFormattedLength characters.
std::string FormatDateTime(std::string_view Pattern, const SYSTEMTIME& Time);

// The time separator is read from the user's locale once, at start-up (":" when the locale call fails,
// which includes a separator longer than one character). ReadTimeSeparator reads it again.
void ReadTimeSeparator();
char TimeSeparator();

// ---- paths ---------------------------------------------------------------------------------------
// "\" and ":" end the folder part of a path; a "\" byte that is the second byte of a double-byte
// character does not.

// The running executable's full path; empty when the system cannot tell it.
std::string ModuleFileName();
// The path up to and including its last "\" or ":"; empty when it has neither.
std::string ExtractFolderPart(const std::string& Path);
// What follows the last "\" or ":"; the whole path when it has neither.
std::string ExtractFilePart(const std::string& Path);
// Path without one final "\"; any other path unchanged.
std::string RemoveTrailingSeparator(const std::string& Path);

// The pattern of a dated file in the "Logs" folder beside the executable at exePath:
// "<folder>Logs\<file name>-YYYY.MM.DD<ending>", the date formatted at each write.
std::string DatedFilePattern(const std::string& exePath, std::string_view ending);
// The file Path opened for writing at its end, created when missing, shared for reading only so that
// no other writer can interleave; an invalid guard when either step fails.
THandleGuard OpenForAppending(const std::string& Path);

// True when Path names an existing folder; false for a file or a missing path.
bool IsDirectory(const std::string& Path);
// Creates the one folder Path. True when it exists afterwards, also when another process created it
// between our look and our create.
bool MakeDirectory(const std::string& Path);
// Makes sure the folder Path and all its parents exist, creating them outermost first. True when they
// do; false for empty text (last error ERROR_IS_SUBST_PATH) and when a folder cannot be created.
// Drive roots ("C:", "C:\") count as existing without asking the file system.
bool CreateDirectoryPath(const std::string& Path);

// ---- log classes ---------------------------------------------------------------------------------
// Each write returns true exactly when WriteFile accepted the line. Lines through one object never mix:
// the object's lock is held from before the path is worked out until the file is closed. The file is
// opened with read sharing only, so another writer holding it open makes the write fail and the line
// is lost. A message longer than fits in MaxLineLength is cut so that the line still ends with CR LF.
// A write whose path is empty touches no file and fails, prefixed or not.

class tCustomLog {
public:
    tCustomLog();
    tCustomLog(const tCustomLog&) = delete;
    tCustomLog& operator=(const tCustomLog&) = delete;
    virtual ~tCustomLog();

    // Appends "HH:NN:SS.ZZZ ", Msg and CR LF.
    virtual bool WriteLine(const std::string& Msg) = 0;

protected:
    TCriticalSection FLock;
};

class tFileLog : public tCustomLog {
public:
    explicit tFileLog(const std::string& FileName);

    bool WriteLine(const std::string& Msg) override;
    // The path the next write goes to; empty when there is none.
    virtual std::string GetFileName();
    // As WriteLine, into the file named Prefix + "_" + file part, in the same folder; an empty Prefix
    // writes to the unprefixed file.
    virtual bool WritePrefixedLine(const std::string& Msg, const std::string& Prefix);
    // Appends Msg and CR LF, without a stamp.
    virtual bool WriteRawLine(const std::string& Msg);
    virtual bool WritePrefixedRawLine(const std::string& Msg, const std::string& Prefix);

protected:
    // The path for a write whose clock reading is Now; the stamp of that write comes from the same
    // reading, so a line written at midnight is stamped with the day of its file.
    virtual std::string GetFileNameAt(const SYSTEMTIME& Now);

    std::string FFileName;

private:
    bool Write(const std::string& Msg, const std::string* Prefix, bool Stamped);
};

// Writes to the path that FFileNamePattern gives for the time of each write, creating its folder on
// demand; so a pattern holding the date starts a new file with the first line after midnight.
class tTimeSeparatedFileLog : public tFileLog {
public:
    explicit tTimeSeparatedFileLog(const std::string& Pattern);

    // Formats the pattern with the current local time; empty (and no write) when the folder part is
    // empty or cannot be created. Also stored in FFileName.
    std::string GetFileName() override;

protected:
    std::string GetFileNameAt(const SYSTEMTIME& Now) override;

    std::string FFileNamePattern;
};

// The class of the process log.
class tUniLog : public tTimeSeparatedFileLog {
public:
    explicit tUniLog(const std::string& Pattern);
};

// ---- the process log -----------------------------------------------------------------------------

// Written by the launcher thread (OpenAppLog, release) and the main thread (CloseAppLog, after every
// writer has stopped); read once per WriteLog, with acquire, by the launcher and the main thread.
extern std::atomic<tUniLog*> AppLog;

// Creates AppLog for "<exe folder>\Logs\<exe file name>-YYYY.MM.DD.log" unless it exists. Touches no
// file; on any failure AppLog stays none and logging stays off.
void OpenAppLog();
// True when the line reached the log file; false without a log, on a failed write or an exception.
bool WriteLog(const std::string& Msg);
// The same for a line in pieces: WriteLog({"Launcher: TaskCount=", count}).
bool WriteLog(std::initializer_list<TTextPart> parts);
// Detaches and destroys AppLog; without a log it does nothing.
void CloseAppLog();
