"""Soak: many logons of the real Brantor.exe under Wine, each a random definition file and random events
from outside, each checked against four invariants afterwards.

Run by tests/e2e/soak.sh (through run.sh, which provides the Wine session). Environment:
BRANTOR_SOAK_LOGONS (how many logons, default 100), BRANTOR_SOAK_SEED (the run's seed; printed, drawn
from the clock when absent), BRANTOR_SOAK_ONLY (logon numbers of that seed, "33" or "33,36", replayed alone) and
BRANTOR_SOAK_NOTE (a line printed first, e.g. that ./test runs fewer logons than the full soak).

Every logon draws its definition and its events from random.Random("<seed>/<logon>"), so that a failure
names the seed and the logon and `soak.sh --seed S --logon K` draws the same again. The events then act
at the same moments of the run; what Brantor does between them depends on the machine's timing.
"""

import glob
import json
import os
import random
import re
import socket
import statistics
import subprocess
import sys
import threading
import time
import unittest

import e2e_test as e2e
from e2e_test import DRIVERS, HELPERS, WINE, Scenario, windows

# Seeds and logons that once broke an invariant, replayed before the random logons: (seed, logon, what).
# A replay draws the same definition and events at the same moments; the fault shows when the machine's
# timing lets an event meet the same moment of the run again.
REPLAYS = [
    (7, 1, "Pause chosen while the window went away after the run wrote \"Launcher: paused\" after "
           "\"Launcher: finalized\""),
]

# A gate is checked every half second, and a port check waits up to 1 s for its connection.
GATE_CHECK_SECONDS = 1.0
# NotifyFailures holds the end of a run with failures this long for the summary balloon.
SUMMARY_HOLD_SECONDS = 10.0
# Shell_NotifyIconA(NIM_DELETE) takes 2 s under Xvfb (WINE.md): every run's end pays it.
TRAY_DELETE_SECONDS = 2.0
# Wine opens a few handles of its own for moments at a time: the least of these readings counts.
HANDLE_READINGS = 2
# Stand-in values that count as ready at once ("a typo never holds the logon").
BROKEN_PORT = "127.0.0.1:port"
BROKEN_IDLE = "150"


class Clock:
    """Wine's speed on this machine now: the seconds a Wine process takes from start to end, taken from
    the helper runs of the logon. Every allowance for Wine's work is a multiple of it."""

    def __init__(self):
        self.samples = []

    def timed(self, *args, timeout=60):
        began = time.time()
        try:
            result = subprocess.run([WINE, *args], capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            self.samples.append(time.time() - began)
            return None, ""
        self.samples.append(time.time() - began)
        return result.returncode, result.stdout.strip()

    def poke(self, *args):
        return self.timed(os.path.join(DRIVERS, "poke.exe"), *args)

    def unit(self):
        return max(0.3, statistics.median(self.samples[-20:])) if self.samples else 1.0


def local_time(stamp):
    """A run report's local time text, or the log's hh:mm:ss.mmm, as seconds of the day."""
    hours, minutes, seconds = stamp[-12:].split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


# ---- the definition ---------------------------------------------------------------------------------
#
# A task is drawn as a program, then each of its keys from the features below. Each entry of PROGRAMS,
# GATES, FEATURES and EVENTS is one kind; a new key of the launcher is one more entry.


class Task:
    def __init__(self, number):
        self.number = number
        self.name = f"t{number:02d}"
        self.keys = {"DisplayName": self.name, "StartDelay": "0"}
        self.kind = None         # "recorder", "shell", "failing", "helper"
        self.lifetime = 0.0      # seconds a started recorder lives
        self.exit_code = 0       # what a started recorder ends with
        self.gate = None         # (kind, how): how is "open", "never", "later" or "unknown"
        self.opener = None       # what the test does to open a "later" gate, and when
        self.records = False     # a start leaves a line in the record file
        self.mark = False        # a frame task: the handles are counted while it runs

    def seconds(self):
        """The longest the task may take by its definition: delays, gate limit, wait, retries."""
        keys = self.keys
        total = float(keys["StartDelay"])
        if self.gate:
            limit = int(keys.get("GateTimeout", "120"))
            total += (limit if limit >= 0 else 3.0) + GATE_CHECK_SECONDS
        wait = int(keys.get("WaitTimeout", "0"))
        if keys.get("UseShellExec") == "1":
            total += max(wait, 0)
        elif wait != 0 and self.kind == "recorder":
            total += self.lifetime if wait < 0 else min(wait, self.lifetime)
        elif wait != 0:
            total += max(wait, 0) if wait > 0 else 20.0
        retries = int(keys.get("Retries", "0"))
        total += retries * max(int(keys.get("RetryDelay", "10")), 0)
        # A watched program runs beside the launching: its restarts, each after its delay, and its runs.
        delay = int(keys.get("RestartDelay", "5"))
        for restart in range(self.restarts()):
            total += min(delay * 2 ** restart, 300) + self.lifetime
        if self.restarts():
            total += self.lifetime
        # Each start's hold may keep Brantor until its span ends.
        total += (1 + self.restarts()) * int(keys.get("HoldShowWindow", "0"))
        return total

    def watched(self):
        return self.keys.get("Restart") in ("on-failure", "always")

    def restarts(self):
        """The most restarts the task's program may have."""
        return int(self.keys.get("RestartLimit", "5")) if self.watched() else 0

    def kept_handles(self):
        """Handles Brantor keeps by design while the task's program runs: the watch's and the hold's."""
        held = self.keys.get("ShowWindow", "1") in ("0", "2", "3", "6", "7") and \
            int(self.keys.get("HoldShowWindow", "0")) > 0
        return int(self.watched()) + int(held)


def recorder_program(logon, task, rng):
    task.kind = "recorder"
    task.records = True
    task.lifetime = rng.choice([0.0, 0.5, 1.5, 3.0])
    task.exit_code = rng.choice([0, 0, 0, 3])
    task.keys["CmdLine"] = (f'"{logon.recorder}" "{logon.records}" {task.name} '
                            f'{int(task.lifetime * 1000)} - {task.exit_code}')


def shell_program(logon, task, rng):
    # A document the shell opens with cmd, which runs the recorder: the start shows in the records.
    task.kind = "shell"
    task.records = True
    script = os.path.join(logon.folder, f"{task.name}.bat")
    with open(script, "w", newline="\r\n") as file:
        file.write(f'@"{logon.recorder}" "{logon.records}" {task.name} 0 - 0\n')
    task.keys.update({"CmdLine": windows(script), "UseShellExec": "1", "ShowWindow": "0"})


def missing_program(logon, task, rng):
    task.kind = "failing"
    task.keys["CmdLine"] = windows(os.path.join(logon.folder, f"no-such-{task.name}.exe")) + " /x"


def missing_document(logon, task, rng):
    task.kind = "failing"
    task.keys.update({"CmdLine": windows(os.path.join(logon.folder, f"no-such-{task.name}.txt")),
                      "UseShellExec": "1"})


def folder_program(logon, task, rng):
    task.kind = "failing"
    task.keys["CmdLine"] = windows(logon.folder)


def helper_program(logon, task, rng):
    # One of the gate helpers as a plain program: it lives a second or two and ends by itself.
    task.kind = "helper"
    name, args = rng.choice([("window_later.exe", f'0 "soak {task.name}" 2'),
                             ("file_later.exe", f'1 "{windows(logon.folder)}\\{task.name}.made"'),
                             ("listen_later.exe", f"0 {free_port()} 2")])
    task.keys["CmdLine"] = windows(os.path.join(HELPERS, name)) + " " + args
    task.lifetime = 2.0


PROGRAMS = [  # (weight, how the task's program is drawn)
    (10, recorder_program),
    (2, shell_program),
    (2, missing_program),
    (1, missing_document),
    (1, folder_program),
    (1, helper_program),
]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# Gates: (key, how, the value) for a value the test makes open now, later, never, or cannot choose.
def window_gate(logon, task, rng):
    how = rng.choice(["open", "later", "never"])
    title = {"open": "BrantorWndClass", "later": f"soak window {task.name}", "never": f"no window {task.name}"}[how]
    if how == "later":
        task.opener = ("window", title)
    return "WaitForWindow", how, title


def process_gate(logon, task, rng):
    how = rng.choice(["open", "never"])
    return "WaitForProcess", how, "brantor.EXE" if how == "open" else f"no-such-{task.name}.exe"


def path_gate(logon, task, rng):
    how = rng.choice(["open", "later", "never"])
    path = os.path.join(logon.folder, f"{task.name}.{how}")
    if how == "open":
        open(path, "w").close()
    if how == "later":
        task.opener = ("path", path)
    return "WaitForPath", how, windows(path)


def port_gate(logon, task, rng):
    how = rng.choice(["later", "never", "broken"])
    if how == "broken":
        return "WaitForPort", "open", BROKEN_PORT
    port = free_port()
    if how == "later":
        task.opener = ("port", port)
    return "WaitForPort", how, f"127.0.0.1:{port}"


def network_gate(logon, task, rng):
    return "WaitForNetwork", "unknown", "1"


def idle_gate(logon, task, rng):
    if rng.random() < 0.3:
        return "WaitForIdle", "open", BROKEN_IDLE
    return "WaitForIdle", "unknown", str(rng.choice([50, 90, 99]))


def tray_gate(logon, task, rng):
    # Open while the icon is there; an Explorer restart event may take it away for a moment.
    return "WaitForTray", "unknown", "1"


GATES = [window_gate, process_gate, path_gate, port_gate, network_gate, idle_gate, tray_gate]


def gate_feature(logon, task, rng):
    key, how, value = rng.choice(GATES)(logon, task, rng)
    task.gate = (key, how)
    task.keys[key] = value
    task.keys["GateTimeout"] = str(rng.choice([1, 2, 3]) if how != "open" or rng.random() < 0.5 else -1)
    task.keys["OnGateTimeout"] = str(rng.choice([0, 1, 1, 2]))
    if task.opener:
        task.opener = (*task.opener, rng.uniform(0, 4))


def delay_feature(logon, task, rng):
    task.keys["StartDelay"] = str(rng.choice([0, 0, 1, 2]))


def wait_feature(logon, task, rng):
    if task.keys.get("UseShellExec") == "1":
        task.keys["WaitTimeout"] = str(rng.choice([0, 1, 2]))
    else:
        task.keys["WaitTimeout"] = str(rng.choice([0, 1, 2, 5, -1]))


def skip_if_running_feature(logon, task, rng):
    task.keys["SkipIfRunning"] = rng.choice(["1", "Brantor.exe", "no-such-program.exe", "0"])


def retries_feature(logon, task, rng):
    task.keys["Retries"] = str(rng.choice([1, 2]))
    task.keys["RetryDelay"] = str(rng.choice([0, 1]))


def window_state_feature(logon, task, rng):
    task.keys["ShowWindow"] = str(rng.choice([0, 1, 2, 7, 11]))
    task.keys["Priority"] = str(rng.choice([0, 1, 2, 5, 6, 9]))


def disabled_feature(logon, task, rng):
    task.keys["Enabled"] = "0"


def hold_feature(logon, task, rng):
    # The recorder shows no window: each hold ends with its program, or with its span.
    task.keys["ShowWindow"] = str(rng.choice([0, 2, 3, 7, 1]))
    task.keys["HoldShowWindow"] = str(rng.choice([1, 2, 5]))


def restart_feature(logon, task, rng):
    # A recorder ends after its lifetime; a small limit ends the watch, and with it the run, by itself.
    if task.kind != "recorder" or task.keys.get("WaitTimeout", "0") != "0":
        return
    task.keys["Restart"] = rng.choice(["on-failure", "always"])
    task.keys["RestartDelay"] = str(rng.choice([0, 1]))
    task.keys["RestartLimit"] = str(rng.choice([1, 2]))


def free_core_feature(logon, task, rng):
    # Whether a core is free depends on the machine: the gate may open or time out.
    if task.gate is not None:
        return
    task.gate = ("WaitForFreeCore", "unknown")
    task.keys["WaitForFreeCore"] = str(rng.choice([25, 50, 100, 150]))
    task.keys["GateTimeout"] = str(rng.choice([1, 2, 3]))
    task.keys["OnGateTimeout"] = str(rng.choice([0, 1]))


def adopted_feature(logon, task, rng):
    # Startup items that are not there (the guard says "gone"), and a value that names no source.
    task.keys["AdoptedFrom"] = rng.choice([f"HKCU\\Run\\soak {task.name}", f"Startup\\soak-{task.name}.lnk",
                                           f"Elsewhere\\soak {task.name}"])


FEATURES = [  # (chance, feature)
    (0.5, delay_feature),
    (0.4, wait_feature),
    (0.35, gate_feature),
    (0.15, skip_if_running_feature),
    (0.5, window_state_feature),
    (0.08, disabled_feature),
]
# Retries only mean something for starts that fail.
FAILING_FEATURES = [(0.6, retries_feature)]
# Keys that came after the first seeds were drawn: from a stream of their own, so that the draws above, and
# with them the REPLAYS, stay what they were.
LATER_FEATURES = [
    (0.2, hold_feature),
    (0.2, restart_feature),
    (0.15, free_core_feature),
    (0.1, adopted_feature),
]


class Logon:
    """One drawn logon: its folder, definition file and events."""

    def __init__(self, seed, number, calibration=None, kept_work=False):
        self.seed, self.number = seed, number
        self.calibrating = calibration is not None
        self.rng = rng = random.Random(f"{seed}/{number}")
        self.later_rng = random.Random(f"{seed}/{number}/later")
        self.scenario = Scenario()
        self.folder = self.scenario.folder
        self.recorder = windows(self.scenario.recorder)
        self.records = windows(self.scenario.records)
        self.config = {
            "InitialDelay": str(rng.choice([0, 0, 1, 2])),
            "Protocol": "1" if rng.random() < 0.9 else "0",
            "PausedOnStart": "1" if rng.random() < 0.12 else "0",
            "NotifyFailures": "1" if rng.random() < 0.25 else "0",
            "RunReport": "1" if rng.random() < 0.85 else "0",
        }
        # A paused start is resumed once the log says it is paused: the log is needed then.
        if self.config["PausedOnStart"] == "1":
            self.config["Protocol"] = "1"
        self.tasks = []
        first = self.mark_task()
        if calibration is None:
            for _ in range(rng.randint(3, 12)):
                self.tasks.append(self.random_task())
        else:
            self.config.update({"InitialDelay": "0", "Protocol": "1", "PausedOnStart": "0", "RunReport": "1",
                                "NotifyFailures": "0"})
            for _ in range(calibration):
                self.calibration_tasks(kept_work)
        self.mark_task()
        # The calibration's one event: the icon added again, as after Explorer restarts.
        self.events = [(0.0, "explorer")] if calibration is not None else self.draw_events()
        self.first = first

    def new_task(self):
        return Task(len(self.tasks) + 1)

    def mark_task(self):
        # The frames: the handles are counted while Brantor waits for these.
        task = self.new_task()
        recorder_program(self, task, self.rng)
        task.mark = True
        task.lifetime = 0.0  # set at the run, from the machine's speed
        task.exit_code = 0
        task.keys["WaitTimeout"] = "-1"
        self.tasks.append(task)
        return task

    def random_task(self):
        rng = self.rng
        task = self.new_task()
        program = rng.choices([p for _, p in PROGRAMS], weights=[w for w, _ in PROGRAMS])[0]
        program(self, task, rng)
        for chance, feature in FEATURES + (FAILING_FEATURES if task.kind == "failing" else []):
            if rng.random() < chance:
                feature(self, task, rng)
        for chance, feature in LATER_FEATURES:
            if self.later_rng.random() < chance:
                feature(self, task, self.later_rng)
        return task

    def calibration_tasks(self, kept_work=False):
        """Each kind of work once: the handles Wine opens once for a process show up here."""
        # Gates that never open, so that every check does its whole work until the limit.
        for program, key, value in ((shell_program, "WaitForPort", f"127.0.0.1:{free_port()}"),
                                    (recorder_program, "WaitForNetwork", "1"),
                                    (missing_program, "WaitForProcess", "no-such-program.exe"),
                                    (recorder_program, "WaitForWindow", "no such window"),
                                    (recorder_program, "WaitForPath", windows(self.folder) + "\\never"),
                                    (recorder_program, "WaitForIdle", "1"),
                                    (recorder_program, "WaitForTray", "1")):
            task = self.new_task()
            self.tasks.append(task)
            program(self, task, self.rng)
            task.gate = (key, "unknown")
            task.keys.update({key: value, "GateTimeout": "1"})
        self.tasks[-6].keys["SkipIfRunning"] = "no-such-program.exe"
        # With kept_work, a held start and a watched program, restarted once and given up: the threads of both.
        for keys in ({"ShowWindow": "7", "HoldShowWindow": "1"},
                     {"Restart": "always", "RestartDelay": "0", "RestartLimit": "1"})[:2 if kept_work else 0]:
            task = self.new_task()
            self.tasks.append(task)
            recorder_program(self, task, self.rng)
            task.lifetime, task.exit_code = 0.0, 1
            task.keys["CmdLine"] = f'"{self.recorder}" "{self.records}" {task.name} 0 - 1'
            task.keys.update(keys)

    def draw_events(self):
        """(seconds after the first frame was counted, kind) in time order; a paused start is resumed first."""
        rng = self.rng
        span = max(3.0, sum(task.seconds() for task in self.tasks))
        kinds = [kind for kind, _ in EVENTS]
        weights = [weight for _, weight in EVENTS]
        events = [(rng.uniform(0, span), kind) for kind in rng.choices(kinds, weights, k=rng.randint(0, 4))]
        if rng.random() < 0.25:
            events.append((rng.uniform(0, span), rng.choice(["exit", "queryend", "endsession"])))
        return sorted(events)

    def definition(self):
        lines = ["[Config]"] + [f"{key}={value}" for key, value in self.config.items()]
        for task in self.tasks:
            lines.append(f"[App{task.number}]")
            lines += [f"{key}={value}" for key, value in task.keys.items()]
        return "\n".join(lines) + "\n"

    def describe(self):
        return f"seed {self.seed} logon {self.number}"


EVENTS = [  # (kind, weight); "exit", "queryend" and "endsession" end the run and are drawn apart
    ("pause", 3),
    ("startnow", 3),
    ("skip", 2),
    ("explorer", 2),
    ("kill", 2),
    ("lock", 2),
]


# ---- one run -----------------------------------------------------------------------------------------


class Run:
    """Carries out a logon: starts Brantor, acts the events, counts handles, collects what happened."""

    def __init__(self, logon, clock):
        self.logon, self.clock = logon, clock
        self.failures = []
        self.stopped_at = None      # local time text at which Brantor had handled the stop
        self.stop_kind = None
        self.paused_seconds = 0.0
        self.pause_began = None
        self.killed = set()         # process ids the test ended
        self.locks = []             # (began, ended) host times of a held log
        self.handles = [None, None]
        self.readings = []          # every handle reading, per frame
        self.events_done = []
        self.openers = []
        self.icon_checks = []

    def fail(self, invariant, text):
        self.failures.append(f"{self.logon.describe()}: invariant {invariant}: {text}")

    def messages(self):
        return [message for _, message in read_log(self, [])[1]]

    def record_rows(self):
        rows = []
        if os.path.exists(self.logon.scenario.records):
            with open(self.logon.scenario.records, encoding="latin-1") as file:
                for line in file.read().splitlines():
                    parts = line.split("|")
                    if len(parts) == 6:
                        rows.append({"time": (int(parts[0]) - e2e.EPOCH_1601_MS) / 1000.0,
                                     "tag": parts[1].split()[2], "pid": int(parts[5])})
        return rows

    def ended_pids(self):
        path = self.logon.scenario.records + ".ends"
        if not os.path.exists(path):
            return []
        with open(path) as file:
            return [int(line) for line in file.read().split()]

    def execute(self):
        logon, scenario = self.logon, self.logon.scenario
        unit = self.clock.unit()
        # A frame lives until its handles are read (a release file), at most a minute; the bound counts
        # on the readings, each a Wine process, and a second to spare.
        for task in (logon.tasks[0], logon.tasks[-1]):
            task.lifetime = 2 * HANDLE_READINGS * unit + 1.0
            release = windows(self.release_file(task))
            task.keys["CmdLine"] = f'"{logon.recorder}" "{logon.records}" {task.name} 60000 "{release}" 0'
        with open(scenario.definition, "w", newline="\r\n") as file:
            file.write(logon.definition())
        self.started = time.time()
        scenario.run()
        self.pid_process = scenario.process
        self.window_at = None
        paused = logon.config["PausedOnStart"] == "1"
        resume_at = self.started + logon.rng.uniform(1, 3) if paused else None
        if paused:
            self.pause_began = self.started
        events = list(logon.events)
        counted_first = False
        event_zero = None
        while scenario.running():
            now = time.time()
            if now > self.started + self.bound():
                self.fail(1, f"still running after {now - self.started:.1f} s, over the bound of "
                             f"{self.bound():.1f} s; ended by the test")
                scenario.process.kill()
                scenario.process.wait()
                break
            if resume_at is not None and now >= resume_at:
                if "Launcher: paused" in self.messages():
                    self.clock.poke("send", "pause")
                    self.paused_seconds += time.time() - self.pause_began
                    self.pause_began = None
                    resume_at = None
            tags = {row["tag"] for row in self.record_rows()}
            first_gone = logon.tasks[0].name in tags or self.stop_kind is not None or now > self.started + 60
            if not counted_first and logon.tasks[0].name in tags:
                self.handles[0] = self.count_handles()
                self.release(logon.tasks[0])
                counted_first = True
            if self.handles[1] is None and logon.tasks[-1].name in tags and scenario.running():
                self.handles[1] = self.count_handles()
                self.release(logon.tasks[-1])
            if event_zero is None and resume_at is None and (counted_first or first_gone):
                event_zero = time.time()
                self.openers = [(event_zero + t.opener[2], t) for t in logon.tasks if t.opener]
            if event_zero is not None:
                for at, task in list(self.openers):
                    if time.time() >= at:
                        self.openers.remove((at, task))
                        self.open_gate(task)
                if events and time.time() >= event_zero + events[0][0]:
                    self.act(events.pop(0)[1])
            time.sleep(0.1)
        self.ended = time.time()
        for task in (logon.tasks[0], logon.tasks[-1]):
            self.release(task)
        if self.pause_began is not None:
            self.paused_seconds += self.ended - self.pause_began
        self.exit_code = scenario.process.wait()

    def bound(self):
        """Invariant 1's bound: the definition's own seconds, the time held paused, and for Wine's work a
        multiple of this machine's process start time per task and event (a start, a wait's end, a poke)."""
        logon = self.logon
        unit = self.clock.unit()
        starts = sum(1 + task.restarts() for task in logon.tasks)
        overhead = TRAY_DELETE_SECONDS + 3 * unit * (starts + len(logon.events) + 4)
        if self.stopped_at is not None:
            return self.stop_seconds + overhead
        definition = int(logon.config["InitialDelay"]) + sum(task.seconds() for task in logon.tasks)
        paused = self.paused_seconds + (time.time() - self.pause_began if self.pause_began else 0)
        hold = SUMMARY_HOLD_SECONDS if logon.config["NotifyFailures"] == "1" else 0
        return definition + paused + hold + overhead

    def release_file(self, task):
        return os.path.join(self.logon.folder, f"release-{task.name}")

    def release(self, task):
        open(self.release_file(task), "w").close()

    def count_handles(self):
        counts = []
        # The calibration reads more often: the spread of its readings is the drift every run may show.
        for _ in range(2 * HANDLE_READINGS if self.logon.calibrating else HANDLE_READINGS):
            code, output = self.clock.timed(os.path.join(DRIVERS, "handles.exe"))
            if code == 0 and output.isdigit():
                counts.append(int(output))
        self.readings.append(counts)
        return min(counts) if counts else None

    def open_gate(self, task):
        kind, what = task.opener[0], task.opener[1]
        if kind == "path":
            open(what, "w").close()
        elif kind == "port":
            listener = socket.socket()
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(("127.0.0.1", what))
            listener.listen(16)
            self.openers_to_close.append(listener)
        elif kind == "window":
            helper = subprocess.Popen([WINE, os.path.join(HELPERS, "window_later.exe"), "0", what, "30"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.openers_to_close.append(helper)
        self.events_done.append(f"opened {kind} for {task.name}")

    openers_to_close = None

    def act(self, kind):
        logon = self.logon
        if kind == "pause":
            if self.pause_began is not None or self.clock.poke("send", "pause")[0] != 0:
                return
            began = time.time()
            time.sleep(logon.rng.uniform(0.5, 2.5))
            self.clock.poke("send", "pause")
            self.paused_seconds += time.time() - began
        elif kind in ("startnow", "skip"):
            if self.clock.poke("send", kind)[0] != 0:
                return
        elif kind in ("exit", "queryend", "endsession"):
            code, stamp = self.clock.poke("send", kind)
            if code != 0:
                return
            self.stopped_at, self.stop_kind = stamp, kind
            self.stop_seconds = time.time() - self.started
        elif kind == "explorer":
            # What a restarting shell does: the icon goes without a word, then the new taskbar is announced.
            if self.clock.poke("untray")[0] != 0 or self.clock.poke("taskbarcreated")[0] != 0:
                return
            back = e2e.wait_until(lambda: self.clock.poke("tray")[0] == 0 or not self.logon.scenario.running(),
                                  5 + 4 * self.clock.unit(), step=0.2)
            if self.logon.scenario.running() and not back:
                self.icon_checks.append("the icon did not come back after TaskbarCreated")
        elif kind == "kill":
            ended = set(self.ended_pids()) | self.killed
            marks = {logon.tasks[0].name, logon.tasks[-1].name}
            alive = [row for row in self.record_rows() if row["pid"] not in ended and row["tag"] not in marks]
            if not alive:
                return
            row = logon.rng.choice(alive)
            if self.clock.poke("end", str(row["pid"]))[0] == 0:
                self.killed.add(row["pid"])
            else:
                return
        elif kind == "lock":
            if logon.config["Protocol"] != "1":
                return
            log = os.path.join(logon.folder, "Logs", "Brantor.exe-" + time.strftime("%Y.%m.%d") + ".log")
            if not os.path.exists(log):
                return
            began = time.time()
            holder = subprocess.Popen([WINE, os.path.join(DRIVERS, "hold.exe"), windows(log), "1"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            held = holder.stdout.readline().strip() == "held"
            holder.wait()
            holder.stdout.close()
            if held:
                self.locks.append((began, time.time()))
            else:
                return
        self.events_done.append(kind)


# ---- the invariants ----------------------------------------------------------------------------------

LINE_OUTCOMES = [  # (log line start, what it says about the task's start)
    ("Launcher: Task->Execute->OK", "ok"),
    ("Launcher: Task->UseShellExec->OK", "ok"),
    ("Launcher: Task->Execute->Error ", "error"),
    ("Launcher: Task->Skipped (menu)", "skipped by menu"),
    ("Launcher: Task->WaitFor->Skipped", "gate timed out"),
]


def read_log(run, problems):
    """The log's (seconds of the day, message) pairs, each whole line checked: CR LF ends, a stamp, the
    stamps in time order."""
    files = run.logon.scenario.log_files()
    messages, last = [], None
    for path in files:
        with open(path, "rb") as file:
            content = file.read().decode("latin-1")
        if content and not content.endswith("\r\n"):
            problems.append(f"the log's last line is not whole: {content[-80:]!r}")
        for line in content.split("\r\n")[:-1]:
            if not e2e.STAMP.match(line[:13]):
                problems.append(f"a log line without its stamp: {line!r}")
                continue
            stamp = local_time(line[:12])
            if last is not None and stamp < last and last - stamp < 12 * 3600:
                problems.append(f"a log line stamped before the one above it: {line!r}")
            last = stamp
            messages.append((stamp, line[13:]))
    return files, messages


def task_blocks(messages):
    """The log's lines of each task, by its name."""
    blocks, current = {}, None
    for message in messages:
        if message.startswith("Launcher: Task->Name="):
            name = message[len("Launcher: Task->Name="):]
            if name.endswith(" -> Enabled=0 >> Skipped"):
                blocks.setdefault(name.split(" ")[0], []).append("disabled")
                current = None
                continue
            current = name
            blocks.setdefault(name, []).append("block")
        elif message == "" or message.startswith("Launcher: processing") or message == "Launcher: finalized":
            current = None
        elif current is not None:
            blocks[current].append(message)
    return blocks


def log_outcome(lines):
    oks = sum(line in ("Launcher: Task->Execute->OK", "Launcher: Task->UseShellExec->OK") for line in lines)
    errors = sum(line.startswith("Launcher: Task->Execute->Error ") or
                 re.fullmatch(r"Launcher: Task->UseShellExec->\d+", line) is not None for line in lines)
    if "disabled" in lines:
        return "disabled", oks, errors
    if oks:
        return "started", oks, errors
    for line in lines:
        if line == "Launcher: Task->Skipped (menu)":
            return "skipped by menu", oks, errors
        if line == "Launcher: Task->WaitFor->Skipped":
            return "gate timed out", oks, errors
        if line.startswith("Launcher: Task->SkipIfRunning=") and line.endswith(" >> Skipped"):
            return "already running", oks, errors
    return ("failed" if errors else None), oks, errors


def check(run):
    """The four invariants of one finished run; each failure names the seed, the logon and the invariant."""
    check_end(run)
    stamped, report = check_log_and_report(run)
    records = check_tasks(run, stamped, report)
    check_processes(run, records, report)


def check_end(run):
    """1. The end within the bound, and the documented exit code."""
    if run.ended - run.started > run.bound():
        run.fail(1, f"ended after {run.ended - run.started:.1f} s, over the bound of {run.bound():.1f} s")
    if run.exit_code != 0:
        run.fail(1, f"exit code {run.exit_code}, expected 0")


def check_log_and_report(run):
    """3. The log's lines, and the report's last line: the log's (stamp, message) pairs and the report."""
    logon = run.logon
    problems = []
    files, stamped = read_log(run, problems)
    messages = [message for _, message in stamped]
    locked = bool(run.locks)
    if logon.config["Protocol"] == "1":
        if not messages:
            problems.append("no log")
        else:
            if messages[:2] != ["", "Launcher: initialized"] and not locked:
                problems.append(f"the log begins {messages[:2]}, not with \"Launcher: initialized\"")
            if messages[-1] != "Launcher: finalized" and not locked:
                problems.append(f"the log ends with {messages[-1]!r}, not \"Launcher: finalized\"")
            if messages.count("Launcher: finalized") > 1 or messages.count("Launcher: initialized") > 1:
                problems.append("more than one run in the log")
            aborted = "Launcher: processing aborted!" in messages
            if aborted and run.stopped_at is None and not locked:
                problems.append("\"processing aborted!\" without a stop")
            # A stop that comes once the last task is handled finds nothing to abort.
            blocks = task_blocks(messages)
            handled = all(blocks.get(task.name) and log_outcome(blocks[task.name])[0] for task in logon.tasks)
            if not aborted and run.stopped_at is not None and not handled and not locked:
                problems.append(f"\"processing aborted!\" missing after {run.stop_kind} with tasks left")
    elif files:
        problems.append(f"a log without Protocol: {files}")
    report = None
    reports = glob.glob(os.path.join(logon.folder, "Logs", "*.runs.jsonl"))
    if logon.config["RunReport"] == "1":
        if len(reports) != 1:
            problems.append(f"report files {reports}")
        else:
            with open(reports[0], "rb") as file:
                content = file.read().decode("latin-1")
            lines = content.split("\r\n")
            if not content.endswith("\r\n") or len(lines) != 2:
                problems.append(f"the report is not one whole line: {content[-80:]!r}")
            try:
                report = json.loads(lines[-2] if len(lines) >= 2 else content)
            except ValueError as error:
                problems.append(f"the report's last line does not parse: {error}")
    elif reports:
        problems.append(f"a report without RunReport: {reports}")
    for problem in problems:
        run.fail(3, problem)
    return stamped, report


def check_tasks(run, stamped, report):
    """2. Each task once in the report, its outcome the log's; no start after the stop; none twice.
    Returns the record file's lines."""
    logon = run.logon
    unit = run.clock.unit()
    messages = [message for _, message in stamped]
    locked = bool(run.locks)
    # A started program writes its record line once it runs, which may be after Brantor has ended.
    starts = sum((entry["result"] == "started" and task.records) * (1 + len(entry.get("restarts", [])))
                 for task, entry in zip(logon.tasks, report["tasks"] if report else []))
    e2e.wait_until(lambda: len(run.record_rows()) >= starts, 10 + 6 * unit, step=0.3)
    records = run.record_rows()
    tags = [row["tag"] for row in records]
    blocks = task_blocks(messages)
    order = [name for name in blocks]
    if order != sorted(order):
        run.fail(2, f"tasks handled out of order: {order}")
    # Lines about a watched program come under its task's name, and the task at hand is headed again after
    # them: with a watched program a task's name may head several blocks; its starts are counted below.
    watching = any(task.watched() for task in logon.tasks)
    for name, lines in blocks.items():
        if lines.count("block") + lines.count("disabled") > 1 and not watching:
            run.fail(2, f"{name} handled twice in the log")
    results = {}
    if report is not None:
        if [task["name"] for task in report["tasks"]] != [task.name for task in logon.tasks]:
            run.fail(2, f"the report's tasks {[t['name'] for t in report['tasks']]} are not the definition's")
        for entry in report["tasks"]:
            results[entry["name"]] = entry
    for task in logon.tasks:
        lines = blocks.get(task.name)
        said, oks, errors = log_outcome(lines) if lines else (None, 0, 0)
        # A "Name=" line lost to a held log leaves the next task's lines under this one: the record file
        # still tells a second start.
        if oks > 1 + task.restarts() and not locked:
            run.fail(2, f"{task.name} started {oks} times in the log")
        entry = results.get(task.name)
        result = entry["result"] if entry else None
        # Each start of a watched program: the first and every restart.
        runs = 1
        if entry is not None:
            restarts = entry.get("restarts")
            if (restarts is not None) != (task.watched() and result == "started"):
                run.fail(2, f"{task.name}: restarts {restarts} in the report with Restart="
                            f"{task.keys.get('Restart', 'no')} and result {result}")
            runs += len(restarts or [])
            if len(restarts or []) > task.restarts():
                run.fail(2, f"{task.name} restarted {len(restarts)} times, over RestartLimit")
            if oks and logon.config["Protocol"] == "1" and not locked and oks != runs:
                run.fail(2, f"{task.name} started {oks} times in the log, {runs} in the report")
            retries = entry["retries"]
            if result == "not started":
                run.fail(2, f"{task.name} \"not started\" without a reason")
            if result == "ended by Exit" and run.stopped_at is None:
                run.fail(2, f"{task.name} \"ended by Exit\" without a stop")
            if (result == "disabled") != (task.keys.get("Enabled") == "0"):
                run.fail(2, f"{task.name} {result} but Enabled={task.keys.get('Enabled', '1')}")
            # A stop during a retry's delay ends the task with one error fewer than tries.
            stopped = run.stopped_at is not None
            failed_errors = (retries + 1, retries) if stopped else (retries + 1,)
            if locked:
                # Lines written while another process held the log are lost: only what is there must agree.
                # A lost "Name=" line of the next task leaves its start under this one (as above), so a start
                # read here after this task's errors may be the next task's.
                next_start = said == "started" and errors > 0 and task is not logon.tasks[-1]
                agrees = said is None or said == result or (result == "ended by Exit" and said == "failed") \
                    or (result == "failed" and next_start)
            elif logon.config["Protocol"] == "1":
                agrees = {
                    "started": said == "started" and errors == retries,
                    "failed": said == "failed" and errors in failed_errors,
                    "ended by Exit": said is None and stopped,
                    "skipped by menu": said in (None, "skipped by menu"),
                    "disabled": said in (None, "disabled"),
                }.get(result, said == result)
            else:
                agrees = True
            if not agrees:
                run.fail(2, f"{task.name}: the report says {result} (retries {retries}), the log "
                            f"{said} ({oks} starts, {errors} errors): {lines}")
            if result == "started" and task.kind == "recorder":
                mine = [row for row in records if row["tag"] == task.name]
                if len(mine) != runs or mine[-1]["pid"] != entry["pid"]:
                    run.fail(2, f"{task.name} started {runs} times, the last as process {entry['pid']}, "
                                f"recorded {mine}")
            if entry.get("exit") not in (None, "still running") and task.kind == "recorder":
                # poke end ends a process with exit code 1.
                expected = {task.exit_code} | ({1} if entry["pid"] in run.killed else set())
                if entry["exit"] not in expected:
                    run.fail(2, f"{task.name} exit code {entry['exit']}, its program ends with {expected}")
            if task.gate and task.gate[1] == "open" and result == "gate timed out":
                run.fail(2, f"{task.name}: a gate that was open timed out ({task.gate[0]})")
            if result == "gate timed out" and task.keys.get("OnGateTimeout") != "1":
                run.fail(2, f"{task.name} skipped at its gate limit with OnGateTimeout="
                            f"{task.keys.get('OnGateTimeout')}")
        if task.gate and lines:
            limit = task.keys.get("GateTimeout")
            for line in lines:
                if line.startswith("Launcher: Task->WaitFor->timed out after ") and \
                        line != f"Launcher: Task->WaitFor->timed out after {limit} s":
                    run.fail(2, f"{task.name}: {line!r} with GateTimeout={limit}")
                if line.startswith("Launcher: Task->WaitFor->ready after ") and int(limit) >= 0 and \
                        float(line.split()[-2]) > int(limit) + 0.05:
                    run.fail(2, f"{task.name}: {line!r} beyond GateTimeout={limit}")
            timed_out = any(line.startswith("Launcher: Task->WaitFor->timed out") for line in lines)
            if timed_out and task.gate[1] == "open":
                run.fail(2, f"{task.name}: a gate that was open ({task.gate[0]}={task.keys[task.gate[0]]}) "
                            f"timed out")
            if (timed_out and task.keys.get("OnGateTimeout") == "1") != ("Launcher: Task->WaitFor->Skipped" in lines):
                run.fail(2, f"{task.name}: OnGateTimeout={task.keys.get('OnGateTimeout')} but {lines}")
        adopted = task.keys.get("AdoptedFrom")
        if adopted and task.keys.get("Enabled") != "0" and logon.config["Protocol"] == "1" and not locked \
                and blocks.get(logon.tasks[0].name):
            # The guard looks before the first task; an item that is not there is "gone", a value that names
            # no source is passed over.
            said_adopted = [m for m in messages if m.startswith(f"Launcher: Task->AdoptedFrom={adopted} >> ")]
            wanted = [] if adopted.startswith("Elsewhere") else [f"Launcher: Task->AdoptedFrom={adopted} >> gone"]
            if said_adopted != wanted:
                run.fail(2, f"{task.name}: AdoptedFrom={adopted}, the guard said {said_adopted}")
        started = said == "started" or result == "started"
        if task.records and task.kind == "recorder":
            if tags.count(task.name) > 1 + task.restarts():
                run.fail(2, f"{task.name} started {tags.count(task.name)} times")
            if not started and task.name in tags and (logon.config["Protocol"] == "1" or report is not None) \
                    and not locked:
                run.fail(2, f"{task.name} ran although neither log nor report has its start")
    if run.stopped_at is not None:
        # The one start that was under way when the stop came may end after it, never a second.
        stop = local_time(run.stopped_at)
        later = [entry["name"] for entry in (report or {"tasks": []})["tasks"]
                 if entry["started"] and local_time(entry["started"]) > stop]
        later += [entry["name"] + " (restart)" for entry in (report or {"tasks": []})["tasks"]
                  for restart in entry.get("restarts") or [] if local_time(restart["at"]) > stop]
        logged = [stamp for stamp, message in stamped
                  if message in ("Launcher: Task->Execute->OK", "Launcher: Task->UseShellExec->OK") and stamp > stop]
        if len(later) > 1 or len(logged) > 1:
            run.fail(2, f"tasks started after {run.stop_kind} at {run.stopped_at}: {later or logged}")
    return records


def check_processes(run, records, report):
    """4. Nothing Brantor started was ended by Brantor; nothing is left over (the handles: soak_once)."""
    logon = run.logon
    unit = run.clock.unit()
    # A recorder lives its lifetime and a helper task 2 s after it starts; Wine's start adds to both.
    # The frames are released at the end of the run at the latest.
    lifetimes = {task.name: 0 if task.mark else task.lifetime for task in logon.tasks}
    latest = max([row["time"] + lifetimes.get(row["tag"], 0) + 0.5 for row in records] + [run.ended + 2.5])
    e2e.wait_until(lambda: time.time() > latest + 2 * unit and
                   len(set(run.ended_pids()) | run.killed) >= len(records), 10 + 6 * unit, step=0.3)
    ended = set(run.ended_pids())
    for row in records:
        if row["pid"] not in ended and row["pid"] not in run.killed:
            run.fail(4, f"{row['tag']} (process {row['pid']}) ended without finishing its own run")
    pids = {row["pid"] for row in records}
    if report is not None:
        pids |= {entry["pid"] for entry in report["tasks"] if entry["pid"]}
    if pids:
        code, alive = run.clock.poke("alive", *map(str, sorted(pids)))
        for pid in alive.split():
            run.fail(4, f"process {pid} is left over after its lifetime")
            run.clock.poke("end", pid)
    if run.clock.poke("exists")[0] == 0:
        run.fail(4, "a Brantor window is left over")


def finish_openers(run):
    for opener in run.openers_to_close or []:
        if isinstance(opener, socket.socket):
            opener.close()
        else:
            opener.kill()
            opener.wait()


def soak_once(logon, clock, allowance=None):
    """Runs and checks one logon: its failures and its handle counts."""
    run = Run(logon, clock)
    run.openers_to_close = []
    try:
        run.execute()
        check(run)
    finally:
        finish_openers(run)
    first, last = run.handles
    # Watched and held programs that still run at the last frame keep their handles.
    kept = sum(task.kept_handles() for task in logon.tasks)
    if allowance is not None and first is not None and last is not None and last > first + allowance + kept:
        run.fail(4, f"handles {first} before the first task, {last} at the end: more than Wine's "
                    f"{allowance} one-time handles and {kept} of watched and held programs")
    for text in run.icon_checks:
        run.failures.append(f"{logon.describe()}: {text}")
    return run


class Soak(unittest.TestCase):
    def setUp(self):
        self.clock = Clock()
        # The first programs in a new prefix start slowly; that says nothing of the machine's speed.
        self.clock.timed(os.path.join(HELPERS, "noop.exe"), timeout=300)
        self.clock.samples.clear()

    def one_time_handles(self, seed):
        """Wine opens some handles once per process, on the first use of a kind of work, and its count of
        a waiting process moves by a handle or so between readings: run each kind of work once between the
        frames, then twice. A leak grows with the uses; Wine's own handles and its drift do not."""
        growth, drift = [], 0
        for times in (1, 2):
            run = soak_once(Logon(seed, f"calibration-{times}", calibration=times), self.clock)
            self.assertEqual(run.failures, [])
            first, last = run.handles
            self.assertIsNotNone(first, "handles counted during the first frame")
            self.assertIsNotNone(last, "handles counted during the last frame")
            growth.append(last - first)
            drift = max([drift] + [max(r) - min(r) for r in run.readings if r])
        # A drop is Wine letting go of one of its own: the same handle may come back in another run.
        drift = max(drift, -min(growth + [0]))
        print(f"  handles: {growth[0]:+d} after each kind of work once, {growth[1]:+d} after twice, readings "
              f"of one moment {drift} apart", flush=True)
        self.assertLessEqual(growth[1], growth[0] + drift, "handles grow with the uses: a leak")
        print(f"  handles: a run may end with {max(growth + [0]) + drift} more than before its first task",
              flush=True)
        # The hold's and the watch's threads open handles of their own once, in the runs that hold or watch.
        run = soak_once(Logon(seed, "calibration-kept", calibration=1, kept_work=True), self.clock)
        self.assertEqual(run.failures, [])
        first, last = run.handles
        self.assertIsNotNone(first, "handles counted during the first frame")
        self.assertIsNotNone(last, "handles counted during the last frame")
        self.kept_work = max(0, last - first - growth[0])
        print(f"  handles: holding and watching open {self.kept_work} more once", flush=True)
        return max(growth + [0]) + drift

    def test_logons_keep_the_invariants(self):
        note = os.environ.get("BRANTOR_SOAK_NOTE")
        if note:
            print("\n  " + note, flush=True)
        seed = int(os.environ.get("BRANTOR_SOAK_SEED") or time.time_ns() % 1_000_000_007)
        count = int(os.environ.get("BRANTOR_SOAK_LOGONS", "100"))
        only = os.environ.get("BRANTOR_SOAK_ONLY")
        numbers = [int(number) for number in only.split(",")] if only else range(1, count + 1)
        print(f"\n  soak seed {seed}, {len(numbers)} logons (replay one: tests/e2e/soak.sh --seed {seed} "
              f"--logon K)", flush=True)
        allowance = self.one_time_handles(seed)
        began, failures, counted, stopped = time.time(), [], 0, 0
        for seed_of, number in [(s, n) for s, n, _ in REPLAYS] + [(seed, n) for n in numbers]:
            logon = Logon(seed_of, number)
            kept = any(task.kept_handles() for task in logon.tasks)
            run = soak_once(logon, self.clock, allowance + (self.kept_work if kept else 0))
            counted += None not in run.handles
            stopped += run.stopped_at is not None
            status = "ok" if not run.failures else f"{len(run.failures)} FAILED"
            print(f"  {logon.describe()}: {len(logon.tasks)} tasks, events {run.events_done}, "
                  f"{run.ended - run.started:.1f} s of {run.bound():.1f}, handles {run.handles}, {status}",
                  flush=True)
            for text in run.failures:
                print("    " + text, flush=True)
            failures += run.failures
        print(f"  soak: {len(numbers)} logons of seed {seed} in {time.time() - began:.0f} s, "
              f"{len(failures)} invariant failures; handles compared in {counted}, {stopped} ended by a stop; "
              f"Wine process start {self.clock.unit():.2f} s (median of the last)", flush=True)
        self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main()
