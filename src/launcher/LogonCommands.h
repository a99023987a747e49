// The commands that put a definition file into the user's logon sequence and take it out again:
//   Brantor.exe /install <file.sdf> [/quiet]
//   Brantor.exe /uninstall [/quiet]
// and those that bring what Windows starts at logon into a definition file and give it back:
//   Brantor.exe /adopt <file.sdf> [/quiet] [/all | /only <name>[,<name>...]]
//   Brantor.exe /restore <file.sdf> [/quiet] [/only <name>[,<name>...]]
// None runs the launcher: no window, no tray icon. Only /adopt and /restore log, and only for a file
// with Protocol=1, as a run of it would.
#pragma once

#include <string>

// The key of the programs Windows starts at every logon of this user, and Brantor's value in it.
inline constexpr const char* LogonRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* LogonValueName = "Brantor";

// Carries out /install, /uninstall, /adopt or /restore (in any case) when argument 1 of commandLine names
// one, then shows what was done unless a later argument is /quiet, and returns true; false for any other
// command line, which the launcher handles. A failure throws EBrantorError and leaves the Run value as it
// was.
bool RunLogonCommand(const std::string& commandLine);
