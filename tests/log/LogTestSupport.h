// Shared pieces of the log tests: the scratch folder, file contents and fixed clock readings.
#pragma once

#include "model.h"
#include "support/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

inline bool HostExists(const std::string& windowsPath) {
    return std::filesystem::exists(model::HostPath(windowsPath));
}

// The whole file; empty when it is missing.
inline std::string ReadFile(const std::string& windowsPath) {
    std::ifstream in(model::HostPath(windowsPath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD millisecond) {
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = millisecond;
    return time;
}
