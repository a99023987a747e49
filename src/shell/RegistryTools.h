// Registration of the definition file type under HKEY_CLASSES_ROOT, written anew at every start.
// Runs on the main thread before the launcher thread exists.
#pragma once

#include "win32.h"

#include <string>
#include <utility>

// A registry key this module created or opened; closed exactly once.
class TRegKeyGuard {
public:
    TRegKeyGuard() = default;
    explicit TRegKeyGuard(HKEY key) : FKey(key) {}
    ~TRegKeyGuard() { Close(); }
    TRegKeyGuard(TRegKeyGuard&& other) noexcept : FKey(std::exchange(other.FKey, nullptr)) {}
    TRegKeyGuard& operator=(TRegKeyGuard&& other) noexcept {
        if (this != &other) {
            Close();
            FKey = std::exchange(other.FKey, nullptr);
        }
        return *this;
    }
    TRegKeyGuard(const TRegKeyGuard&) = delete;
    TRegKeyGuard& operator=(const TRegKeyGuard&) = delete;

    HKEY Get() const { return FKey; }
    void Close() {
        if (FKey != nullptr)
            RegCloseKey(FKey);
        FKey = nullptr;
    }

private:
    HKEY FKey = nullptr;
};

// Creates root\subKey (or opens it when it exists) and writes data as a REG_SZ value with its
// terminating zero; an empty valueName is the key's default value. True when the value was written;
// false when the key cannot be created (nothing written) or the write fails. No key stays open.
bool WriteRegString(HKEY root, const std::string& subKey, const std::string& valueName,
                    const std::string& data);

// Writes the four default values that make the shell open extension files with exePath and show its
// icon group at zero-based iconIndex. A failing write does not stop the later ones; always true.
bool RegisterFileType(const std::string& extension, const std::string& description,
                      const std::string& typeName, const std::string& exePath, int iconIndex);
