/*
 * Reads a report of one run per line, keeps the newest run and up to Runs - 1 earlier runs of the
 * same file, and renders them. It always renders a text table with character bars, and when an
 * HTML file is named it also renders a page with two SVG charts. CheckTimeline sets the order:
 * ReadReportFile, ReadTimelineRuns, TimelineText, then TimelineHtml and WriteWholeFile.
 * ReadTimelineRuns leaves Runs oldest first and always holds the newest run, which the renderers
 * take from its back. The Gantt chart places each task's waits, launch, measured span and time to
 * window on one TAxis. The trend chart plots each run's last start and settled time, and each
 * task's window, across the runs.
 */
#include "check/Timeline.h"

#include "Guards.h"
#include "check/RunReportCheck.h"
#include "check/SvgWriter.h"
#include "config/Format.h"
#include "config/Win32Text.h"
#include "win32.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// The page's geometry in pixels: names on the left, the plot, the figures' labels on the right, as wide
// as the longest of them needs.
constexpr double NamesWidth = 220;
constexpr double PlotWidth = 720;
// The labels start 8 pixels right of the plot's edge, at 948.
constexpr double LabelsLeft = NamesWidth + PlotWidth + 8;
constexpr double FontSize = 12; // of every text in the charts, as the page's style sets it
constexpr double RowHeight = 18;
constexpr double AxisTop = 30;
constexpr double TrendHeight = 160;

// Waits that are delays of the file; the others are gates waiting for something.
bool IsDelay(const std::string& what) {
    return what == "InitialDelay" || what == "StartDelay" || what == "pause" || what == "RetryDelay";
}

std::int64_t WaitedMilliseconds(const TReportTask& task) {
    double seconds = 0;
    for (const TReportWait& wait : task.Waits)
        seconds += wait.Seconds;
    // Sums the waits in seconds and rounds only once, so waits of 1.0 and 0.5 give 1500
    // milliseconds.
    return static_cast<std::int64_t>(std::llround(seconds * 1000));
}

// The end of the axis: the latest moment the run's figures reach, rounded up to whole ticks.
struct TAxis {
    std::int64_t End = 1000; // milliseconds
    std::int64_t Step = 1000;
    // Maps milliseconds to pixels, with 0 at the plot's left edge and End at its right edge. With
    // End 25000, a moment of 5000 lands at 220 + 144 = 364.
    double X(std::int64_t milliseconds) const {
        return NamesWidth + PlotWidth * static_cast<double>(milliseconds) / static_cast<double>(End);
    }
};

TAxis AxisOf(const TRunReport& run) {
    std::int64_t latest = 0;
    for (const TReportTask& task : run.Tasks)
        if (task.Figures)
            latest = std::max({latest, task.Figures->Launched + task.Figures->Span,
                               task.Figures->Launched + std::max<std::int64_t>(task.Figures->Window, 0)});
    if (run.Figures)
        latest = std::max({latest, run.Figures->LastStart, run.Figures->Settled});
    // At most about ten ticks, each a step people count in.
    constexpr std::int64_t steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600};
    TAxis axis;
    // Takes the first step whose ten ticks reach latest. For 23400 ms, steps of 1 s and 2 s reach
    // only 10 and 20 s, but 5 s reaches 50 s, so Step is 5000. Past the largest step the loop ends
    // without a break and keeps that step.
    for (const std::int64_t step : steps) {
        axis.Step = step * 1000;
        if (latest <= axis.Step * 10)
            break;
    }
    // Rounds latest up to whole steps, and to at least one step: 23400 becomes 25000. A run with
    // latest 0 gets End 1000, so X never divides by zero.
    axis.End = std::max<std::int64_t>(1, (latest + axis.Step - 1) / axis.Step) * axis.Step;
    return axis;
}

// The label of the figures on a task's row: "window 4.1 s, cpu 1.5 s, io 3.5 MB, High".
std::string FiguresLabel(const TTaskFigures& figures) {
    // Only when all three figures are missing does the label shrink to one phrase. Otherwise each
    // missing figure reads "not measured" in its own place.
    if (figures.Window == NotMeasured && figures.Cpu < 0 && figures.Io < 0)
        return "not measured";
    const auto text = [](std::int64_t value, std::string (*format)(std::int64_t)) {
        return value < 0 ? std::string("not measured") : format(value);
    };
    // For the window, NoWindow reads "none" and other negative values read "not measured".
    std::string label =
        "window " + (figures.Window == NoWindow ? std::string("none") : text(figures.Window, DurationText)) +
        ", cpu " + text(figures.Cpu, DurationText) + ", io " + text(figures.Io, BytesText) + ", " +
        ImpactText(ImpactOf(figures.Cpu, figures.Io));
    if (figures.Partial != 0)
        label += " (partial)";
    return label;
}

const char* ImpactClass(const TTaskFigures& figures) {
    // Any impact other than the three known ones gets the greyed "unmeasured" class.
    switch (ImpactOf(figures.Cpu, figures.Io)) {
    case TImpact::High:
        return "high";
    case TImpact::Medium:
        return "medium";
    case TImpact::Low:
        return "low";
    default:
        return "unmeasured";
    }
}

constexpr const char* PageStyle =
    "body{font:13px sans-serif;color:#222;margin:16px}"
    "h1{font-size:17px;margin:0 0 4px}p{margin:2px 0}"
    "svg text{font:12px sans-serif;fill:#222}"
    ".name{text-anchor:end}.tick{text-anchor:middle;fill:#555}.grid{stroke:#ddd}"
    ".delay{fill:#c9d3df}.gate{fill:#e8c17a}.launch{fill:#222}.towindow{fill:#3f7fbf}"
    ".span.low{fill:#9bd29b}.span.medium{fill:#f0c05a}.span.high{fill:#e0605a}.span.unmeasured{fill:#ccc}"
    ".span.partial{fill-opacity:.45;stroke:#555;stroke-dasharray:3 2}"
    ".settled{stroke:#1a7f37;stroke-width:2}.laststart{stroke:#555;stroke-dasharray:4 3}"
    ".result{fill:#777;font-style:italic}.label{fill:#444}"
    ".trend{fill:none;stroke-width:2}.t-laststart{stroke:#555}.t-settled{stroke:#1a7f37}"
    ".t-window{stroke:#3f7fbf;stroke-width:1;stroke-opacity:.5}.new{fill:#fff;stroke:#d33;stroke-width:2}"
    ".point{fill:#3f7fbf}";

// The task's name at the left of its row; a name too long for the column is cut, and shows whole when
// pointed at.
void NameText(TSvgWriter& svg, const std::string& name, bool isNew, double y) {
    const std::string mark = isNew ? " (new)" : "";
    // The " (new)" mark is kept whole and the name is cut to the room left. The mark measures 3.41
    // ems, about 41 pixels, which leaves about 163 of the column's 204.
    const double room = NamesWidth - 16 - TextWidth(mark, FontSize);
    const std::string shown = FittedText(name, room, FontSize);
    svg.Open("text", {{"class", "name"}, {"x", Px(NamesWidth - 8)}, {"y", Px(y)}});
    svg.Text(shown + mark);
    // Only a cut name gets a title child, which holds the whole name as a tooltip.
    if (shown != name)
        svg.Element("title", {}, name);
    svg.Close("text");
}

// The rows, and the right end of the widest label: the chart is made as wide as that.
double GanttRows(TSvgWriter& svg, const TRunReport& run, const TAxis& axis, const TTimelineRuns& runs) {
    double right = 0;
    // Draws a grid line and a seconds label at each tick from 0 through End inclusive. The lines
    // run the full height of all rows.
    for (std::int64_t tick = 0; tick <= axis.End; tick += axis.Step) {
        const std::string x = Px(axis.X(tick));
        svg.Element("line", {{"class", "grid"},
                             {"x1", x},
                             {"x2", x},
                             {"y1", Px(AxisTop - 4)},
                             {"y2", Px(AxisTop + RowHeight * static_cast<double>(run.Tasks.size()))}});
        svg.Element("text", {{"class", "tick"}, {"x", x}, {"y", Px(AxisTop - 8)}},
                    FormatInteger(tick / 1000) + " s");
    }
    for (std::size_t i = 0; i < run.Tasks.size(); ++i) {
        const TReportTask& task = run.Tasks[i];
        const double top = AxisTop + RowHeight * static_cast<double>(i);
        // The baseline sits 4 pixels below the row's middle, so 12-pixel text looks centred.
        const double middle = top + RowHeight / 2 + 4;
        svg.Open("g", {{"class", "task"}, {"data-name", task.Name}});
        NameText(svg, task.Name, IsNewTask(runs, task.Name), middle);
        // A task without figures gets only a result text and no bars. A started task is labelled
        // as started but not measured.
        if (!task.Figures) {
            svg.Element("text", {{"class", "result"}, {"x", Px(NamesWidth + 4)}, {"y", Px(middle)}},
                        task.Result == TTaskResult::Started ? "started, not measured"
                                                            : ResultText(task.Result));
            svg.Close("g");
            continue;
        }
        const TTaskFigures& figures = *task.Figures;
        // The waits in their order, ending at the launch.
        std::int64_t at = std::max<std::int64_t>(0, figures.Launched - WaitedMilliseconds(task));
        for (const TReportWait& wait : task.Waits) {
            const auto length = static_cast<std::int64_t>(std::llround(wait.Seconds * 1000));
            svg.Open("rect", {{"class", IsDelay(wait.For) ? "delay" : "gate"},
                              {"x", Px(axis.X(at))},
                              {"y", Px(top + 5)},
                              {"width", Px(axis.X(at + length) - axis.X(at))},
                              {"height", Px(RowHeight - 10)}});
            svg.Element("title", {}, wait.For + " " + DurationText(length));
            svg.Close("rect");
            at += length;
        }
        const double launch = axis.X(figures.Launched);
        // The class combines bar, span, the impact class and partial, to match the style's
        // .span.low and .span.partial rules. The width is at least one pixel, so a zero span still
        // shows.
        svg.Open("rect", {{"class", std::string("bar span ") + ImpactClass(figures) +
                                        (figures.Partial != 0 ? " partial" : "")},
                          {"x", Px(launch)},
                          {"y", Px(top + 3)},
                          {"width", Px(std::max(1.0, axis.X(figures.Launched + figures.Span) - launch))},
                          {"height", Px(RowHeight - 6)}});
        svg.Element("title", {}, task.Name + ": measured " + DurationText(figures.Span));
        svg.Close("rect");
        // Draws the thinner window bar over the span, only for a window that is non-negative.
        if (figures.Window >= 0)
            svg.Element("rect", {{"class", "towindow"},
                                 {"x", Px(launch)},
                                 {"y", Px(top + 7)},
                                 {"width", Px(axis.X(figures.Launched + figures.Window) - launch)},
                                 {"height", Px(RowHeight - 14)}});
        // The launch mark is drawn last in the row, 2 pixels wide and centred on the launch, so it
        // sits on top of both bars.
        svg.Element("rect", {{"class", "launch"},
                             {"x", Px(launch - 1)},
                             {"y", Px(top + 1)},
                             {"width", "2"},
                             {"height", Px(RowHeight - 2)}});
        const std::string label = FiguresLabel(figures);
        svg.Element("text", {{"class", "label"}, {"x", Px(LabelsLeft)}, {"y", Px(middle)}}, label);
        // The label is measured but never cut; its right end widens the SVG instead.
        right = std::max(right, LabelsLeft + TextWidth(label, FontSize));
        svg.Close("g");
    }
    // Without run figures there is neither a last-start line nor a settled line.
    if (!run.Figures)
        return right;
    const double bottom = AxisTop + RowHeight * static_cast<double>(run.Tasks.size());
    const std::string last = Px(axis.X(run.Figures->LastStart));
    svg.Element(
        "line",
        {{"class", "laststart"}, {"x1", last}, {"x2", last}, {"y1", Px(AxisTop - 4)}, {"y2", Px(bottom)}});
    // The settled line is drawn only when the run has a settled time. It reaches past the rows and
    // has its time written underneath.
    if (run.Figures->Settled != NotSettled) {
        const std::string x = Px(axis.X(run.Figures->Settled));
        svg.Element(
            "line",
            {{"class", "settled"}, {"x1", x}, {"x2", x}, {"y1", Px(AxisTop - 4)}, {"y2", Px(bottom + 4)}});
        svg.Element("text", {{"class", "tick"}, {"x", x}, {"y", Px(bottom + 16)}},
                    "settled " + DurationText(run.Figures->Settled));
    }
    return right;
}

// The legend in one line under the rows; returns its right end.
double Legend(TSvgWriter& svg, double top) {
    const struct {
        const char* Class;
        const char* Text;
    } items[] = {{"delay", "delay"},        {"gate", "gate wait"},          {"launch", "launch"},
                 {"towindow", "to window"}, {"span low", "measured: Low"},  {"span medium", "Medium"},
                 {"span high", "High"},     {"span low partial", "partial"}};
    // Lays the items out in one row from the plot's left edge. Each takes a 14-pixel swatch, a
    // 4-pixel gap, its text and 12 pixels before the next, hence 30 plus the text's width.
    double x = NamesWidth;
    for (const auto& item : items) {
        svg.Element("rect",
                    {{"class", item.Class}, {"x", Px(x)}, {"y", Px(top)}, {"width", "14"}, {"height", "10"}});
        svg.Element("text", {{"x", Px(x + 18)}, {"y", Px(top + 10)}}, item.Text);
        x += 30 + TextWidth(item.Text, FontSize);
    }
    svg.Element(
        "line",
        {{"class", "settled"}, {"x1", Px(x)}, {"x2", Px(x + 14)}, {"y1", Px(top + 5)}, {"y2", Px(top + 5)}});
    svg.Element("text", {{"x", Px(x + 18)}, {"y", Px(top + 10)}}, "settled");
    x += 30 + TextWidth("settled", FontSize);
    svg.Element("line", {{"class", "laststart"},
                         {"x1", Px(x)},
                         {"x2", Px(x + 14)},
                         {"y1", Px(top + 5)},
                         {"y2", Px(top + 5)}});
    svg.Element("text", {{"x", Px(x + 18)}, {"y", Px(top + 10)}}, "last start");
    // The caller uses this right end to widen the SVG for a legend longer than the plot.
    return x + 18 + TextWidth("last start", FontSize);
}

// "01-31 08:00" of a report's "2024-01-31T08:00:05.123".
std::string DayAndTime(const std::string& began) {
    // Takes 11 characters starting at the sixth: "2024-01-31T08:00:05.123" gives "01-31T08:00",
    // and its T then becomes a space. Shorter texts are kept as they are.
    std::string text = began.size() >= 16 ? began.substr(5, 11) : began;
    if (text.size() > 5 && text[5] == 'T')
        text[5] = ' ';
    return text;
}

// One line of the trend: a point per run that has the value (negative: none), joined in order.
struct TTrendLine {
    std::string Class;
    std::string Name;
    std::vector<std::int64_t> Values; // one per run
    // First is the run in which the task's name first appears. Any run that lacks the task keeps
    // -1 in Values.
    std::size_t First = 0;            // the first run that holds it
};

void Trend(TSvgWriter& svg, const TTimelineRuns& runs, double top) {
    std::vector<TTrendLine> lines = {{"t-laststart", "last start", {}, 0}, {"t-settled", "settled", {}, 0}};
    std::map<std::string, std::size_t> taskLines;
    for (std::size_t r = 0; r < runs.Runs.size(); ++r) {
        const TRunReport& run = runs.Runs[r];
        lines[0].Values.push_back(run.Figures ? run.Figures->LastStart : -1);
        lines[1].Values.push_back(run.Figures ? run.Figures->Settled : -1);
        for (const TReportTask& task : run.Tasks) {
            // Tasks with the same name share one line. When a run holds the name twice, the later
            // task's value stands.
            auto [found, added] = taskLines.try_emplace(task.Name, lines.size());
            if (added)
                lines.push_back({"t-window", task.Name, std::vector<std::int64_t>(runs.Runs.size(), -1), r});
            if (task.Figures && task.Figures->Window >= 0)
                lines[found->second].Values[r] = task.Figures->Launched + task.Figures->Window;
        }
    }
    // The scale's top is at least one second, so y never divides by zero and a flat chart still
    // has height.
    std::int64_t highest = 1000;
    for (const TTrendLine& line : lines)
        for (const std::int64_t value : line.Values)
            highest = std::max(highest, value);
    // Spreads the runs across the plot, the oldest at the left edge and the newest at the right;
    // three runs lie at 220, 580 and 940. A single run sits in the middle, at 580.
    const double step =
        runs.Runs.size() > 1 ? PlotWidth / static_cast<double>(runs.Runs.size() - 1) : PlotWidth / 2;
    const auto x = [&](std::size_t run) {
        return NamesWidth + (runs.Runs.size() > 1 ? step * static_cast<double>(run) : step);
    };
    const auto y = [&](std::int64_t value) {
        return top + TrendHeight - TrendHeight * static_cast<double>(value) / static_cast<double>(highest);
    };
    svg.Element("text", {{"class", "name"}, {"x", Px(NamesWidth - 8)}, {"y", Px(top + 10)}},
                DurationText(highest));
    svg.Element("text", {{"class", "name"}, {"x", Px(NamesWidth - 8)}, {"y", Px(top + TrendHeight)}}, "0 s");
    svg.Element("line", {{"class", "grid"},
                         {"x1", Px(NamesWidth)},
                         {"x2", Px(NamesWidth + PlotWidth)},
                         {"y1", Px(top + TrendHeight)},
                         {"y2", Px(top + TrendHeight)}});
    for (std::size_t r = 0; r < runs.Runs.size(); ++r)
        svg.Element("text", {{"class", "tick"}, {"x", Px(x(r))}, {"y", Px(top + TrendHeight + 16)}},
                    DayAndTime(runs.Runs[r].Began));
    // Task lines first, under the run's own two.
    for (std::size_t pass = 0; pass < 2; ++pass)
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const TTrendLine& line = lines[l];
            // Pass 0 draws the task lines and pass 1 the run's two lines, so the run lines come
            // later in the markup and paint on top.
            if ((l < 2) != (pass == 1))
                continue;
            std::string points;
            for (std::size_t r = 0; r < line.Values.size(); ++r)
                if (line.Values[r] >= 0)
                    points += (points.empty() ? "" : " ") + Px(x(r)) + "," + Px(y(line.Values[r]));
            svg.Open("polyline", {{"class", "trend " + line.Class}, {"points", points}});
            svg.Element("title", {}, line.Name);
            svg.Close("polyline");
            for (std::size_t r = 0; r < line.Values.size(); ++r) {
                if (line.Values[r] < 0)
                    continue;
                // A task is marked new at its first run only when that run is not the oldest
                // shown, since in the oldest run every task would look new.
                const bool isNew = l >= 2 && r == line.First && r > 0;
                svg.Open("circle", {{"class", isNew ? "new" : "point"},
                                    {"cx", Px(x(r))},
                                    {"cy", Px(y(line.Values[r]))},
                                    {"r", isNew ? "4" : "2"}});
                svg.Element("title", {},
                            line.Name + " " + DurationText(line.Values[r]) + (isNew ? " (new)" : ""));
                svg.Close("circle");
            }
        }
}

std::string LeftOutText(const TTimelineRuns& runs) {
    std::string text;
    // Joins pluralised counts with "; ", e.g. "2 runs of other files left out; 1 line that is no
    // whole report left out". The result is empty when nothing was left out.
    if (runs.OtherFiles > 0)
        text += FormatInteger(static_cast<std::int64_t>(runs.OtherFiles)) +
                (runs.OtherFiles == 1 ? " run of another file" : " runs of other files") + " left out";
    if (runs.Unreadable > 0)
        text += (text.empty() ? "" : "; ") + FormatInteger(static_cast<std::int64_t>(runs.Unreadable)) +
                (runs.Unreadable == 1 ? " line that is no whole report" : " lines that are no whole report") +
                " left out";
    return text;
}

// A bar of characters over width columns: '.' waiting, '|' the launch, '#' until the window, '-' measured.
std::string CharacterBar(const TReportTask& task, const TAxis& axis, std::size_t width) {
    std::string bar(width, ' ');
    if (!task.Figures)
        return bar;
    // Maps a moment to a column, clamped to 0 and to the last column. With 40 columns and End
    // 25000, 3000 ms gives 4.8, which falls in column 4.
    const auto column = [&](std::int64_t ms) {
        return std::min(width - 1,
                        static_cast<std::size_t>(static_cast<double>(std::max<std::int64_t>(ms, 0)) *
                                                 static_cast<double>(width) / static_cast<double>(axis.End)));
    };
    const TTaskFigures& figures = *task.Figures;
    const std::size_t launch = column(figures.Launched);
    // The painting order decides what shows where marks overlap: dots for the waits, dashes over
    // the span, hashes for the window on top, and the launch mark last.
    for (std::size_t c = column(figures.Launched - WaitedMilliseconds(task)); c < launch; ++c)
        bar[c] = '.';
    for (std::size_t c = launch; c <= column(figures.Launched + figures.Span); ++c)
        bar[c] = '-';
    if (figures.Window >= 0)
        for (std::size_t c = launch; c <= column(figures.Launched + figures.Window); ++c)
            bar[c] = '#';
    bar[launch] = '|';
    // Trailing blanks are dropped from measured bars, so the bar ends at its last mark.
    while (!bar.empty() && bar.back() == ' ')
        bar.pop_back();
    return bar;
}

} // namespace

bool ReadTimelineRuns(const std::string& content, std::size_t count, TTimelineRuns& runs,
                      std::string& error) {
    std::vector<std::string_view> lines;
    // Splits on '\n', strips a trailing '\r' and skips blank lines. The views point into content
    // and are used only inside this function.
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string_view line(content.data() + start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            lines.push_back(line);
        start = end + 1;
    }
    // runs is reset after splitting, so every call, a failing one too, starts with zero counters
    // and no runs.
    runs = {};
    if (lines.empty()) {
        error = "the report holds no run";
        return false;
    }
    TRunReport newest;
    // The last line decides which file's runs are shown. It must parse, whereas bad earlier lines
    // are only counted.
    if (!ParseRunReport(lines.back(), newest, error)) {
        error = "the last line is no whole report: " + error;
        return false;
    }
    std::vector<TRunReport> found;
    // Walks back from the line before the last, so the runs kept are the newest ones. Once count -
    // 1 runs are found, further runs of the same file are passed over without being counted as
    // left out. A count of 0 or 1 keeps the newest run alone.
    for (std::size_t i = lines.size() - 1; i-- > 0;) {
        TRunReport run;
        std::string ignored;
        if (!ParseRunReport(lines[i], run, ignored))
            ++runs.Unreadable;
        else if (run.File != newest.File)
            ++runs.OtherFiles;
        else if (found.size() + 1 < count)
            found.push_back(std::move(run));
    }
    // Reversing puts Runs oldest first, and the newest goes at the back; TimelineText,
    // TimelineHtml and IsNewTask rely on that order.
    std::reverse(found.begin(), found.end());
    found.push_back(std::move(newest));
    runs.Runs = std::move(found);
    return true;
}

bool IsNewTask(const TTimelineRuns& runs, const std::string& name) {
    // With a single run there is nothing to compare, so no task is new. Otherwise a name is new
    // when no earlier run holds a task of that name.
    if (runs.Runs.size() < 2)
        return false;
    for (std::size_t r = 0; r + 1 < runs.Runs.size(); ++r)
        for (const TReportTask& task : runs.Runs[r].Tasks)
            if (task.Name == name)
                return false;
    return true;
}

std::string TimelineText(const TTimelineRuns& runs) {
    // Only the newest run is tabled; here the earlier runs serve only the "(new)" marks and the
    // count in the header.
    const TRunReport& run = runs.Runs.back();
    std::string text = "Timeline of " + run.File + "\nrun began " + run.Began + ", ended " + run.Ended +
                       "; " + FormatInteger(static_cast<std::int64_t>(runs.Runs.size())) +
                       (runs.Runs.size() == 1 ? " run" : " runs") + " of this file read\n";
    const std::string leftOut = LeftOutText(runs);
    if (!leftOut.empty())
        text += leftOut + "\n";
    if (run.Figures)
        text += RunFiguresLine(run);
    else
        text += "this run was not measured ([Config] Measure)\n";
    const TAxis axis = AxisOf(run);
    // The last header shows the axis span, e.g. "0 s ... 25 s", above bars 40 columns wide.
    std::vector<std::vector<std::string>> rows = {{"Name", "Wait", "Launch", "Window", "CPU", "I/O", "Impact",
                                                   "0 s ... " + FormatInteger(axis.End / 1000) + " s"}};
    for (const TReportTask& task : run.Tasks) {
        const std::vector<std::string> figures = FigureCells(task);
        const std::int64_t waited = WaitedMilliseconds(task);
        // A measured task shows its last figure cell in the Impact column; an unmeasured task
        // shows its result there.
        rows.push_back({IsNewTask(runs, task.Name) ? task.Name + " (new)" : task.Name,
                        waited > 0 ? DurationText(waited) : "-", figures[0], figures[1], figures[2],
                        figures[3], task.Figures ? figures[5] : ResultText(task.Result),
                        CharacterBar(task, axis, 40)});
    }
    text += "\n" + TableText(rows);
    // The note on partial measuring is added once, after the table, when any task was partial.
    for (const TReportTask& task : run.Tasks)
        if (task.Figures && task.Figures->Partial != 0)
            return text + "\n* partial: the measuring ended early (Exit, Skip or session end)\n";
    return text;
}

std::string TimelineHtml(const TTimelineRuns& runs) {
    const TRunReport& run = runs.Runs.back();
    const TAxis axis = AxisOf(run);
    // The legend sits 30 pixels below the last row, and the SVG ends 20 pixels below the legend's
    // top.
    const double rowsBottom = AxisTop + RowHeight * static_cast<double>(run.Tasks.size());
    const double legendTop = rowsBottom + 30;
    TSvgWriter page;
    // No script, and nothing from anywhere else: the policy refuses any request the page might make.
    page.Raw("<!DOCTYPE html>\n<html><head><meta charset=\"windows-1252\">\n"
             "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
             "style-src 'unsafe-inline'\">\n");
    page.Element("title", {}, "Brantor timeline of " + run.File);
    page.Raw("<style>");
    page.Raw(PageStyle);
    page.Raw("</style></head><body>\n");
    page.Element("h1", {}, "Logon of " + run.File);
    page.Element("p", {}, "run began " + run.Began + ", ended " + run.Ended);
    // Drops the line's final character before it becomes a paragraph. An empty line falls back to
    // the not-measured note.
    std::string figures = RunFiguresLine(run);
    if (!figures.empty())
        figures.pop_back();
    page.Element("p", {},
                 figures.empty() ? std::string("this run was not measured ([Config] Measure)") : figures);
    const std::string leftOut = LeftOutText(runs);
    if (!leftOut.empty())
        page.Element("p", {{"class", "leftout"}}, leftOut);
    // The Gantt chart is drawn into its own writer first. The SVG's width depends on the label and
    // legend ends that the drawing returns, so it is known only afterwards.
    TSvgWriter gantt;
    const double labelsRight = GanttRows(gantt, run, axis, runs);
    const double legendRight = Legend(gantt, legendTop);
    // Wide enough for the longest label: one that passed the edge would be cut off.
    const double width = std::max({NamesWidth + PlotWidth, labelsRight, legendRight}) + 8;
    page.Open("svg", {{"class", "gantt"}, {"width", Px(width)}, {"height", Px(legendTop + 20)}});
    page.Raw(gantt.Text());
    page.Close("svg");
    page.Element("h1", {},
                 "Last " + FormatInteger(static_cast<std::int64_t>(runs.Runs.size())) +
                     (runs.Runs.size() == 1 ? " run" : " runs") +
                     ": last start (grey), settled (green), each task's window (blue, from the run's start)");
    page.Open("svg", {{"class", "trendchart"}, {"width", Px(width)}, {"height", Px(TrendHeight + 40)}});
    // The trend starts 10 pixels down. The height of TrendHeight plus 40 leaves room for the date
    // ticks 16 pixels below its base.
    Trend(page, runs, 10);
    page.Close("svg");
    page.Raw("</body></html>\n");
    return page.Text();
}

bool WriteWholeFile(const std::string& fileName, const std::string& content, std::string& error) {
    // Writes to a file with the same name plus .tmp, then renames it over the target. The target
    // keeps its old content unless the whole write and the rename succeed.
    const std::string temporary = fileName + ".tmp";
    DWORD code = ERROR_SUCCESS;
    {
        // Share mode 0 keeps others out of the temporary file. The block limits the guard's life
        // to the writing, ending it before the rename.
        const THandleGuard file(
            CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        if (!file.Valid()) {
            error = SystemText(GetLastError());
            return false;
        }
        DWORD written = 0;
        // A short write also counts as a failure. When Windows set no error for it,
        // ERROR_WRITE_FAULT is reported instead.
        if (!WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
            written != content.size())
            code = GetLastError() != ERROR_SUCCESS ? GetLastError() : static_cast<DWORD>(ERROR_WRITE_FAULT);
    }
    if (code == ERROR_SUCCESS && !MoveFileExA(temporary.c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING))
        code = GetLastError();
    if (code == ERROR_SUCCESS)
        return true;
    // On any failure the temporary file is deleted and the error code is turned into text.
    DeleteFileA(temporary.c_str());
    error = SystemText(code);
    return false;
}

// Returns 0 with the text in output, or 2 with the reason in errors. Output is set only on
// success, after the HTML, if asked for, was written.
int CheckTimeline(const TTimelineOptions& options, std::string& output, std::string& errors) {
    std::string content;
    if (!ReadReportFile(options.ReportFile, content, errors))
        return 2;
    TTimelineRuns runs;
    std::string error;
    if (!ReadTimelineRuns(content, options.Runs, runs, error)) {
        errors = options.ReportFile + ": " + error + "\n";
        return 2;
    }
    std::string text = TimelineText(runs);
    if (!options.HtmlFile.empty()) {
        if (!WriteWholeFile(options.HtmlFile, TimelineHtml(runs), error)) {
            errors = options.HtmlFile + ": the timeline cannot be written: " + error + "\n";
            return 2;
        }
        // The note about the written page follows the table, so it appears only once the file is
        // in place.
        text += "\ntimeline written to " + options.HtmlFile + "\n";
    }
    output = text;
    return 0;
}
