// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#pragma once

#include "model.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brantor-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        HostRoot = std::filesystem::canonical(pattern).string();
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(HostRoot, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The Windows form of a path inside the folder, as programs pass it.
    std::string Path(const std::string& name = "") const {
        return model::WindowsPath(HostRoot) + (name.empty() ? "" : "\\" + name);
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
};
