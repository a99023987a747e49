/*
 * Tests ListStartupItems, which gathers items from the machine and user Run keys and both Startup
 * folders into a TStartupListing. The listing also has messages for sources it could not read.
 * Each item carries the command a task would run, whether Windows starts it, whether its approved
 * flag needs rewriting, and a problem or note when the command cannot be taken as it is. The tests
 * also cover ParseAdoptedFrom, which turns an AdoptedFrom text back into a source and a name.
 */
#include "startup/StartupSources.h"

#include "StartupFixture.h"

#include <cstdlib>

namespace {

// Linear search by AdoptedFrom name; returns nullptr when no item has it.
const TStartupItem* Find(const TStartupListing& listing, const std::string& adoptedFrom) {
    for (const TStartupItem& item : listing.Items)
        if (AdoptedFromOf(item) == adoptedFrom)
            return &item;
    return nullptr;
}

// Quoted commands stay as written, and REG_EXPAND_SZ is expanded while REG_SZ is not. An unquoted
// path with spaces gets quotes only when that program exists, otherwise it is kept with a note.
// Empty or non-text values, unbalanced quotes, an '=' in the name and a line break each yield a
// problem text but still produce an item.
TEST_F(StartupMachine, RunValuesBecomeCommandsOrSayWhyTheyCannot) {
    // The variable the expandable row refers to; it is removed again at the end of the test.
    setenv("BRANTOR_TEST_TOOLS", "C:\\Tools", 1);
    const std::string spaced = Program("Program Files\\Tool\\tool.exe");
    const std::string spacedMissing = Folder.Path("Program Files\\Gone\\gone.exe");
    struct Row {
        const char* Name;
        model::RegistryValue Value;
        std::string Command;
        const char* Problem; // a part of it; empty: none
        const char* Note;
    };
    const Row rows[] = {
        {"Discord", Text("\"C:\\D\\Update.exe\" --processStart Discord.exe"),
         "\"C:\\D\\Update.exe\" --processStart Discord.exe", "", ""},
        {"Expanded", Text("%BRANTOR_TEST_TOOLS%\\pad.exe /x", REG_EXPAND_SZ), "C:\\Tools\\pad.exe /x", "",
         ""},
        {"Unexpanded", Text("%BRANTOR_TEST_TOOLS%\\pad.exe"), "%BRANTOR_TEST_TOOLS%\\pad.exe", "", ""},
        {"Ambiguous", Text(spaced + " /min"), "\"" + spaced + "\" /min", "", ""},
        {"AmbiguousMissing", Text(spacedMissing + " /min"), spacedMissing + " /min", "", "kept as written"},
        {"Empty", Text(""), "", "is empty", ""},
        {"Number", Bytes({1, 0, 0, 0}, REG_DWORD), "", "is no text (registry type 4)", ""},
        {"Quote", Text("\"C:\\x.exe /a"), "\"C:\\x.exe /a", "unbalanced quotes", ""},
        {"Broken=Name", Text("C:\\x.exe"), "C:\\x.exe", "its name holds", ""},
        {"Line", Text("C:\\x.exe\r\nInjected=1"), "C:\\x.exe\r\nInjected=1", "line break", ""},
    };
    for (const Row& row : rows)
        model::SetRegistryValue(UserRunKey, row.Name, row.Value);
    // The program's own Run value, which the listing leaves out.
    model::SetRegistryValue(UserRunKey, "Brantor", Text("\"C:\\B\\Brantor.exe\" \"C:\\b.sdf\""));

    const TStartupListing listing = ListStartupItems(false);
    EXPECT_TRUE(listing.Unreadable.empty());
    EXPECT_EQ(listing.Items.size(), std::size(rows)); // Brantor's own value is no item
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const TStartupItem* item = Find(listing, std::string("HKCU\\Run\\") + row.Name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Command, row.Command);
        EXPECT_TRUE(item->On);
        EXPECT_FALSE(item->ShellTask);
        if (*row.Problem == '\0')
            EXPECT_EQ(item->Problem, "");
        else
            EXPECT_NE(item->Problem.find(row.Problem), std::string::npos) << item->Problem;
        EXPECT_EQ(item->Note.empty(), *row.Note == '\0') << item->Note;
    }
    unsetenv("BRANTOR_TEST_TOOLS");
}

// From Windows 8 on, a first byte of 3 or 7 means off, while 2, 6 or no value means on. A flag of
// wrong size or type counts as on and is marked for rewrite. On Windows 6.1 every item is on and
// nothing is marked.
TEST_F(StartupMachine, TheStartupApprovedValueSaysWhetherWindowsStartsAnItem) {
    struct Row {
        const char* Name;
        std::optional<model::RegistryValue> Flag;
        bool OnFromWindows8, Rewrite;
    };
    const std::vector<unsigned char> time = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01};
    // Builds the 12-byte form: the given first byte, three zero bytes, then the fixed time bytes.
    auto flag = [&](unsigned char first) {
        std::vector<unsigned char> data = {first, 0, 0, 0};
        data.insert(data.end(), time.begin(), time.end());
        return Bytes(data);
    };
    const Row rows[] = {
        {"no value", std::nullopt, true, false}, {"on (2)", flag(2), true, false},
        {"off (3)", flag(3), false, false},      {"on (6)", flag(6), true, false},
        {"off (7)", flag(7), false, false},      {"wrong size", Bytes({3, 0, 0, 0}), true, true},
        {"wrong type", Text("off"), true, true},
    };
    for (const auto& [major, minor] : {std::pair<DWORD, DWORD>{10, 0}, {6, 1}}) {
        model::SetWindowsVersion(major, minor, 0);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.Name) + " on " + std::to_string(major) + "." +
                         std::to_string(minor));
            // The model is reset and the fixture set up again for each row, so each row starts
            // from an empty registry. The version must therefore be set again after the reset.
            model::Reset();
            SetUp();
            model::SetWindowsVersion(major, minor, 0);
            model::SetRegistryValue(UserRunKey, "Tool", Text("C:\\tool.exe"));
            if (row.Flag)
                model::SetRegistryValue(UserApproved + "Run", "Tool", *row.Flag);
            const TStartupListing listing = ListStartupItems(false);
            ASSERT_EQ(listing.Items.size(), 1u);
            // Windows 7 ignores the value.
            EXPECT_EQ(listing.Items[0].On, major == 6 || row.OnFromWindows8);
            EXPECT_EQ(listing.Items[0].FlagRewrite, major == 10 && row.Rewrite);
        }
    }
}

// Listing follows Windows' start order: machine Run, machine Run32, user Run, the user Startup
// folder, then the common one. RunOnce values appear only when the argument is true.
TEST_F(StartupMachine, SourcesComeInTheOrderWindowsStartsThemAndRunOnceOnlyWhenAsked) {
    model::SetRegistryValue(UserRunKey, "User", Text("C:\\user.exe"));
    model::SetRegistryValue(MachineRun32Key, "Old", Text("C:\\old.exe"));
    model::SetRegistryValue(MachineRunKey, "Machine", Text("C:\\machine.exe"));
    model::SetRegistryValue(UserRunKey + "Once", "Once", Text("C:\\once.exe"));
    Write("Common\\Shared.txt", "x");
    Write("Startup\\Mine.txt", "x");
    std::vector<std::string> names;
    for (const TStartupItem& item : ListStartupItems(false).Items)
        names.push_back(AdoptedFromOf(item));
    EXPECT_EQ(names, (std::vector<std::string>{"HKLM\\Run\\Machine", "HKLM\\Run32\\Old", "HKCU\\Run\\User",
                                               "Startup\\Mine.txt", "CommonStartup\\Shared.txt"}));
    EXPECT_NE(Find(ListStartupItems(true), "HKCU\\RunOnce\\Once"), nullptr);
}

// Shortcuts are read through the shell link object for target, arguments, working folder and show
// mode. Other files, and shortcuts without a target, become shell tasks opened by their own path.
// A missing target or an unreadable .lnk gives a problem.
TEST_F(StartupMachine, ShortcutsAreReadThroughTheShellAndOtherFilesOpenedByIt) {
    const std::string tool = Program("Tools\\tool.exe");
    const std::string document = Program("Docs\\today.txt");
    const std::string startup = Folder.Path("Startup");
    Shortcut(startup + "\\Tool.lnk", tool, "/tray", Folder.Path("Tools"), SW_SHOWMINNOACTIVE);
    Shortcut(startup + "\\Today.lnk", document);
    Shortcut(startup + "\\Installer.lnk", "");
    Shortcut(startup + "\\Gone.lnk", Folder.Path("Tools\\gone.exe"));
    Write("Startup\\Broken.lnk", "not a shortcut");
    Write("Startup\\Notes.url", "[InternetShortcut]\r\nURL=https://example.org/\r\n");
    // The subfolder holding moved shortcuts must not be listed as an item.
    std::filesystem::create_directory(Folder.HostPath("Startup/Adopted by Brantor"));

    struct Row {
        const char* Name;
        std::string Command;
        std::string WorkingDir;
        int ShowWindow;
        bool ShellTask;
        const char* Problem;
    };
    const Row rows[] = {
        {"Tool.lnk", "\"" + tool + "\" /tray", Folder.Path("Tools"), SW_SHOWMINNOACTIVE, false, ""},
        {"Today.lnk", startup + "\\Today.lnk", "", SW_SHOWNORMAL, true, ""},
        {"Installer.lnk", startup + "\\Installer.lnk", "", SW_SHOWNORMAL, true, ""},
        {"Gone.lnk", "", "", SW_SHOWNORMAL, false, "which does not exist"},
        {"Broken.lnk", "", "", SW_SHOWNORMAL, false, "broken shortcut"},
        {"Notes.url", startup + "\\Notes.url", "", SW_SHOWNORMAL, true, ""},
    };
    const TStartupListing listing = ListStartupItems(false);
    EXPECT_EQ(listing.Items.size(), std::size(rows)); // the folder of adopted shortcuts is no item
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const TStartupItem* item = Find(listing, std::string("Startup\\") + row.Name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Command, row.Command);
        EXPECT_EQ(item->WorkingDir, row.WorkingDir);
        EXPECT_EQ(item->ShowWindow, row.ShowWindow);
        EXPECT_EQ(item->ShellTask, row.ShellTask);
        if (*row.Problem == '\0')
            EXPECT_EQ(item->Problem, "");
        else
            EXPECT_NE(item->Problem.find(row.Problem), std::string::npos) << item->Problem;
    }
}

// A denied machine Run key and an unknown common Startup folder each add one Unreadable message in
// source order, while the readable user item is still listed.
TEST_F(StartupMachine, ASourceThatCannotBeReadIsNamedAndTheOthersStillListed) {
    model::SetRegistryValue(UserRunKey, "User", Text("C:\\user.exe"));
    model::SetRegistryValue(MachineRunKey, "Machine", Text("C:\\machine.exe"));
    model::FailRegistryCreate(MachineRunKey, ERROR_ACCESS_DENIED);
    model::SetFolderPath(CSIDL_COMMON_STARTUP, std::nullopt);
    const TStartupListing listing = ListStartupItems(false);
    ASSERT_EQ(listing.Items.size(), 1u);
    EXPECT_EQ(AdoptedFromOf(listing.Items[0]), "HKCU\\Run\\User");
    ASSERT_EQ(listing.Unreadable.size(), 2u);
    EXPECT_EQ(listing.Unreadable[0].rfind("HKLM\\Run: ", 0), 0u) << listing.Unreadable[0];
    EXPECT_EQ(listing.Unreadable[1], "CommonStartup: the shell names no such folder");
}

// Source prefixes match regardless of case, and the name is everything after the source,
// backslashes included. RunOnce, unknown prefixes and a missing or empty name are rejected.
TEST(AdoptedFrom, NamesASourceAndAnItem) {
    struct Row {
        const char* Value;
        bool Valid;
        TStartupSource Source;
        const char* Name;
    };
    const Row rows[] = {
        {"HKCU\\Run\\Discord", true, TStartupSource::UserRun, "Discord"},
        {"hklm\\run32\\Old Tool", true, TStartupSource::MachineRun32, "Old Tool"},
        {"HKLM\\Run\\a\\b", true, TStartupSource::MachineRun, "a\\b"},
        {"Startup\\Mail.lnk", true, TStartupSource::UserStartup, "Mail.lnk"},
        {"CommonStartup\\Sync.lnk", true, TStartupSource::CommonStartup, "Sync.lnk"},
        {"HKCU\\RunOnce\\Setup", false, {}, ""},
        {"HKCU\\Run\\", false, {}, ""},
        {"HKCU\\Run", false, {}, ""},
        {"Desktop\\x.lnk", false, {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Value);
        TStartupSource source{};
        std::string name;
        ASSERT_EQ(ParseAdoptedFrom(row.Value, source, name), row.Valid);
        if (row.Valid) {
            EXPECT_EQ(source, row.Source);
            EXPECT_EQ(name, row.Name);
        }
    }
}

} // namespace
