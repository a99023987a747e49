// BrantorCheck --startup: what Windows starts at logon on this machine, and which task of a definition
// file took each item over.
#pragma once

#include <string>

// Every startup item of every source, RunOnce too (marked as never adopted), with its source, name,
// command, whether Windows will start it and the task of fileName (when given) that adopted it. 0, or
// 2 when a source or the file cannot be read.
int CheckStartup(const std::string& fileName, bool json, std::string& output, std::string& errors);
