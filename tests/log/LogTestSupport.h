// Shared pieces of the log tests: a scratch folder, file contents and fixed clock readings.
#pragma once

#include "model.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A fresh folder under the host's temporary folder, removed with its contents at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brantor-log-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            Host = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Host, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder as the program sees it, with "\" separators.
    std::string Path() const { return model::WindowsPath(Host); }

    std::string Host;
};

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
