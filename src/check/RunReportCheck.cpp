/*
 * Reads back the run report that the launcher appends, one JSON line per run, and renders it for
 * people. CheckRunReport reads the whole file with ReadReportFile, cuts out the last line and
 * hands it to ParseRunReport. ParseRunReport runs a small JSON parser (TJsonParser into TJson),
 * then pulls typed members into a TRunReport through TMembers, whose shared error string keeps
 * only the first failure. FormatRunReport turns the report into a header, an optional line of run
 * figures and a padded table built by TableText. It adds the figure columns only when some task
 * was measured.
 */
#include "check/RunReportCheck.h"

#include "Guards.h"
#include "config/Format.h"
#include "win32.h"

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

// A JSON value, as much of JSON as the report uses.
struct TJson {
    // Kind says which of the fields below holds the value; the others keep their defaults, so a
    // reader checks Kind before reading any of them.
    enum class TKind { Null, Bool, Number, Text, Array, Object } Kind = TKind::Null;
    bool Bool = false;
    double Number = 0;
    std::string Text;
    std::vector<TJson> Items;
    // Items holds an array's elements in order; Members holds an object's members keyed by name,
    // sorted by the map.
    std::map<std::string, TJson> Members;
};

// A recursive-descent parser over a string_view. FAt is the byte position, advanced by every step,
// and FError keeps the first failure with its 1-based byte position.
class TJsonParser {
public:
    explicit TJsonParser(std::string_view text) : FText(text) {}

    // Parses one value and requires that only blanks follow it; SkipBlanks runs only after a
    // successful parse, through the comma operator. If the value parsed but text remains, no step
    // set FError, so the generic message is built here: for "{}x" FAt ends at 2 and the error
    // reads "unexpected text at byte 3".
    bool ParseWhole(TJson& value, std::string& error) {
        if (!ParseValue(value, 0) || (SkipBlanks(), FAt != FText.size())) {
            error = FError.empty()
                        ? "unexpected text at byte " + FormatInteger(static_cast<std::int64_t>(FAt + 1))
                        : FError;
            return false;
        }
        return true;
    }

private:
    // Only the first failure is kept, so outer callers that fail in turn don't overwrite the
    // innermost, most precise message. It returns false so callers can write return Fail(...).
    bool Fail(const std::string& what) {
        if (FError.empty())
            FError = what + " at byte " + FormatInteger(static_cast<std::int64_t>(FAt + 1));
        return false;
    }
    void SkipBlanks() {
        while (FAt < FText.size() &&
               (FText[FAt] == ' ' || FText[FAt] == '\t' || FText[FAt] == '\r' || FText[FAt] == '\n'))
            ++FAt;
    }
    // Skips blanks first, so a separator or closing bracket may be preceded by whitespace; on a
    // mismatch nothing after the blanks is consumed.
    bool Take(char c) {
        SkipBlanks();
        if (FAt < FText.size() && FText[FAt] == c) {
            ++FAt;
            return true;
        }
        return false;
    }
    // Matches the exact bytes of word at FAt, with no blank skipping; substr shortens at the
    // text's end, so a cut-off word simply doesn't match.
    bool Word(std::string_view word) {
        if (FText.substr(FAt, word.size()) != word)
            return false;
        FAt += word.size();
        return true;
    }

    // Dispatches on the first non-blank byte. depth counts the containers above this value; a
    // value more than 16 levels down fails, which bounds the recursion.
    bool ParseValue(TJson& value, int depth) {
        if (depth > 16)
            return Fail("nested too deeply");
        SkipBlanks();
        if (FAt >= FText.size())
            return Fail("the text ends early");
        const char c = FText[FAt];
        if (c == '{')
            return ParseObject(value, depth);
        if (c == '[')
            return ParseArray(value, depth);
        if (c == '"') {
            value.Kind = TJson::TKind::Text;
            return ParseText(value.Text);
        }
        if (Word("null")) {
            value.Kind = TJson::TKind::Null;
            return true;
        }
        // Word consumed the whole word, so its last two bytes tell the words apart: "true" ends in
        // "ue", "false" in "se".
        if (Word("true") || Word("false")) {
            value.Kind = TJson::TKind::Bool;
            value.Bool = FText[FAt - 1] == 'e' && FText[FAt - 2] == 'u';
            return true;
        }
        // Anything else is tried as a number; a byte that starts no number fails there with "no
        // value".
        return ParseNumber(value);
    }

    // Accepts an optional minus, one or more digits and an optional fraction with at least one
    // digit. Exponents are not read, so "1e3" stops after "1" and ParseWhole then reports the "e".
    // For "-12.5", whole becomes 12, then 5 × 0.1 is added, and the sign makes it -12.5.
    bool ParseNumber(TJson& value) {
        const std::size_t start = FAt;
        if (FAt < FText.size() && FText[FAt] == '-')
            ++FAt;
        double whole = 0;
        std::size_t digits = 0;
        for (; FAt < FText.size() && FText[FAt] >= '0' && FText[FAt] <= '9'; ++FAt, ++digits)
            whole = whole * 10 + (FText[FAt] - '0');
        if (digits == 0)
            return Fail("no value");
        if (FAt < FText.size() && FText[FAt] == '.') {
            ++FAt;
            double scale = 0.1;
            std::size_t decimals = 0;
            for (; FAt < FText.size() && FText[FAt] >= '0' && FText[FAt] <= '9';
                 ++FAt, ++decimals, scale /= 10)
                whole += (FText[FAt] - '0') * scale;
            if (decimals == 0)
                return Fail("no digit after the decimal point");
        }
        value.Kind = TJson::TKind::Number;
        // The minus was skipped before the digits, so the sign is applied here by looking back at
        // the first byte.
        value.Number = FText[start] == '-' ? -whole : whole;
        return true;
    }

    // Called with FAt on the opening quote; appends the decoded bytes to text and leaves FAt just
    // past the closing quote. Bytes of 0x80 and above pass through unchanged, so UTF-8 text stays
    // as written.
    bool ParseText(std::string& text) {
        ++FAt; // the opening quote
        for (;;) {
            if (FAt >= FText.size())
                return Fail("a text does not end");
            const char c = FText[FAt++];
            if (c == '"')
                return true;
            // Raw bytes below 0x20 are refused inside a text, since JSON requires them escaped.
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail("a control character in a text");
            if (c != '\\') {
                text += c;
                continue;
            }
            if (FAt >= FText.size())
                return Fail("a text does not end");
            const char escape = FText[FAt++];
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                text += escape;
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'b':
                text += '\b';
                break;
            case 'f':
                text += '\f';
                break;
            case 'u': {
                unsigned code = 0;
                for (int i = 0; i < 4; ++i, ++FAt) {
                    const char h = FAt < FText.size() ? FText[FAt] : '\0';
                    const int digit = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : -1;
                    if (digit < 0)
                        return Fail("a broken \\u escape");
                    code = code * 16 + static_cast<unsigned>(digit);
                }
                // The report escapes control characters only; their code is the byte.
                if (code > 0xFF)
                    return Fail("a character the report never writes");
                text += static_cast<char>(code);
                break;
            }
            default:
                return Fail("an unknown escape");
            }
        }
    }

    // The items of an array or the members of an object, separated by commas, up to close; item reads one.
    template <typename F>
    bool ParseItems(TJson& value, TJson::TKind kind, char close, const char* unclosed, F item) {
        // Skips the opening bracket, which the caller has already seen. A close right away gives
        // an empty container; otherwise items are read until no comma follows. A trailing comma,
        // as in "[1,]", sends "]" to ParseValue, which fails with "no value".
        ++FAt;
        value.Kind = kind;
        if (Take(close))
            return true;
        do {
            if (!item())
                return false;
        } while (Take(','));
        // A missing close becomes the container's own message, unless an inner step already set
        // one.
        return Take(close) || Fail(unclosed);
    }

    bool ParseArray(TJson& value, int depth) {
        return ParseItems(value, TJson::TKind::Array, ']', "an array does not end", [&] {
            // The element is appended first and then parsed in place, so a nested value is built
            // directly inside Items.
            value.Items.emplace_back();
            return ParseValue(value.Items.back(), depth + 1);
        });
    }

    bool ParseObject(TJson& value, int depth) {
        return ParseItems(value, TJson::TKind::Object, '}', "an object does not end", [&] {
            SkipBlanks();
            // Member names must be quoted texts; a bare word or the end of the text fails here.
            if (FAt >= FText.size() || FText[FAt] != '"')
                return Fail("a member without a name");
            std::string name;
            if (!ParseText(name))
                return false;
            if (!Take(':'))
                return Fail("a member without a value");
            // operator[] creates the member under its name, and the value is parsed straight into
            // it.
            return ParseValue(value.Members[name], depth + 1);
        });
    }

    // Only a view: the caller's text must outlive the parser.
    std::string_view FText;
    std::size_t FAt = 0;
    std::string FError;
};

// Reads the members of one object into a record; the first missing or mistyped member is the error.
class TMembers {
public:
    // object and error are held by reference and must outlive this reader; where prefixes each
    // message, e.g. "task 3: ".
    TMembers(const TJson& object, std::string where, std::string& error)
        : FObject(object), FWhere(std::move(where)), FError(error) {}

    // Finds a member and checks its kind. nullable also lets a JSON null through, and the caller
    // then checks Kind to tell the two apart. A missing or mistyped member records an error and
    // gives nullptr.
    const TJson* Get(const char* name, TJson::TKind kind, bool nullable = false) {
        auto found = FObject.Members.find(name);
        if (found == FObject.Members.end())
            return Fail(name, "is missing");
        if (found->second.Kind == kind || (nullable && found->second.Kind == TJson::TKind::Null))
            return &found->second;
        return Fail(name, "has the wrong kind of value");
    }
    bool Text(const char* name, std::string& text) {
        const TJson* value = Get(name, TJson::TKind::Text);
        if (value != nullptr)
            text = value->Text;
        return value != nullptr;
    }
    // Accepts a number only if it has no fraction and lies within low..high, then converts it. The
    // 2^53 bound that callers pass is the range in which a double holds every whole number
    // exactly.
    bool Whole(const TJson& value, const char* name, std::int64_t low, std::int64_t high,
               std::int64_t& number) {
        if (value.Number != std::floor(value.Number) || value.Number < static_cast<double>(low) ||
            value.Number > static_cast<double>(high))
            return Fail(name, "is no whole number in range") != nullptr;
        number = static_cast<std::int64_t>(value.Number);
        return true;
    }

private:
    // Writes only while the shared error is still empty, so across several readers over one error
    // string the first failure wins. With where "task 2: " and a missing "pid" the text reads task
    // 2: "pid" is missing.
    const TJson* Fail(const char* name, const char* what) {
        if (FError.empty())
            FError = FWhere + "\"" + name + "\" " + what;
        return nullptr;
    }

    const TJson& FObject;
    std::string FWhere;
    // A reference to the caller's error string, shared by every TMembers built on it.
    std::string& FError;
};

// A measured figure: a whole number, or the word that stands for a missing one ("none" where allowed).
bool ReadFigure(TMembers& members, const TJson& object, const char* name, bool windowWords,
                std::int64_t& figure) {
    // The two words are checked before the number so they don't fail as a mistyped member. Any
    // other text, or "none" when windowWords is false, falls through to Get and is reported as the
    // wrong kind of value; a number must be whole and within 0..2^53.
    auto found = object.Members.find(name);
    if (found != object.Members.end() && found->second.Kind == TJson::TKind::Text) {
        if (found->second.Text == "not measured") {
            figure = NotMeasured;
            return true;
        }
        if (windowWords && found->second.Text == "none") {
            figure = NoWindow;
            return true;
        }
    }
    const TJson* value = members.Get(name, TJson::TKind::Number);
    return value != nullptr && members.Whole(*value, name, 0, INT64_C(1) << 53, figure);
}

// The figures of a measured task; a line of a run without Measure, or of an older version, has none.
bool ReadTaskFigures(const TJson& json, std::size_t index, TMembers& members, TReportTask& task,
                     std::string& error) {
    // Whether "launched" is present decides whether the task has figures at all; without it
    // task.Figures stays untouched and the read succeeds.
    if (json.Members.find("launched") == json.Members.end())
        return true;
    TTaskFigures figures;
    const TJson* launched = members.Get("launched", TJson::TKind::Number);
    const TJson* span = members.Get("span", TJson::TKind::Number);
    // The short-circuit stops at the first failing member, whose message TMembers has already
    // recorded.
    if (launched == nullptr || span == nullptr ||
        !members.Whole(*launched, "launched", 0, INT64_C(1) << 53, figures.Launched) ||
        !members.Whole(*span, "span", 0, INT64_C(1) << 53, figures.Span) ||
        !ReadFigure(members, json, "window", true, figures.Window) ||
        !ReadFigure(members, json, "cpu", false, figures.Cpu) ||
        !ReadFigure(members, json, "io", false, figures.Io) ||
        !ReadFigure(members, json, "memory", false, figures.Memory))
        return false;
    auto partial = json.Members.find("partial");
    if (partial != json.Members.end()) {
        const TJson* names = members.Get("partial", TJson::TKind::Array);
        if (names == nullptr)
            return false;
        // Each name in "partial" is turned into its bit by FigureOfName, and the bits are ORed
        // together. An empty array adds no bit; a non-text or unknown name fails the task.
        for (const TJson& name : names->Items) {
            std::uint8_t bit = 0;
            if (name.Kind != TJson::TKind::Text || !FigureOfName(name.Text, bit)) {
                error = "task " + FormatInteger(static_cast<std::int64_t>(index + 1)) +
                        ": an unknown figure in \"partial\"";
                return false;
            }
            figures.Partial |= bit;
        }
    }
    // Assigned only after every member was read, so a failed read leaves no half-set figures on
    // the task.
    task.Figures = figures;
    return true;
}

// Reads one element of "tasks" into task; index is 0-based, but the messages count from 1. Returns
// false at the first problem with the reason in error, and members already read stay set on task.
bool ReadTask(const TJson& json, std::size_t index, TReportTask& task, std::string& error) {
    if (json.Kind != TJson::TKind::Object) {
        error = "task " + FormatInteger(static_cast<std::int64_t>(index + 1)) + " is no object";
        return false;
    }
    TMembers members(json, "task " + FormatInteger(static_cast<std::int64_t>(index + 1)) + ": ", error);
    std::string result;
    if (!members.Text("name", task.Name) || !members.Text("cmdline", task.CmdLine) ||
        !members.Text("result", result))
        return false;
    if (!ResultOfText(result, task.Result)) {
        error = "task " + FormatInteger(static_cast<std::int64_t>(index + 1)) + ": unknown result \"" +
                result + "\"";
        return false;
    }
    // All four lookups run before any check, so each can record its problem, but only the first in
    // this order reaches error.
    const TJson* waited = members.Get("waited", TJson::TKind::Array);
    const TJson* started = members.Get("started", TJson::TKind::Text, true);
    const TJson* pid = members.Get("pid", TJson::TKind::Number, true);
    const TJson* retries = members.Get("retries", TJson::TKind::Number);
    if (waited == nullptr || started == nullptr || pid == nullptr || retries == nullptr)
        return false;
    for (const TJson& wait : waited->Items) {
        if (wait.Kind != TJson::TKind::Object) {
            error = "task " + FormatInteger(static_cast<std::int64_t>(index + 1)) + ": a wait is no object";
            return false;
        }
        TMembers waitMembers(
            wait, "task " + FormatInteger(static_cast<std::int64_t>(index + 1)) + " wait: ", error);
        TReportWait entry;
        const TJson* seconds = waitMembers.Get("seconds", TJson::TKind::Number);
        if (!waitMembers.Text("for", entry.For) || seconds == nullptr)
            return false;
        entry.Seconds = seconds->Number;
        task.Waits.push_back(entry);
    }
    // A null "started" leaves an empty text, which FormatRunReport shows as "-".
    task.StartedAt = started->Kind == TJson::TKind::Text ? started->Text : std::string();
    std::int64_t number = 0;
    // A null pid leaves ProcessId unset; a number must fit in 32 bits.
    if (pid->Kind == TJson::TKind::Number) {
        if (!members.Whole(*pid, "pid", 0, 0xFFFFFFFF, number))
            return false;
        task.ProcessId = static_cast<std::uint32_t>(number);
    }
    if (!members.Whole(*retries, "retries", 0, 0x7FFFFFFF, number))
        return false;
    task.Retries = static_cast<std::int32_t>(number);
    // Only a task that held its windows has the count.
    if (json.Members.count("held") != 0) {
        const TJson* held = members.Get("held", TJson::TKind::Number);
        if (held == nullptr || !members.Whole(*held, "held", 0, 0x7FFFFFFF, number))
            return false;
        task.Held = static_cast<std::int32_t>(number);
    }
    auto exit = json.Members.find("exit");
    // "exit" is required. The lookup with kind Null here only serves to record the message that it
    // is missing.
    if (exit == json.Members.end()) {
        members.Get("exit", TJson::TKind::Null);
        return false;
    }
    // Three forms are accepted: a whole 32-bit number sets ExitCode, the text "still running" sets
    // StillRunning, and null leaves both unset. Any other value is reported as the wrong kind
    // through the same Get with kind Null.
    if (exit->second.Kind == TJson::TKind::Number) {
        if (!members.Whole(exit->second, "exit", 0, 0xFFFFFFFF, number))
            return false;
        task.ExitCode = static_cast<std::uint32_t>(number);
    } else if (exit->second.Kind == TJson::TKind::Text && exit->second.Text == "still running") {
        task.StillRunning = true;
    } else if (exit->second.Kind != TJson::TKind::Null) {
        members.Get("exit", TJson::TKind::Null);
        return false;
    }
    // The presence of "restarts", even as an empty array, marks the task as watched.
    if (auto restarts = json.Members.find("restarts"); restarts != json.Members.end()) {
        const TJson* list = members.Get("restarts", TJson::TKind::Array);
        if (list == nullptr)
            return false;
        task.Watched = true;
        for (const TJson& restart : list->Items) {
            TMembers restartMembers(
                restart, "task " + FormatInteger(static_cast<std::int64_t>(index + 1)) + " restart: ", error);
            TReportRestart entry;
            // "exit" is looked up before the object check, and a null exit leaves the entry's
            // ExitCode unset. The error.empty() test keeps a message that a member lookup has
            // already recorded.
            const TJson* code = restartMembers.Get("exit", TJson::TKind::Number, true);
            if (restart.Kind != TJson::TKind::Object || !restartMembers.Text("at", entry.At) ||
                code == nullptr) {
                if (error.empty())
                    error = "task " + FormatInteger(static_cast<std::int64_t>(index + 1)) +
                            ": a restart is no object";
                return false;
            }
            if (code->Kind == TJson::TKind::Number) {
                if (!restartMembers.Whole(*code, "exit", 0, 0xFFFFFFFF, number))
                    return false;
                entry.ExitCode = static_cast<std::uint32_t>(number);
            }
            task.Restarts.push_back(entry);
        }
    }
    // Only a failed task carries the error code and text; for other results they are not read even
    // when present.
    if (task.Result == TTaskResult::Failed) {
        const TJson* code = members.Get("code", TJson::TKind::Number);
        if (code == nullptr || !members.Text("error", task.ErrorText) ||
            !members.Whole(*code, "code", 0, 0xFFFFFFFF, number))
            return false;
        task.ErrorCode = static_cast<std::uint32_t>(number);
    }
    // The figures come last; they are optional, and their absence is no error.
    return ReadTaskFigures(json, index, members, task, error);
}

// Shows each wait as its name and its seconds rounded to tenths, joined by commas, or "-" when the
// task waited for nothing. 2.46 s gives 24.6, rounded to 25 tenths and shown as "2.5 s".
std::string WaitedText(const TReportTask& task) {
    if (task.Waits.empty())
        return "-";
    std::string text;
    for (const TReportWait& wait : task.Waits) {
        const auto tenths = static_cast<std::int64_t>(std::llround(wait.Seconds * 10));
        if (!text.empty())
            text += ", ";
        text += wait.For + " " + FormatInteger(tenths / 10) + "." + FormatInteger(tenths % 10) + " s";
    }
    return text;
}

// Starts with the result's word and appends only the facts the task has: error code and text for a
// failure, the process id, the exit code or else "still running", and the retry, held-window and
// restart counts, using the singular for one, e.g. ", 1 retry, 2 windows held".
std::string ResultLine(const TReportTask& task) {
    std::string text = ResultText(task.Result);
    if (task.Result == TTaskResult::Failed)
        text += " (" + FormatInteger(task.ErrorCode) + ": " + task.ErrorText + ")";
    if (task.ProcessId)
        text += ", process " + FormatInteger(*task.ProcessId);
    if (task.ExitCode)
        text += ", exit code " + FormatInteger(*task.ExitCode);
    else if (task.StillRunning)
        text += ", still running";
    if (task.Retries > 0)
        text += ", " + FormatInteger(task.Retries) + (task.Retries == 1 ? " retry" : " retries");
    if (task.Held)
        text += ", " + FormatInteger(*task.Held) + (*task.Held == 1 ? " window held" : " windows held");
    if (!task.Restarts.empty())
        text += ", " + FormatInteger(static_cast<std::int64_t>(task.Restarts.size())) +
                (task.Restarts.size() == 1 ? " restart" : " restarts");
    return text;
}

// A figure of one task for the table, "*" after one that Exit, Skip or session end cut short.
std::string FigureCell(const TReportTask& task, std::int64_t TTaskFigures::*figure, std::uint8_t bit,
                       std::string (*text)(std::int64_t)) {
    // figure points to the member to show and bit is its flag in Partial; Launched passes 0, so it
    // is never starred. A task without figures shows "-". NoWindow shows "none", any other
    // negative value shows "not measured", and the rest go through text.
    if (!task.Figures)
        return "-";
    const std::int64_t value = *task.Figures.*figure;
    std::string cell = value == NoWindow ? "none" : value < 0 ? "not measured" : text(value);
    if (task.Figures->Partial & bit)
        cell += " *";
    return cell;
}

// Pads text with blanks up to width; a text already that wide or wider is returned as it is.
std::string Padded(const std::string& text, std::size_t width) {
    return text + std::string(text.size() < width ? width - text.size() : 0, ' ');
}

} // namespace

// Below one second the value is shown in whole milliseconds; from one second on it is rounded to
// tenths, halves upward. 2449 ms gives (2449+50)/100 = 24 tenths, "2.4 s"; 2450 ms gives 25
// tenths, "2.5 s".
std::string DurationText(std::int64_t milliseconds) {
    if (milliseconds < 1000)
        return FormatInteger(milliseconds) + " ms";
    const std::int64_t tenths = (milliseconds + 50) / 100;
    return FormatInteger(tenths / 10) + "." + FormatInteger(tenths % 10) + " s";
}

// Rounds to the nearest 1024: 307200 bytes gives (307200+512)/1024 = 300, "300 KB". From 1 MB on
// it shows tenths of MB: 3670016 bytes gives (36700160+524288)/1048576 = 35 tenths, "3.5 MB".
std::string BytesText(std::int64_t bytes) {
    if (bytes < 1024)
        return FormatInteger(bytes) + " B";
    if (bytes < 1024 * 1024)
        return FormatInteger((bytes + 512) / 1024) + " KB";
    const std::int64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
    return FormatInteger(tenths / 10) + "." + FormatInteger(tenths % 10) + " MB";
}

// NotSettled marks a run that did not settle within its Measure time; any other value is a
// duration in milliseconds.
std::string SettledText(const TRunFigures& figures) {
    return figures.Settled == NotSettled ? "not within Measure seconds" : DurationText(figures.Settled);
}

// The "at " before the settled time is dropped for the NotSettled text, which reads "settled not
// within Measure seconds". The line ends in a newline, and the empty result for an unmeasured run
// adds nothing.
std::string RunFiguresLine(const TRunReport& report) {
    if (!report.Figures)
        return "";
    return "measured for " + FormatInteger(report.Figures->Measure) + " s: up " +
           DurationText(report.Figures->SinceBoot) + " since boot, last start at " +
           DurationText(report.Figures->LastStart) + ", settled " +
           (report.Figures->Settled == NotSettled ? "" : "at ") + SettledText(*report.Figures) + "\n";
}

// The cells follow the order of the header added in FormatRunReport; Impact is derived from the
// task's CPU and I/O figures.
std::vector<std::string> FigureCells(const TReportTask& task) {
    std::string impact = "-";
    if (task.Figures)
        impact = ImpactText(ImpactOf(task.Figures->Cpu, task.Figures->Io));
    return {FigureCell(task, &TTaskFigures::Launched, 0, DurationText),
            FigureCell(task, &TTaskFigures::Window, FigureWindow, DurationText),
            FigureCell(task, &TTaskFigures::Cpu, FigureCpu, DurationText),
            FigureCell(task, &TTaskFigures::Io, FigureIo, BytesText),
            FigureCell(task, &TTaskFigures::Memory, FigureMemory, BytesText),
            impact};
}

// Works in two passes. The first finds each column's widest cell over all rows, which may differ
// in length. The second pads every cell except a row's last to its column width and puts two
// blanks between cells. With rows {"Name","Result"} and {"ab","ok"}, column 0 is 4 wide and the
// second row reads "ab    ok".
std::string TableText(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column)
            line += column + 1 < row.size() ? Padded(row[column], widths[column]) + "  " : row[column];
        // An empty last cell leaves no blanks at the line's end.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += line + "\n";
    }
    return text;
}

// error is cleared first, because the parser and TMembers write only into an empty error. Tasks
// and Figures are reset before being filled, so a reused report keeps nothing from an earlier
// line; after a failure it may hold part of this one.
bool ParseRunReport(std::string_view line, TRunReport& report, std::string& error) {
    TJson json;
    error.clear();
    if (!TJsonParser(line).ParseWhole(json, error))
        return false;
    if (json.Kind != TJson::TKind::Object) {
        error = "the line is no JSON object";
        return false;
    }
    TMembers members(json, "", error);
    // "tasks" is looked up before the texts, so when it is missing too, its message is the one
    // kept.
    const TJson* tasks = members.Get("tasks", TJson::TKind::Array);
    if (!members.Text("file", report.File) || !members.Text("began", report.Began) ||
        !members.Text("ended", report.Ended) || tasks == nullptr)
        return false;
    report.Tasks.clear();
    for (std::size_t i = 0; i < tasks->Items.size(); ++i) {
        report.Tasks.emplace_back();
        if (!ReadTask(tasks->Items[i], i, report.Tasks.back(), error))
            return false;
    }
    report.Figures.reset();
    // A report without "measure" has no run figures and is complete here.
    if (json.Members.find("measure") == json.Members.end())
        return true;
    TRunFigures figures;
    const TJson* measure = members.Get("measure", TJson::TKind::Number);
    const TJson* sinceBoot = members.Get("sinceBoot", TJson::TKind::Number);
    const TJson* lastStart = members.Get("lastStart", TJson::TKind::Number);
    if (measure == nullptr || sinceBoot == nullptr || lastStart == nullptr ||
        !members.Whole(*measure, "measure", 0, INT64_C(1) << 31, figures.Measure) ||
        !members.Whole(*sinceBoot, "sinceBoot", 0, INT64_C(1) << 53, figures.SinceBoot) ||
        !members.Whole(*lastStart, "lastStart", 0, INT64_C(1) << 53, figures.LastStart))
        return false;
    // "settled" is either the exact text "not within Measure seconds", which is not read as a
    // number and leaves figures.Settled as TRunFigures starts it, or a whole number. Anything
    // else, or its absence, fails through Get.
    auto settled = json.Members.find("settled");
    if (settled == json.Members.end() || settled->second.Kind != TJson::TKind::Text ||
        settled->second.Text != "not within Measure seconds") {
        const TJson* value = members.Get("settled", TJson::TKind::Number);
        if (value == nullptr || !members.Whole(*value, "settled", 0, INT64_C(1) << 53, figures.Settled))
            return false;
    }
    report.Figures = figures;
    return true;
}

// Builds the header with file, begin and end, then the run's figure line, a blank line and the
// table. When any figure was cut short, it adds the note that explains "*".
std::string FormatRunReport(const TRunReport& report) {
    std::string text = "Run of " + report.File + "\nbegan " + report.Began + ", ended " + report.Ended + "\n";
    // The figures' columns come before the result, whose text is the longest, and only in a measured run:
    // the table of a run without Measure stays as it was.
    bool measured = false;
    // partial decides whether the closing note is printed, so every "*" that FigureCell adds has
    // its explanation.
    bool partial = false;
    for (const TReportTask& task : report.Tasks) {
        measured = measured || task.Figures;
        partial = partial || (task.Figures && task.Figures->Partial != 0);
    }
    std::vector<std::vector<std::string>> rows = {{"Name", "Waited", "Started at"}};
    if (measured)
        rows[0].insert(rows[0].end(), {"Launched", "Window", "CPU", "I/O", "Memory", "Impact"});
    rows[0].push_back("Result");
    for (const TReportTask& task : report.Tasks) {
        // Every row starts with the same three cells as the header; an empty StartedAt is shown as
        // "-".
        rows.push_back({task.Name, WaitedText(task), task.StartedAt.empty() ? "-" : task.StartedAt});
        if (measured) {
            const std::vector<std::string> figures = FigureCells(task);
            rows.back().insert(rows.back().end(), figures.begin(), figures.end());
        }
        rows.back().push_back(ResultLine(task));
    }
    // For an unmeasured run RunFiguresLine is empty, which leaves just a blank line between the
    // header and the table.
    text += RunFiguresLine(report) + "\n" + TableText(rows);
    if (partial)
        text += "\n* partial: the measuring ended early (Exit, Skip or session end)\n";
    return text;
}

// content is appended to, not cleared, so the caller passes it in empty.
bool ReadReportFile(const std::string& fileName, std::string& content, std::string& errors) {
    // Shared for writing too: the launcher may be appending the next run.
    THandleGuard file(CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    bool read = file.Valid();
    // Reads in 64 KiB chunks until ReadFile reports zero bytes, the end of the file; an open or
    // read failure ends the loop with read false.
    for (char buffer[65536]; read;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) {
            read = false;
            break;
        }
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    if (!read) {
        errors = fileName + ": the report cannot be read\n";
        return false;
    }
    if (content.empty()) {
        errors = fileName + ": the report holds no run\n";
        return false;
    }
    // Without a final line end the launcher may still be writing the last line, so the file is
    // refused rather than showing a cut-off run.
    if (content.back() != '\n') {
        errors = fileName + ": the last line is partly written (no line end); no run is shown\n";
        return false;
    }
    return true;
}

// Returns 0 with the table, or with json the raw last line, in output; returns 2 with the reason
// in errors. Only the last line is parsed, so earlier runs have no effect on the result.
int CheckRunReport(const std::string& fileName, bool json, std::string& output, std::string& errors) {
    std::string content;
    if (!ReadReportFile(fileName, content, errors))
        return 2;
    // end starts on the final '\n', which ReadReportFile guarantees, and steps back over a '\r'
    // before it; the line runs from just after the previous '\n' up to end. For "A\nB\r\n", end is
    // 3, the previous '\n' is at 1, and the line is "B". With no earlier '\n', the line starts at
    // byte 0.
    std::size_t end = content.size() - 1;
    if (end > 0 && content[end - 1] == '\r')
        --end;
    const std::size_t start = content.rfind('\n', end == 0 ? 0 : end - 1);
    const std::string line = content.substr(start == std::string::npos || end == 0 ? 0 : start + 1,
                                            end - (start == std::string::npos || end == 0 ? 0 : start + 1));
    TRunReport report;
    std::string error;
    if (!ParseRunReport(line, report, error)) {
        errors = fileName + ": the last line is no whole report: " + error + "\n";
        return 2;
    }
    // The JSON form passes the line on as it was read, without its line end, plus a '\n'.
    output = json ? line + "\n" : FormatRunReport(report);
    return 0;
}
