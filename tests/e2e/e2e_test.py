"""End-to-end suite: the real Brantor.exe under Wine, driven from outside as a person would.

Each scenario copies Brantor.exe into a folder of its own, so the log (Logs\\ beside the
executable) belongs to that scenario alone. Started programs are the suite's recorder, which
writes how and when it was started. Run by tests/e2e/run.sh, which provides the prefix, the
display and these environment variables: BRANTOR_E2E_WORK, BRANTOR_E2E_BUILD (the build under
test, whose helpers Brantor starts), BRANTOR_E2E_DRIVERS (the build whose helpers act from outside),
BRANTOR_E2E_WINE, BRANTOR_E2E_TIME_SCALE and BRANTOR_E2E_NATIVE_CHECK (the native BrantorCheck).
"""

import glob
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

WORK = os.environ["BRANTOR_E2E_WORK"]
BUILD = os.environ["BRANTOR_E2E_BUILD"]
WINE = os.environ["BRANTOR_E2E_WINE"]
HELPERS = os.path.join(BUILD, "tests", "e2e")
DRIVERS = os.path.join(os.environ.get("BRANTOR_E2E_DRIVERS", BUILD), "tests", "e2e")
NATIVE_CHECK = os.environ.get("BRANTOR_E2E_NATIVE_CHECK")
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
RESOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
# Emulated programs start and run several times slower: every time bound, and every delay a helper
# must act within, is multiplied by this. Delays that are only waited out are not.
TIME_SCALE = float(os.environ.get("BRANTOR_E2E_TIME_SCALE", "1"))
EPOCH_1601_MS = 11644473600000
STAMP = re.compile(r"^\d\d:\d\d:\d\d\.\d\d\d $")
WINE_REFUSAL = "Launcher: Task->Execute->Error 1359: Internal error"


def windows(path):
    """The Wine path of a host path (drive Z: is the host's root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(*args, timeout=60, **kwargs):
    return subprocess.run([WINE, *args], capture_output=True, text=True, timeout=timeout, **kwargs)


def scaled(seconds):
    return seconds * TIME_SCALE


def poke(action, *args, timeout=60):
    """Runs the poke helper; its exit code and its output (code None when Wine did not answer)."""
    try:
        result = wine(os.path.join(DRIVERS, "poke.exe"), action, *args, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, ""
    return result.returncode, result.stdout.strip()



RUN_KEY = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run"


def registry_value(key, name):
    """A REG_SZ value as `reg query` reads it from the real registry, or None when it does not exist."""
    result = wine("reg", "query", key, "/v", name)
    match = re.search(r"^\s*" + re.escape(name) + r"\s+REG_SZ\s+(.*?)\s*$", result.stdout, re.MULTILINE)
    return match.group(1) if result.returncode == 0 and match else None


def wait_until(predicate, seconds, step=0.1):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def handle_count(readings=5):
    """Handles held by the running Brantor process, or None when they cannot be counted.

    Wine opens a few handles of its own for moments at a time, so the least of a few readings counts.
    """
    counts = []
    for _ in range(readings):
        code, output = poke_program("handles.exe")
        if code == 0 and output.isdigit():
            counts.append(int(output))
        time.sleep(0.1)
    return min(counts) if counts else None


def poke_program(name, *args):
    result = wine(os.path.join(DRIVERS, name), *args)
    return result.returncode, result.stdout.strip()


class Scenario:
    """One folder with a copy of Brantor.exe, a definition file and a record of started programs."""

    counter = 0

    def __init__(self, definition=None):
        Scenario.counter += 1
        self.folder = os.path.join(WORK, f"s{Scenario.counter}")
        os.makedirs(self.folder)
        self.exe = os.path.join(self.folder, "Brantor.exe")
        shutil.copy(os.path.join(BUILD, "src", "Brantor.exe"), self.exe)
        self.recorder = os.path.join(self.folder, "recorder.exe")
        shutil.copy(os.path.join(HELPERS, "recorder.exe"), self.recorder)
        self.records = os.path.join(self.folder, "records.txt")
        self.definition = os.path.join(self.folder, "tasks.sdf")
        if definition is not None:
            with open(self.definition, "w", newline="\r\n") as file:
                file.write(definition.format(recorder=windows(self.recorder), records=windows(self.records),
                                             folder=windows(self.folder)))
        self.process = None
        self.started = None

    def start(self, *args):
        self.started = time.time()
        self.process = subprocess.Popen([WINE, self.exe, *args], cwd=self.folder, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        return self

    def run(self):
        """Starts Brantor on the scenario's definition file."""
        return self.start(windows(self.definition))

    def wait(self, seconds=60):
        return self.process.wait(timeout=scaled(seconds))

    def running(self):
        return self.process.poll() is None

    def window(self):
        """Waits until Brantor's hidden window exists."""
        return wait_until(lambda: poke("exists", timeout=20)[0] == 0, scaled(90), step=0.3)

    def record_lines(self):
        """Started programs: (start time in host seconds, command line, directory, priority, show)."""
        if not os.path.exists(self.records):
            return []
        rows = []
        with open(self.records, encoding="latin-1") as file:
            for line in file.read().splitlines():
                ms, command, directory, priority, show = line.split("|")[:5]
                rows.append(((int(ms) - EPOCH_1601_MS) / 1000.0, command, directory, int(priority), int(show)))
        return rows

    def record_pids(self):
        """The Windows process ids of the started programs, in the order of their records."""
        if not os.path.exists(self.records):
            return []
        with open(self.records, encoding="latin-1") as file:
            return [int(line.split("|")[5]) for line in file.read().splitlines()]

    def records_of(self, count, seconds=20):
        """The record lines once count programs have written theirs: the program Brantor starts last
        may still be starting when Brantor ends."""
        wait_until(lambda: len(self.record_lines()) >= count, scaled(seconds))
        return self.record_lines()

    def last_report(self):
        """The run report's last run, as JSON."""
        reports = glob.glob(os.path.join(self.folder, "Logs", "Brantor.exe-*.runs.jsonl"))
        assert len(reports) == 1, reports
        with open(reports[0], "rb") as file:
            return json.loads(file.read().decode("latin-1").splitlines()[-1])

    def log_files(self):
        return sorted(glob.glob(os.path.join(self.folder, "Logs", "*.log")))

    def log(self):
        """The log's lines as (stamp, message), checked for the line layout."""
        lines = []
        for path in self.log_files():
            with open(path, "rb") as file:
                content = file.read().decode("latin-1")
            assert content.endswith("\r\n"), "every line ends with CR LF"
            for line in content[:-2].split("\r\n"):
                assert STAMP.match(line[:13]), f"no time stamp: {line!r}"
                lines.append(line[13:])
        return lines


def setUpModule():
    # The first programs in a new prefix start slowly; let that happen, in the suite's own display,
    # before anything is timed.
    subprocess.run([WINE, os.path.join(HELPERS, "noop.exe")], timeout=300)


class EndToEnd(unittest.TestCase):
    def test_without_argument_registers_the_file_type_and_ends(self):
        scenario = Scenario().start()
        self.assertEqual(scenario.wait(), 0)
        self.assertEqual(scenario.log_files(), [])

        def default_value(key):
            output = wine("reg", "query", key, "/ve").stdout
            match = re.search(r"REG_SZ\s+(.*)", output)
            return match.group(1).strip() if match else None

        exe = windows(scenario.exe)
        self.assertEqual(default_value(r"HKEY_CLASSES_ROOT\.sdf"), "Brantor.sdf")
        self.assertEqual(default_value(r"HKEY_CLASSES_ROOT\Brantor.sdf"), "Brantor startup configuration file")
        self.assertEqual(default_value(r"HKEY_CLASSES_ROOT\Brantor.sdf\DefaultIcon"), exe + ",1")
        self.assertEqual(default_value(r"HKEY_CLASSES_ROOT\Brantor.sdf\shell\open\command"), f'"{exe}" "%1"')

    def test_tasks_start_in_order_with_their_delays_and_settings(self):
        scenario = Scenario(
            "[Config]\n"
            "InitialDelay=1\n"
            "Protocol=1\n"
            "[App1]\n"
            "DisplayName=first\n"
            "CmdLine=\"{recorder}\" \"{records}\" first\n"
            "WorkingDir={folder}\\Logs\n"
            "StartDelay=1\n"
            "ShowWindow=7\n"
            "WaitTimeout=5\n"
            "[App2]\n"
            "CmdLine=\"{recorder}\" \"{records}\" disabled\n"
            "Enabled=0\n"
            "[App3]\n"
            "CmdLine=\"{recorder}\" \"{records}\" third\n"
            "StartDelay=2\n"
            "Priority=2\n"
            "ShowWindow=0\n"
            "[App4]\n"
            "CmdLine={folder}\\opened.bat\n"
            "UseShellExec=1\n"
            "StartDelay=1\n"
            "WaitTimeout=2\n"
            "ShowWindow=0\n")
        with open(os.path.join(scenario.folder, "opened.bat"), "w", newline="\r\n") as file:
            file.write("@echo off\necho opened> \"%~dp0opened.txt\"\n")
        os.makedirs(os.path.join(scenario.folder, "Logs"))
        scenario.run()
        self.assertTrue(scenario.window())
        self.assertTrue(wait_until(lambda: poke("tray")[0] == 0, scaled(10)),
                        "the tray icon exists while the program runs")
        self.assertEqual(scenario.wait(), 0)

        records = scenario.records_of(2)
        self.assertEqual([command.split()[-1] for _, command, _, _, _ in records], ["first", "third"])
        (first, _, first_dir, _, first_show), (third, _, third_dir, third_priority, third_show) = records
        self.assertGreaterEqual(first - scenario.started, 2.0, "initial delay and start delay")
        self.assertGreaterEqual(third - first, 2.0, "the third task's start delay")
        self.assertEqual(first_dir.lower(), windows(os.path.join(scenario.folder, "Logs")).lower())
        self.assertEqual(first_show, 7)
        # Without a working directory the program starts in Brantor's own current folder.
        self.assertEqual(third_dir.rstrip("\\").lower(), windows(scenario.folder).lower())
        # Wine reports every process as of normal priority, whatever it was created with; the
        # creation flags themselves are checked by the native suite.
        self.assertIn(third_priority, (0x20, 0x40))
        self.assertEqual(third_show, 0)
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(scenario.folder, "opened.txt")), scaled(10)),
                        "the shell opened the document")

        messages = scenario.log()
        self.assertEqual(messages[:4], ["", "Launcher: initialized", "Launcher: InitialDelay=1",
                                        "Launcher: TaskCount=4"])
        self.assertIn("Launcher: Task->Name=first", messages)
        self.assertIn("Launcher: Task->Name=\"" + windows(scenario.recorder) + "\" \"" + windows(scenario.records)
                      + "\" disabled -> Enabled=0 >> Skipped", messages)
        self.assertEqual(messages.count("Launcher: Task->Execute->OK"), 2)
        self.assertIn("Launcher: Task->UseShellExec->OK", messages)
        self.assertEqual(messages[-1], "Launcher: finalized")
        self.assertNotIn("Launcher: processing aborted!", messages)
        name = os.path.basename(scenario.log_files()[0])
        self.assertRegex(name, r"^Brantor\.exe-\d{4}\.\d\d\.\d\d\.log$")
        self.assertEqual(poke("tray")[0], 1, "the tray icon is gone afterwards")

    def test_pause_holds_the_next_task_until_resume(self):
        scenario = Scenario(
            "[Config]\nProtocol=1\n"
            "[App1]\nCmdLine=\"{recorder}\" \"{records}\" one\nStartDelay=0\n"
            "[App2]\nCmdLine=\"{recorder}\" \"{records}\" two\nStartDelay=" + str(round(scaled(2))) + "\n")
        scenario.run()
        self.assertTrue(scenario.window())
        self.assertTrue(wait_until(lambda: len(scenario.record_lines()) == 1, scaled(20)))
        # The right-button release opens the tray menu inside Brantor; Escape closes it again.
        began = time.time()
        self.assertEqual(poke("menu"), (0, "opened\nclosed"))
        round_trip = time.time() - began
        self.assertEqual(poke("pause")[0], 0)
        # The bound follows this machine at this moment rather than a fixed time: the menu's round trip
        # just measured started a helper and went through Brantor's window, as the pause does; the log
        # line adds one message and a file write. Five such trips, and never less than a quiet machine's
        # two seconds.
        bound = max(scaled(2), 5 * round_trip)
        self.assertTrue(wait_until(lambda: "Launcher: paused" in scenario.log(), bound),
                        (bound, scenario.running(), scenario.record_lines(), scenario.log()))
        self.assertEqual(poke("menu"), (0, "opened\nclosed"))
        time.sleep(scaled(4))  # longer than the start delay: the task waits at the pause gate
        self.assertEqual(len(scenario.record_lines()), 1)
        self.assertTrue(scenario.running())
        self.assertEqual(poke("pause")[0], 0)
        self.assertEqual(scenario.wait(30), 0)
        self.assertEqual(len(scenario.records_of(2)), 2)
        messages = scenario.log()
        self.assertLess(messages.index("Launcher: paused"), messages.index("Launcher: resumed"))
        self.assertLess(messages.index("Launcher: resumed"), len(messages) - messages[::-1].index(
            "Launcher: Task->Execute->OK") - 1)

    def test_tray_icon_comes_back_when_the_shell_announces_a_new_taskbar(self):
        scenario = Scenario(
            "[Config]\nProtocol=1\n"
            "[App1]\nCmdLine=\"{recorder}\" \"{records}\" never\nStartDelay=60\n")
        scenario.run()
        self.assertTrue(scenario.window())
        self.assertTrue(wait_until(lambda: poke("tray")[0] == 0, scaled(10)), "the tray icon exists")
        self.assertEqual(poke("untray")[0], 0)
        self.assertEqual(poke("tray")[0], 1, "the icon is gone, as after a shell restart")
        self.assertEqual(poke("taskbarcreated")[0], 0)
        self.assertTrue(wait_until(lambda: poke("tray")[0] == 0, scaled(10)), "the icon is back")
        self.assertTrue(scenario.running())
        self.assertEqual(poke("exit")[0], 0)
        self.assertEqual(scenario.wait(30), 0)
        self.assertEqual(scenario.record_lines(), [])

    def test_exit_or_session_end_while_waiting_ends_at_once(self):
        for action in ("exit", "queryend", "endsession"):
            with self.subTest(action=action):
                scenario = Scenario(
                    "[Config]\nProtocol=1\nRunReport=1\n"
                    "[App1]\nCmdLine=\"{recorder}\" \"{records}\" long 60000\nStartDelay=0\nWaitTimeout=-1\n"
                    "[App2]\nCmdLine=\"{recorder}\" \"{records}\" never\nStartDelay=0\n")
                scenario.run()
                self.assertTrue(scenario.window())
                self.assertTrue(wait_until(lambda: len(scenario.record_lines()) == 1, scaled(20)))
                before = time.time()
                self.assertEqual(poke(action)[0], 0)
                self.assertEqual(scenario.wait(30), 0)
                self.assertLess(time.time() - before, scaled(5.0))
                self.assertEqual(scenario.log()[-2:], ["Launcher: processing aborted!", "Launcher: finalized"])
                self.assertEqual(len(scenario.record_lines()), 1)
                # Found and ended by the id Brantor reported, never by its name: other runs start it too.
                started = scenario.last_report()["tasks"][0]
                self.assertEqual(started["result"], "started")
                self.assertEqual(poke("end", str(started["pid"]))[0], 0, "the started program keeps running")

    def test_unreadable_definition_file_shows_the_error_box_and_exits_1(self):
        scenario = Scenario("[App1]\nCmdLine=x\n")
        holder = subprocess.Popen([WINE, os.path.join(DRIVERS, "hold.exe"), windows(scenario.definition), "60"],
                                  stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "held")
            scenario.run()
            code, text = poke("errorbox", timeout=scaled(60))
            self.assertEqual(code, 0)
            self.assertIn('Cannot open file "' + windows(scenario.definition) + '".', text)
            self.assertEqual(scenario.wait(30), 1)
            self.assertEqual(scenario.log_files(), [])
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()

    def test_library_failures_are_caught_and_terminate_aborts_quietly(self):
        # The programs carry their own throw points and terminate handler instead of the runtime's.
        result = wine(os.path.join(HELPERS, "throws.exe"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        caught = dict(line.split(": ", 1) for line in result.stdout.splitlines())
        self.assertRegex(caught["substr"], r"^exception .*__pos")
        self.assertEqual(caught["reserve"], "exception vector::reserve")
        self.assertEqual(caught["new"], "bad_alloc std::bad_alloc")
        self.assertRegex(caught["string"], r"^exception .*null")
        ended = wine(os.path.join(HELPERS, "throws.exe"), "terminate")
        self.assertEqual(ended.returncode, 3, "abort's exit code")
        self.assertNotIn("terminate called", ended.stdout + ended.stderr)

    def test_icons_show_their_pixel_art_at_16_and_32_pixels(self):
        # What the system draws from the program's icons is the art make_icons.py holds, pixel for
        # pixel; at 32 pixels each one is doubled.
        sys.path.insert(0, RESOURCES)
        import make_icons
        programs = [os.path.join(BUILD, "src", "Brantor.exe"),
                    os.path.join(BUILD, "..", "mingw-i686", "src", "Brantor.exe")]
        for exe in filter(os.path.exists, programs):
            for number, name in enumerate(("icon1.ico", "icon2.ico", "icon3.ico"), start=1):
                art = make_icons.ICONS[name]
                for size in (16, 32):
                    with self.subTest(exe=exe, icon=number, size=size):
                        code, output = poke("icon", windows(exe), str(number), str(size))
                        self.assertEqual(code, 0, output)
                        expected = []
                        for y in range(size):
                            row = []
                            for x in range(size):
                                pixel = art[y * 16 // size][x * 16 // size]
                                row.append("." if pixel == "." else "%02X%02X%02X" % make_icons.PALETTE[pixel])
                            expected.append(" ".join(row))
                        self.assertEqual(output.replace("\r\n", "\n").split("\n"), expected)

    def test_check_reads_the_readme_example_as_the_native_build_does(self):
        with open(README, encoding="utf-8") as file:
            example = re.search(r"```ini\n(.*?)```", file.read(), re.S).group(1)
        # The example's program and document exist, as on the machine the file is written for; the
        # Windows build checks that, the native one cannot.
        drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        for path in ("Tools/Mail/mail.exe", "Reports/today.txt"):
            os.makedirs(os.path.dirname(os.path.join(drive_c, path)), exist_ok=True)
            open(os.path.join(drive_c, path), "w").close()
        scenario = Scenario(example)
        result = wine(os.path.join(BUILD, "src", "BrantorCheck.exe"), windows(scenario.definition),
                      timeout=scaled(60))
        native = subprocess.run([NATIVE_CHECK, scenario.definition], capture_output=True, text=True, timeout=60)
        lines = result.stdout.replace("\r\n", "\n").split("\n")
        self.assertEqual(lines[0], "Definition file: " + windows(scenario.definition))
        # Everything after the file's name is the same text, whatever the build's word sizes.
        self.assertEqual(lines[1:], native.stdout.split("\n")[1:])
        self.assertIn("Warnings: 0", lines)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_check_as_json_tells_what_a_gated_task_waits_for(self):
        scenario = Scenario("[Config]\r\nNotifyFailures=1\r\n[App1]\r\nCmdLine=cmd.exe /c exit\r\n"
                            "StartDelay=5\r\nWaitForNetwork=1\r\nWaitForPort=db:5432\r\nGateTimeout=30\r\n")
        result = wine(os.path.join(BUILD, "src", "BrantorCheck.exe"), "--json", windows(scenario.definition),
                      timeout=scaled(60))
        report = json.loads(result.stdout)
        self.assertTrue(report["settings"]["NotifyFailures"])
        task = report["tasks"][0]
        self.assertEqual((task["WaitForPort"], task["WaitForNetwork"], task["GateTimeout"]), ("db:5432", True, 30))
        self.assertEqual(task["waitsFor"], "the port db:5432 and the network")
        self.assertEqual((task["earliestStart"], task["latestStart"]), (5, 35))

    def test_install_puts_the_file_into_the_logon_sequence_and_uninstall_takes_it_out(self):
        scenario = Scenario("[App1]\nCmdLine=\"{recorder}\" \"{records}\" never\n")
        lists = os.path.join(scenario.folder, "My Lists")
        os.makedirs(lists)
        definition = os.path.join(lists, "startup.sdf")
        shutil.move(scenario.definition, definition)
        wine("reg", "delete", RUN_KEY, "/v", "Brantor", "/f")

        # Relative to the current folder, as a person types it; the entry holds both full paths quoted.
        scenario.start("/install", r"My Lists\startup.sdf")
        code, text = poke("box", "Brantor", timeout=scaled(60))
        self.assertEqual((code, text), (0, f'Brantor will start "{windows(definition)}" at every logon.'))
        self.assertEqual(scenario.wait(scaled(30)), 0)
        self.assertEqual(registry_value(RUN_KEY, "Brantor"), f'"{windows(scenario.exe)}" "{windows(definition)}"')

        self.assertEqual(scenario.start("/uninstall", "/quiet").wait(scaled(30)), 0)
        self.assertIsNone(registry_value(RUN_KEY, "Brantor"))
        self.assertEqual(scenario.start("/uninstall", "/quiet").wait(scaled(30)), 0, "also when there is nothing to remove")
        self.assertEqual(scenario.log_files(), [])
        self.assertEqual(scenario.record_lines(), [], "the commands never run the launcher")

    def test_install_of_an_unreadable_file_shows_the_error_and_writes_nothing(self):
        scenario = Scenario("[App1]\nCmdLine=x\n")
        wine("reg", "delete", RUN_KEY, "/v", "Brantor", "/f")
        holder = subprocess.Popen([WINE, os.path.join(DRIVERS, "hold.exe"), windows(scenario.definition), "60"],
                                  stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "held")
            scenario.start("/install", windows(scenario.definition), "/quiet")
            code, text = poke("errorbox", timeout=scaled(60))
            self.assertEqual(code, 0)
            self.assertIn('Cannot open file "' + windows(scenario.definition) + '".', text)
            self.assertEqual(scenario.wait(scaled(30)), 1)
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()
        self.assertIsNone(registry_value(RUN_KEY, "Brantor"))

    def test_start_now_cuts_a_long_delay_and_skip_drops_a_task(self):
        scenario = Scenario(
            "[Config]\nProtocol=1\n"
            "[App1]\nDisplayName=first\nCmdLine=\"{recorder}\" \"{records}\" first\nStartDelay=60\n"
            "[App2]\nDisplayName=second\nCmdLine=\"{recorder}\" \"{records}\" second\nStartDelay=60\n"
            "[App3]\nDisplayName=third\nCmdLine=\"{recorder}\" \"{records}\" third\nStartDelay=0\n")
        scenario.run()
        self.assertTrue(scenario.window())
        self.assertTrue(wait_until(lambda: "Launcher: Task->StartDelay=60" in scenario.log(), scaled(20)))
        self.assertEqual(poke("startnow")[0], 0)
        self.assertTrue(wait_until(lambda: len(scenario.record_lines()) == 1, scaled(20)))
        self.assertLess(scenario.record_lines()[0][0] - scenario.started, scaled(40), "the 60 s delay was cut")
        self.assertTrue(wait_until(lambda: "Launcher: Task->Name=second" in scenario.log(), scaled(20)))
        self.assertEqual(poke("skip")[0], 0)
        self.assertEqual(scenario.wait(scaled(40)), 0)
        self.assertEqual([command.split()[-1] for _, command, _, _, _ in scenario.records_of(2)],
                         ["first", "third"])
        messages = scenario.log()
        self.assertEqual(messages.count("Launcher: Task->Start now (menu)"), 1)
        self.assertEqual(messages[messages.index("Launcher: Task->Name=second") + 3],
                         "Launcher: Task->Skipped (menu)")

    def test_a_failing_task_is_retried_and_the_run_report_tells_of_it(self):
        scenario = Scenario("[Config]\nProtocol=1\nRunReport=1\n"
                            "[App1]\nDisplayName=missing\nCmdLine={folder}\\no-such-program.exe\nStartDelay=0\n"
                            "Retries=2\nRetryDelay=1\n"
                            "[App2]\nDisplayName=after\nCmdLine=\"{recorder}\" \"{records}\" after\nStartDelay=0\n"
                            "WaitTimeout=10\n")
        scenario.run()
        self.assertEqual(scenario.wait(scaled(60)), 0)
        messages = scenario.log()
        errors = [m for m in messages if m.startswith("Launcher: Task->Execute->Error 2: ")]
        self.assertEqual(len(errors), 3, messages)
        self.assertIn("Launcher: Task->Retry 1 of 2 in 1 s", messages)
        self.assertIn("Launcher: Task->Retry 2 of 2 in 1 s", messages)
        self.assertEqual(len(scenario.records_of(1)), 1)

        reports = glob.glob(os.path.join(scenario.folder, "Logs", "Brantor.exe-*.runs.jsonl"))
        self.assertEqual(len(reports), 1)
        with open(reports[0], "rb") as file:
            content = file.read().decode("latin-1")
        self.assertTrue(content.endswith("\r\n"))
        report = json.loads(content)
        self.assertEqual(report["file"], windows(scenario.definition))
        missing, after = report["tasks"]
        self.assertEqual((missing["name"], missing["result"], missing["code"], missing["retries"]),
                         ("missing", "failed", 2, 2))
        self.assertEqual([wait["for"] for wait in missing["waited"]], ["RetryDelay", "RetryDelay"])
        self.assertEqual((after["result"], after["exit"]), ("started", 0))
        self.assertGreater(after["pid"], 0)

        result = wine(os.path.join(BUILD, "src", "BrantorCheck.exe"), "--report", windows(reports[0]),
                      timeout=scaled(60))
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.replace("\r\n", "\n").split("\n")
        self.assertEqual(lines[0], "Run of " + windows(scenario.definition))
        self.assertTrue(any(line.startswith("missing ") and "failed (2: " in line and "2 retries" in line
                            for line in lines), lines)
        self.assertTrue(any(line.startswith("after ") and "started, process " in line and "exit code 0" in line
                            for line in lines), lines)


class Gates(unittest.TestCase):
    """Tasks held until what they need is ready; the helper that makes it ready is the first task."""

    def gated(self, helper, key, extra=""):
        """Runs [App1] helper (not waited for), then [App2] the recorder behind the key; returns the scenario."""
        scenario = Scenario("[Config]\nProtocol=1\n"
                            "[App1]\nCmdLine=" + helper + "\nStartDelay=0\n"
                            "[App2]\nCmdLine=\"{recorder}\" \"{records}\" gated\nStartDelay=0\n" + key + "\n" + extra)
        scenario.run()
        self.assertEqual(scenario.wait(90), 0)
        return scenario

    def assert_held(self, scenario, key, at_least):
        messages = scenario.log()
        self.assertIn("Launcher: Task->" + key, messages)
        ready = [m for m in messages if m.startswith("Launcher: Task->WaitFor->ready after ")]
        self.assertEqual(len(ready), 1, messages)
        self.assertGreaterEqual(float(ready[0].split()[-2]), at_least)
        self.assertEqual(len(scenario.records_of(1)), 1)

    def test_a_task_waits_for_a_window_a_file_and_a_port(self):
        helpers = os.path.join(HELPERS)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        cases = [
            (windows(os.path.join(helpers, "window_later.exe")) + " 3 \"Brantor gate window\"",
             "WaitForWindow=Brantor gate window"),
            (windows(os.path.join(helpers, "file_later.exe")) + " 3 \"{folder}\\ready.flag\"",
             "WaitForPath={folder}\\ready.flag"),
            (windows(os.path.join(helpers, "listen_later.exe")) + f" 3 {port} 20", f"WaitForPort=127.0.0.1:{port}"),
        ]
        for helper, key in cases:
            with self.subTest(key=key):
                scenario = self.gated(helper, key)
                self.assert_held(scenario, key.format(folder=windows(scenario.folder)), 2.0)

    def test_a_task_whose_program_already_runs_is_skipped(self):
        scenario = Scenario("[Config]\nProtocol=1\n"
                            "[App1]\nCmdLine=\"{recorder}\" \"{records}\" first 8000\nStartDelay=0\n"
                            "[App2]\nCmdLine=\"{recorder}\" \"{records}\" second\nStartDelay=1\nSkipIfRunning=1\n")
        scenario.run()
        self.assertEqual(scenario.wait(60), 0)
        self.assertIn("Launcher: Task->SkipIfRunning=recorder.exe >> Skipped", scenario.log())
        self.assertEqual([command.split()[-2] for _, command, _, _, _ in scenario.records_of(1)], ["first"])

    def test_a_gate_that_times_out_starts_the_task_or_skips_it(self):
        for on_timeout, started in (("0", 1), ("1", 0)):
            with self.subTest(on_timeout=on_timeout):
                scenario = Scenario("[Config]\nProtocol=1\n"
                                    "[App1]\nCmdLine=\"{recorder}\" \"{records}\" held\nStartDelay=0\n"
                                    "WaitForPath={folder}\\never\nGateTimeout=2\nOnGateTimeout=" + on_timeout + "\n")
                scenario.run()
                self.assertEqual(scenario.wait(60), 0)
                messages = scenario.log()
                self.assertIn("Launcher: Task->WaitFor->timed out after 2 s", messages)
                self.assertEqual("Launcher: Task->WaitFor->Skipped" in messages, on_timeout == "1")
                time.sleep(1)
                self.assertEqual(len(scenario.record_lines()), started)

    def test_a_free_core_gate_starts_the_next_task_once_the_busy_helper_ends(self):
        # Wine's GetSystemTimes is the machine's own, so the whole machine's idle time (from /proc/stat,
        # read as the run goes) says when one core's worth of idle time since the helper's start has
        # gathered: the gate may open no earlier than the helper's end and should open about then.
        # The opening needs a machine that others leave a core free once the helper has ended: one
        # core's idle time since the helper's start within the gate's 20 s (on a quiet two-core machine
        # it gathers about a second after the helper's end). Where others keep every core busy that long,
        # the gate rightly holds the task to its limit, the case checks that instead and says that the
        # opening went unseen.
        spin_ms = 1000
        scenario = Scenario("[Config]\nProtocol=1\n"
                            "[App1]\nCmdLine=\"" + windows(os.path.join(HELPERS, "spin.exe")) +
                            "\" \"{folder}\\spin.txt\" " + str(spin_ms) + "\nStartDelay=0\n"
                            "[App2]\nCmdLine=\"{recorder}\" \"{records}\" next\nStartDelay=0\n"
                            "WaitForFreeCore=100\nGateTimeout=20\n")
        samples = []
        sampling = [True]

        def sample():
            while sampling[0]:
                with open("/proc/stat") as stat:
                    fields = stat.readline().split()
                samples.append((time.time(), (int(fields[4]) + int(fields[5])) / os.sysconf("SC_CLK_TCK")))
                time.sleep(0.02)

        sampler = threading.Thread(target=sample)
        sampler.start()
        try:
            scenario.run()
            self.assertEqual(scenario.wait(120), 0)
            records = scenario.records_of(1)
        finally:
            sampling[0] = False
            sampler.join()
        with open(os.path.join(scenario.folder, "spin.txt")) as file:
            spin_start, spin_end = ((int(ms) - EPOCH_1601_MS) / 1000.0 for ms in file.read().split())
        messages = scenario.log()
        self.assertIn("Launcher: Task->WaitForFreeCore=100", messages)
        self.assertEqual(len(records), 1)
        started = records[0][0]
        self.assertGreaterEqual(started, spin_end - 0.05, "the task started while every core was busy")

        def idle_at(moment):
            before = [s for s in samples if s[0] <= moment]
            return before[-1][1] if before else samples[0][1]

        # The first moment at least 0.45 s after the helper's start when the idle time since it adds up
        # to one core: on a quiet two-core machine about as long after the helper's end as it spun.
        due = next((t for t, idle in samples
                    if t >= spin_start + 0.45 and idle - idle_at(spin_start) >= t - spin_start), None)
        if "Launcher: Task->WaitFor->timed out after 20 s" in messages:
            # A machine kept busy by others: the gate rightly held the task to its limit.
            self.assertTrue(due is None or due > spin_start + 19,
                            f"a core was free {(due or 0) - spin_start:.2f} s after the helper's start")
            print("\nfree-core gate: no core free within its 20 s (others keep the machine busy): the "
                  "hold was checked, the opening went unseen", file=sys.stderr)
            return
        self.assertIsNotNone(due, "the gate opened though the machine never had a core free")
        # Bound: a check every 0.1 s, Brantor's count begins at the helper's creation rather than at its
        # first instruction, /proc/stat counts in steps of 10 ms, and the recorder's own start under
        # Wine; all but the last are a few tenths of a second.
        self.assertLess(started - due, scaled(1.0),
                        f"started {started - spin_end:.2f} s after the helper's end, due "
                        f"{due - spin_end:.2f} s after it")

    def test_exit_during_a_gate_ends_the_program_at_once(self):
        scenario = Scenario("[Config]\nProtocol=1\n"
                            "[App1]\nCmdLine=\"{recorder}\" \"{records}\" held\nStartDelay=0\n"
                            "WaitForPath={folder}\\never\nGateTimeout=-1\n")
        scenario.run()
        self.assertTrue(scenario.window())
        self.assertTrue(wait_until(lambda: any(m.startswith("Launcher: Task->WaitForPath=") for m in scenario.log()), 20))
        time.sleep(1)
        before = time.time()
        self.assertEqual(poke("exit")[0], 0)
        self.assertEqual(scenario.wait(30), 0)
        self.assertLess(time.time() - before, 5.0)
        self.assertEqual(scenario.log()[-2:], ["Launcher: processing aborted!", "Launcher: finalized"])
        self.assertEqual(scenario.record_lines(), [])


def window_states(path):
    """The states a helper's window took, in order, as (host seconds, state)."""
    if not os.path.exists(path):
        return []
    with open(path) as file:
        rows = [line.split() for line in file.read().splitlines()]
    return [((int(ms) - EPOCH_1601_MS) / 1000.0, state) for ms, state in rows]


def assert_minimized_at_once(test, record, shows=1):
    """Waits until the stubborn helper's window has been minimized after each of its shows (one a start) and
    checks that each came within a second of the show: the hold looks every 50 ms and Wine minimizes another
    program's window in about 2 ms; the helper records every 10 ms. A second is what the person must never
    see exceeded."""
    def delays():
        states = window_states(record)
        shown = [at for at, state in states if state == "shown"]
        found = []
        for begin, end in zip(shown, shown[1:] + [float("inf")]):
            minimized = [at for at, state in states if state == "minimized" and begin <= at < end]
            found += [minimized[0] - begin] if minimized else []
        return found

    test.assertTrue(wait_until(lambda: len(delays()) >= shows, scaled(30)), window_states(record))
    test.assertEqual(len(delays()), shows, window_states(record))
    for delay in delays():
        test.assertLess(delay, scaled(1.0), window_states(record))


class Hold(unittest.TestCase):
    """HoldShowWindow on a program that ignores its show state: the stubborn helper shows its window normal
    1 s after its start, whatever it was started with, and records each change of the window's state."""

    def stubborn(self, title, record, starter=False):
        command = '"' + windows(os.path.join(HELPERS, "stubborn.exe")) + f'" 1 "{title}" "{record}" 20'
        if starter:
            command = '"' + windows(os.path.join(HELPERS, "starter.exe")) + '" ' + command
        return command

    states = staticmethod(window_states)

    def held_run(self, show_window, title, starter=False):
        """Runs the stubborn helper as the one task, with an unrelated stubborn window shown at the same moment."""
        scenario = Scenario("[Config]\nProtocol=1\nRunReport=1\n[App1]\nCmdLine="
                            + self.stubborn(title, "{folder}\\window.txt", starter)
                            + f"\nStartDelay=0\nShowWindow={show_window}\nHoldShowWindow=10\n")
        scenario.run()
        other_record = os.path.join(scenario.folder, "other.txt")
        other = subprocess.Popen([WINE, os.path.join(HELPERS, "stubborn.exe"), "1", title + " (other)",
                                  windows(other_record), "20"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(other.kill)
        return scenario, os.path.join(scenario.folder, "window.txt"), other_record

    def test_a_window_shown_normal_is_minimized_at_once_and_a_restore_stays(self):
        for starter in (False, True):
            with self.subTest(through_a_parent_that_ends=starter):
                title = "Held window" + (" via starter" if starter else "")
                scenario, record, other_record = self.held_run(7, title, starter)
                assert_minimized_at_once(self, record)
                self.assertEqual(poke_program("restore.exe", title)[0], 0)
                self.assertTrue(wait_until(lambda: self.states(record)[-1][1] == "normal", scaled(5)))
                # The hold runs on for seconds after the restore and never touches the window again.
                time.sleep(2)
                self.assertEqual([s for _, s in self.states(record)],
                                 ["hidden", "shown", "normal", "minimized", "normal"])
                self.assertEqual(scenario.wait(60), 0)
                self.assertEqual([s for _, s in self.states(other_record)], ["hidden", "shown", "normal"])
                held = [m for m in scenario.log() if " held for window " in m]
                self.assertEqual(len(held), 1, scenario.log())
                self.assertRegex(held[0], r'^Launcher: Task->ShowWindow=7 held for window "' + title + r'" \(pid \d+\)$')
                reports = glob.glob(os.path.join(scenario.folder, "Logs", "*.runs.jsonl"))
                with open(reports[0]) as file:
                    task = json.loads(file.read().splitlines()[-1])["tasks"][0]
                self.assertEqual(task["held"], 1)

    def test_a_shell_start_is_held_for_the_process_the_shell_reports(self):
        # Started by the shell without parameters, the helper takes its defaults: its record in the
        # working folder, the title "Held window via shell".
        scenario = Scenario("[Config]\nProtocol=1\n[App1]\nCmdLine=" + windows(os.path.join(HELPERS, "stubborn.exe"))
                            + "\nWorkingDir={folder}\nUseShellExec=1\nStartDelay=0\nShowWindow=7\nHoldShowWindow=10\n")
        scenario.run()
        record = os.path.join(scenario.folder, "stubborn.txt")
        assert_minimized_at_once(self, record)
        self.assertEqual(scenario.wait(60), 0)
        log = scenario.log()
        self.assertIn("Launcher: Task->UseShellExec->OK", log)
        held = [m for m in log if " held for window " in m]
        self.assertEqual(len(held), 1, log)
        self.assertRegex(held[0], r'^Launcher: Task->ShowWindow=7 held for window "Held window via shell" \(pid \d+\)$')

    def test_a_program_that_ends_before_any_window_ends_its_hold(self):
        scenario = Scenario("[Config]\nProtocol=1\n[App1]\nCmdLine=\"" + windows(os.path.join(HELPERS, "noop.exe"))
                            + "\"\nStartDelay=0\nShowWindow=7\nHoldShowWindow=600\n")
        began = time.monotonic()
        scenario.run()
        # Without the end of the program the hold would keep Brantor for 600 s; the process list is read
        # once a second after the program's end, and Wine starts and ends a program in well under 10 s.
        self.assertEqual(scenario.wait(60), 0)
        self.assertLess(time.monotonic() - began, scaled(60))
        log = scenario.log()
        self.assertEqual(log[-2:], ["Launcher: Task->HoldShowWindow: the program ended before any window",
                                    "Launcher: finalized"], log)

    def test_show_window_0_hides_the_window_and_3_maximizes_it(self):
        for show_window, state in ((0, "hidden"), (3, "maximized")):
            with self.subTest(show_window=show_window):
                title = f"Held window {show_window}"
                scenario, record, _ = self.held_run(show_window, title)
                self.assertTrue(wait_until(lambda: len(self.states(record)) >= 4, scaled(30)),
                                (self.states(record), scenario.log()))
                states = [s for _, s in self.states(record)]
                self.assertEqual(states[:4], ["hidden", "shown", "normal", state], states)
                # Wine's X11 driver, without a window manager, can restore a maximize that came while it was
                # still mapping the window (2 of 3 runs on a loaded machine); Windows keeps it. Brantor puts
                # a window into its state once and must not fight what follows, so only that undo may come.
                allowed_after = ["normal"] if state == "maximized" else []
                self.assertIn(states[4:], ([], allowed_after), states)
                self.assertEqual(scenario.wait(60), 0)
                held = [m for m in scenario.log() if " held for window " in m]
                self.assertEqual(len(held), 1, scenario.log())
                self.assertIn(f"Launcher: Task->HoldShowWindow=10", scenario.log())


class Reliability(unittest.TestCase):
    def test_a_thousand_tasks_launch_in_order_without_leaking_handles(self):
        count = 1000
        noop = windows(os.path.join(HELPERS, "noop.exe"))
        # Two recorder tasks frame the thousand: while Brantor waits for each, its handle count is read,
        # and the two counts must agree. Each mark lives until its counting is done (its release file),
        # however long a loaded machine takes for the readings, so both are read in the same state.
        names = ["task 1", "first mark"] + [f"task {n}" for n in range(2, count + 1)] + ["last mark"]
        sections = []
        for number, name in enumerate(names, start=1):
            if name.endswith("mark"):
                command = ('"{recorder}" "{records}" ' + name.split()[0] + ' 600000 "{folder}\\' +
                           name.split()[0] + '.release"\nWaitTimeout=-1')
            else:
                command = f"{noop} {name.split()[1]}"
            sections.append(f"[App{number}]\nDisplayName={name}\nCmdLine={command}\nStartDelay=0\n")
        scenario = Scenario("[Config]\nProtocol=1\n" + "".join(sections))
        scenario.run()
        self.assertTrue(scenario.window())
        self.assertTrue(wait_until(lambda: len(scenario.record_lines()) == 1, 60))
        after_first = handle_count()
        open(os.path.join(scenario.folder, "first.release"), "w").close()
        self.assertTrue(wait_until(lambda: len(scenario.record_lines()) == 2, 900, step=0.5))
        at_the_end = handle_count()
        open(os.path.join(scenario.folder, "last.release"), "w").close()
        self.assertEqual(scenario.wait(60), 0)
        self.assertIsNotNone(after_first)
        # A leak grows the count by a handle or more per task; fewer at the end is Wine letting go of its own.
        self.assertLessEqual(at_the_end, after_first, "no process, thread or timer handle is left behind")

        messages = scenario.log()
        launched = [m[len("Launcher: Task->Name="):] for m in messages if m.startswith("Launcher: Task->Name=")]
        self.assertEqual(launched, names)
        outcomes = [m for m in messages if m.startswith("Launcher: Task->Execute->")]
        self.assertEqual(len(outcomes), len(names), "one outcome per task")
        # Wine itself fails about one start in a thousand here with error 1359; the launcher logs it
        # and goes on, which is its part. Any other error, or more than a few, is a fault.
        refused = [m for m in outcomes if m != "Launcher: Task->Execute->OK"]
        self.assertTrue(all(m == WINE_REFUSAL for m in refused), refused)
        self.assertLessEqual(len(refused), len(names) // 100, refused)
        self.assertEqual(messages[-1], "Launcher: finalized")
        print(f"\n  load: {len(names)} tasks in {time.time() - scenario.started:.1f} s, "
              f"{len(outcomes) - len(refused)} started, {len(refused)} refused by Wine, "
              f"handles after the first {after_first}, at the end {at_the_end}")

    def test_logs_folder_that_cannot_be_created_loses_only_the_lines(self):
        scenario = Scenario("[Config]\nProtocol=1\n"
                            "[App1]\nCmdLine=\"{recorder}\" \"{records}\" one\nStartDelay=0\n"
                            "[App2]\nCmdLine=\"{recorder}\" \"{records}\" two\nStartDelay=0\n")
        with open(os.path.join(scenario.folder, "Logs"), "w") as file:
            file.write("a file where the folder would be")
        scenario.run()
        self.assertEqual(scenario.wait(60), 0)
        self.assertEqual(len(scenario.records_of(2)), 2)
        self.assertTrue(os.path.isfile(os.path.join(scenario.folder, "Logs")))

    def test_log_file_held_by_another_process_loses_lines_not_tasks(self):
        scenario = Scenario("[Config]\nProtocol=1\n"
                            "[App1]\nCmdLine=\"{recorder}\" \"{records}\" one\nStartDelay=0\n"
                            "[App2]\nCmdLine=\"{recorder}\" \"{records}\" two\nStartDelay=10\n")
        log = os.path.join(scenario.folder, "Logs", "Brantor.exe-" + time.strftime("%Y.%m.%d") + ".log")
        os.makedirs(os.path.dirname(log))
        holder = subprocess.Popen([WINE, os.path.join(DRIVERS, "hold.exe"), windows(log), "6"],
                                  stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "held")
            scenario.run()
            self.assertEqual(scenario.wait(60), 0)
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()
        self.assertEqual([command.split()[-1] for _, command, _, _, _ in scenario.records_of(2)], ["one", "two"])
        messages = scenario.log()
        # The first lines come while the file is held and are lost; the last ones, after the second
        # task's delay, reach the file.
        self.assertNotIn("Launcher: initialized", messages)
        self.assertEqual(messages[-3:], ["Launcher: Task->Execute->OK", "Launcher: Task->WaitTimeout->0",
                                         "Launcher: finalized"])

    def test_missing_program_logs_the_error_and_the_next_task_follows(self):
        scenario = Scenario("[Config]\nProtocol=1\n"
                            "[App1]\nCmdLine={folder}\\no-such-program.exe\nStartDelay=0\n"
                            "[App2]\nCmdLine=\"{recorder}\" \"{records}\" after\nStartDelay=0\n")
        scenario.run()
        self.assertEqual(scenario.wait(60), 0)
        messages = scenario.log()
        self.assertTrue(any(re.fullmatch(r"Launcher: Task->Execute->Error 2: \S.*[^.]", m) for m in messages),
                        messages)
        self.assertEqual(len(scenario.records_of(1)), 1)


if __name__ == "__main__":
    unittest.main()
