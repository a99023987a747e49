// What Windows starts at logon, read from its five sources (the Run keys of the user and of the machine,
// the machine's 32-bit Run key, the two Startup folders), and switching one item off and on again the
// way Windows itself does: Task Manager's StartupApproved flag from Windows 8 on, a move before.
#pragma once

#include "win32.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TStartupSource : std::uint8_t {
    MachineRun,
    MachineRun32,
    UserRun,
    UserStartup,
    CommonStartup,
    UserRunOnce, // shown only: one-shot by design, never adopted
    MachineRunOnce,
};

// A source's name as an AdoptedFrom value begins: "HKCU\Run", "HKLM\Run32", "Startup", ...
const char* SourceName(TStartupSource source);
// True for the user's own sources, which /adopt takes without /all.
bool IsUserSource(TStartupSource source);
bool IsFolderSource(TStartupSource source);

struct TStartupItem {
    TStartupSource Source = TStartupSource::UserRun;
    std::string Name;       // the Run value's name, or the file's name in its folder ("Mail.lnk")
    std::string Command;    // what a task runs: the command line, or the file the shell opens
    std::string WorkingDir; // a shortcut's working folder
    std::int32_t ShowWindow = SW_SHOWNORMAL;
    bool ShellTask = false;   // opened through the shell (a document, a URL, an unresolved shortcut)
    bool On = true;           // Windows will start it at the next logon
    bool FlagRewrite = false; // a StartupApproved value Windows cannot read: taken as on, rewritten
    std::string Problem;      // why it cannot be adopted; empty when it can
    std::string Note;         // what adopting it should tell, such as an ambiguous path kept as written
};

struct TStartupListing {
    std::vector<TStartupItem> Items;     // in the order Windows starts them
    std::vector<std::string> Unreadable; // "<source>: <why>" for each source that cannot be read
};

// True from Windows 8 on (as this program sees the version): items are switched off by their
// StartupApproved value; before, by moving them away.
bool UsesStartupApproved();

// Every item of the adoptable sources, in the order Windows starts them (the machine's Run keys, the
// user's, then the Startup folders), and with runOnce the RunOnce keys' values too. Never throws for
// a source that cannot be read: Unreadable names it.
TStartupListing ListStartupItems(bool runOnce);

// "HKCU\Run\Discord": the AdoptedFrom value that names this item.
std::string AdoptedFromOf(const TStartupItem& item);
// The source and the item's name of an AdoptedFrom value; false for a value that names no source.
bool ParseAdoptedFrom(std::string_view adoptedFrom, TStartupSource& source, std::string& name);

// The present state of the item an AdoptedFrom names: Gone when it is in neither its place nor where a
// move put it; Item is filled unless Gone.
enum class TOriginalState { On, Off, Gone };
TOriginalState FindOriginal(TStartupSource source, const std::string& name, TStartupItem& item);

// Switches the item off (the StartupApproved value written with the time, or the item moved) or back
// on (the value deleted, or the item moved back). ERROR_SUCCESS or the error that stopped it, with
// nothing changed.
LONG SwitchOff(TStartupSource source, const std::string& name);
LONG SwitchOn(TStartupSource source, const std::string& name);

// Where a move puts a Startup folder's file on Windows 7 and older; empty when the folder is unknown.
std::string MovedFilePath(TStartupSource source, const std::string& name);

// The folder Windows 7 and older keep adopted shortcuts in, inside each Startup folder.
inline constexpr const char* AdoptedFolderName = "Adopted by Brantor";
// The key that keeps adopted Run values on those versions, one subkey per source.
inline constexpr const char* AdoptedKey = "Software\\Brantor\\Adopted";
