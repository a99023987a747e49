// BrantorCheck: shows how the launcher will read a definition file, before it runs.
#include "check/DefinitionCheck.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string output;
    std::string errors;
    const int exitCode = RunCheck(arguments, output, errors);
    std::fwrite(output.data(), 1, output.size(), stdout);
    std::fwrite(errors.data(), 1, errors.size(), stderr);
    return exitCode;
}
