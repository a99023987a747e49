"""End-to-end scenarios of Restart: the real Brantor.exe under Wine watches the programs it started and
starts them again by their rule. Run by tests/e2e/run.sh like e2e_test, whose scenario folders it uses."""

import os
import re
import time
import unittest

from e2e_test import HELPERS, WINE, Scenario, scaled, poke, wait_until, wine, windows
import e2e_test

# Under load a Wine process takes up to about a second to start and write its record; a restart's record
# may lag its due time by that much, and the check of a gap allows twice it.
START_LAG = 2.0


def setUpModule():
    e2e_test.setUpModule()


def end_by_pid(pids):
    """Ends the started programs that still run, by their own process ids."""
    for pid in pids:
        wine("taskkill", "/F", "/PID", str(pid))


def lines_from(log, first):
    """The log from the first line equal to first on."""
    return log[log.index(first):] if first in log else []


class Restart(unittest.TestCase):
    def test_a_failing_program_is_restarted_with_growing_delays_and_given_up(self):
        # The helper exits with 1 a second after each start; the delays double from 1 s.
        scenario = Scenario(
            "[Config]\nProtocol=1\n"
            "[App1]\nDisplayName=tool\nCmdLine=\"{recorder}\" \"{records}\" tool 1000 - 1\nStartDelay=0\n"
            "Restart=on-failure\nRestartDelay=1\nRestartLimit=3\n")
        scenario.run()
        self.assertEqual(scenario.wait(90), 0, "Brantor ends by itself once it has given up")
        self.assertEqual(lines_from(scenario.log(), "Launcher: Task->Restart=on-failure"), [
            "Launcher: Task->Restart=on-failure", "Launcher: Task->Execute->OK",
            "Launcher: Task->ended with 1 (0x00000001)", "Launcher: Task->Restart in 1 s (1 of 3 this hour)",
            "Launcher: Task->Execute->OK",
            "Launcher: Task->ended with 1 (0x00000001)", "Launcher: Task->Restart in 2 s (2 of 3 this hour)",
            "Launcher: Task->Execute->OK",
            "Launcher: Task->ended with 1 (0x00000001)", "Launcher: Task->Restart in 4 s (3 of 3 this hour)",
            "Launcher: Task->Execute->OK",
            "Launcher: Task->ended with 1 (0x00000001)",
            "Launcher: Task->Restart->given up after 3 restarts this hour", "Launcher: finalized"])
        starts = [row[0] for row in scenario.record_lines()]
        self.assertEqual(len(starts), 4)
        for gap, delay in zip((b - a for a, b in zip(starts, starts[1:])), (1, 2, 4)):
            # At least the second of running and the delay; at most that and the lag of two starts.
            self.assertGreaterEqual(gap, 1 + delay - 0.05)
            self.assertLess(gap, 1 + delay + scaled(START_LAG))

    def test_a_program_ended_from_outside_is_restarted(self):
        # Windows' taskkill /F ends a program with exit code 1, which on-failure restarts; Wine's ends it with
        # 0 (measured), so the scenario asks for always, and the native suite holds on-failure to other codes.
        scenario = Scenario(
            "[Config]\nProtocol=1\n"
            "[App1]\nDisplayName=tool\nCmdLine=\"{recorder}\" \"{records}\" tool 60000\nStartDelay=0\n"
            "Restart=always\nRestartDelay=1\n")
        scenario.run()
        try:
            self.assertTrue(wait_until(lambda: len(scenario.record_pids()) == 1, scaled(30)))
            result = wine("taskkill", "/F", "/PID", str(scenario.record_pids()[0]))
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertTrue(wait_until(lambda: len(scenario.record_pids()) == 2, scaled(15)),
                            scenario.log())
            log = scenario.log()
            ended = [line for line in log if line.startswith("Launcher: Task->ended with ")]
            self.assertEqual(len(ended), 1, log)
            self.assertIn(ended[0], ("Launcher: Task->ended with 1 (0x00000001)",
                                     "Launcher: Task->ended with 0 (0x00000000)"))
            self.assertIn("Launcher: Task->Restart in 1 s (1 of 5 this hour)", log)
            self.assertTrue(scenario.running(), "Brantor watches the new one")
            self.assertEqual(poke("exit")[0], 0)
            self.assertEqual(scenario.wait(30), 0)
        finally:
            end_by_pid(scenario.record_pids())

    def test_a_clean_exit_under_on_failure_is_not_restarted(self):
        scenario = Scenario(
            "[Config]\nProtocol=1\n"
            "[App1]\nDisplayName=tool\nCmdLine=\"{recorder}\" \"{records}\" tool 500 - 0\nStartDelay=0\n"
            "Restart=on-failure\nRestartDelay=0\n")
        scenario.run()
        self.assertEqual(scenario.wait(60), 0)
        self.assertEqual(lines_from(scenario.log(), "Launcher: Task->Execute->OK"), [
            "Launcher: Task->Execute->OK", "Launcher: Task->ended with 0 (0x00000000)",
            "Launcher: Task->Restart->not needed (exit code 0)", "Launcher: finalized"])
        self.assertEqual(len(scenario.record_lines()), 1)

    def test_exit_while_a_restart_waits_ends_at_once_and_starts_nothing(self):
        scenario = Scenario(
            "[Config]\nProtocol=1\n"
            "[App1]\nDisplayName=tool\nCmdLine=\"{recorder}\" \"{records}\" tool 0 - 1\nStartDelay=0\n"
            "Restart=always\nRestartDelay=5\n")
        scenario.run()
        waiting = "Launcher: Task->Restart in 5 s (1 of 5 this hour)"
        self.assertTrue(wait_until(lambda: waiting in scenario.log(), scaled(30)))
        before = time.time()
        self.assertEqual(poke("exit")[0], 0)
        self.assertEqual(scenario.wait(30), 0)
        # The pump sees Exit within 200 ms; the rest is Wine taking the icon away (2 s under Xvfb).
        self.assertLess(time.time() - before, scaled(5.0))
        time.sleep(6)  # past the restart's due time
        self.assertEqual(len(scenario.record_lines()), 1)
        self.assertEqual(scenario.log()[-2:], ["Launcher: processing aborted!", "Launcher: finalized"])

    # qemu-i386 kills a 32-bit Wine process now and then just after it creates a thread, before that thread
    # runs (a read of its thread block through a null pointer, "uncaught target signal 11"); this scenario
    # creates three threads at once and lost that race in most runs there, while it passes where the kernel
    # runs the 32-bit program itself.
    @unittest.skipIf(os.environ.get("BRANTOR_E2E_QEMU") == "1",
                     "qemu-i386 kills 32-bit Wine processes at thread creation; passes on a 32-bit capable kernel")
    def test_each_restart_is_held_like_the_first_start(self):
        # The stubborn helper shows its window normal 1 s after each start, whatever it was started with,
        # and ends with 0 after 3 s; always starts it once more, and both windows are minimized.
        record = "{folder}\\window.txt"
        scenario = Scenario(
            "[Config]\nProtocol=1\nRunReport=1\n[App1]\nDisplayName=tool\nCmdLine=\""
            + windows(os.path.join(HELPERS, "stubborn.exe")) + f'" 1 "Held restart" "{record}" 3\n'
            "StartDelay=0\nShowWindow=7\nHoldShowWindow=10\nRestart=always\nRestartDelay=1\nRestartLimit=1\n")
        scenario.run()
        self.assertEqual(scenario.wait(60), 0, "Brantor ends by itself once it has given up")
        log = scenario.log()
        held = re.compile(r'Launcher: Task->ShowWindow=7 held for window "Held restart" \(pid (\d+)\)')
        start = ["Launcher: Task->Execute->OK", "Launcher: Task->HoldShowWindow=10", held,
                 "Launcher: Task->ended with 0 (0x00000000)"]
        expected = start + ["Launcher: Task->Restart in 1 s (1 of 1 this hour)"] + start + [
            "Launcher: Task->Restart->given up after 1 restarts this hour", "Launcher: finalized"]
        lines = lines_from(log, "Launcher: Task->Execute->OK")
        self.assertEqual(len(lines), len(expected), log)
        for line, want in zip(lines, expected):
            if isinstance(want, str):
                self.assertEqual(line, want, log)
            else:
                self.assertRegex(line, want, log)
        self.assertEqual(len({held.fullmatch(line).group(1) for line in lines if held.fullmatch(line)}), 2, log)
        # Each start's window shown normal, then minimized before the next start shows its own.
        e2e_test.assert_minimized_at_once(self, os.path.join(scenario.folder, "window.txt"), shows=2)

    def test_no_restart_once_the_session_ends(self):
        # WM_QUERYENDSESSION stops Brantor; the helper ends 20 s (scaled: the query must come first) after its
        # start, when nothing may restart it.
        life = int(scaled(20))
        scenario = Scenario(
            "[Config]\nProtocol=1\n"
            "[App1]\nDisplayName=tool\nCmdLine=\"{recorder}\" \"{records}\" tool " + str(life * 1000) +
            " - 1\nStartDelay=0\nRestart=always\nRestartDelay=0\n")
        scenario.run()
        self.assertTrue(wait_until(lambda: len(scenario.record_lines()) == 1, scaled(30)))
        started = scenario.record_lines()[0][0]
        self.assertTrue(scenario.window())
        self.assertEqual(poke("queryend")[0], 0)
        self.assertEqual(scenario.wait(30), 0)
        self.assertLess(time.time() - started, life, "the session ended before the helper did")
        time.sleep(max(0.0, started + life + scaled(2) - time.time()))  # the helper has ended by now
        self.assertEqual(len(scenario.record_lines()), 1)
        log = scenario.log()
        self.assertFalse([line for line in log if "Restart in" in line], log)
        self.assertEqual(log[-2:], ["Launcher: processing aborted!", "Launcher: finalized"])


if __name__ == "__main__":
    unittest.main()
