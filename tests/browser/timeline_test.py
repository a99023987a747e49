#!/usr/bin/env python3
"""The timeline page in a real browser: BrantorCheck --timeline --html on a fixed report, rendered by
headless Chromium (Debian's chromium). Checks from the rendered DOM that every task has its row and every
measured task its bar, and from Chromium's net log that the page made no request; leaves a screenshot in
the build folder for a person to look at.

The report is tests/check/data/measured-runs.jsonl, written by hand in the launcher's format until the
launcher measures; the net log check is first shown to catch a page that does make a request.

Usage: tests/browser/timeline_test.py [build folder, default build/native]
"""
import html.parser
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
REPORT = ROOT / "tests/check/data/measured-runs.jsonl"
# Chromium starts and renders a small page in about 2 s on this machine; 120 s covers a machine shared by
# several builds without hiding a hang.
BROWSER_BOUND = 120


def fail(message):
    print("timeline_test: FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def browser():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    fail("chromium is missing (scripts/setup.sh installs Debian's chromium)")


def run_browser(page, work, *what):
    """Runs headless Chromium once on page with a fresh profile; returns its standard output and the
    events of its net log."""
    profile = tempfile.mkdtemp(dir=work, prefix="profile-")
    net_log = os.path.join(work, "net-log-%s.json" % os.path.basename(profile))
    command = [browser(), "--headless", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
               "--user-data-dir=" + profile, "--log-net-log=" + net_log,
               "--net-log-capture-mode=Everything", "--window-size=1300,900", *what, page.as_uri()]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # Chromium refuses root without it; the page has no script
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        out, err = process.communicate(timeout=BROWSER_BOUND)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, 9)  # the group of the browser this test started, by its id
        process.communicate()
        fail("chromium did not end within %d s on %s" % (BROWSER_BOUND, page))
    if process.returncode != 0:
        fail("chromium ended with %d on %s: %s" % (process.returncode, page, err[-2000:]))
    with open(net_log, encoding="utf-8") as file:
        events = json.load(file).get("events", [])
    return out, events


def page_requests(events):
    """The URLs that the page itself asked for: requests whose network isolation key is the file's site.
    Chromium's own background requests (updates, time) carry other keys and are not the page's."""
    urls = set()
    for event in events:
        params = event.get("params")
        if isinstance(params, dict) and "url" in params and \
                "file://" in str(params.get("network_isolation_key", "")):
            urls.add(params["url"])
    return urls


class TaskRows(html.parser.HTMLParser):
    """The task groups of the Gantt chart: their names and whether each holds a bar."""

    def __init__(self):
        super().__init__()
        self.rows = []
        self.inside = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        classes = (attrs.get("class") or "").split()
        if tag == "g" and "task" in classes:
            self.rows.append({"name": attrs.get("data-name"), "bar": False})
            self.inside = True
        elif tag == "rect" and self.inside and "bar" in classes:
            self.rows[-1]["bar"] = True

    def handle_endtag(self, tag):
        if tag == "g":
            self.inside = False


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build/native").resolve()
    check = build / "src/BrantorCheck"
    if not check.exists():
        fail("%s is missing: build the native preset first" % check)
    out_folder = build / "timeline"
    out_folder.mkdir(exist_ok=True)
    page = out_folder / "timeline.html"
    result = subprocess.run([str(check), "--timeline", str(REPORT), "--html", str(page)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail("BrantorCheck --timeline ended with %d: %s" % (result.returncode, result.stderr))

    with tempfile.TemporaryDirectory(prefix="brantor-browser-") as work:
        # The detector first: a page with an image from elsewhere must show its request.
        control = pathlib.Path(work) / "control.html"
        control.write_text('<!DOCTYPE html><html><body><img src="http://127.0.0.1:9/control.png">'
                           "</body></html>")
        _, events = run_browser(control, work, "--dump-dom")
        if "http://127.0.0.1:9/control.png" not in page_requests(events):
            fail("the net log shows no request of a page that makes one: the check would prove nothing")

        dom, events = run_browser(page, work, "--dump-dom")
        requests = page_requests(events)
        if requests:
            fail("the timeline page made requests: %s" % sorted(requests))
        rows = TaskRows()
        rows.feed(dom)
        last = json.loads(REPORT.read_text(encoding="latin-1").strip().splitlines()[-1])
        names = [task["name"] for task in last["tasks"]]
        if [row["name"] for row in rows.rows] != names:
            fail("the rows %s are not the tasks %s" % ([row["name"] for row in rows.rows], names))
        for task, row in zip(last["tasks"], rows.rows):
            if ("launched" in task) != row["bar"]:
                fail("task %s: bar %s, measured %s" % (task["name"], row["bar"], "launched" in task))

        screenshot = out_folder / "timeline.png"
        run_browser(page, work, "--screenshot=" + str(screenshot))
        if not screenshot.exists() or screenshot.stat().st_size < 1000:
            fail("no screenshot at %s" % screenshot)
    print("timeline_test: %d rows, %d bars, no request; screenshot %s" %
          (len(rows.rows), sum(row["bar"] for row in rows.rows), screenshot))


if __name__ == "__main__":
    main()
