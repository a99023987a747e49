/*
 * Tests the timeline of measured runs. ReadTimelineRuns reads a JSON-lines report into the runs of
 * the newest line's file, and RunCheck --timeline prints the last of those runs as a text table or
 * writes it as an HTML page made by TimelineHtml. The helpers read that page the way a browser
 * would: Elements pulls tags out with regexes, ScaleOf derives the Gantt axis from its tick texts,
 * Chart cuts one <svg> out, and RowTexts pairs each row's texts with its task name. Bars, waits,
 * lines and texts are then compared with the report's figures to within one pixel. TimelineFile
 * gives each test a temporary folder, so the failure cases can check that nothing is left written.
 */
#include "check/DefinitionCheck.h"
#include "check/SvgWriter.h"
#include "check/Timeline.h"
#include "log/RunReport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

// Runs of one file with every kind of figure, a run of another file, an older line without figures, a
// line cut by a crash, a task renamed (Chat to Messenger) and tasks added in the last run.
const std::string Fixture = std::string(BRANTOR_TEST_DATA) + "/measured-runs.jsonl";

// Binary mode keeps the bytes as they are, so the "\r\n" ends of lines and the page compared later
// are not translated.
std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One element of the page as the browser would see it: its name, its attributes and its text.
struct TElement {
    std::string Name;
    std::map<std::string, std::string> Attributes;
    std::string Text;
    // at() throws when the attribute is missing, and stod throws when it is no number, so a
    // malformed element fails the test instead of reading as 0.
    double Number(const char* attribute) const { return std::stod(Attributes.at(attribute)); }
    // The class attribute is split at blanks and compared word by word, so "bar" does not match a
    // class such as "bars".
    bool HasClass(const std::string& name) const {
        auto found = Attributes.find("class");
        if (found == Attributes.end())
            return false;
        std::istringstream words(found->second);
        for (std::string word; words >> word;)
            if (word == name)
                return true;
        return false;
    }
};

// The elements of one kind inside [begin, end) of the page, in their order.
std::vector<TElement> Elements(const std::string& page, const std::string& name, std::size_t begin = 0,
                               std::size_t end = std::string::npos) {
    // npos as the end means the rest of the page; any other end is turned into the substring's
    // length, end minus begin.
    const std::string part = page.substr(begin, end == std::string::npos ? end : end - begin);
    // Group 1 holds the attributes, each a blank and a lower-case name="value". Group 3 is the
    // text up to the next "<", so it is empty for "/>" and, for an element with children, holds
    // only the text before the first child.
    const std::regex tag("<" + name + "((?: [a-z0-9-]+=\"[^\"]*\")*)(/>|>([^<]*))");
    const std::regex attribute(" ([a-z0-9-]+)=\"([^\"]*)\"");
    std::vector<TElement> found;
    for (auto match = std::sregex_iterator(part.begin(), part.end(), tag); match != std::sregex_iterator();
         ++match) {
        TElement element{name, {}, (*match)[3]};
        const std::string attributes = (*match)[1];
        for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), attribute);
             a != std::sregex_iterator(); ++a)
            element.Attributes[(*a)[1]] = (*a)[2];
        found.push_back(element);
    }
    return found;
}

// The Gantt chart's scale read from its axis: the x of 0 s and the pixels per second.
struct TScale {
    // Both values stay 0 when the axis has fewer than two ticks, which is why tests check that
    // PerSecond is above 1 before using the scale.
    double Zero = 0;
    double PerSecond = 0;
    // Example: with Zero 100 and PerSecond 10, a launch at 1500 ms lies at x 115.
    double X(std::int64_t milliseconds) const {
        return Zero + PerSecond * static_cast<double>(milliseconds) / 1000;
    }
};

TScale ScaleOf(const std::string& gantt) {
    std::vector<std::pair<double, double>> ticks; // seconds, x
    // Only axis ticks such as "20 s" count: the class must be tick, the text must end in " s" and
    // start with a digit, and stod reads its leading number.
    for (const TElement& text : Elements(gantt, "text"))
        if (text.HasClass("tick") && text.Text.size() > 2 && text.Text.substr(text.Text.size() - 2) == " s" &&
            std::isdigit(static_cast<unsigned char>(text.Text[0])))
            ticks.emplace_back(std::stod(text.Text), text.Number("x"));
    if (ticks.size() < 2)
        return {};
    // The scale is taken from the first and the last tick only. Example: "0 s" at x 150 and "80 s"
    // at x 950 give Zero 150 and (950 - 150) / 80 = 10 pixels per second.
    return {ticks.front().second,
            (ticks.back().second - ticks.front().second) / (ticks.back().first - ticks.front().first)};
}

// The chart of a class ("gantt", "trendchart") from its <svg> to its end.
std::string Chart(const std::string& page, const std::string& name) {
    // The chart is found by its class attribute; the substring stops before "</svg>". Without a
    // closing tag, npos minus start makes it run to the page's end.
    const std::size_t start = page.find("<svg class=\"" + name + "\"");
    if (start == std::string::npos)
        return "";
    return page.substr(start, page.find("</svg>", start) - start);
}

// A text as the browser shows it: the writer's four entities read back.
std::string Unescaped(std::string text) {
    // &amp; last: "&amp;lt;" is the text "&lt;".
    const std::pair<std::string, std::string> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    // After each replacement the search goes on one past the inserted letter, so a letter that was
    // just put in is never read as the start of another entity.
    for (const auto& [entity, letter] : entities)
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, entity.size(), letter);
    return text;
}

// Each Gantt row's texts of one class, with the row's task name, in the page's order.
std::vector<std::pair<std::string, std::string>> RowTexts(const std::string& gantt, const std::string& kind) {
    std::vector<std::pair<std::string, std::string>> found;
    // Each "<g " opens one row, which ends at the next "</g>", so rows must not nest. The row's
    // name is the data-name of the group's own tag, and at() throws if it is missing.
    for (std::size_t begin = gantt.find("<g "); begin != std::string::npos;
         begin = gantt.find("<g ", begin + 1)) {
        const std::size_t end = gantt.find("</g>", begin);
        const std::string name = Elements(gantt, "g", begin, end).at(0).Attributes.at("data-name");
        for (const TElement& text : Elements(gantt, "text", begin, end))
            if (text.HasClass(kind))
                found.emplace_back(Unescaped(name), Unescaped(text.Text));
    }
    return found;
}

// The default count of 10 is above the fixture's four runs of its newest file, so all of them are
// read. EXPECT_TRUE reports a failed read without stopping the test.
TTimelineRuns FixtureRuns(std::size_t count = 10) {
    TTimelineRuns runs;
    std::string error;
    EXPECT_TRUE(ReadTimelineRuns(Read(Fixture), count, runs, error)) << error;
    return runs;
}

class TimelineFile : public ::testing::Test {
protected:
    // Path joins names under the temporary folder's host path, and WriteReport always overwrites
    // runs.jsonl, so every row of a test starts from its own report.
    std::string Path(const std::string& name) const { return Root.HostRoot + "/" + name; }
    std::string WriteReport(const std::string& content) const {
        std::ofstream(Path("runs.jsonl"), std::ios::binary) << content;
        return Path("runs.jsonl");
    }
    TempFolder Root;
};

} // namespace

// The fixture's four runs of its newest file are read. The run of the other file and the line cut
// by the crash are counted on the third line, tasks that are new in the last run are marked
// "(new)", and figures cut short by the end of measuring are marked "*".
TEST(Timeline, TheLastRunIsATextTimelineWithTheRunsLeftOutCounted) {
    std::string output, errors;
    ASSERT_EQ(RunCheck({"--timeline", Fixture}, output, errors), 0) << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(output,
              "Timeline of C:\\Users\\me\\logon.sdf\n"
              "run began 2024-01-31T18:00:00.000, ended 2024-01-31T18:00:59.000; 4 runs of this file read\n"
              "1 run of another file left out; 1 line that is no whole report left out\n"
              "measured for 60 s: up 41.3 s since boot, last start at 12.7 s, settled at 19.8 s\n"
              "\n"
              "Name              Wait   Launch  Window        CPU           I/O           Impact        0 s "
              "... 80 s\n"
              "Mail              8.0 s  8.0 s   4.1 s         1.5 s         4.0 MB        High          "
              "....|##----------------------------\n"
              "Messenger (new)   3.5 s  11.5 s  2.0 s         450 ms        100 KB        Medium            "
              ".|#-----------------------------\n"
              "Sync (new)        1.0 s  12.6 s  none *        120 ms *      2 KB *        Low                "
              ".|----------\n"
              "Shell link (new)  -      12.7 s  not measured  not measured  not measured  not measured       "
              " |------------------------------\n"
              "Old tool (new)    -      -       -             -             -             disabled\n"
              "\n"
              "* partial: the measuring ended early (Exit, Skip or session end)\n");
}

// The count keeps the newest runs, listed oldest first. The run of the other file and the
// unreadable line are counted the same for every count.
TEST(Timeline, RunsAreThoseOfTheNewestLinesFileAndAtMostTheCountAsked) {
    struct Row {
        std::size_t Count;
        std::vector<std::string> Began; // of the runs read, oldest first
    };
    const Row rows[] = {
        {10,
         {"2024-01-29T08:00:00.000", "2024-01-30T08:00:00.000", "2024-01-31T08:00:00.000",
          "2024-01-31T18:00:00.000"}},
        {2, {"2024-01-31T08:00:00.000", "2024-01-31T18:00:00.000"}},
        {1, {"2024-01-31T18:00:00.000"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Count);
        const TTimelineRuns runs = FixtureRuns(row.Count);
        std::vector<std::string> began;
        for (const TRunReport& run : runs.Runs)
            began.push_back(run.Began);
        EXPECT_EQ(began, row.Began);
        EXPECT_EQ(runs.OtherFiles, 1u);
        EXPECT_EQ(runs.Unreadable, 1u);
    }
    // Matched by name: the renamed task is new, the kept one is not; one run alone has nothing new.
    const TTimelineRuns runs = FixtureRuns();
    EXPECT_FALSE(IsNewTask(runs, "Mail"));
    EXPECT_TRUE(IsNewTask(runs, "Messenger"));
    EXPECT_FALSE(IsNewTask(FixtureRuns(1), "Messenger"));
}

// Each row of the last run is checked against the axis: the name left of the axis, the bar from
// launch to launch plus span, the window part, the launch mark, the waits before it, and the
// settled line.
TEST(Timeline, ThePageDrawsEachTaskOnTheAxisWithinAPixel) {
    const TTimelineRuns runs = FixtureRuns();
    const std::string page = TimelineHtml(runs);
    const std::size_t ganttStart = page.find("<svg class=\"gantt\"");
    ASSERT_NE(ganttStart, std::string::npos);
    const std::string gantt = page.substr(ganttStart, page.find("</svg>", ganttStart) - ganttStart);
    const TScale scale = ScaleOf(gantt);
    ASSERT_GT(scale.PerSecond, 1.0) << "no axis of seconds";

    const TRunReport& run = runs.Runs.back();
    const std::vector<TElement> groups = Elements(gantt, "g");
    // There is one group for every task of the last run, including the ones without figures, such
    // as the disabled task.
    ASSERT_EQ(groups.size(), run.Tasks.size());
    std::size_t at = 0;
    double lastY = -1;
    for (std::size_t i = 0; i < run.Tasks.size(); ++i) {
        const TReportTask& task = run.Tasks[i];
        SCOPED_TRACE(task.Name);
        EXPECT_EQ(groups[i].Attributes.at("data-name"), task.Name) << "rows in the file's order";
        // at moves to the end of the previous row, so each find takes the next group in order.
        const std::size_t begin = gantt.find("<g ", at);
        const std::size_t end = gantt.find("</g>", begin);
        at = end;
        const std::vector<TElement> texts = Elements(gantt, "text", begin, end);
        ASSERT_FALSE(texts.empty());
        EXPECT_TRUE(texts[0].HasClass("name"));
        EXPECT_LT(texts[0].Number("x"), scale.Zero) << "names on the left of the axis";
        EXPECT_GT(texts[0].Number("y"), lastY) << "one row each";
        lastY = texts[0].Number("y");

        std::map<std::string, TElement> rects;
        // Only the first rect of each kind in the row is kept.
        for (const TElement& rect : Elements(gantt, "rect", begin, end))
            for (const char* kind : {"bar", "towindow", "launch", "delay", "gate"})
                if (rect.HasClass(kind) && !rects.count(kind))
                    rects.emplace(kind, rect);
        // A task without figures draws no bar, and the checks of positions below are skipped for
        // it.
        if (!task.Figures) {
            EXPECT_EQ(rects.count("bar"), 0u);
            continue;
        }
        const TTaskFigures& figures = *task.Figures;
        ASSERT_EQ(rects.count("bar"), 1u) << "every measured task has its bar";
        EXPECT_NEAR(rects.at("bar").Number("x"), scale.X(figures.Launched), 1.0);
        EXPECT_NEAR(rects.at("bar").Number("x") + rects.at("bar").Number("width"),
                    scale.X(figures.Launched + figures.Span), 1.0);
        // The bar's class names its impact, so its color follows ImpactOf for the same cpu and io;
        // a task whose impact is not measured gets "unmeasured".
        EXPECT_TRUE(rects.at("bar").HasClass(ImpactOf(figures.Cpu, figures.Io) == TImpact::High     ? "high"
                                             : ImpactOf(figures.Cpu, figures.Io) == TImpact::Medium ? "medium"
                                             : ImpactOf(figures.Cpu, figures.Io) == TImpact::Low
                                                 ? "low"
                                                 : "unmeasured"));
        EXPECT_EQ(rects.at("bar").HasClass("partial"), figures.Partial != 0);
        // The launch mark's x lies one pixel left of the launch time.
        EXPECT_NEAR(rects.at("launch").Number("x") + 1, scale.X(figures.Launched), 1.0);
        // A negative Window means the task had no window: no towindow rect is drawn. Otherwise the
        // rect is as wide as the time to the window in pixels.
        if (figures.Window >= 0)
            EXPECT_NEAR(rects.at("towindow").Number("width"), scale.PerSecond * figures.Window / 1000.0, 1.0);
        else
            EXPECT_EQ(rects.count("towindow"), 0u);
        // The waits are drawn before the launch: the first of them, a delay if there is one and a
        // gate otherwise, starts at the launch minus the sum of all waits.
        if (!task.Waits.empty()) {
            const std::string first = rects.count("delay") ? "delay" : "gate";
            double waited = 0;
            for (const TReportWait& wait : task.Waits)
                waited += wait.Seconds;
            EXPECT_NEAR(rects.at(first).Number("x"), scale.X(figures.Launched) - waited * scale.PerSecond,
                        1.0)
                << "the waits end at the launch";
        }
    }
    bool settled = false;
    for (const TElement& line : Elements(gantt, "line"))
        if (line.HasClass("settled") && line.Number("y2") > line.Number("y1")) { // not the legend's
            settled = true;
            EXPECT_NEAR(line.Number("x1"), scale.X(run.Figures->Settled), 1.0);
        }
    EXPECT_TRUE(settled) << "the settled line";
    EXPECT_NE(page.find("1 run of another file left out"), std::string::npos);
}

// Nothing on the page may load anything from outside it: the Content-Security-Policy denies
// everything by default, and no script, link, URL or imported font appears.
TEST(Timeline, ThePageIsSelfContainedAndItsTrendHasAPointPerRun) {
    const TTimelineRuns runs = FixtureRuns();
    const std::string page = TimelineHtml(runs);
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'"),
              std::string::npos);
    for (const char* outside :
         {"<script", "http:", "https:", "src=", "href=", "url(", "@import", "@font-face"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;

    const std::size_t trendStart = page.find("<svg class=\"trendchart\"");
    ASSERT_NE(trendStart, std::string::npos);
    const std::string trend = page.substr(trendStart);
    std::map<std::string, std::size_t> points; // per line's title
    // Each polyline in the trend is titled with its line's name, and its points are the pairs
    // separated by blanks in the points attribute.
    const std::regex line("<polyline class=\"[^\"]*\" points=\"([^\"]*)\"><title>([^<]*)</title>");
    for (auto match = std::sregex_iterator(trend.begin(), trend.end(), line); match != std::sregex_iterator();
         ++match) {
        std::istringstream pairs((*match)[1]);
        std::size_t count = 0;
        for (std::string pair; pairs >> pair;)
            ++count;
        // A second polyline with the same title would overwrite the first one's count.
        points[(*match)[2]] = count;
    }
    // The older line has no figures: three measured runs, one of them not settled.
    EXPECT_EQ(points["last start"], 3u);
    EXPECT_EQ(points["settled"], 2u);
    EXPECT_EQ(points["Mail"], 3u);
    EXPECT_EQ(points["Chat"], 2u);
    EXPECT_EQ(points["Messenger"], 1u);
    // count is used rather than points["Sync"], since operator[] would insert the key and make the
    // check pass by itself.
    EXPECT_EQ(points.count("Sync"), 1u) << "a task without a window has a line without points";
    std::size_t marked = 0;
    for (const TElement& circle : Elements(trend, "circle"))
        marked += circle.HasClass("new") ? 1 : 0;
    // Chat is new in the first measured run after the older line, Messenger in the last; Sync never had a
    // window and Shell link no figures.
    EXPECT_EQ(marked, 2u);
}

// The 100 tasks launch one second apart, each spanning 60 s, so the bars must stack at least 12
// pixels apart and all of them must fit inside the chart.
TEST(Timeline, AHundredTasksEachHaveTheirOwnRow) {
    TRunReport run;
    run.File = "big.sdf";
    run.Began = "2024-01-31T08:00:00.000";
    run.Ended = "2024-01-31T08:03:00.000";
    run.Figures = TRunFigures{60, 30000, 99 * 1000, 150000};
    for (int i = 0; i < 100; ++i) {
        TReportTask task;
        task.Name = "Task " + std::to_string(i);
        task.Result = TTaskResult::Started;
        task.Waits = {{"StartDelay", 1}};
        // The first two figures are read as Launched and Span elsewhere in these tests: task i
        // launches at i seconds and runs for 60 s.
        task.Figures = TTaskFigures{1000 * i, 60000, 500, 10 * i, 0, 1 << 20, 0};
        run.Tasks.push_back(task);
    }
    TTimelineRuns runs;
    runs.Runs = {run};
    const std::string page = TimelineHtml(runs);
    const std::size_t ganttStart = page.find("<svg class=\"gantt\"");
    const std::string gantt = page.substr(ganttStart, page.find("</svg>", ganttStart) - ganttStart);
    const TScale scale = ScaleOf(gantt);
    std::vector<double> rows;
    for (const TElement& rect : Elements(gantt, "rect"))
        if (rect.HasClass("bar"))
            rows.push_back(rect.Number("y"));
    ASSERT_EQ(rows.size(), 100u);
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_GE(rows[i] - rows[i - 1], 12.0) << "row " << i << " apart from the one above";
    // Searching from ganttStart makes the first svg found the Gantt chart itself.
    const TElement svg = Elements(page, "svg", ganttStart)[0];
    EXPECT_GT(svg.Number("height"), rows.back() + 12) << "the last row inside the chart";
    // The last task launches at 99 s and spans 60 s, so the axis must run to 159 s at the same
    // scale as its ticks.
    EXPECT_NEAR(scale.X(159000) - scale.Zero, scale.PerSecond * 159, 1.0);
}

// Each row writes its own report and arguments, and after each one the folder must hold only what
// the test made itself: no page, no temporary file and no "none" folder.
TEST_F(TimelineFile, BadInputIsAClearMessageAndExitCode2WithNothingWritten) {
    const std::string whole = Read(Fixture);
    // A directory named folder.html stands where one row asks the page to be written.
    std::filesystem::create_directory(Path("folder.html"));
    struct Row {
        const char* Name;
        std::vector<std::string> Arguments;
        std::string Report; // the report file's content
        std::string Error;
    };
    // The fixture's own cut line is counted and skipped, but a bad last line of the report fails
    // the whole read, whether it is cut short or whole yet no report.
    const Row rows[] = {
        {"a partly written last line",
         {"--timeline", "{report}", "--html", "{out}"},
         whole + "{\"file\":",
         "the last line is partly written"},
        {"a last line that is no report",
         {"--timeline", "{report}"},
         whole + "{\"file\":1}\r\n",
         "the last line is no whole report"},
        {"no run", {"--timeline", "{report}"}, "", "the report holds no run"},
        {"no report file", {"--timeline", "{missing}"}, whole, "the report cannot be read"},
        {"a folder that does not exist",
         {"--timeline", "{report}", "--html", "{nofolder}"},
         whole,
         "the timeline cannot be written"},
        {"a folder in the page's place",
         {"--timeline", "{report}", "--html", "{folder}"},
         whole,
         "the timeline cannot be written"},
        {"no count of runs", {"--timeline", "{report}", "--runs", "0"}, whole, "usage:"},
        {"a count that is no number", {"--timeline", "{report}", "--runs", "ten"}, whole, "usage:"},
        {"--html without --timeline", {"--report", "{report}", "--html", "{out}"}, whole, "usage:"},
        {"no JSON form", {"--timeline", "--json", "{report}"}, whole, "usage:"},
    };
    // The placeholders in braces are replaced by paths in the temporary folder; any other argument
    // is passed as it stands.
    const std::map<std::string, std::string> places = {{"{report}", Path("runs.jsonl")},
                                                       {"{missing}", Path("missing.jsonl")},
                                                       {"{out}", Path("out.html")},
                                                       {"{nofolder}", Path("none/out.html")},
                                                       {"{folder}", Path("folder.html")}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        WriteReport(row.Report);
        std::vector<std::string> arguments;
        for (const std::string& argument : row.Arguments)
            arguments.push_back(places.count(argument) ? places.at(argument) : argument);
        std::string output, errors;
        EXPECT_EQ(RunCheck(arguments, output, errors), 2);
        EXPECT_EQ(output, "");
        EXPECT_NE(errors.find(row.Error), std::string::npos) << errors;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(Root.HostRoot))
            left.push_back(entry.path().filename().string());
        // directory_iterator gives no fixed order, so the names are sorted before they are
        // compared.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"folder.html", "runs.jsonl"})) << "nothing half-written";
    }
}

// An old page is replaced by the page of the three runs asked for, with no out.html.tmp left
// beside it.
TEST_F(TimelineFile, AWrittenPageReplacesTheOldOneWhole) {
    std::ofstream(Path("out.html")) << "the page of yesterday";
    std::string output, errors;
    ASSERT_EQ(RunCheck({"--timeline", Fixture, "--html", Path("out.html"), "--runs", "3"}, output, errors), 0)
        << errors;
    EXPECT_NE(output.find("timeline written to " + Path("out.html")), std::string::npos);
    EXPECT_EQ(Read(Path("out.html")), TimelineHtml(FixtureRuns(3)));
    EXPECT_FALSE(std::filesystem::exists(Path("out.html.tmp")));
}

// Each label holds the window, cpu, io and impact once, adds "(partial)" when the measuring ended
// early, and is reduced to "not measured" when there are no such figures.
TEST(Timeline, EachRowsLabelShowsEachFigureOnce) {
    const std::vector<std::pair<std::string, std::string>> labels = {
        {"Mail", "window 4.1 s, cpu 1.5 s, io 4.0 MB, High"},
        {"Messenger", "window 2.0 s, cpu 450 ms, io 100 KB, Medium"},
        {"Sync", "window none, cpu 120 ms, io 2 KB, Low (partial)"},
        {"Shell link", "not measured"},
    };
    // Old tool was not started: no figures, no label.
    EXPECT_EQ(RowTexts(Chart(TimelineHtml(FixtureRuns()), "gantt"), "label"), labels);
}

// FittedText keeps the longest beginning that fits the width at size 12 together with "...".
// Cutting two letters from the width of the whole name still leaves room for "OneDri...", since
// the dots are narrower than "ve".
TEST(Timeline, ATextTooWideIsCutToItsLongestBeginningThatFits) {
    const std::string name = "Microsoft OneDrive";
    const double cut = TextWidth("Microsoft One...", 12);
    const struct {
        double Width;
        std::string Shown;
    } rows[] = {
        {TextWidth(name, 12), name}, // exactly as wide as the room
        {TextWidth(name, 12) + 50, name},
        {TextWidth(name, 12) - 0.1, "Microsoft OneDri..."}, // the dots are narrower than "ve"
        {cut, "Microsoft One..."},
        {cut - 0.1, "Microsoft On..."},
        {1, "..."}, // no letter fits: the cut shows at least
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Width);
        EXPECT_EQ(FittedText(name, row.Width, 12), row.Shown);
    }
    // An empty text stays empty even with no room at all; no dots are shown for it.
    EXPECT_EQ(FittedText("", 0, 12), "");
}

TEST(Timeline, EveryTextLiesWithinItsChart) {
    // Two runs: the last one's tasks have a name longer than the names' column (one of them new, one with
    // the writer's entities in it) and the longest labels the figures make.
    TRunReport before;
    before.File = "long.sdf";
    before.Began = "2024-01-30T08:00:00.000";
    before.Ended = "2024-01-30T08:01:00.000";
    TReportTask kept;
    // The name holds all four characters that the writer turns into entities.
    kept.Name = "Backup & <Sync> of the \"team\" folders, every logon";
    kept.Result = TTaskResult::Started;
    before.Tasks = {kept};
    TRunReport last = before;
    last.Began = "2024-01-31T08:00:00.000";
    last.Ended = "2024-01-31T08:01:00.000";
    last.Figures = TRunFigures{60, 30000, 12000, 59000};
    // The non-zero last value marks the figures partial, which turns the label's impact into "High
    // (partial)".
    last.Tasks[0].Figures =
        TTaskFigures{12000, 60000, NotMeasured, 1500, NotMeasured, NotMeasured, FigureCpu};
    TReportTask added;
    // Forty wide letters overflow the names' column, and the task is new, so the cut must also
    // leave room for " (new)".
    added.Name = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";
    added.Result = TTaskResult::Disabled;
    last.Tasks.push_back(added);
    TTimelineRuns built;
    built.Runs = {before, last};
    const struct {
        const char* Name;
        TTimelineRuns Runs;
    } cases[] = {{"the fixture", FixtureRuns()}, {"long names and labels", built}};

    for (const auto& item : cases) {
        SCOPED_TRACE(item.Name);
        const std::string page = TimelineHtml(item.Runs);
        // Where a text's x lies in it, by the text-anchor that the page's style sets for its class.
        std::map<std::string, std::string> anchors;
        // The style sets a text-anchor only for classes; exactly two of them, names and ticks, are
        // expected.
        const std::regex rule("\\.([a-z-]+)\\{text-anchor:(start|middle|end)[;}]");
        for (auto match = std::sregex_iterator(page.begin(), page.end(), rule);
             match != std::sregex_iterator(); ++match)
            anchors[(*match)[1]] = (*match)[2];
        ASSERT_EQ(anchors.size(), 2u) << "names and ticks";
        for (const char* chart : {"gantt", "trendchart"}) {
            SCOPED_TRACE(chart);
            const std::string svg = Chart(page, chart);
            ASSERT_FALSE(svg.empty());
            const double width = Elements(svg, "svg").at(0).Number("width");
            for (const TElement& text : Elements(svg, "text")) {
                SCOPED_TRACE(text.Text);
                // The width is measured on the text as the browser shows it, after its entities
                // are read back.
                const double extent = TextWidth(Unescaped(text.Text), 12);
                double left = text.Number("x");
                for (const auto& [kind, anchor] : anchors)
                    if (text.HasClass(kind))
                        left -= anchor == "end" ? extent : anchor == "middle" ? extent / 2 : 0;
                EXPECT_GE(left, 0);
                EXPECT_LE(left + extent, width);
            }
        }
    }
    // A name cut to fit shows whole when pointed at.
    const std::string gantt = Chart(TimelineHtml(built), "gantt");
    const std::vector<std::pair<std::string, std::string>> names = {
        {kept.Name, "Backup & <Sync> of the \"t..."}, {added.Name, "WWWWWWWWWWWW... (new)"}};
    EXPECT_EQ(RowTexts(gantt, "name"), names);
    // The whole name stays in the row's title, escaped, so that it shows when pointed at.
    EXPECT_NE(
        gantt.find("<title>Backup &amp; &lt;Sync&gt; of the &quot;team&quot; folders, every logon</title>"),
        std::string::npos);
    EXPECT_EQ(RowTexts(gantt, "label"),
              (std::vector<std::pair<std::string, std::string>>{
                  {kept.Name, "window not measured, cpu 1.5 s, io not measured, High (partial)"}}));
}
