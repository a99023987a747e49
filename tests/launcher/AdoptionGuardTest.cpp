// The guard at the start of a run: adopted startup items that came back on are switched off again.
#include "LauncherFixture.h"
#include "support/StartupRegistry.h"

namespace {

// Approval values for the Run entries are read and written under this key, and a test marks an
// item as already off by putting SwitchedOffFlag there.
const std::string UserApprovedRun = UserApproved + "Run";

// Five adopted tasks cover the guard's cases. Back has a Run value and no approval value. Changed
// is off, but its command now differs. Quiet is off with its command unchanged. Gone has no Run
// value. The disabled task adopted from Ignored has a Run value and no approval value.
TEST_F(LauncherRun, AdoptedItemsThatCameBackOnAreSwitchedOffAgainBeforeTheFirstTask) {
    model::SetRegistryValue(UserRunKey, "Back", Text("true"));
    model::SetRegistryValue(UserRunKey, "Changed", Text("true --updated"));
    model::SetRegistryValue(UserApprovedRun, "Changed", SwitchedOffFlag);
    model::SetRegistryValue(UserRunKey, "Quiet", Text("true"));
    model::SetRegistryValue(UserApprovedRun, "Quiet", SwitchedOffFlag);
    model::SetRegistryValue(UserRunKey, "Ignored", Text("true"));
    Start("[Config]\nProtocol=1\n"
          "[App1]\nDisplayName=back\nCmdLine=true\nStartDelay=0\nAdoptedFrom=HKCU\\Run\\Back\n"
          "[App2]\nDisplayName=changed\nCmdLine=true\nStartDelay=0\nAdoptedFrom=HKCU\\Run\\Changed\n"
          "[App3]\nDisplayName=quiet\nCmdLine=true\nStartDelay=0\nAdoptedFrom=HKCU\\Run\\Quiet\n"
          "[App4]\nDisplayName=gone\nCmdLine=true\nStartDelay=0\nAdoptedFrom=HKCU\\Run\\Gone\n"
          "[App5]\nDisplayName=restored\nCmdLine=true\nEnabled=0\nAdoptedFrom=HKCU\\Run\\Ignored\n");
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    const Lines lines = LogLines();
    ASSERT_GE(lines.size(), 6u);
    // The guard's lines come between "initialized" and "TaskCount=5", so it acts before any task,
    // while Quiet, already off and unchanged, writes no line at all.
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 6),
              (Lines{"", "Launcher: initialized",
                     "Launcher: Task->AdoptedFrom=HKCU\\Run\\Back >> switched off again",
                     "Launcher: Task->AdoptedFrom=HKCU\\Run\\Changed >> now reads true --updated",
                     "Launcher: Task->AdoptedFrom=HKCU\\Run\\Gone >> gone", "Launcher: TaskCount=5"}));
    // After the run Back has an approval value of 12 bytes whose first byte is 3.
    const auto back = model::GetRegistryValue(UserApprovedRun, "Back");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Data.size(), 12u);
    EXPECT_EQ(back->Data[0], 3);
    // Already off: untouched. Its task is off: the user's choice.
    EXPECT_EQ(model::GetRegistryValue(UserApprovedRun, "Quiet")->Data, SwitchedOffFlag.Data);
    EXPECT_FALSE(model::GetRegistryValue(UserApprovedRun, "Ignored"));
    // Tasks one to four all start, Gone included: the guard changes startup items, not tasks, and
    // the disabled fifth task does not start.
    EXPECT_EQ(CreateCalls(), "true|true|true|true|");
}

TEST_F(LauncherRun, WithNotifyFailuresABalloonNamesTheProgramsThatSwitchedThemselvesBackOn) {
    struct Row {
        const char* Name;
        const char* Notify;
        bool BackOn;
        std::vector<std::string> Balloons;
    };
    // When both items lack an approval value, one balloon names both display names in task order,
    // joined by ", ". NotifyFailures=0 keeps the balloon away although the guard still acts, and
    // items already off give neither.
    const Row rows[] = {
        {"both back on", "1", true, {"Switched themselves back on, now off again: back, other"}},
        {"without the key", "0", true, {}},
        {"none back on", "1", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row needs a fresh fixture: row two expects the guard to act again, which holds only
        // if the approval values written in row one's run are gone.
        TearDown();
        SetUp();
        for (const char* name : {"Back", "Other"}) {
            model::SetRegistryValue(UserRunKey, name, Text("true"));
            if (!row.BackOn)
                model::SetRegistryValue(UserApprovedRun, name, SwitchedOffFlag);
        }
        Start(std::string("[Config]\nProtocol=1\nNotifyFailures=") + row.Notify +
              "\n[App1]\nDisplayName=back\nCmdLine=true\nStartDelay=0\nAdoptedFrom=HKCU\\Run\\Back\n"
              "[App2]\nDisplayName=other\nCmdLine=true\nStartDelay=0\nAdoptedFrom=HKCU\\Run\\Other\n");
        UserInterface ui;
        model::ClearCalls();
        SignalReady();
        PumpUntilEnd("");
        ASSERT_TRUE(WaitForEnd());
        std::vector<std::string> texts;
        for (const Balloon& balloon : Balloons()) {
            texts.push_back(balloon.Text);
            EXPECT_EQ(balloon.Title, "Brantor");
            EXPECT_EQ(balloon.Icon, static_cast<DWORD>(NIIF_ERROR));
        }
        EXPECT_EQ(texts, row.Balloons);
        // The log line follows only whether the item was back on, not NotifyFailures.
        EXPECT_EQ(LogHas("Launcher: Task->AdoptedFrom=HKCU\\Run\\Other >> switched off again"), row.BackOn);
    }
}

TEST_F(LauncherRun, AFileWithoutAdoptedTasksLooksAtNoStartupItem) {
    model::SetRegistryValue(UserRunKey, "Back", Text("true"));
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=0\n");
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    // Without any AdoptedFrom key no registry key is opened and no shell folder is looked up, and
    // TaskCount follows "initialized" directly with no guard line between them.
    EXPECT_TRUE(model::CallsOf("RegOpenKeyExA").empty());
    EXPECT_TRUE(model::CallsOf("SHGetFolderPathA").empty());
    EXPECT_EQ(LogLines()[2], "Launcher: TaskCount=1");
}

} // namespace
