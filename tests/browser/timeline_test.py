#!/usr/bin/env python3
"""The timeline page in a real browser: BrantorCheck --timeline --html on a fixed report, rendered by
headless Chromium (Debian's chromium). Checks from the rendered DOM that every task has its row and every
measured task its bar, and from Chromium's net log that the page made no request; checks from the laid-out
DOM that no text of a chart passes its chart's edges; leaves a screenshot in the build folder for a person
to look at.

The page has no script and its policy refuses one, and --dump-dom shows only the DOM: so the layout is
measured on a copy of the page that lacks only the policy and has a script at its end, which writes each
text's box, as Chromium laid it out, into the DOM. The copy's layout is the page's.

The report is tests/check/data/measured-runs.jsonl, written by hand in the launcher's format until the
launcher measures; the net log check is first shown to catch a page that does make a request.

Usage: tests/browser/timeline_test.py [build folder, default build/native]
"""
import html.parser
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
REPORT = ROOT / "tests/check/data/measured-runs.jsonl"
# Chromium starts and renders a small page in about 2 s on this machine; 120 s covers a machine shared by
# several builds without hiding a hang.
BROWSER_BOUND = 120
# The browser's window, and so the screenshot's width.
WINDOW_WIDTH = 1300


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
               "--net-log-capture-mode=Everything", "--window-size=%d,900" % WINDOW_WIDTH, *what,
               page.as_uri()]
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


MEASURE = b"""<script>
for (const svg of document.querySelectorAll("svg")) {
  const chart = svg.getBoundingClientRect();
  svg.setAttribute("data-measured", chart.width);
  for (const text of svg.querySelectorAll("text")) {
    const box = text.getBoundingClientRect();
    text.setAttribute("data-left", box.left - chart.left);
    text.setAttribute("data-right", box.right - chart.left);
    text.setAttribute("data-window-right", box.right);
  }
}
</script>"""
POLICY = re.compile(rb'<meta http-equiv="Content-Security-Policy"[^>]*>')


class ChartTexts(html.parser.HTMLParser):
    """The charts of a measured copy: each one's width and its texts with their boxes."""

    def __init__(self):
        super().__init__()
        self.charts = []
        self.text = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "svg":
            self.charts.append({"class": attrs.get("class"), "width": float(attrs.get("width", "nan")),
                                "measured": attrs.get("data-measured"), "texts": []})
        elif tag == "text" and self.charts and attrs.get("data-right") is not None:
            self.text = {"text": "", "left": float(attrs["data-left"]), "right": float(attrs["data-right"]),
                         "window_right": float(attrs["data-window-right"]),
                         "label": "label" in (attrs.get("class") or "").split()}
            self.charts[-1]["texts"].append(self.text)
        elif tag == "title":
            self.text = None  # a title is no shown text

    def handle_endtag(self, tag):
        if tag == "text":
            self.text = None

    def handle_data(self, data):
        if self.text is not None:
            self.text["text"] += data


def measured_charts(page_bytes, work, name):
    """The charts of page_bytes as Chromium lays them out."""
    copy = pathlib.Path(work) / name
    without_policy, found = POLICY.subn(b"", page_bytes)
    if found != 1:
        fail("%s: no policy to leave out of the measured copy" % name)
    copy.write_bytes(without_policy.replace(b"</body>", MEASURE + b"</body>"))
    dom, _ = run_browser(copy, work, "--dump-dom")
    charts = ChartTexts()
    charts.feed(dom)
    if not charts.charts or any(chart["measured"] is None for chart in charts.charts):
        fail("%s: the measuring script did not run" % name)
    return charts.charts


def texts_outside(charts):
    """The texts that pass their chart's left or right edge, by more than half a pixel of rounding."""
    return ["%s: %r from %.1f to %.1f of %.1f" % (chart["class"], text["text"], text["left"], text["right"],
                                                  chart["width"])
            for chart in charts for text in chart["texts"]
            if text["left"] < -0.5 or text["right"] > chart["width"] + 0.5]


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

        # The detector first: a label past its chart's edge must show.
        edge_control = measured_charts(
            b'<!DOCTYPE html><html><head><meta http-equiv="Content-Security-Policy" content="default-src '
            b"'none'\"></head><body><svg class=\"control\" width=\"100\" height=\"20\"><text x=\"60\" y=\"15\">"
            b"a label too long</text></svg></body></html>", work, "control-measured.html")
        if len(texts_outside(edge_control)) != 1:
            fail("the measuring shows no text past the edge of a chart that has one: it would prove nothing")
        charts = measured_charts(page.read_bytes(), work, "timeline-measured.html")
        outside = texts_outside(charts)
        if outside:
            fail("texts pass their chart's edge: %s" % outside)
        if sorted(chart["class"] for chart in charts) != ["gantt", "trendchart"]:
            fail("the charts are %s" % [chart["class"] for chart in charts])
        labels = [text for chart in charts for text in chart["texts"] if text["label"]]
        measured = sum("launched" in task for task in last["tasks"])
        if len(labels) != measured:
            fail("%d labels for %d measured tasks" % (len(labels), measured))
        gantt = next(chart for chart in charts if chart["class"] == "gantt")
        room = gantt["width"] - max(text["right"] for text in labels)
        # The page of a few short tasks shows whole in a window of its width: the screenshot cuts nothing.
        widest = max(text["window_right"] for chart in charts for text in chart["texts"])
        if widest > WINDOW_WIDTH:
            fail("a text ends at %.1f px, past the %d px window" % (widest, WINDOW_WIDTH))

        # The widest letters and the longest label: the page's estimate of a text's width must hold for
        # the font Chromium chose, or a name or label would pass the edge after all.
        wide = dict(last)
        wide["tasks"] = [dict(task) for task in last["tasks"]]
        wide["tasks"][0].update(name="W" * 40 + " Mail", window="not measured", io="not measured",
                                partial=["window", "cpu", "io"])
        wide["tasks"][1]["name"] = "Microsoft OneDrive & <Teams> synchronisation, at every logon"
        wide_report = pathlib.Path(work) / "wide.jsonl"
        wide_report.write_text(json.dumps(wide, separators=(",", ":")) + "\n", encoding="latin-1")
        wide_page = pathlib.Path(work) / "wide.html"
        result = subprocess.run([str(check), "--timeline", str(wide_report), "--html", str(wide_page)],
                                capture_output=True, text=True)
        if result.returncode != 0:
            fail("BrantorCheck --timeline ended with %d on long names: %s" %
                 (result.returncode, result.stderr))
        outside = texts_outside(measured_charts(wide_page.read_bytes(), work, "wide-measured.html"))
        if outside:
            fail("with long names and labels, texts pass their chart's edge: %s" % outside)

        screenshot = out_folder / "timeline.png"
        run_browser(page, work, "--screenshot=" + str(screenshot))
        if not screenshot.exists() or screenshot.stat().st_size < 1000:
            fail("no screenshot at %s" % screenshot)

        # The report of a real measured run, which the end-to-end suite's Measure scenario leaves here.
        real_report = out_folder / "measured-run.jsonl"
        if real_report.exists():
            real_page = out_folder / "measured-run.html"
            result = subprocess.run([str(check), "--timeline", str(real_report), "--html", str(real_page)],
                                    capture_output=True, text=True)
            if result.returncode != 0:
                fail("BrantorCheck --timeline ended with %d on the measured run: %s"
                     % (result.returncode, result.stderr))
            dom, events = run_browser(real_page, work, "--dump-dom")
            if page_requests(events):
                fail("the measured run's page made requests: %s" % sorted(page_requests(events)))
            real_rows = TaskRows()
            real_rows.feed(dom)
            real = json.loads(real_report.read_text(encoding="latin-1").strip().splitlines()[-1])
            if [(row["name"], row["bar"]) for row in real_rows.rows] != [(task["name"], "launched" in task)
                                                                         for task in real["tasks"]]:
                fail("the measured run's rows %s are not its tasks" % real_rows.rows)
            print("timeline_test: the measured run's page: %d rows with their bars" % len(real_rows.rows))
    print("timeline_test: %d rows, %d bars, no request, every text within its chart (the widest label ends "
          "%.1f px before the edge of the %.0f px chart; the rightmost text at %.1f px of the %d px window); "
          "screenshot %s" % (len(rows.rows), sum(row["bar"] for row in rows.rows), room, gantt["width"],
                             widest, WINDOW_WIDTH, screenshot))


if __name__ == "__main__":
    main()
