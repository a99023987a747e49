/*
 * Writes string values under registry keys, deletes values, and registers a file type in
 * HKEY_CLASSES_ROOT. SetRegString creates the key when missing and returns the system's error
 * code, which WriteRegString turns into a bool. RegisterFileType builds its writes from
 * WriteRegString. Each opened key is closed by TRegKeyGuard when the function returns.
 */
#include "RegistryTools.h"

#include "config/Format.h"

#include <cstring>

// The key is created when missing and opened otherwise; the result is the error of whichever call
// failed first, or of the set.
LONG SetRegString(HKEY root, const char* subKey, const char* valueName, const char* data) {
    HKEY created = nullptr;
    DWORD disposition = 0;
    const LONG error = RegCreateKeyExA(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                       &created, &disposition);
    if (error != ERROR_SUCCESS)
        return error;
    TRegKeyGuard key(created);
    // The byte count includes the terminating zero, as the shell expects of REG_SZ data.
    return RegSetValueExA(key.Get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                          static_cast<DWORD>(std::strlen(data) + 1));
}

bool WriteRegString(HKEY root, const char* subKey, const char* valueName, const char* data) {
    return SetRegString(root, subKey, valueName, data) == ERROR_SUCCESS;
}

// Opens and never creates, so a missing key returns the open's error and nothing is deleted.
LONG DeleteRegValue(HKEY root, const char* subKey, const char* valueName) {
    HKEY opened = nullptr;
    const LONG error = RegOpenKeyExA(root, subKey, 0, KEY_SET_VALUE, &opened);
    if (error != ERROR_SUCCESS)
        return error;
    TRegKeyGuard key(opened);
    return RegDeleteValueA(key.Get(), valueName);
}

// The class key is typeName followed by extension, so "MyType" and ".txt" give "MyType.txt". The
// result is true even when every write failed.
bool RegisterFileType(const char* extension, const char* description, const char* typeName,
                      const std::string& exePath, int iconIndex) {
    const std::string classKey = Joined({typeName, extension});
    // Each write stands alone: a user who may not write one key still gets the others.
    WriteRegString(HKEY_CLASSES_ROOT, classKey.c_str(), "", description);
    WriteRegString(HKEY_CLASSES_ROOT, Joined({classKey, "\\DefaultIcon"}).c_str(), "",
                   Joined({exePath, ",", iconIndex}).c_str());
    // Quoting both the program and %1 passes a path with spaces as one argument.
    WriteRegString(HKEY_CLASSES_ROOT, Joined({classKey, "\\shell\\open\\command"}).c_str(), "",
                   Joined({"\"", exePath, "\" \"%1\""}).c_str());
    WriteRegString(HKEY_CLASSES_ROOT, extension, "", classKey.c_str());
    return true;
}
