// A fresh folder under the system's temporary folder, removed with everything in it at the end. Only
// the standard library and Win32: the shared suites use it on Windows too.
#pragma once

#include "win32.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

class TempFolder {
public:
    TempFolder() {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::mt19937_64 random(
            static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
        for (int attempt = 0; attempt < 100 && HostRoot.empty(); ++attempt) {
            const std::filesystem::path folder = base / ("brantor-" + std::to_string(random() % 1000000000));
            if (std::filesystem::create_directory(folder))
                HostRoot = std::filesystem::canonical(folder).string();
        }
        if (HostRoot.empty())
            throw std::runtime_error("no temporary folder");
        char full[MAX_PATH];
        const DWORD length = GetFullPathNameA(HostRoot.c_str(), MAX_PATH, full, nullptr);
        if (length == 0 || length >= MAX_PATH)
            throw std::runtime_error("no Windows form of " + HostRoot);
        WindowsRoot.assign(full, length);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(HostRoot, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The Windows form of a path inside the folder, as programs pass it.
    std::string Path(const std::string& name = "") const {
        return WindowsRoot + (name.empty() ? "" : "\\" + name);
    }
    std::string HostPath(const std::string& name) const { return HostRoot + "/" + name; }
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(HostPath(name), std::ios::binary) << content;
    }
    std::string Read(const std::string& name) const {
        std::ifstream file(HostPath(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    std::string HostRoot;
    std::string WindowsRoot;
};
