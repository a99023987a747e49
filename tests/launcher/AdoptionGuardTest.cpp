// The guard at the start of a run: adopted startup items that came back on are switched off again.
#include "LauncherFixture.h"
#include "model_registry.h"

namespace {

const std::string UserRun = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string UserApproved =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

model::RegistryValue Text(const std::string& text) {
    std::vector<unsigned char> data(text.begin(), text.end());
    data.push_back(0);
    return {REG_SZ, data};
}

const model::RegistryValue Off = {REG_BINARY, {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 1}};

TEST_F(LauncherRun, AdoptedItemsThatCameBackOnAreSwitchedOffAgainBeforeTheFirstTask) {
    model::SetRegistryValue(UserRun, "Back", Text("true"));
    model::SetRegistryValue(UserRun, "Changed", Text("true --updated"));
    model::SetRegistryValue(UserApproved, "Changed", Off);
    model::SetRegistryValue(UserRun, "Quiet", Text("true"));
    model::SetRegistryValue(UserApproved, "Quiet", Off);
    model::SetRegistryValue(UserRun, "Ignored", Text("true"));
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
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 6),
              (Lines{"", "Launcher: initialized",
                     "Launcher: Task->AdoptedFrom=HKCU\\Run\\Back >> switched off again",
                     "Launcher: Task->AdoptedFrom=HKCU\\Run\\Changed >> now reads true --updated",
                     "Launcher: Task->AdoptedFrom=HKCU\\Run\\Gone >> gone", "Launcher: TaskCount=5"}));
    const auto back = model::GetRegistryValue(UserApproved, "Back");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Data.size(), 12u);
    EXPECT_EQ(back->Data[0], 3);
    EXPECT_EQ(model::GetRegistryValue(UserApproved, "Quiet")->Data, Off.Data); // already off: untouched
    EXPECT_FALSE(model::GetRegistryValue(UserApproved, "Ignored")); // its task is off: the user's choice
    EXPECT_EQ(CreateCalls(), "true|true|true|true|");
}

TEST_F(LauncherRun, WithNotifyFailuresABalloonNamesTheProgramsThatSwitchedThemselvesBackOn) {
    struct Row {
        const char* Name;
        const char* Notify;
        bool BackOn;
        std::vector<std::string> Balloons;
    };
    const Row rows[] = {
        {"both back on", "1", true, {"Switched themselves back on, now off again: back, other"}},
        {"without the key", "0", true, {}},
        {"none back on", "1", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TearDown();
        SetUp();
        for (const char* name : {"Back", "Other"}) {
            model::SetRegistryValue(UserRun, name, Text("true"));
            if (!row.BackOn)
                model::SetRegistryValue(UserApproved, name, Off);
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
        EXPECT_EQ(LogHas("Launcher: Task->AdoptedFrom=HKCU\\Run\\Other >> switched off again"), row.BackOn);
    }
}

TEST_F(LauncherRun, AFileWithoutAdoptedTasksLooksAtNoStartupItem) {
    model::SetRegistryValue(UserRun, "Back", Text("true"));
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=0\n");
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(model::CallsOf("RegOpenKeyExA").empty());
    EXPECT_TRUE(model::CallsOf("SHGetFolderPathA").empty());
    EXPECT_EQ(LogLines()[2], "Launcher: TaskCount=1");
}

} // namespace
