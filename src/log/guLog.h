// Append-only log files with time-stamped lines, and the one process log.
// TO BE COMPLETED by the logging module: tCustomLog, tFileLog, tTimeSeparatedFileLog, tUniLog,
// IsDirectory, CreateDirectoryPath.
#pragma once

#include <atomic>
#include <string>

class tUniLog;

// Written by the launcher thread (open) and the main thread (close); read by every writer.
extern std::atomic<tUniLog*> AppLog;

void OpenAppLog();
// True when the line reached the log file.
bool WriteLog(const std::string& Msg);
void CloseAppLog();
