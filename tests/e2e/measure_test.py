"""End-to-end scenario of Measure: the real Brantor.exe under Wine measures a busy helper that shows its
window after 2 s and a quiet one without a window, writes the figures into the run report, and
BrantorCheck --timeline reads that report. Run by tests/e2e/run.sh like e2e_test, whose scenario folders it
uses."""

import os
import sys
import time
import unittest

from e2e_test import HELPERS, NATIVE_CHECK, TIME_SCALE, Scenario, scaled, windows, wine
import e2e_test

# Under emulation (the 32-bit Wine through qemu-i386) a program's start alone costs seconds of processor time
# (3.3 to 4.6 s for the quiet helper on this machine, varying by a second) and seconds of the clock (7.4 to
# 9.3 s from one launch to the next at load 2 to 4). The busy helper spins twice the scaled time, 6 s, so that
# its spinning outweighs the start's variance (at 3 s it led the quiet one by 0.3 s once), and shows its
# window later by the time scale; the span grows alike, so that the window still comes within it.
EMULATED = TIME_SCALE > 1
MEASURE = round(scaled(8))
SPIN_MS = round(scaled(750) * (2 if EMULATED else 1))
WINDOW_AT_MS = round(scaled(2000))


def impact_of(cpu):
    """Task Manager's rule on processor time alone (Wine reports no I/O)."""
    return "High" if cpu > 1000 else "Medium" if cpu >= 300 else "Low"


def setUpModule():
    e2e_test.setUpModule()


class Measure(unittest.TestCase):
    def test_a_busy_and_a_quiet_program_are_measured_and_the_timeline_reads_the_report(self):
        # spin keeps every processor busy for 750 ms (about 1.5 s of processor time on two cores, less
        # where others share them), writes what its threads spent, and shows its window 2 s after its start
        # (both scaled under emulation).
        scenario = Scenario("[Config]\nProtocol=1\nRunReport=1\nMeasure=" + str(MEASURE) + "\n"
                            "[App1]\nDisplayName=busy\nCmdLine=\"" + windows(os.path.join(HELPERS, "spin.exe")) +
                            "\" \"{folder}\\spin.txt\" " + str(SPIN_MS) + " " + str(WINDOW_AT_MS) + "\nStartDelay=0\n"
                            "[App2]\nDisplayName=quiet\nCmdLine=\"" + windows(os.path.join(HELPERS, "noop.exe")) +
                            "\"\nStartDelay=0\n")
        began = time.time()
        scenario.run()
        try:
            self.assertEqual(scenario.wait(120), 0)
        finally:
            report = scenario.last_report() if scenario.log_files() else None
            busy_pid = report["tasks"][0]["pid"] if report else None
            if busy_pid:
                wine("taskkill", "/F", "/PID", str(busy_pid))
        elapsed = time.time() - began
        messages = scenario.log()
        self.assertIn("Launcher: Measure=" + str(MEASURE), messages)
        self.assertNotIn("Launcher: processing aborted!", messages)
        # Brantor stayed until the busy program's span ended, Measure seconds after its launch.
        self.assertGreaterEqual(elapsed, MEASURE - 0.5)

        with open(os.path.join(scenario.folder, "spin.txt")) as file:
            spin_cpu = int(file.read().split()[2])
        busy, quiet = report["tasks"]
        self.assertEqual((busy["result"], quiet["result"]), ("started", "started"))
        self.assertEqual((busy["span"], quiet["span"]), (MEASURE * 1000, MEASURE * 1000))
        self.assertNotIn("partial", busy)
        # The process list's figure: at least what the helper's threads spent (Wine's GetProcessTimes would
        # read 0-10 ms), at most that plus Wine's start of the process and its window's loop, 1.5 s.
        self.assertGreaterEqual(busy["cpu"], spin_cpu - 20, (busy, spin_cpu))
        self.assertLessEqual(busy["cpu"], spin_cpu + scaled(1500), (busy, spin_cpu))
        self.assertEqual(busy["impact"], impact_of(busy["cpu"]), busy)
        if busy["cpu"] <= 1000:
            print(f"\nmeasure: the busy helper got {busy['cpu']} ms of processor time (others share the "
                  "machine): its impact was checked by the rule", file=sys.stderr)
        # The window shows 2 s after the helper's own start, which follows the launch by Wine's start of a
        # process (up to about a second under load); a look every 250 ms finds it.
        self.assertGreaterEqual(busy["window"], WINDOW_AT_MS, busy)
        self.assertLessEqual(busy["window"], WINDOW_AT_MS + scaled(1500), busy)
        self.assertEqual(busy["io"], 0, "Wine 8 reports no I/O")
        self.assertGreater(busy["memory"], 0)
        self.assertEqual(quiet["window"], "none", quiet)
        if EMULATED:
            # The quiet helper's whole cost is the emulated start, also part of the busy one's; the busy one
            # adds its threads' time. Its impact is then the rule's (High for 3.3 s), and its cost stays within
            # the allowance for Wine's start of a process that the busy one's upper bound holds too.
            self.assertEqual(quiet["impact"], impact_of(quiet["cpu"]), quiet)
            self.assertLessEqual(quiet["cpu"], scaled(1500), quiet)
            self.assertGreater(busy["cpu"], quiet["cpu"], (busy, quiet, spin_cpu))
        else:
            self.assertEqual(quiet["impact"], "Low", quiet)
            self.assertLess(quiet["cpu"], 300, quiet)
        # Measuring never delays a start: the quiet one follows the busy one by one process creation, 1 s;
        # under emulation 16 s, for a creation of 7.4 to 9.3 s measured beside the busy helper's spinning. A
        # start that waited for the measuring would wait for the span, 32 s there.
        self.assertLess(quiet["launched"] - busy["launched"], scaled(4000) if EMULATED else 1000,
                        (busy, quiet))
        self.assertEqual(report["measure"], MEASURE)
        self.assertGreater(report["sinceBoot"], 0)
        self.assertEqual(report["lastStart"], quiet["launched"])
        settled = report["settled"]
        self.assertTrue(settled == "not within Measure seconds" or
                        report["lastStart"] <= settled <= report["lastStart"] + MEASURE * 1000, settled)

        reports = os.path.join(scenario.folder, "Logs")
        runs = [os.path.join(reports, name) for name in os.listdir(reports) if name.endswith(".runs.jsonl")]
        page = os.path.join(scenario.folder, "timeline.html")
        result = wine(os.path.join(e2e_test.BUILD, "src", "BrantorCheck.exe"), "--timeline", windows(runs[0]),
                      "--html", windows(page), timeout=scaled(60))
        self.assertEqual(result.returncode, 0, result.stderr)
        result = wine(os.path.join(e2e_test.BUILD, "src", "BrantorCheck.exe"), "--timeline", windows(runs[0]),
                      timeout=scaled(60))
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = result.stdout.replace("\r\n", "\n").split("\n")
        self.assertTrue(any(row.startswith("busy") and busy["impact"] in row for row in rows), rows)
        self.assertTrue(any(row.startswith("quiet") and quiet["impact"] in row for row in rows), rows)
        with open(page, encoding="utf-8") as file:
            html = file.read()
        self.assertIn("<svg", html)
        self.assertIn("busy", html)
        self.assertIn("quiet", html)
        # The browser test renders this real run's page too, when the native build is beside the suite.
        if NATIVE_CHECK:
            keep = os.path.join(os.path.dirname(NATIVE_CHECK), "..", "timeline", "measured-run.jsonl")
            os.makedirs(os.path.dirname(keep), exist_ok=True)
            with open(runs[0], "rb") as source, open(keep, "wb") as target:
                target.write(source.read())


if __name__ == "__main__":
    unittest.main()
