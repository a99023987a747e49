#include "launcher/LogonCommands.h"

#include "config/BrantorTypes.h"
#include "launcher/CommandLine.h"
#include "log/guLog.h"
#include "shell/RegistryTools.h"
#include "startup/Adoption.h"
#include "win32.h"

#include <algorithm>
#include <vector>

namespace {

constexpr const char* RunKeyRoot = "HKEY_CURRENT_USER\\";

// name is upper-case.
bool SameSwitch(const std::string& argument, const char* name) {
    return UpperCased(argument) == name;
}

// True when an argument from index first on is this switch (upper-case).
bool HasSwitch(const std::string& commandLine, int first, const char* name) {
    for (int index = first;; ++index) {
        const std::string argument = ParamStr(commandLine, index);
        if (argument.empty())
            return false;
        if (SameSwitch(argument, name))
            return true;
    }
}

bool QuietFrom(const std::string& commandLine, int first) {
    return HasSwitch(commandLine, first, "/QUIET");
}

// The definition file of argument 2, found as a run finds it; usage completes the error without one.
std::string DefinitionFileFrom(const std::string& commandLine, const char* usage) {
    const std::string argument = ParamStr(commandLine, 2);
    if (argument.empty())
        throw EBrantorError("EArgumentError", Joined({"No definition file given: ", usage}));
    const std::string found = ResolveDefinitionFile(argument, ModuleFileName());
    if (found.empty())
        throw FileOpenError(argument, ERROR_FILE_NOT_FOUND);
    return FullPath(found);
}

void Tell(bool quiet, const std::string& text) {
    if (!quiet)
        MessageBoxA(nullptr, text.c_str(), "Brantor", MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
}

void Install(const std::string& commandLine) {
    // A missing file would make an entry that starts nothing.
    const std::string fileName = DefinitionFileFrom(commandLine, "Brantor.exe /install <file.sdf> [/quiet]");
    // Read exactly as the launcher will read it at logon: a file it cannot read is not installed.
    TStartupTaskList tasks(fileName);
    // Both paths are quoted: Windows would otherwise split a path with blanks at its first blank and
    // might start a program named by the part in front of it.
    const LONG error = SetRegString(HKEY_CURRENT_USER, LogonRunKey, LogonValueName,
                                    Joined({"\"", ModuleFileName(), "\" \"", fileName, "\""}).c_str());
    if (error != ERROR_SUCCESS)
        throw EBrantorError("ERegistryError",
                            Joined({"Cannot write the value \"", LogonValueName, "\" under ", RunKeyRoot,
                                    LogonRunKey, ". ", SystemText(error)}));
    Tell(QuietFrom(commandLine, 3), Joined({"Brantor will start \"", fileName, "\" at every logon."}));
}

void Uninstall(const std::string& commandLine) {
    const LONG error = DeleteRegValue(HKEY_CURRENT_USER, LogonRunKey, LogonValueName);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
        throw EBrantorError("ERegistryError",
                            Joined({"Cannot delete the value \"", LogonValueName, "\" under ", RunKeyRoot,
                                    LogonRunKey, ". ", SystemText(error)}));
    Tell(QuietFrom(commandLine, 2), error == ERROR_SUCCESS ? "Brantor no longer starts at logon."
                                                           : "Brantor was not in the logon sequence.");
}

// The names of "/only a,b" after the file; empty without /only.
std::vector<std::string> OnlyFrom(const std::string& commandLine) {
    std::vector<std::string> names;
    for (int index = 3;; ++index) {
        const std::string argument = ParamStr(commandLine, index);
        if (argument.empty())
            return names;
        if (!SameSwitch(argument, "/ONLY"))
            continue;
        const std::string list = ParamStr(commandLine, index + 1);
        std::size_t start = 0;
        while (start <= list.size()) {
            const std::size_t comma = std::min(list.find(',', start), list.size());
            if (comma > start)
                names.push_back(list.substr(start, comma - start));
            start = comma + 1;
        }
    }
}

void Adopt(const std::string& commandLine) {
    const std::string fileName = DefinitionFileFrom(
        commandLine, "Brantor.exe /adopt <file.sdf> [/quiet] [/all | /only <name>[,<name>...]]");
    TAdoptChoice choice;
    choice.All = HasSwitch(commandLine, 3, "/ALL");
    choice.Only = OnlyFrom(commandLine);
    Tell(QuietFrom(commandLine, 3), AdoptStartupItems(fileName, choice));
}

void Restore(const std::string& commandLine) {
    const std::string fileName = DefinitionFileFrom(
        commandLine, "Brantor.exe /restore <file.sdf> [/quiet] [/only <name>[,<name>...]]");
    Tell(QuietFrom(commandLine, 3), RestoreStartupItems(fileName, OnlyFrom(commandLine)));
}

} // namespace

bool RunLogonCommand(const std::string& commandLine) {
    const std::string command = ParamStr(commandLine, 1);
    if (SameSwitch(command, "/INSTALL"))
        Install(commandLine);
    else if (SameSwitch(command, "/UNINSTALL"))
        Uninstall(commandLine);
    else if (SameSwitch(command, "/ADOPT"))
        Adopt(commandLine);
    else if (SameSwitch(command, "/RESTORE"))
        Restore(commandLine);
    else
        return false;
    return true;
}
