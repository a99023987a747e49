// Test controls of the model's registry. Keys are named by full paths such as
// "HKEY_CLASSES_ROOT\Brantor.sdf\DefaultIcon", compared without regard to case like Windows does;
// the value name "" is a key's default value. Every control is put back by model::Reset(), which
// also empties the registry.
#pragma once

#include "model.h"

#include <optional>
#include <string>
#include <vector>

namespace model {

// RegCreateKeyExA is recorded with Args {parent, reserved, options, desired access} and Texts
// {subKey, class}; RegSetValueExA with Args {key, reserved, type, size}, Texts {value name} and the
// data as Bytes; RegOpenKeyExA with Args {parent, options, desired access} and Texts {subKey};
// RegDeleteValueA with Args {key} and Texts {value name}; RegCloseKey with Args {key}. A null text is
// recorded as "".

struct RegistryValue {
    DWORD Type = REG_NONE;
    std::vector<unsigned char> Data;
};

bool RegistryKeyExists(const std::string& path);
// Names of the direct subkeys and of the values of an existing key, in the case first written.
std::vector<std::string> RegistrySubkeys(const std::string& path);
std::vector<std::string> RegistryValueNames(const std::string& path);
std::optional<RegistryValue> GetRegistryValue(const std::string& path, const std::string& valueName);
// Stores a value, creating the key and its parents, as if an earlier program had written it.
void SetRegistryValue(const std::string& path, const std::string& valueName, RegistryValue value);
// A REG_SZ value's text, up to its first zero byte.
std::string RegistryText(const RegistryValue& value);

// From now on, creating or opening exactly this key fails with error, and nothing is created.
void FailRegistryCreate(const std::string& path, LONG error);
// From now on, writing or deleting any value in exactly this key fails with error, and nothing changes.
void FailRegistrySet(const std::string& path, LONG error);

// Paths of the keys whose handles are open (returned by RegCreateKeyExA and not yet closed).
std::vector<std::string> OpenRegistryKeys();

} // namespace model
