// Registration of the definition file type. TO BE COMPLETED by the registry module.
#pragma once

#include "win32.h"

#include <string>

bool WriteRegString(HKEY root, const std::string& subKey, const std::string& valueName, const std::string& data);
bool RegisterFileType(const std::string& extension, const std::string& description, const std::string& typeName,
                      const std::string& exePath, int iconIndex);
