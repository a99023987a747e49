// The registry's startup keys and values as installers and the shell write them, for the tests that
// put startup items there.
#pragma once

#include "model_registry.h"
#include "win32.h"

#include <string>
#include <vector>

inline const std::string UserRunKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline const std::string MachineRunKey =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline const std::string MachineRun32Key =
    "HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
inline const std::string Approved =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";
inline const std::string UserApproved = "HKEY_CURRENT_USER\\" + Approved;
inline const std::string MachineApproved = "HKEY_LOCAL_MACHINE\\" + Approved;

inline model::RegistryValue Text(const std::string& text, DWORD type = REG_SZ) {
    std::vector<unsigned char> data(text.begin(), text.end());
    data.push_back(0);
    return {type, data};
}

inline model::RegistryValue Bytes(std::vector<unsigned char> data, DWORD type = REG_BINARY) {
    return {type, std::move(data)};
}

// A StartupApproved flag that says the item is switched off (its first byte odd), with the time it was.
inline const model::RegistryValue SwitchedOffFlag = Bytes({3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 1});
