/*
 * Splits a command line into its arguments the way the launcher reads its own, and finds the
 * definition file that argument 1 names, first as given, then in the executable's folder.
 */
#include "launcher/CommandLine.h"

#include "config/BrantorTypes.h"
#include "log/guLog.h"

// Each pass reads one argument; a quote only groups blanks and is not kept, so for `x a "b c"d`
// argument 2 is `b cd`.
std::string ParamStr(const std::string& commandLine, int index) {
    // Past the end, at() gives 0, so every loop stops there without a size check.
    const auto at = [&](size_t i) -> unsigned char { return i < commandLine.size() ? commandLine[i] : 0; };
    size_t p = 0;
    for (int current = 0;; ++current) {
        // Blanks and control characters separate; an empty pair of quotes where an argument
        // would begin is skipped.
        for (;;) {
            while (at(p) != 0 && at(p) <= ' ')
                ++p;
            if (at(p) == '"' && at(p + 1) == '"')
                p += 2;
            else
                break;
        }
        std::string argument;
        while (at(p) > ' ') {
            if (at(p) == '"') {
                ++p;
                while (at(p) != 0 && at(p) != '"')
                    argument += static_cast<char>(at(p++));
                if (at(p) != 0)
                    ++p;
            } else {
                argument += static_cast<char>(at(p++));
            }
        }
        if (current == index)
            return argument;
        // The line ended before argument index was reached.
        if (at(p) == 0)
            return std::string();
    }
}

std::string ResolveDefinitionFile(const std::string& argument, const std::string& exePath) {
    if (FileExists(argument))
        return argument;
    std::string prefixed = ExtractFolderPart(exePath) + argument;
    return FileExists(prefixed) ? prefixed : std::string();
}
