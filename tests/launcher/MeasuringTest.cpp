// Measuring started programs ([Config] Measure): the figures from the model's process list, I/O counters,
// psapi and windows, one reading of the list per look, the end of a span, a cut, the settled moment, and the
// launcher around it: the tip, Skip and Exit, shell starts, and a run without the key.
#include "launcher/Measuring.h"
#include "LauncherFixture.h"
#include "ModelWindows.h"
#include "config/Format.h"
#include "model_shell.h"
#include "model_user.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

constexpr std::int64_t MB = 1024 * 1024;

// 1.2 s of user and 0.3 s of kernel time, 1 MB read and 3 MB written, a peak of 50 MB.
const model::ProcessFigures Busy = {12000000, 3000000, 1 * MB, 3 * MB, 50 * MB};

// A program that runs for a while, its handle owned by the test.
struct TProgram {
    explicit TProgram(std::string commandLine = "sleep 30") {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        EXPECT_TRUE(CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &info));
        CloseHandle(info.hThread);
        Process = THandleGuard(info.hProcess);
        Id = info.dwProcessId;
    }
    ~TProgram() {
        TerminateProcess(Process.Get(), 0);
        WaitForSingleObject(Process.Get(), 5000);
    }
    THandleGuard Process;
    DWORD Id = 0;
};

class Measuring : public LauncherRun {
protected:
    void SetUp() override {
        LauncherRun::SetUp();
        ASSERT_NE(RegisterProgramWindowClass(), 0);
        Stop = THandleGuard(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    }

    static HWND Window(DWORD processId, DWORD style = WS_VISIBLE) {
        HWND window = CreateWindowExA(0, "Program", "Mail client", WS_OVERLAPPEDWINDOW | style, 0, 0, 100,
                                      100, nullptr, nullptr, nullptr, nullptr);
        model::SetWindowProcess(window, processId);
        return window;
    }

    static std::string Report() {
        std::ifstream file(Folder / "Logs" / "Brantor.exe-2024.01.31.runs.jsonl", std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // Waits until the launcher shows the phase; false when it did not within 10 s.
    static bool WaitForPhase(TRunPhase phase) {
        for (int waited = 0; waited < 10000; waited += 10) {
            if (LauncherStatus().Snapshot().Phase == phase)
                return true;
            Sleep(10);
        }
        return false;
    }

    THandleGuard Stop;
};

TEST_F(Measuring, TheFiguresAreThoseOfTheModelAndTheWindowIsTimedByTheLookThatFindsIt) {
    TProgram program;
    model::SetProcessFigures(program.Id, Busy);
    TMeasuring measuring(Stop.Get(), 10, false);
    const DWORD launch = GetTickCount();
    ASSERT_TRUE(measuring.Add(3, program.Process.Get(), program.Id, launch));
    EXPECT_TRUE(measuring.Look(launch + 250));
    EXPECT_EQ(measuring.FiguresOf(3)->Window, NotMeasured); // none yet
    Window(program.Id, 0);                                  // hidden: not yet
    EXPECT_TRUE(measuring.Look(launch + 500));
    Window(program.Id);
    EXPECT_TRUE(measuring.Look(launch + 750));
    EXPECT_EQ(measuring.LeftMs(launch + 750), 9250u);
    // The span ends at 10 s with the figures of that look.
    model::SetProcessFigures(program.Id,
                             model::ProcessFigures{Busy.UserTime + 10000000, Busy.KernelTime, Busy.ReadBytes,
                                                   Busy.WriteBytes, Busy.PeakWorkingSet});
    EXPECT_FALSE(measuring.Look(launch + 10000));
    EXPECT_EQ(measuring.Running(), 0);
    const TTaskFigures figures = *measuring.FiguresOf(3);
    EXPECT_EQ(figures.Window, 750);
    EXPECT_EQ(figures.Cpu, 2500);
    EXPECT_EQ(figures.Io, 4 * MB);
    EXPECT_EQ(figures.Memory, 50 * MB);
    EXPECT_EQ(figures.Span, 10000);
    EXPECT_EQ(figures.Partial, 0);
    EXPECT_FALSE(measuring.FiguresOf(2).has_value());
}

// The window of a process the program started counts; one of a process older than the program never does.
TEST_F(Measuring, AWindowOfAProcessTheProgramStartedCounts) {
    TProgram program("sh -c \"sleep 5 & sleep 30\"");
    DWORD child = 0;
    for (int waited = 0; waited < 5000 && child == 0; waited += 10) {
        for (const TProcessEntry& entry : RunningProcesses())
            if (entry.Parent == program.Id)
                child = entry.Id;
        Sleep(10);
    }
    ASSERT_NE(child, 0u);
    TMeasuring measuring(Stop.Get(), 10, false);
    const DWORD launch = GetTickCount();
    ASSERT_TRUE(measuring.Add(0, program.Process.Get(), program.Id, launch));
    Window(GetCurrentProcessId());
    EXPECT_TRUE(measuring.Look(launch + 250));
    EXPECT_EQ(measuring.FiguresOf(0)->Window, NotMeasured);
    Window(child);
    EXPECT_TRUE(measuring.Look(launch + 500));
    EXPECT_EQ(measuring.FiguresOf(0)->Window, 500);
}

TEST_F(Measuring, WhatDidNotComeOrCannotBeReadIsSaidSo) {
    const struct {
        const char* Case;
        bool Psapi;
        bool Ends;
        std::int64_t Window;
        std::int64_t Memory;
    } rows[] = {
        {"no window within the span", true, false, NoWindow, 50 * MB},
        {"no psapi", false, false, NoWindow, NotMeasured},
        {"a program that ends keeps its figures", true, true, NoWindow, 50 * MB},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        model::SetPsapiPresent(row.Psapi);
        TProgram program;
        model::SetProcessFigures(program.Id, Busy);
        TMeasuring measuring(Stop.Get(), 5, false);
        const DWORD launch = GetTickCount();
        ASSERT_TRUE(measuring.Add(0, program.Process.Get(), program.Id, launch));
        EXPECT_TRUE(measuring.Look(launch + 250));
        if (row.Ends) {
            ASSERT_TRUE(model::EndProcess(program.Id, 0));
            ASSERT_EQ(WaitForSingleObject(program.Process.Get(), 5000), WAIT_OBJECT_0);
            // Gone from the list, its last figures stay.
            EXPECT_FALSE(measuring.Look(launch + 500));
        } else {
            EXPECT_FALSE(measuring.Look(launch + 5000));
        }
        const TTaskFigures figures = *measuring.FiguresOf(0);
        EXPECT_EQ(figures.Window, row.Window);
        EXPECT_EQ(figures.Cpu, 1500);
        EXPECT_EQ(figures.Io, 4 * MB);
        EXPECT_EQ(figures.Memory, row.Memory);
        EXPECT_EQ(figures.Span, 5000);
        EXPECT_EQ(figures.Partial, 0);
    }
}

TEST_F(Measuring, OneReadingOfTheProcessListServesEveryProgramAboutEverySecond) {
    TProgram programs[3];
    TMeasuring measuring(Stop.Get(), 10, false);
    const DWORD launch = GetTickCount();
    for (int place = 0; place < 3; ++place) {
        model::SetProcessFigures(programs[place].Id,
                                 model::ProcessFigures{10000ull * (place + 1), 0, 0, 0, 0});
        ASSERT_TRUE(measuring.Add(place, programs[place].Process.Get(), programs[place].Id, launch));
    }
    const std::size_t before = model::ProcessListReads();
    for (DWORD at = 250; at <= 1250; at += MeasureLookMs)
        EXPECT_TRUE(measuring.Look(launch + at));
    EXPECT_EQ(model::ProcessListReads() - before, 2u) << "at the first look and a second later";
    for (int place = 0; place < 3; ++place)
        EXPECT_EQ(measuring.FiguresOf(place)->Cpu, place + 1);
    // Nothing is read once every span has ended.
    EXPECT_FALSE(measuring.Look(launch + 10000));
    const std::size_t after = model::ProcessListReads();
    EXPECT_FALSE(measuring.Look(launch + 11250));
    EXPECT_EQ(model::ProcessListReads(), after);
}

// Between two readings of the costs the figures grow; the end of a span, however it comes, reads them again.
TEST_F(Measuring, TheFiguresThatGrewSinceTheLastReadingCountWhenASpanEnds) {
    enum class TEnd { SpanOver, ProgramEnds, Cut };
    const struct {
        const char* Case;
        TEnd End;
        std::int32_t Partial;
    } rows[] = {
        {"the span is over", TEnd::SpanOver, 0},
        {"the program ends", TEnd::ProgramEnds, 0},
        {"a cut", TEnd::Cut, FigureWindow | FigureCpu | FigureIo | FigureMemory},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        TProgram program;
        model::SetProcessFigures(program.Id, Busy);
        TMeasuring measuring(Stop.Get(), 5, false);
        const DWORD launch = GetTickCount();
        ASSERT_TRUE(measuring.Add(0, program.Process.Get(), program.Id, launch));
        EXPECT_TRUE(measuring.Look(launch + 4500));
        model::SetProcessFigures(program.Id, model::ProcessFigures{Busy.UserTime + 10000000, Busy.KernelTime,
                                                                   Busy.ReadBytes + MB, Busy.WriteBytes,
                                                                   Busy.PeakWorkingSet + 10 * MB});
        // Each end comes less than a second after the reading at 4.5 s.
        switch (row.End) {
        case TEnd::SpanOver:
            EXPECT_FALSE(measuring.Look(launch + 5000));
            break;
        case TEnd::ProgramEnds:
            ASSERT_TRUE(model::EndProcess(program.Id, 0));
            ASSERT_EQ(WaitForSingleObject(program.Process.Get(), 5000), WAIT_OBJECT_0);
            EXPECT_FALSE(measuring.Look(launch + 4750));
            break;
        case TEnd::Cut:
            measuring.Cut(launch + 4750);
            break;
        }
        const TTaskFigures figures = *measuring.FiguresOf(0);
        EXPECT_EQ(figures.Cpu, 2500);
        EXPECT_EQ(figures.Io, 5 * MB);
        EXPECT_EQ(figures.Memory, 60 * MB);
        EXPECT_EQ(figures.Partial, row.Partial);
    }
}

TEST_F(Measuring, ACutMarksTheFiguresThatCouldStillHaveGrown) {
    TProgram windowed, quiet;
    model::SetProcessFigures(windowed.Id, Busy);
    model::SetProcessFigures(quiet.Id, Busy);
    model::SetPsapiPresent(false);
    TMeasuring measuring(Stop.Get(), 60, false);
    const DWORD launch = GetTickCount();
    ASSERT_TRUE(measuring.Add(0, windowed.Process.Get(), windowed.Id, launch));
    ASSERT_TRUE(measuring.Add(1, quiet.Process.Get(), quiet.Id, launch + 1000));
    Window(windowed.Id);
    EXPECT_TRUE(measuring.Look(launch + 1500));
    measuring.Cut(launch + 2000);
    EXPECT_EQ(measuring.Running(), 0);
    const TTaskFigures first = *measuring.FiguresOf(0);
    EXPECT_EQ(first.Span, 2000);
    EXPECT_EQ(first.Window, 1500);
    EXPECT_EQ(first.Partial, FigureCpu | FigureIo); // the window came; memory is not measured
    const TTaskFigures second = *measuring.FiguresOf(1);
    EXPECT_EQ(second.Span, 1000);
    EXPECT_EQ(second.Window, NoWindow);
    EXPECT_EQ(second.Partial, FigureWindow | FigureCpu | FigureIo);
    // A span that had ended is no longer cut.
    measuring.Cut(launch + 3000);
    EXPECT_EQ(measuring.FiguresOf(0)->Span, 2000);
}

TEST_F(Measuring, ItsThreadLooksByItselfAndEveryHandleIsClosedAfterwards) {
    TProgram program;
    model::SetProcessFigures(program.Id, Busy);
    const std::size_t before = model::OpenHandleCount();
    {
        TMeasuring measuring(Stop.Get(), 1);
        ASSERT_TRUE(measuring.Add(0, program.Process.Get(), program.Id, GetTickCount()));
        Window(program.Id);
        for (int waited = 0; waited < 5000 && measuring.Running() > 0; waited += 10)
            Sleep(10);
        EXPECT_EQ(measuring.Running(), 0);
        EXPECT_GE(measuring.FiguresOf(0)->Window, 0);
        EXPECT_EQ(measuring.FiguresOf(0)->Cpu, 1500);
        measuring.Finish();
    }
    EXPECT_EQ(model::OpenHandleCount(), before);
}

// The settled moment: the first look, from the last launch on, after which the machine's processor use has
// stayed below 25 % for 3 s. The model's counters follow the clock, so each look's stretch is given its load
// and 20 ms of the clock before the look: a stretch reads as that load unless the test is held up for a
// third of that between two looks.
TEST_F(Measuring, TheRunSettlesAtTheFirstLookAfterThreeQuietSecondsSinceTheLastLaunch) {
    const struct {
        const char* Case;
        DWORD BusyUntil;    // the stretches that end by then are busy, the later ones quiet
        DWORD SecondLaunch; // after the first; 0: none
        std::optional<DWORD> Settled;
    } rows[] = {
        {"quiet from the launch on", 0, 0, 3000},
        {"busy for 2 s", 2000, 0, 5000},
        {"a later launch counts from itself", 0, 1000, 4000},
        {"busy beyond the span", 10000, 0, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        TMeasuring measuring(Stop.Get(), 6, false);
        model::SetProcessorScript({{0, {0, 0}}});
        const DWORD launch = GetTickCount();
        measuring.Launched(launch);
        // Without a measured program the look for the settled moment alone keeps the run.
        EXPECT_EQ(measuring.LeftMs(launch + 1000), 5000u);
        bool looking = true;
        DWORD at = 0;
        while (looking && at < 7000) {
            at += MeasureLookMs;
            const unsigned idle = at <= row.BusyUntil ? 0 : 100;
            model::SetProcessorScript({{0, {idle, idle}}});
            Sleep(20);
            if (at == row.SecondLaunch)
                measuring.Launched(launch + at);
            looking = measuring.Look(launch + at);
        }
        if (row.Settled) {
            EXPECT_EQ(measuring.SettledAt(), std::optional<DWORD>(launch + *row.Settled));
            EXPECT_EQ(at, *row.Settled) << "the look that found it was the last";
        } else {
            EXPECT_EQ(measuring.SettledAt(), std::nullopt);
            EXPECT_EQ(at, 6250u) << "looked for until the span ended";
        }
        EXPECT_EQ(measuring.LeftMs(launch + at), 0u);
        EXPECT_EQ(model::ProcessListReads(), 0u) << "nothing measured: the process list is not read";
    }
}

// ---- the launcher ---------------------------------------------------------------------------------------

// The machine is quiet while the last task still waits for its program (WaitTimeout): the looks beside the
// launching see it settle 3 s after the launch, where a first look after the wait would see it only once
// the wait of 6 s is over, and then too late for the span of 6 s.
TEST_F(Measuring, TheRunSettlesWhileTheLastTaskStillWaitsForItsProgram) {
    model::SetProcessorLoad(0);
    Start("[Config]\nProtocol=1\nRunReport=1\nMeasure=6\n[App1]\nCmdLine=sleep 30\nStartDelay=0\n"
          "WaitTimeout=6\n");
    SignalReady();
    ASSERT_TRUE(WaitForEnd(20000));
    model::EndProcess(model::StartedProcesses().back(), 0);
    const std::string report = Report();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(report, match, std::regex(R"("lastStart":(\d+),"settled":(\d+)\})")))
        << report;
    const long long settled = std::stoll(match[2]) - std::stoll(match[1]);
    EXPECT_GE(settled, 3000);
    EXPECT_LT(settled, 6000);
}

TEST_F(Measuring, TheLauncherStaysInTheTrayWhileItMeasuresAndReportsTheFigures) {
    Start("[Config]\nProtocol=1\nRunReport=1\nMeasure=2\n[App1]\nDisplayName=Mail\nCmdLine=sleep 30\n"
          "StartDelay=0\n");
    SignalReady();
    const auto began = Clock::now();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->Execute->OK"));
    const DWORD child = model::StartedProcesses().back();
    model::SetProcessFigures(child, Busy);
    ASSERT_TRUE(WaitForPhase(TRunPhase::Measuring));
    const TRunState state = LauncherStatus().Snapshot();
    EXPECT_TRUE(std::regex_match(TrayTipText(state, false, GetTickCount(), 127),
                                 std::regex("Brantor - measuring, [12] s left")))
        << TrayTipText(state, false, GetTickCount(), 127);
    EXPECT_TRUE(LauncherStatus().Skippable());
    EXPECT_FALSE(LauncherStatus().TaskWaits()); // Start now has nothing to start
    ASSERT_TRUE(WaitForEnd());
    // The span of 2 s kept the run; a bound of 1.5 s leaves room for the tick's 16 ms steps on Windows and a
    // look's 250 ms.
    EXPECT_GE(SecondsSince(began), 1.5);
    model::EndProcess(child, 0);
    const Lines lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Launcher: Measure=2"), lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Launcher: processing aborted!"), 0);
    const std::string report = Report();
    EXPECT_TRUE(std::regex_search(
        report, std::regex(R"("retries":0,"launched":\d+,"span":2000,"window":"none",)"
                           R"("cpu":1500,"io":4194304,"memory":52428800,"impact":"High"\})")))
        << report;
    EXPECT_TRUE(
        std::regex_search(report, std::regex(R"(\],"measure":2,"sinceBoot":\d+,"lastStart":\d+,"settled":)")))
        << report;
}

TEST_F(Measuring, SkipAndExitEndTheMeasuringAtOnceAndTheReportSaysWhatIsPartial) {
    const struct {
        const char* Case;
        bool Skip;
        const char* Line;
    } rows[] = {
        {"Skip", true, "Launcher: Measure->ended (menu)"},
        {"Exit", false, "Launcher: processing aborted!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        TearDown();
        SetUp();
        Start("[Config]\nProtocol=1\nRunReport=1\nMeasure=600\n[App1]\nCmdLine=sleep 30\nStartDelay=0\n");
        SignalReady();
        ASSERT_TRUE(WaitForLogLine("Launcher: Task->Execute->OK"));
        const DWORD child = model::StartedProcesses().back();
        model::SetProcessFigures(child, Busy);
        ASSERT_TRUE(WaitForPhase(TRunPhase::Measuring));
        Sleep(2 * MeasureLookMs); // a look has read the figures
        if (row.Skip)
            ASSERT_TRUE(LauncherStatus().Request(TMenuAction::Skip));
        else
            SetEvent(StopEvent);
        // At once rather than in 600 s: 5 s is the loaded machine's bound for a look and the report.
        ASSERT_TRUE(WaitForEnd(5000));
        model::EndProcess(child, 0);
        EXPECT_TRUE(LogHas(row.Line));
        const std::string report = Report();
        EXPECT_NE(report.find(R"("cpu":1500,"io":4194304,"memory":52428800,"impact":"High",)"
                              R"("partial":["window","cpu","io","memory"]})"),
                  std::string::npos)
            << report;
        EXPECT_EQ(report.find(R"("span":600000)"), std::string::npos) << report;
    }
}

TEST_F(Measuring, AShellStartIsMeasuredOnlyWhenTheShellGivesItsProcess) {
    const struct {
        bool Gives;
        const char* Figures;
    } rows[] = {
        {false, R"("span":0,"window":"not measured","cpu":"not measured","io":"not measured",)"
                R"("memory":"not measured","impact":"not measured"})"},
        {true, R"("span":1000,"window":"none","cpu":1500,"io":4194304,"memory":52428800,"impact":"High"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Gives);
        TearDown();
        SetUp();
        model::SetShellExecuteProcess(row.Gives);
        Start("[Config]\nProtocol=1\nRunReport=1\nMeasure=1\n[App1]\nCmdLine=sleep 30\nUseShellExec=1\n"
              "StartDelay=0\n");
        SignalReady();
        ASSERT_TRUE(WaitForLogLine("Launcher: Task->UseShellExec->OK"));
        if (row.Gives)
            model::SetProcessFigures(model::StartedProcesses().back(), Busy);
        ASSERT_TRUE(WaitForEnd());
        if (row.Gives)
            model::EndProcess(model::StartedProcesses().back(), 0);
        const std::vector<model::Call> calls = model::CallsOf("ShellExecuteExA");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].Args[2], SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI);
        EXPECT_TRUE(model::CallsOf("ShellExecuteA").empty());
        EXPECT_NE(Report().find(row.Figures), std::string::npos) << Report();
    }
}

// Without the key the run is as it always was: the same report line, no process list read, no psapi.
TEST_F(Measuring, ARunWithoutTheKeyWritesTheReportItAlwaysWrote) {
    Start("[Config]\nProtocol=1\nRunReport=1\n[App1]\nCmdLine=true\nStartDelay=0\n");
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    const std::string pid = Joined({model::StartedProcesses().at(0)});
    std::string file;
    AppendJsonText(file, model::WindowsPath((Folder / "tasks.sdf").string()));
    EXPECT_EQ(Report(),
              R"({"file":)" + file +
                  R"(,"began":"2024-01-31T12:00:00.000","ended":"2024-01-31T12:00:00.000","tasks":[)"
                  R"({"name":"true","cmdline":"true","waited":[],"started":"2024-01-31T12:00:00.000",)"
                  R"("result":"started","pid":)" +
                  pid + R"(,"exit":null,"retries":0}]})" + "\r\n");
    EXPECT_EQ(model::ProcessListReads(), 0u);
    for (const model::Call& call : model::CallsOf("LoadLibraryA"))
        EXPECT_NE(call.Texts.at(0), "psapi.dll");
    EXPECT_TRUE(model::CallsOf("ShellExecuteExA").empty());
    const Lines lines = LogLines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.find("Measure") != std::string::npos; }),
        0);
}

} // namespace
