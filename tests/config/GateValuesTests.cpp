/*
 * Checks the helpers behind a task's wait-for gates. SameProgram and ProgramFileOf find a
 * program's file name in a path or command line, also under a double-byte code page set through
 * the model. ParseHostPort is checked together with its refusal text. The GateKinds table is what
 * GatesOfTask and GatesOf walk to list a task's gates. Tests that set lead bytes reset the model
 * afterwards so later tests see a single-byte code page again.
 */
#include "config/GateValues.h"

#include "model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// "\x95\\" is one character of a double-byte code page whose second byte is a backslash.
const std::string DoubleByte = "\x95\\";

TEST(GateValues, ProgramsCompareByFileNameAlsoInADoubleByteCodePage) {
    struct Row {
        // When true, lead bytes 0x81 to 0xFE are set through model::SetDbcsLeadBytes before
        // comparing.
        bool DoubleByteCodePage;
        std::string Wanted;
        std::string Running;
        bool Same;
    };
    // Only the file name counts, without regard to case. "\", "/" and a drive's ":" all end the
    // folder part. A wanted name ending in a separator has no file name and matches nothing. Under
    // the double-byte setting the backslash after a lead byte belongs to that character, so the
    // name is the whole character plus ".exe".
    const Row rows[] = {
        {false, "C:\\Tools\\Sync.exe", "sync.EXE", true},
        {false, "C:/Tools/sync", "sync.exe", true}, // a name without extension also names its ".exe"
        {false, "D:sync.exe", "sync.exe", true},
        {false, "sync.bat", "sync.exe", false},
        {false, "sync", "sync.com", false}, // only ".exe" is added
        {false, "sync", "sinc.exe", false},
        {false, "C:\\Tools\\", "sync.exe", false},
        {true, "C:\\Tools\\" + DoubleByte + ".exe", DoubleByte + ".exe", true},
        {true, "C:\\Tools\\" + DoubleByte + ".exe", ".exe", false},
        {false, "C:\\Tools\\" + DoubleByte + ".exe", ".exe", true}, // single-byte: the "\" separates
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.DoubleByteCodePage ? "double-byte " : "single-byte ") + row.Wanted + " ~ " +
                     row.Running);
        // Reset for each row so the lead bytes of a double-byte row don't reach the next row.
        model::Reset();
        if (row.DoubleByteCodePage)
            model::SetDbcsLeadBytes(std::pair<BYTE, BYTE>{0x81, 0xFE});
        EXPECT_EQ(SameProgram(row.Wanted, row.Running), row.Same);
    }
    model::Reset();
}

// 65536 must not wrap to 0, and 0 is no port one can connect to.
TEST(GateValues, HostAndPortAtTheEdgesOfThePortRange) {
    struct Row {
        const char* Text;
        std::optional<std::uint16_t> Port; // empty: refused
    };
    const Row rows[] = {
        {"db:0", std::nullopt},     {"db:1", 1},     {"db:65535", 65535}, {"db:65536", std::nullopt},
        {"db:99999", std::nullopt}, {"db:00001", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Text);
        std::string host, why;
        std::uint16_t port = 0;
        EXPECT_EQ(ParseHostPort(row.Text, host, port, why), row.Port.has_value());
        if (row.Port) {
            EXPECT_EQ(host, "db");
            EXPECT_EQ(port, *row.Port);
            EXPECT_EQ(why, "");
        } else {
            // row.Text + 3 skips "db:", so the refusal quotes the port exactly as written. By
            // contrast, "00001" is accepted as 1.
            EXPECT_EQ(why, "the port \"" + std::string(row.Text + 3) + "\" is no number from 1 to 65535");
        }
    }
}

TEST(GateValues, ProgramFileOfACommandLine) {
    // A quoted program runs to its closing quote and an unquoted one to the first blank. An
    // unclosed quote takes the rest, and an empty command line gives an empty name.
    const std::pair<std::string, std::string> rows[] = {
        {"\"C:\\Program Files\\Sync\\sync.exe\" /quiet", "sync.exe"},
        {"C:\\Tools\\sync.exe /quiet", "sync.exe"},
        {"sync", "sync"},
        {"\"C:\\unclosed\\sync.exe", "sync.exe"},
        {"", ""},
    };
    for (const auto& [cmdLine, file] : rows) {
        SCOPED_TRACE(cmdLine);
        EXPECT_EQ(ProgramFileOf(cmdLine), file);
    }
    model::SetDbcsLeadBytes(std::pair<BYTE, BYTE>{0x81, 0xFE});
    // With lead bytes set, the backslash inside DoubleByte doesn't split the path, so the file is
    // DoubleByte + ".exe" and "-x" is left out.
    EXPECT_EQ(ProgramFileOf("C:\\" + DoubleByte + "\\" + DoubleByte + ".exe -x"), DoubleByte + ".exe");
    model::Reset();
}

} // namespace

namespace {

TEST(GateValues, EveryWaitForKeyIsAGateKindWithItsWordsInTableOrder) {
    // Every key in DefinitionKeys whose name starts with "WaitFor" must have a GateKinds row with
    // the same Key.
    for (const TDefinitionKey& key : DefinitionKeys) {
        if (!std::string_view(key.Name).starts_with("WaitFor"))
            continue;
        const auto rowOfKey = [&](const TGateKindRow& row) { return row.Key == std::string(key.Name); };
        EXPECT_TRUE(std::any_of(std::begin(GateKinds), std::end(GateKinds), rowOfKey))
            << key.Name << " has no row in GateKinds";
    }
    TStartupTask task(nullptr);
    // A fresh task has no gates: an empty list and an empty description.
    EXPECT_TRUE(GatesOfTask(task).empty());
    EXPECT_EQ(GatesOf(task), "");
    TTaskOptions& options = task.ChangeOptions();
    options.WaitForTray = true;
    options.WaitForIdle = 30;
    options.WaitForNetwork = true;
    options.WaitForPort = "db:5432";
    options.WaitForPath = "C:\\data";
    options.WaitForProcess = "explorer.exe";
    options.WaitForWindow = "Shell_TrayWnd";
    options.WaitForFreeCore = {150, true};
    std::vector<std::string> settings;
    // Gates come out in GateKinds order, not in the order the options were set. Flags show as "1",
    // and WaitForFreeCore shows only its number 150.
    for (const TTaskGate& gate : GatesOfTask(task))
        settings.push_back(std::string(gate.Row->Key) + "=" + gate.Value);
    EXPECT_EQ(settings,
              (std::vector<std::string>{"WaitForWindow=Shell_TrayWnd", "WaitForProcess=explorer.exe",
                                        "WaitForPath=C:\\data", "WaitForPort=db:5432", "WaitForNetwork=1",
                                        "WaitForIdle=30", "WaitForTray=1", "WaitForFreeCore=150"}));
    // GatesOf joins the descriptions with commas and puts "and" before the last one.
    EXPECT_EQ(GatesOf(task),
              "the window Shell_TrayWnd, the process explorer.exe, the path C:\\data, the port "
              "db:5432, the network, an idle processor (below 30 %), the notification area and a free "
              "core");
    options.WaitForFreeCore = {-1, true}; // below 0 waits for nothing, unlike the idle gate's number
    options.WaitForIdle = -5; // a number other than 0 sets its gate, which the launcher finds broken
    options.WaitForNetwork = false;
    options.WaitForWindow = "";
    // With the window, network and free-core gates cleared, the remaining gates keep their table
    // order.
    EXPECT_EQ(GatesOf(task),
              "the process explorer.exe, the path C:\\data, the port db:5432, an idle processor "
              "(below -5 %) and the notification area");
}

} // namespace
