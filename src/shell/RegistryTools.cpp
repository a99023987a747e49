#include "RegistryTools.h"

#include "config/Format.h"

LONG SetRegString(HKEY root, const std::string& subKey, const std::string& valueName,
                  const std::string& data) {
    HKEY created = nullptr;
    DWORD disposition = 0;
    const LONG error = RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                       nullptr, &created, &disposition);
    if (error != ERROR_SUCCESS)
        return error;
    TRegKeyGuard key(created);
    // The byte count includes the terminating zero, as the shell expects of REG_SZ data.
    return RegSetValueExA(key.Get(), valueName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()), static_cast<DWORD>(data.size() + 1));
}

bool WriteRegString(HKEY root, const std::string& subKey, const std::string& valueName,
                    const std::string& data) {
    return SetRegString(root, subKey, valueName, data) == ERROR_SUCCESS;
}

LONG DeleteRegValue(HKEY root, const std::string& subKey, const std::string& valueName) {
    HKEY opened = nullptr;
    const LONG error = RegOpenKeyExA(root, subKey.c_str(), 0, KEY_SET_VALUE, &opened);
    if (error != ERROR_SUCCESS)
        return error;
    TRegKeyGuard key(opened);
    return RegDeleteValueA(key.Get(), valueName.c_str());
}

bool RegisterFileType(const std::string& extension, const std::string& description,
                      const std::string& typeName, const std::string& exePath, int iconIndex) {
    const std::string classKey = Joined({typeName, extension});
    // Each write stands alone: a user who may not write one key still gets the others.
    WriteRegString(HKEY_CLASSES_ROOT, classKey, "", description);
    WriteRegString(HKEY_CLASSES_ROOT, Joined({classKey, "\\DefaultIcon"}), "",
                   Joined({exePath, ",", iconIndex}));
    WriteRegString(HKEY_CLASSES_ROOT, Joined({classKey, "\\shell\\open\\command"}), "",
                   Joined({"\"", exePath, "\" \"%1\""}));
    WriteRegString(HKEY_CLASSES_ROOT, extension, "", classKey);
    return true;
}
