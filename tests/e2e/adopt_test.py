"""End-to-end: /adopt, the guard at each run and /restore on the real Brantor.exe under Wine.

A new Wine 8 prefix reports Windows 7 (6.1.7601) to programs: there Brantor moves what it adopts. The
per-program version HKCU\\Software\\Wine\\AppDefaults\\Brantor.exe, Version=win10, gives the Windows 10
way: the StartupApproved flag, read back with `reg query`. Run by tests/e2e/run.sh with the environment
e2e_test.py describes.
"""

import os
import re
import shutil
import subprocess
import unittest

from e2e_test import DRIVERS, HELPERS, WINE, Scenario, scaled, wine, windows

USER_RUN = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
APPROVED = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved"
MOVED = r"HKCU\Software\Brantor\Adopted\HKCU\Run"
VERSION_KEY = r"HKCU\Software\Wine\AppDefaults\Brantor.exe"


def query(key, name):
    """(type, data) of a value as `reg query` shows it, or None when it does not exist."""
    result = wine("reg", "query", key, "/v", name)
    match = re.search(r"^\s*" + re.escape(name) + r"\s+(REG_\w+)\s*(.*?)\s*$", result.stdout, re.MULTILINE)
    return (match.group(1), match.group(2)) if result.returncode == 0 and match else None


def add_value(name, data, kind="REG_SZ"):
    assert wine("reg", "add", USER_RUN, "/v", name, "/t", kind, "/d", data, "/f").returncode == 0


def host_path(path):
    return wine("winepath", "-u", path).stdout.strip()


def startup_folder():
    result = wine(os.path.join(DRIVERS, "shortcut.exe"), "folder")
    assert result.returncode == 0, result.stdout
    return result.stdout.strip()


def write_shortcut(name, target, arguments="", folder="", show=1):
    """A shortcut in the user's Startup folder, written by Wine's own shell; its host path."""
    path = startup_folder() + "\\" + name
    result = wine(os.path.join(DRIVERS, "shortcut.exe"), "write", path, target, arguments, folder, str(show))
    assert result.returncode == 0, "the shell wrote no shortcut"
    return host_path(path)


def sections(text):
    """Section name -> its lines, for the sections of a definition text."""
    found = {}
    current = None
    for line in text.replace("\r\n", "\n").split("\n"):
        if line.startswith("["):
            current = line.strip("[]")
            found[current] = []
        elif current:
            found[current].append(line)
    return found


def setUpModule():
    subprocess.run([WINE, os.path.join(HELPERS, "noop.exe")], timeout=300)


class Adopt(unittest.TestCase):
    def setUp(self):
        self.values = []
        self.shortcuts = []

    def tearDown(self):
        # What Windows would start at the next session start of this prefix goes again.
        for name in self.values:
            for key in (USER_RUN, MOVED, APPROVED + r"\Run"):
                wine("reg", "delete", key, "/v", name, "/f")
        for path in self.shortcuts:
            for candidate in (path, os.path.join(os.path.dirname(path), "Adopted by Brantor", os.path.basename(path))):
                if os.path.exists(candidate):
                    os.remove(candidate)
            wine("reg", "delete", APPROVED + r"\StartupFolder", "/v", os.path.basename(path), "/f")
        wine("reg", "delete", VERSION_KEY, "/f")

    def program(self, scenario, relative):
        """A copy of the recorder under its own name, so that SkipIfRunning tells them apart."""
        path = os.path.join(scenario.folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy(scenario.recorder, path)
        return path

    def test_adopted_items_start_from_the_file_stay_off_and_restore_gives_them_back(self):
        wine("reg", "add", VERSION_KEY, "/v", "Version", "/t", "REG_SZ", "/d", "win10", "/f")
        scenario = Scenario("[Config]\nProtocol=1\n; my own task\n[App1]\nDisplayName=own\n"
                            "CmdLine=\"{recorder}\" \"{records}\" own\nStartDelay=0\n")
        records = windows(scenario.records)
        first = self.program(scenario, "first.exe")
        spaced = self.program(scenario, os.path.join("Second Tool", "second.exe"))
        mail = self.program(scenario, "mail.exe")
        tray = self.program(scenario, "tray.exe")
        self.values = ["E2eFirst", "E2eSecond"]
        add_value("E2eFirst", f'"{windows(first)}" "{records}" first')
        # Unquoted, with a blank in the program's path: adopting quotes it.
        add_value("E2eSecond", f'{windows(spaced)} "{records}" second')
        self.shortcuts = [write_shortcut("E2e Mail.lnk", windows(mail), f'"{records}" mail', windows(scenario.folder), 7),
                          write_shortcut("E2e Tray.lnk", windows(tray), f'"{records}" tray')]
        with open(scenario.definition, "rb") as file:
            written = file.read()

        self.assertEqual(scenario.start("/adopt", windows(scenario.definition), "/quiet").wait(60), 0)
        with open(scenario.definition, "rb") as file:
            adopted = file.read()
        with open(scenario.definition + ".bak", "rb") as file:
            self.assertEqual(file.read(), written)
        self.assertTrue(adopted.startswith(written), "every byte of the file stays")
        tasks = sections(adopted.decode("latin-1"))
        by_source = {line.split("=", 1)[1]: name for name, lines in tasks.items()
                     for line in lines if line.startswith("AdoptedFrom=")}
        for source in (r"HKCU\Run\E2eFirst", r"HKCU\Run\E2eSecond", r"Startup\E2e Mail.lnk", r"Startup\E2e Tray.lnk"):
            self.assertIn(source, by_source)
        self.assertIn(f'CmdLine="{windows(spaced)}" "{records}" second', tasks[by_source[r"HKCU\Run\E2eSecond"]])
        self.assertIn(f'CmdLine="{windows(mail)}" "{records}" mail', tasks[by_source[r"Startup\E2e Mail.lnk"]])
        for key, name in ((r"\Run", "E2eFirst"), (r"\Run", "E2eSecond"), (r"\StartupFolder", "E2e Mail.lnk"),
                          (r"\StartupFolder", "E2e Tray.lnk")):
            kind, data = query(APPROVED + key, name)
            self.assertEqual(kind, "REG_BINARY")
            self.assertEqual(len(data), 24, data)
            self.assertTrue(data.startswith("03000000") and data[8:] != "0" * 16, data)
        self.assertIsNotNone(query(USER_RUN, "E2eFirst"), "the original stays where it was")
        # Protocol=1: the message's lines are in the day's log too.
        first_task = by_source[r"HKCU\Run\E2eFirst"]
        self.assertIn(f'Adopt: [{first_task}] HKCU\\Run\\E2eFirst: "{windows(first)}" "{records}" first',
                      scenario.log())

        # Shorter waits than adopting writes, so that a run takes seconds.
        with open(scenario.definition, "wb") as file:
            file.write(adopted.replace(b"StartDelay=10\r\n", b"StartDelay=1\r\n"))
        # The original started first.exe at logon already; it still runs.
        # It lives 15 s on the suite's time scale: the 32-bit program under emulation reaches its task later.
        early = subprocess.Popen([WINE, first, records, "early", str(int(scaled(15) * 1000))])
        try:
            self.assertEqual(len(scenario.records_of(1)), 1)
            scenario.run()
            self.assertEqual(scenario.wait(90), 0)
            # Each program's tag, however Wine quoted the line; the whole line where none is found.
            expected = ["early", "mail", "own", "second", "tray"]
            tags = sorted(next((word for word in re.split(r'[\s"]+', command) if word in expected), command)
                          for _, command, _, _, _ in scenario.records_of(5))
            self.assertEqual(tags, expected)
            self.assertIn("Launcher: Task->SkipIfRunning=first.exe >> Skipped", scenario.log())
        finally:
            early.kill()
            early.wait()

        # first.exe switches itself back on; second.exe's update changed its command.
        wine("reg", "delete", APPROVED + r"\Run", "/v", "E2eFirst", "/f")
        add_value("E2eSecond", f'"{windows(spaced)}" "{records}" second --updated')
        scenario.run()
        self.assertEqual(scenario.wait(90), 0)
        log = scenario.log()
        self.assertIn(r"Launcher: Task->AdoptedFrom=HKCU\Run\E2eFirst >> switched off again", log)
        self.assertIn(rf'Launcher: Task->AdoptedFrom=HKCU\Run\E2eSecond >> now reads "{windows(spaced)}" "{records}" second --updated', log)
        self.assertTrue(query(APPROVED + r"\Run", "E2eFirst")[1].startswith("03000000"))

        self.assertEqual(scenario.start("/restore", windows(scenario.definition), "/quiet").wait(60), 0)
        self.assertIn(f"Restore: [{first_task}] HKCU\\Run\\E2eFirst", scenario.log())
        for key, name in ((r"\Run", "E2eFirst"), (r"\Run", "E2eSecond"), (r"\StartupFolder", "E2e Mail.lnk")):
            self.assertIsNone(query(APPROVED + key, name))
        self.assertIsNotNone(query(USER_RUN, "E2eFirst"))
        with open(scenario.definition, "rb") as file:
            restored = sections(file.read().decode("latin-1"))
        for name in by_source.values():
            self.assertIn("Enabled=0", restored[name])
        self.assertNotIn("Enabled=0", restored["App1"])

    def test_on_windows_7_the_originals_move_away_and_back_unchanged(self):
        scenario = Scenario("[App1]\nCmdLine=\"{recorder}\" \"{records}\" own\nStartDelay=0\n")
        seven = self.program(scenario, "seven.exe")
        self.values = ["E2eSeven"]
        data = f'"{windows(seven)}" "%WINDIR%" seven'
        add_value("E2eSeven", data, "REG_EXPAND_SZ")
        shortcut = write_shortcut("E2e Seven.lnk", windows(seven), "shortcut")
        self.shortcuts = [shortcut]
        with open(shortcut, "rb") as file:
            shortcut_bytes = file.read()
        before = query(USER_RUN, "E2eSeven")

        self.assertEqual(scenario.start("/adopt", windows(scenario.definition), "/quiet").wait(60), 0)
        self.assertIsNone(query(USER_RUN, "E2eSeven"))
        self.assertEqual(query(MOVED, "E2eSeven"), before)
        moved = os.path.join(os.path.dirname(shortcut), "Adopted by Brantor", os.path.basename(shortcut))
        self.assertFalse(os.path.exists(shortcut))
        with open(moved, "rb") as file:
            self.assertEqual(file.read(), shortcut_bytes)
        self.assertIsNone(query(APPROVED + r"\Run", "E2eSeven"), "Windows 7 has no such flag")
        with open(scenario.definition, "rb") as file:
            text = file.read().decode("latin-1")
        self.assertIn(r"AdoptedFrom=HKCU\Run\E2eSeven", text)
        self.assertNotIn("%WINDIR%", text, "a REG_EXPAND_SZ command is expanded: tasks are not")

        self.assertEqual(scenario.start("/restore", windows(scenario.definition), "/quiet").wait(60), 0)
        self.assertEqual(query(USER_RUN, "E2eSeven"), before)
        self.assertIsNone(query(MOVED, "E2eSeven"))
        with open(shortcut, "rb") as file:
            self.assertEqual(file.read(), shortcut_bytes)
        self.assertFalse(os.path.exists(moved))


if __name__ == "__main__":
    unittest.main()
