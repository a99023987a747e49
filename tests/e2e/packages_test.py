"""End-to-end suite of the packages: the zip's content and the installer, run silently under Wine like a
user's download, then its uninstaller; the 64-bit ones under Wine 64, the 32-bit ones (BRANTOR_E2E_ARCH
i686) under the 32-bit Wine. Run by tests/e2e/run.sh, which builds both packages first and provides the
prefix (with the user's folders inside it), the display and the environment variables BRANTOR_E2E_WORK,
BRANTOR_E2E_BUILD, BRANTOR_E2E_WINE, BRANTOR_E2E_ARCH and BRANTOR_E2E_TIME_SCALE.
"""

import os
import re
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile

BUILD = os.environ["BRANTOR_E2E_BUILD"]
WINE = os.environ.get("BRANTOR_E2E_WINE", "wine")
THIRTY_TWO_BIT = os.environ.get("BRANTOR_E2E_ARCH", "x86_64") == "i686"
ZIP_SUFFIX, SETUP_SUFFIX = ("win32", "x86") if THIRTY_TWO_BIT else ("win64", "x64")
# Emulated 32-bit programs run several times slower: every time bound is multiplied by this.
TIME_SCALE = float(os.environ.get("BRANTOR_E2E_TIME_SCALE", "1"))
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
UNINSTALL_KEY = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brantor"
RUN_KEY = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run"
SHELL_FOLDERS = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as file:
        return re.search(r"project\(Brantor VERSION (\d+\.\d+\.\d+)", file.read()).group(1)


VERSION = project_version()


def wine(*args, timeout=120):
    return subprocess.run([WINE, *args], capture_output=True, text=True, timeout=timeout * TIME_SCALE)


def registry_values(key):
    """Every value of a key as {name: (type, data)}, read with `reg query`; {} when the key does not exist."""
    result = wine("reg", "query", key)
    values = {}
    if result.returncode == 0:
        for match in re.finditer(r"^\s{4}(.+?)\s{4}(REG_\w+)\s{4}(.*?)\s*$", result.stdout, re.MULTILINE):
            values[match.group(1)] = (match.group(2), match.group(3))
    return values


def host_path(windows_path):
    return wine("winepath", "-u", windows_path).stdout.strip()


def wait_until(predicate, seconds, step=0.3):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def files_under(folder):
    found = set()
    for root, _, names in os.walk(folder):
        for name in names:
            found.add(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/"))
    return found


def example_names():
    return sorted(name for name in os.listdir(os.path.join(SOURCE, "examples"))
                  if name.endswith((".sdf", ".bat")))


def read(path):
    with open(path, "rb") as file:
        return file.read()


def windows_text(path):
    """A source text as the packages carry it: with Windows line ends, which every Notepad shows."""
    return read(path).replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def fixed_file_version(exe):
    """The version record's fixed file version of a program, as "major.minor.patch.build"."""
    data = read(exe)
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def texts(data):
    """The texts of a binary file, 8-bit and UTF-16 at either byte boundary, one after the other."""
    return (data.decode("latin-1") + data.decode("utf-16-le", errors="replace")
            + data[1:].decode("utf-16-le", errors="replace"))


def version_strings(exe):
    """The FileVersion and ProductVersion texts of the version record."""
    text = texts(read(exe))
    return [re.search(name + r"\x00+([^\x00]*)\x00", text).group(1) for name in ("FileVersion", "ProductVersion")]


def setUpModule():
    # Wine's first program in a new prefix starts its services, which would hold the output pipes of a
    # captured run open: start them with a program whose output is not captured.
    subprocess.run([WINE, os.path.join(BUILD, "tests", "e2e", "noop.exe")], timeout=300 * TIME_SCALE)


class Packages(unittest.TestCase):
    def test_zip_holds_the_programs_the_user_readme_and_the_examples(self):
        path = os.path.join(BUILD, f"Brantor-{VERSION}-{ZIP_SUFFIX}.zip")
        expected = {"Brantor.exe", "BrantorCheck.exe", "README.txt"} | {f"examples/{n}" for n in example_names()}
        if os.path.exists(os.path.join(SOURCE, "LICENSE")):
            expected.add("LICENSE")
        with tempfile.TemporaryDirectory(dir=os.environ["BRANTOR_E2E_WORK"]) as unpacked:
            with zipfile.ZipFile(path) as archive:
                names = {name for name in archive.namelist() if not name.endswith("/")}
                self.assertEqual(names, expected)
                archive.extractall(unpacked)

            exe = os.path.join(unpacked, "Brantor.exe")
            self.assertEqual(read(exe), read(os.path.join(BUILD, "src", "Brantor.exe")))
            self.assertEqual(fixed_file_version(exe), VERSION + ".0")
            self.assertEqual(version_strings(exe), [VERSION + ".0"] * 2)
            for name in example_names():
                self.assertEqual(read(os.path.join(unpacked, "examples", name)),
                                 windows_text(os.path.join(SOURCE, "examples", name)), name)

            readme = read(os.path.join(unpacked, "README.txt")).decode("utf-8")
            self.assertTrue(readme.startswith("# Brantor\r\n"))
            self.assertIn("\r\n## Install\r\n", readme)
            self.assertNotIn("For developers", readme)
            self.assertNotIn("./test", readme)
            self.assertNotRegex(readme, r"[^\r]\n", "Windows line ends throughout")
            self.assertTrue(readme.endswith("\r\n"))

            # The starter list the installer gives every user reads without a single warning.
            check = wine(os.path.join(unpacked, "BrantorCheck.exe"),
                         "Z:" + os.path.join(unpacked, "examples", "starter.sdf").replace("/", "\\"))
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_silent_install_and_uninstall_for_one_user(self):
        folders = registry_values(SHELL_FOLDERS)
        local, documents, programs = (folders[name][1] for name in ("Local AppData", "Personal", "Programs"))
        install = local + r"\Programs\Brantor"
        startup_list = documents + r"\Brantor.sdf"
        install_host, startup_list_host = host_path(install), host_path(startup_list)
        menu_host = host_path(programs + r"\Brantor")
        self.assertFalse(os.path.exists(install_host))
        self.assertFalse(os.path.exists(startup_list_host))
        self.assertNotIn("Brantor", registry_values(RUN_KEY))

        setup = os.path.join(BUILD, f"Brantor-{VERSION}-setup-{SETUP_SUFFIX}.exe")
        self.assertEqual(wine(setup, "/S", "/LOGON=1", timeout=300).returncode, 0)

        installed = {"Brantor.exe", "BrantorCheck.exe", "README.txt", "uninstall.exe"} | {
            f"examples/{name}" for name in example_names()}
        self.assertEqual(files_under(install_host), installed)
        self.assertEqual(read(os.path.join(install_host, "Brantor.exe")), read(os.path.join(BUILD, "src", "Brantor.exe")))
        self.assertEqual(read(startup_list_host), windows_text(os.path.join(SOURCE, "examples", "starter.sdf")))
        self.assertEqual(sorted(os.listdir(menu_host)), ["Brantor README.lnk", "Edit my startup list.lnk"])
        shortcut = texts(read(os.path.join(menu_host, "Edit my startup list.lnk"))).lower()
        self.assertIn("notepad.exe", shortcut)
        self.assertIn(f'"{startup_list}"'.lower(), shortcut, "the file is one quoted argument")
        self.assertEqual(registry_values(RUN_KEY).get("Brantor"),
                         ("REG_SZ", f'"{install}\\Brantor.exe" "{startup_list}"'))
        entry = registry_values(UNINSTALL_KEY)
        self.assertEqual(entry["DisplayName"], ("REG_SZ", "Brantor"))
        self.assertEqual(entry["DisplayVersion"], ("REG_SZ", VERSION))
        self.assertEqual(entry["Publisher"], ("REG_SZ", "Brantor"))
        self.assertEqual(entry["DisplayIcon"], ("REG_SZ", install + r"\Brantor.exe,0"))
        self.assertEqual(entry["UninstallString"], ("REG_SZ", f'"{install}\\uninstall.exe"'))
        self.assertEqual(entry["EstimatedSize"][0], "REG_DWORD")
        self.assertGreater(int(entry["EstimatedSize"][1], 16), 100, "KiB of the installed files")

        # The user edits the list and Brantor has written a log; installing again keeps both.
        with open(startup_list_host, "ab") as file:
            file.write(b"[App3]\r\nCmdLine=mine.exe\r\n")
        mine = read(startup_list_host)
        os.makedirs(os.path.join(install_host, "Logs"))
        with open(os.path.join(install_host, "Logs", "Brantor.exe-2026.01.01.log"), "wb") as file:
            file.write(b"12:00:00.000 \r\n")
        self.assertEqual(wine(setup, "/S", "/LOGON=0", timeout=300).returncode, 0)
        self.assertEqual(read(startup_list_host), mine)

        # The uninstaller copies itself away and returns at once: wait for its work to be done.
        self.assertEqual(wine(os.path.join(install_host, "uninstall.exe"), "/S").returncode, 0)
        self.assertTrue(wait_until(lambda: not registry_values(UNINSTALL_KEY)
                                   and not os.path.exists(os.path.join(install_host, "uninstall.exe")), 120 * TIME_SCALE))
        self.assertEqual(files_under(install_host), {"Logs/Brantor.exe-2026.01.01.log"})
        self.assertFalse(os.path.exists(menu_host))
        self.assertEqual(read(startup_list_host), mine)
        self.assertNotIn("Brantor", registry_values(RUN_KEY))


if __name__ == "__main__":
    unittest.main()
