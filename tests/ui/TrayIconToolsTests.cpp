/*
 * Tests the tray icon helpers directly against the model: the shell version probe, adding and
 * removing the icon through NOTIFYICONDATAA records, the taskbar watch that re-adds the icon,
 * balloons, tip text copying, and calls from two threads. The fixture resets the model and every
 * global the helpers share, and points them at fixed window and instance handles so recorded
 * arguments can be compared as plain numbers. Tests read back the recorded Shell_NotifyIconA calls
 * and decode their records with NotifyIconRecord. TearDown removes the icon, which also stops the
 * watch timer.
 */
#include "ui/MainWindow.h"
#include "ui/TrayIconTools.h"

#include "model_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

namespace {

// Fixed handle values with no window behind them. The model records them as passed, so arguments
// compare against 0x4401 and 0x400000 directly.
const HWND TestWindow = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x4401));
const HINSTANCE TestInstance = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x400000));
const HWND NewTaskbar = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x5A0000F0));

// The record sizes of the two shell layouts in the Windows ABI of this pointer size.
constexpr DWORD ShortRecordSize = sizeof(void*) == 4 ? 88 : 104;
// The version rows below pair the long size with shell 5.0 and above, and the short size with
// everything below.
constexpr DWORD LongRecordSize = sizeof(void*) == 4 ? 488 : 504;

std::vector<model::Call> NotifyCalls() {
    return model::CallsOf("Shell_NotifyIconA");
}

std::vector<DWORD> NotifyMessages() {
    std::vector<DWORD> messages;
    for (const model::Call& call : NotifyCalls())
        messages.push_back(static_cast<DWORD>(call.Args.at(0)));
    return messages;
}

// Gives the record of the last call with this message, or nothing if none was sent; each later
// match replaces the earlier one.
std::optional<NOTIFYICONDATAA> LastRecordOf(DWORD message) {
    std::optional<NOTIFYICONDATAA> last;
    for (const model::Call& call : NotifyCalls())
        if (call.Args.at(0) == message)
            last = model::NotifyIconRecord(call);
    return last;
}

class TrayIcon : public ::testing::Test {
protected:
    // ShellVersion 600 makes the modern path the default. Every shared global is reset, because
    // earlier tests and earlier rows leave them changed.
    void SetUp() override {
        model::Reset();
        ShellVersion = 600;
        TrayIconData = {};
        TrayIconAdded = false;
        TaskbarWindow = nullptr;
        TaskbarTimer = 0;
        TrayIconResource = IconRunning;
        MainWindow = TestWindow;
        MainInstance = TestInstance;
    }
    void TearDown() override { RemoveTrayIcon(); }
};

TEST_F(TrayIcon, ShellVersionComesFromTheLibraryOr400) {
    struct Row {
        const char* Name;
        model::ShellLibrary Library;
        DWORD Major, Minor;
        bool Answered;
        DWORD Expected;
    };
    const Row rows[] = {
        {"version 6.0", model::ShellLibrary::Present, 6, 0, true, 600},
        {"version 5.0", model::ShellLibrary::Present, 5, 0, true, 500},
        {"version 4.71", model::ShellLibrary::Present, 4, 71, true, 471},
        {"no library", model::ShellLibrary::Missing, 6, 0, false, 400},
        {"no export", model::ShellLibrary::NoExport, 6, 0, false, 400},
        {"failing export", model::ShellLibrary::ExportFails, 6, 0, false, 400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        model::Reset();
        model::SetShellLibrary(row.Library);
        model::SetShellLibraryVersion(row.Major, row.Minor);
        // Set to a value no row expects, so each row's result has to come from DetectShellVersion.
        ShellVersion = 12345;
        DetectShellVersion();
        // The version is major times 100 plus minor, so 4.71 gives 471. A missing library, a
        // missing export or a failing export each fall back to 400.
        EXPECT_EQ(ShellVersion, row.Expected);
        ASSERT_EQ(model::CallsOf("LoadLibraryA").size(), 1u);
        EXPECT_EQ(model::CallsOf("LoadLibraryA")[0].Texts, std::vector<std::string>{"shell32.dll"});
        EXPECT_EQ(model::LoadedLibraryCount(), 0) << "the library stays loaded";
        const auto exportCalls = model::CallsOf("DllGetVersion");
        if (row.Library == model::ShellLibrary::Present || row.Library == model::ShellLibrary::ExportFails) {
            ASSERT_EQ(exportCalls.size(), 1u);
            EXPECT_EQ(exportCalls[0].Args[0], 20) << "cbSize of the version record";
        }
        DLLVERSIONINFO info{};
        // True only when the library exports the version function and that call succeeds.
        EXPECT_EQ(GetDllVersion("shell32.dll", info), row.Answered);
    }
}

TEST_F(TrayIcon, GetDllVersionOfAnUnknownLibraryIsFalse) {
    DLLVERSIONINFO info{};
    EXPECT_FALSE(GetDllVersion("nosuch.dll", info));
    EXPECT_TRUE(model::CallsOf("GetProcAddress").empty());
}

TEST_F(TrayIcon, FirstAddDeletesNothingThenAddsIconOneAndStartsTheWatch) {
    AddTrayIcon();

    // The order: kill the watch timer, delete any old icon, load the icon, add it, ask for the
    // version, then find the taskbar and start the watch.
    EXPECT_EQ(model::CallNames(),
              (std::vector<std::string>{"KillTimer", "Shell_NotifyIconA", "LoadIconA", "Shell_NotifyIconA",
                                        "Shell_NotifyIconA", "FindWindowA", "SetTimer"}));
    const model::Call kill = model::CallsOf("KillTimer").at(0);
    // Timer id 0, because no watch exists yet and TaskbarTimer starts at 0.
    EXPECT_EQ(kill.Args, (std::vector<std::int64_t>{0x4401, 0}));
    EXPECT_EQ(NotifyMessages(), (std::vector<DWORD>{NIM_DELETE, NIM_ADD, NIM_SETVERSION}));
    const model::Call remove = NotifyCalls().at(0);
    EXPECT_TRUE(std::all_of(remove.Bytes.begin(), remove.Bytes.end(), [](unsigned char b) { return b == 0; }))
        << "the first NIM_DELETE sends the all-zero record";
    // Resource 1 is loaded from the test instance 0x400000.
    EXPECT_EQ(model::CallsOf("LoadIconA").at(0).Args, (std::vector<std::int64_t>{0x400000, 1}));

    const NOTIFYICONDATAA added = *LastRecordOf(NIM_ADD);
    EXPECT_EQ(added.cbSize, LongRecordSize);
    EXPECT_EQ(added.hWnd, TestWindow);
    EXPECT_EQ(added.uID, 0u);
    EXPECT_EQ(added.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    EXPECT_EQ(added.uCallbackMessage, 1424u);
    EXPECT_EQ(added.hIcon, model::IconHandle(1));
    EXPECT_STREQ(added.szTip, "Brantor");
    EXPECT_EQ(LastRecordOf(NIM_SETVERSION)->uVersion, 3u);

    const model::Call timer = model::CallsOf("SetTimer").at(0);
    // Window, id 1000, a 1000 ms interval and no callback, so each tick arrives as WM_TIMER.
    EXPECT_EQ(timer.Args, (std::vector<std::int64_t>{0x4401, 1000, 1000, 0}));
    // The taskbar is found by class Shell_TrayWnd, with an empty window name.
    EXPECT_EQ(model::CallsOf("FindWindowA").at(0).Texts, (std::vector<std::string>{"Shell_TrayWnd", ""}));
    EXPECT_TRUE(TrayIconAdded);
    EXPECT_EQ(TaskbarWindow, model::DefaultTaskbarWindow());
    EXPECT_EQ(TaskbarTimer, 1000u);
    ASSERT_EQ(model::TrayIcons().size(), 1u);
    EXPECT_EQ(model::TrayIcons()[0].Icon, model::IconHandle(1));
    EXPECT_EQ(model::TrayIcons()[0].Tip, "Brantor");
}

TEST_F(TrayIcon, ShellVersionChoosesRecordSizeVersionRequestAndBalloons) {
    struct Row {
        DWORD Version;
        DWORD RecordSize;
        bool Modern;
    };
    // The cut is at 500. Versions 500 and up get the long record, the version request and
    // balloons; 499 and below get none of these.
    const Row rows[] = {{600, LongRecordSize, true},
                        {500, LongRecordSize, true},
                        {499, ShortRecordSize, false},
                        {471, ShortRecordSize, false},
                        {400, ShortRecordSize, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE("ShellVersion " + std::to_string(row.Version));
        SetUp();
        ShellVersion = row.Version;
        AddTrayIcon();
        EXPECT_TRUE(TrayIconAdded);
        EXPECT_EQ(LastRecordOf(NIM_ADD)->cbSize, row.RecordSize);
        EXPECT_EQ(LastRecordOf(NIM_SETVERSION).has_value(), row.Modern);
        EXPECT_EQ(TrayBalloonsShown(), row.Modern);

        model::ClearCalls();
        ShowTrayBalloon("Brantor", "ToDo: ?", BalloonInfo, 3000);
        EXPECT_EQ(NotifyCalls().size(), row.Modern ? 1u : 0u);
        // Balloons need an added icon, so after removal TrayBalloonsShown is false on every shell
        // version.
        RemoveTrayIcon();
        EXPECT_FALSE(TrayBalloonsShown()) << "no icon, no balloon";
    }
}

TEST_F(TrayIcon, SetTrayIconShowsTheResourceOnlyWhileAdded) {
    // With no icon added nothing is sent, not even an icon load.
    SetTrayIcon(3);
    EXPECT_TRUE(model::Calls().empty());

    AddTrayIcon();
    model::ClearCalls();
    SetTrayIcon(3);
    EXPECT_EQ(NotifyMessages(), std::vector<DWORD>{NIM_MODIFY});
    const NOTIFYICONDATAA modified = *LastRecordOf(NIM_MODIFY);
    EXPECT_EQ(modified.uFlags, NIF_ICON);
    EXPECT_EQ(modified.hIcon, model::IconHandle(3));
    EXPECT_EQ(model::TrayIcons().at(0).Icon, model::IconHandle(3));

    RemoveTrayIcon();
    EXPECT_FALSE(TrayIconAdded);
    EXPECT_TRUE(model::TrayIcons().empty());
    // Removing the icon also stops the taskbar watch timer.
    EXPECT_TRUE(model::RunningTimers().empty());
    model::ClearCalls();
    SetTrayIcon(1);
    EXPECT_TRUE(model::Calls().empty());
}

// At logon the program may start before the shell takes icons: the watch keeps trying.
TEST_F(TrayIcon, FailedAddIsTriedAgainAtEachTickOnceATaskbarExists) {
    model::SetNotifyIconFails(NIM_ADD, true);
    AddTrayIcon();
    EXPECT_FALSE(TrayIconAdded);
    EXPECT_FALSE(IsTrayIconAdded());
    EXPECT_TRUE(LastRecordOf(NIM_SETVERSION).has_value()) << "the version request goes out anyway";
    // The watch starts even though the add failed, which is what lets a later tick retry it.
    EXPECT_EQ(model::RunningTimers(), (std::vector<std::pair<HWND, UINT_PTR>>{{TestWindow, 1000}}));

    // While away, the icon's calls send nothing; the pause it is told of waits for the add.
    model::ClearCalls();
    // Asked for while no icon is added; it is remembered, and the later successful add shows
    // IconPaused.
    SetTrayIcon(IconPaused);
    ShowTrayBalloon("Brantor", "ToDo: ?", BalloonInfo, 3000);
    EXPECT_TRUE(model::Calls().empty());

    // The taskbar is the same as before, but the icon is not added, so the tick retries: delete,
    // add, version request.
    CheckTaskbar();
    EXPECT_EQ(NotifyMessages(), (std::vector<DWORD>{NIM_DELETE, NIM_ADD, NIM_SETVERSION}))
        << "a tick with a taskbar tries the add again, even the same taskbar";
    EXPECT_FALSE(IsTrayIconAdded());

    // With no taskbar, a tick only does the lookup.
    model::SetTaskbarWindow(nullptr);
    model::ClearCalls();
    CheckTaskbar();
    EXPECT_EQ(model::CallNames(), std::vector<std::string>{"FindWindowA"}) << "no taskbar: nothing to try";

    model::SetNotifyIconFails(NIM_ADD, false);
    model::SetTaskbarWindow(NewTaskbar);
    model::ClearCalls();
    CheckTaskbar();
    EXPECT_TRUE(IsTrayIconAdded());
    EXPECT_EQ(TaskbarWindow, NewTaskbar);
    // The retry kills the running watch timer 1000 and starts it again, which still leaves a
    // single timer.
    EXPECT_EQ(model::CallsOf("KillTimer").at(0).Args, (std::vector<std::int64_t>{0x4401, 1000}));
    ASSERT_EQ(model::TrayIcons().size(), 1u);
    EXPECT_EQ(model::TrayIcons()[0].Icon, model::IconHandle(IconPaused));
    EXPECT_EQ(model::RunningTimers().size(), 1u);

    model::ClearCalls();
    CheckTaskbar();
    EXPECT_EQ(model::CallNames(), std::vector<std::string>{"FindWindowA"}) << "added: same taskbar, nothing";
}

// A re-added icon shows the picture last asked for: a paused launcher stays paused on the new taskbar.
TEST_F(TrayIcon, ReplacedTaskbarGetsTheIconBackAsItWas) {
    struct Row {
        const char* Name;
        std::vector<UINT> Asked;
        UINT Shown;
    };
    const Row rows[] = {
        {"never changed", {}, IconRunning},
        {"paused", {IconPaused}, IconPaused},
        {"paused, then resumed", {IconPaused, IconRunning}, IconRunning},
    };
    int restart = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        SetUp();
        AddTrayIcon();
        for (UINT icon : row.Asked)
            SetTrayIcon(icon);

        model::ClearCalls();
        // With the same taskbar and the icon added, a tick only does the lookup.
        CheckTaskbar();
        EXPECT_EQ(model::CallNames(), std::vector<std::string>{"FindWindowA"})
            << "same taskbar: nothing to do";

        // Each row gets its own handle, starting at 0x5A000101, so the model always sees a
        // different taskbar.
        const HWND taskbar = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x5A000100 + ++restart));
        model::SetTaskbarWindow(taskbar);
        model::ClearCalls();
        CheckTaskbar();
        EXPECT_EQ(model::CallsOf("KillTimer").at(0).Args, (std::vector<std::int64_t>{0x4401, 1000}));
        EXPECT_EQ(NotifyMessages(), (std::vector<DWORD>{NIM_DELETE, NIM_ADD, NIM_SETVERSION}));
        EXPECT_EQ(LastRecordOf(NIM_ADD)->hIcon, model::IconHandle(row.Shown));
        EXPECT_TRUE(IsTrayIconAdded());
        EXPECT_EQ(TaskbarWindow, taskbar);
        ASSERT_EQ(model::TrayIcons().size(), 1u);
        EXPECT_EQ(model::TrayIcons()[0].Icon, model::IconHandle(row.Shown));
        EXPECT_EQ(model::RunningTimers().size(), 1u);
        RemoveTrayIcon();
    }
}

TEST_F(TrayIcon, VanishedTaskbarGetsTheIconBackOnceANewOneExists) {
    AddTrayIcon();
    model::SetTaskbarWindow(nullptr);
    // A vanished taskbar drops the icon and clears the saved handle, while the watch keeps running
    // so it can find the next taskbar.
    CheckTaskbar();
    EXPECT_FALSE(IsTrayIconAdded());
    EXPECT_EQ(TaskbarWindow, nullptr);
    EXPECT_EQ(model::RunningTimers().size(), 1u);

    model::ClearCalls();
    CheckTaskbar();
    EXPECT_EQ(model::CallNames(), std::vector<std::string>{"FindWindowA"});

    model::SetTaskbarWindow(NewTaskbar);
    CheckTaskbar();
    EXPECT_TRUE(IsTrayIconAdded());
    EXPECT_EQ(TaskbarWindow, NewTaskbar);
    ASSERT_EQ(model::TrayIcons().size(), 1u);
    EXPECT_EQ(model::TrayIcons()[0].Icon, model::IconHandle(IconRunning));
}

TEST_F(TrayIcon, BalloonCarriesCutTextsTimeoutAndEveryField) {
    AddTrayIcon();
    model::ClearCalls();
    // A 64-character title and a 300-character text overflow their fields. The record keeps 63 and
    // 255 characters, with the last byte left for the terminating zero.
    const std::string title(64, 'T');
    const std::string text(300, 'x');
    ShowTrayBalloon(title.c_str(), text.c_str(), BalloonWarning, 3000);

    ASSERT_EQ(NotifyMessages(), std::vector<DWORD>{NIM_MODIFY});
    const NOTIFYICONDATAA shown = *LastRecordOf(NIM_MODIFY);
    EXPECT_EQ(std::string(shown.szInfoTitle), title.substr(0, 63));
    EXPECT_EQ(std::string(shown.szInfo), text.substr(0, 255));
    // A balloon resends the whole record with NIF_INFO added, so the icon, tip and callback
    // message go along with it.
    EXPECT_EQ(shown.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO);
    EXPECT_EQ(shown.uTimeout, 3000u);
    EXPECT_EQ(shown.dwInfoFlags, NIIF_WARNING);
    EXPECT_EQ(shown.hIcon, model::IconHandle(1));
    EXPECT_STREQ(shown.szTip, "Brantor");
    EXPECT_EQ(shown.uCallbackMessage, 1424u);
}

TEST_F(TrayIcon, BalloonKindMapsToItsIconAndUnknownKindsKeepThePrevious) {
    struct Row {
        const char* Name;
        std::optional<BYTE> Before;
        BYTE Kind;
        DWORD Expected;
    };
    // Kinds 0 to 3 map to none, error, info and warning. Any other kind keeps the flag of the
    // previous balloon, or none if no balloon has been shown yet.
    const Row rows[] = {
        {"none", {}, 0, NIIF_NONE},
        {"error", {}, 1, NIIF_ERROR},
        {"information", {}, 2, NIIF_INFO},
        {"warning", {}, 3, NIIF_WARNING},
        {"kind 7 before any balloon", {}, 7, NIIF_NONE},
        {"kind 7 after a warning", 3, 7, NIIF_WARNING},
        {"kind 4 after an error", 1, 4, NIIF_ERROR},
        {"kind 255 after information", 2, 255, NIIF_INFO},
        {"none after a warning", 3, 0, NIIF_NONE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // SetUp clears the record for each row, so no earlier row's kind carries over.
        SetUp();
        AddTrayIcon();
        if (row.Before)
            ShowTrayBalloon("first", "first", *row.Before, 1000);
        ShowTrayBalloon("second", "second", row.Kind, 1000);
        EXPECT_EQ(LastRecordOf(NIM_MODIFY)->dwInfoFlags, row.Expected);
        RemoveTrayIcon();
    }
}

TEST(TrayText, CopyCutsToTheFieldAndAlwaysEndsInZero) {
    struct Row {
        std::size_t FieldSize;
        std::size_t Length;
        std::size_t Kept;
    };
    // Kept is at most FieldSize minus 1. A text as long as the field or longer is cut to make room
    // for the zero, so 128 gives 127.
    const Row rows[] = {{128, 7, 7},     {128, 127, 127}, {128, 128, 127}, {128, 200, 127},
                        {64, 62, 62},    {64, 63, 63},    {64, 64, 63},    {256, 255, 255},
                        {256, 256, 255}, {256, 300, 255}, {64, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE("field " + std::to_string(row.FieldSize) + ", text " + std::to_string(row.Length));
        // One extra byte filled with '#' catches any write past the given size.
        std::vector<char> field(row.FieldSize + 1, '#');
        std::string text;
        for (std::size_t i = 0; i < row.Length; ++i)
            text += static_cast<char>('a' + i % 26);
        CopyTrayText(field.data(), row.FieldSize, text.c_str());
        EXPECT_EQ(std::string(field.data()), text.substr(0, row.Kept));
        EXPECT_EQ(field[row.FieldSize], '#') << "wrote past the field";
    }
    char tip[8] = "garbage";
    // A null text leaves an empty string in the field.
    CopyTrayText(tip, nullptr);
    EXPECT_STREQ(tip, "");
}

// The launcher thread's one SetTrayIcon may meet any main-thread operation; every record sent must
// still be the one its own operation filled.
TEST_F(TrayIcon, OperationsFromTwoThreadsNeverMixTheirRecords) {
    constexpr int Rounds = 5000;
    AddTrayIcon();
    // The launcher thread only ever sets the paused icon, while the main thread keeps re-adding
    // the icon and showing balloons.
    std::thread launcher([] {
        for (int i = 0; i < Rounds; ++i)
            SetTrayIcon(3);
    });
    for (int i = 0; i < Rounds; ++i) {
        AddTrayIcon();
        ShowTrayBalloon("Brantor", "ToDo: ?", BalloonInfo, 3000);
    }
    launcher.join();

    int balloons = 0;
    bool paused = false; // the icon is always added here, so the first pause shows as a NIM_MODIFY
    for (const model::Call& call : NotifyCalls()) {
        const NOTIFYICONDATAA data = model::NotifyIconRecord(call);
        // Each add must carry the icon from the last finished icon change: running until the first
        // NIF_ICON modify has been seen, paused after it.
        if (call.Args.at(0) == NIM_ADD) {
            ASSERT_EQ(data.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
            ASSERT_EQ(data.hIcon, model::IconHandle(paused ? IconPaused : IconRunning));
        } else if (call.Args.at(0) == NIM_MODIFY && data.uFlags == NIF_ICON) {
            ASSERT_EQ(data.hIcon, model::IconHandle(IconPaused));
            paused = true;
        } else if (call.Args.at(0) == NIM_MODIFY) {
            ASSERT_EQ(data.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO);
            ++balloons;
        }
    }
    EXPECT_EQ(balloons, Rounds) << "a balloon went out with the icon's flags, or the other way round";
}

} // namespace
