// Registration of the definition file type under HKEY_CLASSES_ROOT, written anew at every start, and
// the string values and deletions the logon commands need. Runs on the main thread before the launcher
// thread exists.
#pragma once

#include "Guards.h"
#include "win32.h"

#include <string>

// A registry key this module created or opened; closed exactly once.
struct TRegKeyTraits {
    static bool Holds(HKEY key) { return key != nullptr; }
    static void Release(HKEY key) { RegCloseKey(key); }
};
using TRegKeyGuard = TOwned<HKEY, TRegKeyTraits>;

// Creates root\subKey (or opens it when it exists) and writes data as a REG_SZ value with its
// terminating zero; an empty valueName is the key's default value. True when the value was written;
// false when the key cannot be created (nothing written) or the write fails. No key stays open.
// The texts are plain pointers: most callers pass literals, which would each make a std::string.
bool WriteRegString(HKEY root, const char* subKey, const char* valueName, const char* data);
// WriteRegString with its cause: ERROR_SUCCESS when the value was written, otherwise the error code of
// the create or of the write.
LONG SetRegString(HKEY root, const char* subKey, const char* valueName, const char* data);

// Deletes one value of root\subKey, a key that is opened, never created. ERROR_SUCCESS when it was
// deleted, ERROR_FILE_NOT_FOUND when the key or the value does not exist, otherwise the error code of
// the open or of the delete. No key stays open.
LONG DeleteRegValue(HKEY root, const char* subKey, const char* valueName);

// Writes the four default values that make the shell open extension files with exePath and show its
// icon group at zero-based iconIndex. A failing write does not stop the later ones; always true.
bool RegisterFileType(const char* extension, const char* description, const char* typeName,
                      const std::string& exePath, int iconIndex);
