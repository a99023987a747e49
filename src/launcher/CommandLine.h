// The program's command line: its arguments, and the definition file that argument 1 names.
#pragma once

#include <string>

// Argument `index` of a command line; the rules of argument splitting of the program's start. Empty
// when there is no such argument.
std::string ParamStr(const std::string& commandLine, int index);
// Argument 1 tried as it stands, then behind the executable's folder; empty when neither is a file.
std::string ResolveDefinitionFile(const std::string& argument, const std::string& exePath);
