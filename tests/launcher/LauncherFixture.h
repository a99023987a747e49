// A launcher run in a temporary folder: the definition file, the executable's folder (so the
// log lands there) and the command line are the test's own.
#pragma once

#include "launcher/BrantorMain.h"
#include "log/guLog.h"
#include "model.h"
#include "support/TempFolder.h"
#include "support/UserInterface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The command lines of every process start, each followed by "|".
inline std::string CreateCalls() {
    std::string texts;
    for (const model::Call& call : model::CallsOf("CreateProcessA"))
        texts += call.Texts.at(0) + "|";
    return texts;
}

struct Balloon {
    std::string Title;
    std::string Text;
    DWORD Icon;
};

// Every balloon the tray icon showed, in order.
inline std::vector<Balloon> Balloons() {
    std::vector<Balloon> balloons;
    for (const model::Call& call : model::CallsOf("Shell_NotifyIconA")) {
        const NOTIFYICONDATAA record = model::NotifyIconRecord(call);
        if (call.Args.at(0) == NIM_MODIFY && (record.uFlags & NIF_INFO))
            balloons.push_back({record.szInfoTitle, record.szInfo, record.dwInfoFlags});
    }
    return balloons;
}

// The main thread's pump until the launcher ends, then once more for what the run posted last; Exit once
// a balloon of this text is up.
inline void PumpUntilEnd(const std::string& exitOnBalloon) {
    const auto pump = [] {
        MSG msg;
        while (PeekMessageA(&msg, MainWindow, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    };
    while (WaitForSingleObject(StopEvent, 20) != WAIT_OBJECT_0) {
        pump();
        for (const Balloon& balloon : Balloons())
            if (balloon.Text == exitOnBalloon)
                SetEvent(StopEvent);
    }
    pump();
}

class LauncherRun : public ::testing::Test {
protected:
    void SetUp() override {
        model::Reset();
        Root.emplace();
        Folder = Root->HostRoot;
        model::SetModuleFileName(model::WindowsPath((Folder / "Brantor.exe").string()));
        SYSTEMTIME noon = {2024, 1, 3, 31, 12, 0, 0, 0};
        model::SetLocalTime(noon);
    }

    void TearDown() override {
        if (LauncherThread != nullptr || StopEvent != nullptr)
            StopLauncher();
        CloseAppLog();
        model::Reset();
        Root.reset();
    }

    // Writes the definition file and starts the launcher on it, as the program entry does.
    void Start(const std::string& definition) {
        const auto path = Folder / "tasks.sdf";
        std::ofstream(path, std::ios::binary) << definition;
        model::SetCommandLine("Brantor.exe \"" + model::WindowsPath(path.string()) + "\"");
        ASSERT_TRUE(StartLauncher());
    }

    // Waits for the launcher's final block; false when it did not come within the limit.
    static bool WaitForEnd(DWORD milliseconds = 10000) {
        return WaitForSingleObject(StopEvent, milliseconds) == WAIT_OBJECT_0 && LauncherFinished();
    }

    static bool LauncherFinished() {
        // StopEvent may be set from outside; the body is done once the join would return at once.
        for (int i = 0; i < 500; ++i) {
            if (LogHas("Launcher: finalized"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The log's messages, each without its 13-character time stamp.
    static std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        std::ifstream file(Folder / "Logs" / "Brantor.exe-2024.01.31.log", std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        std::string text = content.str();
        size_t start = 0;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start + 13, end - start - 13));
        return lines;
    }

    static bool LogHas(const std::string& line) {
        for (const std::string& logged : LogLines())
            if (logged == line)
                return true;
        return false;
    }

    static bool WaitForLogLine(const std::string& line, int milliseconds = 5000) {
        for (int waited = 0; waited < milliseconds; waited += 10) {
            if (LogHas(line))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::optional<TempFolder> Root;
    static inline std::filesystem::path Folder;
};
