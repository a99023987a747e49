// Tasks held until what they need is ready: each gate opening later, the time limit with both outcomes,
// several gates at once, Pause and Exit during the wait, SkipIfRunning, and gates that cannot work.
#include "launcher/ReadinessGates.h"
#include "LauncherFixture.h"
#include "config/GateValues.h"
#include "launcher/RunStatus.h"
#include "model_network.h"
#include "support/HostListener.h"
#include "ui/MainWindow.h"
#include "ui/TrayIconTools.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

namespace {

// The launcher's starts: those of the tests' own sleepers (below) are left out.
std::string TaskCreateCalls() {
    // Every TSleeper command line ends in `-sleeper" 30`, so those lines drop out. A task whose
    // command line gives the sleeper a 0, as in SkipIfRunning, is kept.
    std::string texts;
    for (const model::Call& call : model::CallsOf("CreateProcessA"))
        if (call.Texts.at(0).find("-sleeper\" 30") == std::string::npos)
            texts += call.Texts.at(0) + "|";
    return texts;
}

// The seconds of the "ready after" line, if there is one.
std::optional<double> ReadyAfter(const Lines& lines) {
    // Only the first line with this prefix and a trailing " s" counts. atof stops at the space, so
    // "... ready after 2.5 s" yields 2.5.
    const std::string prefix = "Launcher: Task->WaitFor->ready after ";
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() + 2 &&
            line.substr(line.size() - 2) == " s")
            return std::atof(line.substr(prefix.size()).c_str());
    return std::nullopt;
}

// A program of a name no other process has: a copy of sleep, so the snapshot can tell it apart.
class TSleeper {
public:
    explicit TSleeper(const std::filesystem::path& folder, const std::string& name) : Path(folder / name) {
        // copy_file with default options throws when the target already exists, so each name may
        // be used only once per Folder.
        std::filesystem::copy_file("/bin/sleep", Path);
    }
    ~TSleeper() { Stop(); }
    TSleeper(const TSleeper&) = delete;
    TSleeper& operator=(const TSleeper&) = delete;

    std::string WindowsPath() const { return model::WindowsPath(Path.string()); }
    void Start() {
        // The quoted Windows path and the argument 30 form the command line that TaskCreateCalls
        // recognises and leaves out.
        std::string commandLine = "\"" + WindowsPath() + "\" 30";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        // On failure the ASSERT returns from Start alone, and Process stays nullptr.
        ASSERT_TRUE(CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &info));
        // Only the process handle is kept, for Stop.
        CloseHandle(info.hThread);
        Process = info.hProcess;
    }
    void Stop() {
        // After closing, Process is set back to nullptr, so a second Stop (for example from the
        // destructor) does nothing.
        if (Process != nullptr) {
            TerminateProcess(Process, 1);
            WaitForSingleObject(Process, 5000);
            CloseHandle(Process);
            Process = nullptr;
        }
    }

    const std::filesystem::path Path;
    HANDLE Process = nullptr;
};

class Gates : public LauncherRun {
protected:
    // Starts the definition, makes the gate ready after the delay, and waits for the end.
    void RunAndOpenLater(const std::string& definition, const std::function<void()>& open,
                         int delayMs = 1000) {
        Start(definition);
        SignalReady();
        // Once the StartDelay=0 line is logged the task is at its gate, so the sleep that follows
        // is time the gate holds it.
        ASSERT_TRUE(WaitForLogLine("Launcher: Task->StartDelay=0"));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // Nothing may have started during delayMs. This shows that the gate rather than timing
        // held the task.
        EXPECT_EQ(TaskCreateCalls(), "") << "started before the gate opened";
        open();
        // The limit is 15 s, because the idle row still needs its quiet period after the gate
        // opens.
        ASSERT_TRUE(WaitForEnd(15000));
    }
};

// Each row names a gate key and the action that opens it. Each gate opens 1 s after the task
// reaches it, so "ready after" must be at least 0.9 s. The idle row expects 3.9 s: 1 s of load
// followed by 3 s of quiet.
TEST_F(Gates, EachGateHoldsTheTaskUntilItOpens) {
    struct Row {
        const char* Name;
        std::function<std::string()> Key; // the key line, made when the row runs
        std::function<void()> Open;
        double AtLeast;
    };
    std::unique_ptr<THostListener> listener;
    std::unique_ptr<TSleeper> sleeper;
    std::uint16_t port = 0;
    // This is a lambda so that Folder is read at each use, after the row's own SetUp.
    const auto path = [] { return Folder / "ready.flag"; };
    const Row rows[] = {
        {"window by title", [] { return "WaitForWindow=Mail Inbox"; },
         [] {
             WNDCLASSEXA windowClass = {};
             windowClass.cbSize = sizeof windowClass;
             windowClass.lpfnWndProc = DefWindowProcA;
             windowClass.lpszClassName = "MailClass";
             RegisterClassExA(&windowClass);
             CreateWindowExA(0, "MailClass", "Mail Inbox", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
         },
         0.9},
        {"process",
         [&] {
             // The sleeper is made in Key, after this row's SetUp, and is started only when the
             // gate should open. The key's upper case against the lower-case file name makes the
             // row require a name match that ignores case.
             sleeper = std::make_unique<TSleeper>(Folder, "brantor-gate-sleeper");
             return std::string("WaitForProcess=BRANTOR-GATE-SLEEPER");
         },
         [&] { sleeper->Start(); }, 0.9},
        {"path", [&] { return "WaitForPath=" + model::WindowsPath(path().string()); },
         [&] { std::ofstream(path()) << "ready"; }, 0.9},
        {"port",
         [&] {
             // The port is chosen in Key, so Open later listens on the same number.
             port = ClosedLoopbackPort();
             return "WaitForPort=127.0.0.1:" + std::to_string(port);
         },
         [&] { listener = std::make_unique<THostListener>(port); }, 0.9},
        {"network", [] { return "WaitForNetwork=1"; },
         [] {
             // Only when an Ethernet adapter with a gateway appears does the gate open. A loopback
             // adapter is listed too.
             model::SetNetworkAdapters({{"lo", MIB_IF_TYPE_LOOPBACK, "127.0.0.1", ""},
                                        {"eth0", MIB_IF_TYPE_ETHERNET, "192.168.1.20", "192.168.1.1"}});
         },
         0.9},
        {"idle",
         [] {
             // While the task waits, the load is 90 against a limit of 50, and Open drops it to
             // 10.
             model::SetProcessorLoad(90);
             return "WaitForIdle=50";
         },
         [] { model::SetProcessorLoad(10); }, 3.9},
        // The window exists before ReadyEvent, as at a real start; only the icon comes later.
        {"tray",
         [] {
             MainWindow = CreateMainWindow();
             return "WaitForTray=1";
         },
         [] { AddTrayIcon(); }, 0.9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // The fixture is rebuilt for each row, so no gate, window or file carries over to the
        // next.
        TearDown();
        SetUp();
        // Key runs only after SetUp, because some rows create objects or choose a port there.
        const std::string key = row.Key();
        RunAndOpenLater("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=0\n" + key + "\n", row.Open);
        const Lines lines = LogLines();
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(Lines(lines.begin() + 6, lines.begin() + 8),
                  (Lines{"Launcher: Task->StartDelay=0", "Launcher: Task->" + key}));
        const std::optional<double> after = ReadyAfter(lines);
        ASSERT_TRUE(after.has_value());
        EXPECT_GE(*after, row.AtLeast);
        EXPECT_EQ(
            Lines(lines.end() - 3, lines.end()),
            (Lines{"Launcher: Task->Execute->OK", "Launcher: Task->WaitTimeout->0", "Launcher: finalized"}));
        EXPECT_EQ(TaskCreateCalls(), "true|");
        // MainWindow is a global, so the tray row removes the icon and window it made before the
        // next row.
        if (std::string(row.Name) == "tray") {
            RemoveTrayIcon();
            DestroyMainWindow(MainWindow);
            MainWindow = nullptr;
        }
        // Resetting the sleeper stops its process through the destructor.
        listener.reset();
        sleeper.reset();
    }
}

// The checks of a window gate: each asks for the text as a class name, then as a title.
std::size_t WindowChecks(const std::string& text) {
    // A check's two FindWindowA calls each match the text in one argument, so the total is halved.
    // For example, 6 matching calls count as 3 checks.
    std::size_t calls = 0;
    for (const model::Call& call : model::CallsOf("FindWindowA"))
        calls += call.Texts.at(0) == text || call.Texts.at(1) == text;
    return calls / 2;
}

TEST_F(Gates, AtTheLimitTheTaskStartsOrWithOnGateTimeoutIsSkipped) {
    const std::string never = "Brantor never there";
    struct Row {
        const char* Name;
        std::string Gate; // never ready
        int GateTimeout;
        const char* OnGateTimeout;
        bool Starts;
    };
    // Only OnGateTimeout=1 skips the task at the limit, while 0 and 2 both start it. A GateTimeout
    // of 0 still checks once and then times out "after 0 s".
    const Row rows[] = {
        {"starts at the limit", "WaitForWindow=" + never, 1, "0", true},
        {"skipped at the limit", "WaitForWindow=" + never, 1, "1", false},
        {"only 1 skips", "WaitForWindow=" + never, 1, "2", true},
        {"0 checks once and starts at once", "WaitForWindow=" + never, 0, "0", true},
        // At logon, before name service is up, a name that cannot be resolved is the usual case.
        {"a host name not known", "WaitForPort=no-such-host.invalid:5432", 1, "0", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TearDown();
        SetUp();
        Start("[Config]\nProtocol=1\n[App1]\nDisplayName=held\nCmdLine=true\nStartDelay=0\n" + row.Gate +
              "\nGateTimeout=" + std::to_string(row.GateTimeout) + "\nOnGateTimeout=" + row.OnGateTimeout +
              "\n[App2]\nDisplayName=next\nCmdLine=false\nStartDelay=0\n");
        const auto start = Clock::now();
        SignalReady();
        ASSERT_TRUE(WaitForEnd());
        // This allows 0.1 s of slack. For the GateTimeout=0 row the bound is -0.1, which any run
        // meets.
        EXPECT_GE(SecondsSince(start), row.GateTimeout - 0.1);
        const std::string timedOut =
            "Launcher: Task->WaitFor->timed out after " + std::to_string(row.GateTimeout) + " s";
        const Lines expected =
            row.Starts
                ? Lines{"Launcher: Task->" + row.Gate, timedOut, "Launcher: Task->Execute->OK",
                        "Launcher: Task->WaitTimeout->0", ""}
                : Lines{"Launcher: Task->" + row.Gate, timedOut, "Launcher: Task->WaitFor->Skipped", ""};
        const Lines lines = LogLines();
        // The expected lines start at index 7, right after the StartDelay line.
        ASSERT_GT(lines.size(), 7 + expected.size());
        EXPECT_EQ(Lines(lines.begin() + 7, lines.begin() + 7 + static_cast<std::ptrdiff_t>(expected.size())),
                  expected);
        // App2's "false" runs in every row, so only the held task's "true" differs.
        EXPECT_EQ(TaskCreateCalls(), row.Starts ? "true|false|" : "false|");
        // An upper bound that load cannot move: the checks come at least GateCheckIntervalMs apart, so
        // a limit kept on time allows one at the start and one per interval up to it, never more.
        if (row.Gate.rfind("WaitForWindow=", 0) == 0) {
            const std::size_t checks = WindowChecks(never);
            EXPECT_GE(checks, 1u);
            // For GateTimeout 0 the bound is a single check. Any further check would mean the
            // limit had been passed.
            EXPECT_LE(checks, row.GateTimeout * 1000u / GateCheckIntervalMs + 1) << "the limit came late";
        }
    }
}

// One check must see the path and the network open together. Between 0.7 s and 1.4 s only the
// network is up; after that only the flag exists. The network returns only after a further 1.2 s,
// so the task becomes ready at about 2.6 s, and the check allows down to 2.4 s.
TEST_F(Gates, AllGatesMustBeOpenAtTheSameCheck) {
    const auto flag = Folder / "share.flag";
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=0\nWaitForPath=" +
          model::WindowsPath(flag.string()) + "\nWaitForNetwork=1\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->WaitForNetwork=1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    model::SetNetworkAdapters({{"eth0", MIB_IF_TYPE_ETHERNET, "10.0.0.5", "10.0.0.1"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    model::SetNetworkAdapters({{"eth0", MIB_IF_TYPE_ETHERNET, "10.0.0.5", ""}}); // the gateway went away
    std::ofstream(flag) << "ready";
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(TaskCreateCalls(), "") << "each gate was open once, never both at one check";
    model::SetNetworkAdapters({{"eth0", MIB_IF_TYPE_ETHERNET, "10.0.0.5", "10.0.0.1"}});
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(TaskCreateCalls(), "true|");
    EXPECT_GE(ReadyAfter(LogLines()).value_or(0), 2.4);
}

TEST_F(Gates, IdleGatedTasksWaitForTheLoadOfTheOneStartedBefore) {
    // The load is low from the start, so each idle gate waits only for its quiet period and never
    // for load to fall.
    model::SetProcessorLoad(10);
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=0\nWaitForIdle=50\n"
          "[App2]\nCmdLine=false\nStartDelay=0\nWaitForIdle=50\n");
    SignalReady();
    ASSERT_TRUE(WaitForEnd(15000));
    EXPECT_EQ(TaskCreateCalls(), "true|false|");
    std::vector<double> readyAfter;
    const std::string prefix = "Launcher: Task->WaitFor->ready after ";
    for (const std::string& line : LogLines())
        if (line.rfind(prefix, 0) == 0)
            readyAfter.push_back(std::atof(line.substr(prefix.size()).c_str()));
    ASSERT_EQ(readyAfter.size(), 2u);
    EXPECT_GE(readyAfter[0], 2.9) << "the machine must be quiet for 3 s first";
    // The quiet before the first start says nothing about the program it started: the next task needs
    // its own 3 s after that start, and no more on a quiet machine.
    EXPECT_GE(readyAfter[1], 2.9);
    // The bound of 4.5 s shows that the second task's wait did not take on time from the first
    // task's wait.
    EXPECT_LT(readyAfter[1], 4.5);
}

TEST_F(Gates, IdleQuietCountsOnlyAfterTheLastStart) {
    // Two processors, each 90 percent idle, make a steady load of 10, which is quiet for a limit
    // of 50.
    model::SetProcessorScript({{0, {90, 90}}});
    TProcessorHistory history;
    history.Sample(GetTickCount());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    history.Sample(GetTickCount());
    // Two samples 1.1 s apart with no start in between must give at least 1 s of quiet.
    EXPECT_GE(history.QuietFor(50), 1000u) << "no start yet: all the quiet counts";
    // From the start onward, quiet counts again from zero. After a further 0.6 s it must lie
    // between 0.5 s and 0.7 s.
    history.Started(GetTickCount());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const DWORD sampled = GetTickCount();
    history.Sample(sampled);
    const std::uint64_t quiet = history.QuietFor(50);
    EXPECT_GE(quiet, 500u);
    EXPECT_LE(quiet, 700u) << "the quiet before the start was counted";
}

// The free-core gate alone on a modelled machine: each phase sets every processor's idle percent and what
// the launcher did at its start; the gate is checked from the start of one phase on, and at the end.
// Idle shares follow the script whatever the timing, so only the 0.45 s before a first verdict is a time.
TEST_F(Gates, FreeCoreGateJudgesTheIdleTimeSinceThePreviousStart) {
    enum class TEvent { None, Start, Pause };
    struct Phase {
        TEvent Event;
        std::vector<unsigned> Idle;
        int Ms;
    };
    struct Row {
        const char* Name;
        std::int32_t Percent;
        std::vector<Phase> Phases;
        std::size_t GateFrom; // the phase whose start sees the first check
        TGateState First, Last;
        std::int32_t Used; // the percent the gate waits for
    };
    // Free share is the sum of the processors' idle percents: {55, 0} gives 55 against 50, and
    // {100, 5} gives 105 against 100. On two processors a request of 300 is lowered to 175, two
    // cores less a quarter, so {100, 80} at 180 opens and {100, 70} at 170 stays closed. On four
    // processors 300 stays 300.
    const Row rows[] = {
        {"half a core free",
         50,
         {{TEvent::Start, {55, 0}, 600}},
         0,
         TGateState::Closed,
         TGateState::Open,
         50},
        {"less than half a core",
         50,
         {{TEvent::Start, {45, 0}, 600}},
         0,
         TGateState::Closed,
         TGateState::Closed,
         50},
        {"a whole core", 100, {{TEvent::Start, {100, 5}, 600}}, 0, TGateState::Closed, TGateState::Open, 100},
        {"not quite a whole core",
         100,
         {{TEvent::Start, {95, 0}, 600}},
         0,
         TGateState::Closed,
         TGateState::Closed,
         100},
        {"quiet before the start does not count",
         50,
         {{TEvent::None, {100, 100}, 700}, {TEvent::Start, {0, 0}, 600}},
         1,
         TGateState::Closed,
         TGateState::Closed,
         50},
        {"a start delay's time after the start counts",
         100,
         {{TEvent::Start, {100, 100}, 700}, {TEvent::None, {100, 100}, 0}},
         1,
         TGateState::Open,
         TGateState::Open,
         100},
        {"a first task counts from its own check, not the load before",
         100,
         {{TEvent::None, {0, 0}, 700}, {TEvent::None, {100, 100}, 600}},
         1,
         TGateState::Closed,
         TGateState::Open,
         100},
        {"a first task counts from its own check, not the quiet before",
         50,
         {{TEvent::None, {100, 100}, 700}, {TEvent::None, {0, 0}, 600}},
         1,
         TGateState::Closed,
         TGateState::Closed,
         50},
        {"without a pause the busy time since the start counts",
         150,
         {{TEvent::Start, {0, 0}, 700}, {TEvent::None, {100, 100}, 300}},
         1,
         TGateState::Closed,
         TGateState::Closed,
         150},
        {"a core free over the last half second, though not on average since the start",
         100,
         {{TEvent::Start, {0, 40}, 1500}, {TEvent::None, {100, 100}, 600}},
         0,
         TGateState::Closed,
         TGateState::Open,
         100},
        {"after a pause the gate counts from its own check",
         150,
         {{TEvent::Start, {0, 0}, 700}, {TEvent::Pause, {100, 100}, 600}},
         1,
         TGateState::Closed,
         TGateState::Open,
         150},
        {"a pause during the wait starts the count again",
         150,
         {{TEvent::Start, {0, 0}, 700}, {TEvent::Pause, {100, 100}, 600}},
         0,
         TGateState::Closed,
         TGateState::Open,
         150},
        {"a restart during the wait starts the count again",
         150,
         {{TEvent::Start, {100, 100}, 700}, {TEvent::Start, {50, 50}, 600}},
         0,
         TGateState::Closed,
         TGateState::Closed,
         150},
        {"above the machine: two cores less a quarter",
         300,
         {{TEvent::Start, {100, 80}, 600}},
         0,
         TGateState::Closed,
         TGateState::Open,
         175},
        {"above the machine, and less free than the cap",
         300,
         {{TEvent::Start, {100, 70}, 600}},
         0,
         TGateState::Closed,
         TGateState::Closed,
         175},
        {"within four cores",
         300,
         {{TEvent::Start, {100, 100, 100, 5}, 600}},
         0,
         TGateState::Closed,
         TGateState::Open,
         300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // The script is set to the first phase's shares before history and gate exist.
        model::SetProcessorScript({{0, row.Phases.front().Idle}});
        TProcessorHistory history;
        TFreeCoreGate gate(history, row.Percent);
        // Percent() reports the value the gate actually waits for, which is the row's Used after
        // lowering.
        EXPECT_EQ(gate.Percent(), row.Used);
        std::string why;
        for (std::size_t at = 0; at < row.Phases.size(); ++at) {
            const Phase& phase = row.Phases[at];
            model::SetProcessorScript({{0, phase.Idle}});
            // Start phases record a start at the phase's own tick, and Pause phases tell the
            // history about a pause.
            if (phase.Event == TEvent::Start)
                history.Started(GetTickCount());
            else if (phase.Event == TEvent::Pause)
                history.Paused();
            // As the launcher does, the gate is checked at the start of each phase once it waits: after
            // its first, such a check sees no 0.45 s of its phase yet.
            if (at >= row.GateFrom) {
                const DWORD now = GetTickCount();
                EXPECT_EQ(gate.Check(now, why), at == row.GateFrom ? row.First : TGateState::Closed) << at;
                // The gate never asks to be checked again later than FreeCoreCheckIntervalMs.
                EXPECT_LE(gate.NextCheckMs(now), FreeCoreCheckIntervalMs);
            }
            // A final phase of 0 ms makes the closing check come right after that phase's start.
            std::this_thread::sleep_for(std::chrono::milliseconds(phase.Ms));
        }
        EXPECT_EQ(gate.Check(GetTickCount(), why), row.Last);
        // why must be left empty by every check of this gate.
        EXPECT_EQ(why, "");
    }
}

// A [Config] default holds every task that does not set its own; a task's 0 opts out. Each gated task
// shows "a free core" in the tip and its key in the log, and waits until a core is free.
TEST_F(Gates, FreeCoreDefaultAndOptOutWithTipAndLog) {
    // Both processors start fully busy, so no free-core gate can open until the script changes.
    model::SetProcessorScript({{0, {0, 0}}});
    Start("[Config]\nProtocol=1\nWaitForFreeCore=100\n"
          "[App1]\nDisplayName=Mail client\nCmdLine=true 1\nStartDelay=0\n"
          "[App2]\nDisplayName=opted out\nCmdLine=true 2\nStartDelay=0\nWaitForFreeCore=0\n"
          "[App3]\nDisplayName=own\nCmdLine=true 3\nStartDelay=0\nWaitForFreeCore=50\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->WaitForFreeCore=100"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(TaskCreateCalls(), "") << "started while both cores were busy";
    // The tip is built from a snapshot of the launcher's status, and it must name the first task
    // and its free-core reason.
    EXPECT_EQ(TrayTipText(LauncherStatus().Snapshot(), false, GetTickCount(), 127),
              "Brantor - Mail client waits for a free core");
    model::SetProcessorScript({{0, {100, 100}}});
    ASSERT_TRUE(WaitForEnd(15000));
    EXPECT_EQ(TaskCreateCalls(), "true 1|true 2|true 3|");
    const Lines lines = LogLines();
    // The block stops before the next empty line. For the last task it runs to the end of the log,
    // which is why "own" ends with "Launcher: finalized" and has 8 lines.
    const auto block = [&](const std::string& name) {
        auto first = std::find(lines.begin(), lines.end(), "Launcher: Task->Name=" + name);
        return Lines(first, std::find(first, lines.end(), ""));
    };
    const Lines mail = block("Mail client");
    // The 7 lines are Name, CmdLine, StartDelay, the WaitForFreeCore key taken from [Config],
    // ready after, Execute->OK and WaitTimeout->0.
    ASSERT_EQ(mail.size(), 7u);
    EXPECT_EQ(mail[3], "Launcher: Task->WaitForFreeCore=100");
    EXPECT_EQ(mail[4].rfind("Launcher: Task->WaitFor->ready after ", 0), 0u);
    // Half of the last half second must be free on both cores.
    EXPECT_GE(ReadyAfter(mail).value_or(0), 1.2) << "the busy second before the quiet counted";
    // A task's own 0 takes away the gate entirely: its block carries no gate line at all.
    EXPECT_EQ(block("opted out"), (Lines{"Launcher: Task->Name=opted out", "Launcher: Task->CmdLine=true 2",
                                         "Launcher: Task->StartDelay=0", "Launcher: Task->Execute->OK",
                                         "Launcher: Task->WaitTimeout->0"}));
    const Lines own = block("own");
    ASSERT_EQ(own.size(), 8u);
    EXPECT_EQ(own.back(), "Launcher: finalized");
    EXPECT_EQ(own[3], "Launcher: Task->WaitForFreeCore=50");
    EXPECT_TRUE(ReadyAfter(own).has_value());
}

// The gate's limit is 2 s. The pause starts 0.5 s into the wait and lasts 2.5 s, and the flag
// appears during the pause. The start must wait for the resume, and "ready after" below 1.9 s
// shows that the paused time did not count.
TEST_F(Gates, PauseHoldsTheWaitAndItsClockUntilResume) {
    const auto flag = Folder / "ready.flag";
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=0\nGateTimeout=2\nWaitForPath=" +
          model::WindowsPath(flag.string()) + "\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->WaitForPath=" + model::WindowsPath(flag.string())));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ResetEvent(RunEvent); // the menu's Pause
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::ofstream(flag) << "ready";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(TaskCreateCalls(), "") << "started while paused";
    EXPECT_FALSE(LogHas("Launcher: Task->WaitFor->timed out after 2 s")) << "the pause counted";
    SetEvent(RunEvent);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(TaskCreateCalls(), "true|");
    EXPECT_LT(ReadyAfter(LogLines()).value_or(99), 1.9);
}

TEST_F(Gates, ExitDuringTheWaitEndsAtOnce) {
    // Both gates stay closed and GateTimeout=-1 sets no limit, so only StopEvent can end this
    // wait. App2 must never start.
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=0\nGateTimeout=-1\nWaitForPort=127.0.0.1:" +
          std::to_string(ClosedLoopbackPort()) + "\nWaitForNetwork=1\n[App2]\nCmdLine=true\nStartDelay=0\n");
    SignalReady();
    ASSERT_TRUE(WaitForLogLine("Launcher: Task->WaitForNetwork=1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto stopped = Clock::now();
    SetEvent(StopEvent);
    ASSERT_TRUE(WaitForEnd());
    // Measured from SetEvent, so the 0.5 s bound covers only the time the launcher takes to notice
    // the stop.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - stopped).count(), 0.5);
    const Lines lines = LogLines();
    EXPECT_EQ(
        Lines(lines.end() - 3, lines.end()),
        (Lines{"Launcher: Task->WaitForNetwork=1", "Launcher: processing aborted!", "Launcher: finalized"}));
    EXPECT_EQ(TaskCreateCalls(), "");
}

TEST_F(Gates, SkipIfRunningSkipsOnlyAProgramThatRuns) {
    // This sleeper is never started; only its copied file serves as App2's program. With nothing
    // of that name running, both tasks start.
    TSleeper sleeper(Folder, "brantor-skip-sleeper");
    const std::string program = sleeper.WindowsPath();
    const std::string definition =
        "[Config]\nProtocol=1\n"
        "[App1]\nDisplayName=by name\nCmdLine=true\nStartDelay=0\nSkipIfRunning=brantor-skip-sleeper\n"
        "[App2]\nDisplayName=own program\nCmdLine=\"" +
        program + "\" 0\nStartDelay=0\nSkipIfRunning=1\n";
    // App2 passes the sleeper 0, so its own run ends at once.
    Start(definition);
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(TaskCreateCalls(), "true|\"" + program + "\" 0|") << "nothing runs yet: both start";
    EXPECT_FALSE(LogHas("Launcher: Task->SkipIfRunning=brantor-skip-sleeper >> Skipped"));

    TearDown();
    SetUp();
    TSleeper running(Folder, "brantor-skip-sleeper");
    // Now a process of that name runs. App1 is skipped by name, and App2 with SkipIfRunning=1 is
    // skipped because its own program runs. App3's 0 switches the check off.
    running.Start();
    const std::string runningProgram = running.WindowsPath();
    Start("[Config]\nProtocol=1\n"
          "[App1]\nDisplayName=by name\nCmdLine=true\nStartDelay=0\nSkipIfRunning=brantor-skip-sleeper\n"
          "[App2]\nDisplayName=own program\nCmdLine=\"" +
          runningProgram +
          "\" 0\nStartDelay=0\nSkipIfRunning=1\n"
          "[App3]\nCmdLine=false\nStartDelay=0\nSkipIfRunning=0\n");
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(TaskCreateCalls(), "false|");
    const Lines lines = LogLines();
    // Both skipped tasks log the same line, so App2's own-program check is logged under the
    // program's file name.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Launcher: Task->SkipIfRunning=brantor-skip-sleeper >> Skipped"),
              2);
}

TEST_F(Gates, AProcessListThatCannotBeReadNeverSkipsTheTask) {
    TSleeper running(Folder, "brantor-skip-sleeper");
    running.Start();
    // A process of that name runs, but the snapshot fails, so the task starts anyway. Error 8 in
    // the expected line is the value of ERROR_NOT_ENOUGH_MEMORY.
    model::SetProcessSnapshotError(ERROR_NOT_ENOUGH_MEMORY);
    Start("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=0\nSkipIfRunning=brantor-skip-sleeper\n");
    SignalReady();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(TaskCreateCalls(), "true|");
    const Lines lines = LogLines();
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(
        Lines(lines.begin() + 7, lines.begin() + 10),
        (Lines{"Launcher: Task->SkipIfRunning->the process list cannot be read (error 8), started anyway",
               "Launcher: Task->Execute->OK", "Launcher: Task->WaitTimeout->0"}));
}

// Each row breaks one gate through its key or the model. The gate must log its reason once, count
// as open and let the task start at once ("ready after 0.0 s"). The ports 0, 65536 and 70000 fall
// outside 1 to 65535, and 10091 is the value of WSASYSNOTREADY.
TEST_F(Gates, AGateThatCannotWorkIsLoggedOnceAndCountsAsOpen) {
    struct Row {
        const char* Name;
        const char* Key;
        std::function<void()> Arrange;
        const char* Line;
    };
    const Row rows[] = {
        {"no port", "WaitForPort=server", [] {},
         "Launcher: Task->WaitForPort->no port in \"server\": write <host>:<port>, counted as open"},
        {"port out of range", "WaitForPort=db:70000", [] {},
         "Launcher: Task->WaitForPort->the port \"70000\" is no number from 1 to 65535, counted as open"},
        {"port 0", "WaitForPort=db:0", [] {},
         "Launcher: Task->WaitForPort->the port \"0\" is no number from 1 to 65535, counted as open"},
        {"port 65536", "WaitForPort=db:65536", [] {},
         "Launcher: Task->WaitForPort->the port \"65536\" is no number from 1 to 65535, counted as open"},
        {"no Winsock", "WaitForPort=127.0.0.1:9", [] { model::SetWinsockStartResult(WSASYSNOTREADY); },
         "Launcher: Task->WaitForPort->Winsock cannot start (error 10091), counted as open"},
        {"no process list", "WaitForProcess=explorer.exe",
         [] { model::SetProcessSnapshotError(ERROR_NOT_ENOUGH_MEMORY); },
         "Launcher: Task->WaitForProcess->the process list cannot be read (error 8), counted as open"},
        {"percent out of range", "WaitForIdle=100", [] {},
         "Launcher: Task->WaitForIdle->the percent 100 lies outside 1..99, counted as open"},
        {"no GetSystemTimes", "WaitForIdle=50", [] { model::SetSystemTimesExported(false); },
         "Launcher: Task->WaitForIdle->this Windows has no GetSystemTimes, counted as open"},
        {"no adapter list", "WaitForNetwork=1", [] { model::SetAdaptersInfoResult(50); },
         "Launcher: Task->WaitForNetwork->the adapters cannot be read (error 50), counted as open"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TearDown();
        SetUp();
        // The model is arranged after SetUp and before Start, so the failure is already in place
        // when the gate first checks.
        row.Arrange();
        Start(std::string("[Config]\nProtocol=1\n[App1]\nCmdLine=true\nStartDelay=0\n") + row.Key + "\n");
        SignalReady();
        ASSERT_TRUE(WaitForEnd());
        const Lines lines = LogLines();
        ASSERT_GE(lines.size(), 11u);
        EXPECT_EQ(Lines(lines.begin() + 7, lines.begin() + 11),
                  (Lines{std::string("Launcher: Task->") + row.Key, row.Line,
                         "Launcher: Task->WaitFor->ready after 0.0 s", "Launcher: Task->Execute->OK"}));
    }
}

TEST_F(Gates, WhatATaskWaitsForInWords) {
    TStartupTask task(nullptr);
    task.ChangeOptions().WaitForNetwork = true;
    task.ChangeOptions().WaitForPort = "db:5432";
    task.ChangeOptions().WaitForTray = true;
    TProcessorHistory history;
    // The wait function maps WAIT_OBJECT_0 to Done and any other result, a timeout or a failure,
    // to TimedOut.
    TTaskGates gates(task, history,
                     {[](void*, HANDLE handle, DWORD milliseconds) {
                          return WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0
                                     ? TWaitEnd::Done
                                     : TWaitEnd::TimedOut;
                      },
                      nullptr});
    // The three gates are listed in the order port, network, notification area.
    EXPECT_EQ(gates.Awaited(), "the port db:5432, the network and the notification area");
    model::SetNetworkAdapters({{"eth0", MIB_IF_TYPE_ETHERNET, "10.0.0.5", "10.0.0.1"}});
    // After this the network has a gateway and the port gate counts as open through its failure.
    // Only the tray gate stays closed, so CheckAll is not ready, and Awaited drops the gates that
    // are open.
    model::SetWinsockStartResult(WSASYSNOTREADY); // the port gate is broken: it counts as open
    EXPECT_FALSE(gates.CheckAll(GetTickCount()).Ready);
    EXPECT_EQ(gates.Awaited(), "the notification area");
}

} // namespace
