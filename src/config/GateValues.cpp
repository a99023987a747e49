/*
 * Turns a startup task's options into gate values and readable text: parses "host:port", takes the
 * program file name from a command line, matches program names regardless of case and of a missing
 * ".exe", and works out free-core thresholds. GatesOfTask walks the GateKinds table and reads one
 * option per row through the row's member pointers, falling back to the task's list for inherited
 * rows. GatesOf joins the words of those gates into one phrase through ListedWords.
 */
#include "config/GateValues.h"

#include "config/Format.h"
#include "win32.h"

#include <algorithm>
#include <vector>

namespace {

std::string_view FilePart(std::string_view path) {
    // Keeps what follows the folder part, with ':' as well as both slashes treated as separators.
    return path.substr(FolderPartLength(path, "\\/:"));
}

// The task's own value when it sets one, else its list's; 0 for 0 or less.
std::int32_t InheritedNumber(const TStartupTask& task, TTaskNumber TTaskOptions::*own,
                             std::int32_t TStartupTaskList::*fallback) {
    const TTaskNumber& set = task.Options().*own;
    // A set own value wins even when it is 0 or negative, which then yields 0 without consulting
    // the list; a task without an owner falls back to 0.
    const std::int32_t number = set.Set ? set.Value : task.Owner ? task.Owner->*fallback : 0;
    return number > 0 ? number : 0;
}

} // namespace

bool ParseHostPort(std::string_view text, std::string& host, std::uint16_t& port, std::string& why) {
    // The last colon separates the port, so "::1:80" keeps "::1" as host.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        why = Joined({"no port in \"", text, "\": write <host>:<port>"});
        return false;
    }
    const std::string_view number = text.substr(colon + 1);
    std::uint32_t value = 0;
    // At most five digits keeps value small, and the range check still refuses "70000" and "0";
    // leading zeros pass, so "080" is port 80.
    bool digits = !number.empty() && number.size() <= 5;
    for (char c : number) {
        digits = digits && c >= '0' && c <= '9';
        value = digits ? value * 10 + static_cast<std::uint32_t>(c - '0') : value;
    }
    if (!digits || value < 1 || value > 65535) {
        why = Joined({"the port \"", number, "\" is no number from 1 to 65535"});
        return false;
    }
    // The port is checked first, so ":abc" reports the port and ":80" the missing host.
    if (colon == 0) {
        why = Joined({"no host before the port in \"", text, "\""});
        return false;
    }
    host = std::string(text.substr(0, colon));
    port = static_cast<std::uint16_t>(value);
    return true;
}

std::string ProgramFileOf(std::string_view cmdLine) {
    std::string_view program;
    // A quoted program runs to the closing quote, or to the end when there is none; otherwise to
    // the first space or tab: "\"C:\A B\x.exe\" -q" yields "x.exe".
    if (!cmdLine.empty() && cmdLine.front() == '"') {
        const std::size_t close = cmdLine.find('"', 1);
        program = cmdLine.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else {
        program = cmdLine.substr(0, cmdLine.find_first_of(" \t"));
    }
    return std::string(FilePart(program));
}

bool SameProgram(std::string_view wanted, std::string_view running) {
    const std::string want = UpperCased(FilePart(wanted));
    const std::string have = UpperCased(FilePart(running));
    if (want.empty())
        return false;
    if (want == have)
        return true;
    // ".exe" upper-cased is ".EXE" in every code page.
    return FilePart(wanted).find('.') == std::string_view::npos && have.size() == want.size() + 4 &&
           have.starts_with(want) && have.ends_with(".EXE");
}

std::int32_t FreeCorePercent(const TStartupTask& task) {
    return InheritedNumber(task, &TTaskOptions::WaitForFreeCore, &TStartupTaskList::WaitForFreeCore);
}

std::int32_t FreeCoreCap(std::uint32_t processors) {
    // 64-bit arithmetic keeps processors * 100 from overflowing; 4 processors give 375, and 0 or 1
    // give the floor of 75.
    const std::int64_t cap = std::int64_t{processors} * 100 - 25;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(cap, 75, 2147483647));
}

std::string ListedWords(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t index = 0; index < words.size(); ++index) {
        // {"a","b","c"} gives "a, b and c", two words give "a and b", none give "".
        if (index > 0)
            text += index + 1 == words.size() ? " and " : ", ";
        text += words[index];
    }
    return text;
}

std::vector<TTaskGate> GatesOfTask(const TStartupTask& task) {
    const TTaskOptions& options = task.Options();
    std::vector<TTaskGate> gates;
    for (const TGateKindRow& row : GateKinds) {
        // Flag rows record "1" as their value and use row.Before alone as their words.
        if (row.Flag != nullptr) {
            if (options.*row.Flag)
                gates.push_back({&row, "1", row.Before});
            continue;
        }
        if (row.Inherited != nullptr) {
            // Inherited rows also use row.Before alone as words, without the number.
            if (const std::int32_t number = InheritedNumber(task, row.Inherited, row.Fallback); number > 0)
                gates.push_back({&row, FormatInteger(number), row.Before});
            continue;
        }
        std::string value;
        // A nonzero number takes precedence over text; a row whose number is 0 and whose text is
        // empty adds no gate.
        if (row.Number != nullptr && options.*row.Number != 0)
            value = FormatInteger(options.*row.Number);
        else if (row.Text != nullptr)
            value = options.*row.Text;
        if (!value.empty())
            gates.push_back({&row, value, Joined({row.Before, value, row.After})});
    }
    return gates;
}

std::string GatesOf(const TStartupTask& task) {
    std::vector<std::string> words;
    for (TTaskGate& gate : GatesOfTask(task))
        words.push_back(std::move(gate.Words));
    return ListedWords(words);
}
