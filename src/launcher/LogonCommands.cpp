#include "launcher/LogonCommands.h"

#include "config/BrantorTypes.h"
#include "launcher/CommandLine.h"
#include "log/guLog.h"
#include "shell/RegistryTools.h"
#include "win32.h"

namespace {

constexpr const char* RunKeyRoot = "HKEY_CURRENT_USER\\";

// name is upper-case.
bool SameSwitch(const std::string& argument, const char* name) {
    return UpperCased(argument) == name;
}

bool QuietFrom(const std::string& commandLine, int first) {
    for (int index = first;; ++index) {
        const std::string argument = ParamStr(commandLine, index);
        if (argument.empty())
            return false;
        if (SameSwitch(argument, "/QUIET"))
            return true;
    }
}

void Tell(bool quiet, const std::string& text) {
    if (!quiet)
        MessageBoxA(nullptr, text.c_str(), "Brantor", MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
}

void Install(const std::string& commandLine) {
    const std::string argument = ParamStr(commandLine, 2);
    if (argument.empty())
        throw EBrantorError("EArgumentError",
                            "No definition file given: Brantor.exe /install <file.sdf> [/quiet]");
    // Found as a run finds it; a missing file would make an entry that starts nothing.
    const std::string found = ResolveDefinitionFile(argument, ModuleFileName());
    if (found.empty())
        throw FileOpenError(argument, ERROR_FILE_NOT_FOUND);
    const std::string fileName = FullPath(found);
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

} // namespace

bool RunLogonCommand(const std::string& commandLine) {
    const std::string command = ParamStr(commandLine, 1);
    if (SameSwitch(command, "/INSTALL"))
        Install(commandLine);
    else if (SameSwitch(command, "/UNINSTALL"))
        Uninstall(commandLine);
    else
        return false;
    return true;
}
