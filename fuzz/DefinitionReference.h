// A plain second reading of definition bytes, written for clarity over speed, and the checks of a loaded
// task list against it. Shared by the in-memory and the file fuzz targets.
#pragma once

#include "FuzzCheck.h"
#include "config/BrantorTypes.h"
#include "config/Format.h"

#include "win32.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace reference {

// Upper-cased name -> index, looked up by views: one hash and one comparison per look-up.
struct NameHash {
    using is_transparent = void;
    // With is_transparent and std::equal_to<>, find accepts a std::string_view without building a
    // std::string, and the stored std::string keys hash through the same view hash, so both sides
    // agree.
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using NameIndex = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;

// Texts are views into the input, which outlives the reading; the upper-cased names are computed once.
struct Entry {
    // True for a line inside a section that has no '='; such an entry keeps Name and Upper empty,
    // and Value and Text both hold the whole trimmed line.
    bool Bare = false;
    std::string_view Name;
    std::string_view Value;
    // The whole trimmed line: name, '=' and value together.
    std::string_view Text;
    std::string Upper; // of Name
    // One-based, counting blank and comment lines too.
    std::int32_t Line = 0;
};

// One per header line, in file order; a repeated header makes a second Section rather than merging
// into the first.
struct Section {
    std::string_view Name;
    std::string Upper;
    std::int32_t Line = 0;
    std::vector<Entry> Entries;
    NameIndex LastKey; // upper-cased key name -> its last key entry
};

// A non-comment line met before any header, kept as its trimmed text.
struct Orphan {
    std::string_view Text;
    std::int32_t Line = 0;
};

struct Definition {
    std::vector<Section> Sections;
    std::vector<Orphan> Orphans;
    NameIndex LastSection; // upper-cased name -> its last section
};

inline std::string_view Trim(std::string_view text) {
    // Every byte with a code up to 32 counts as blank, control characters included; the unsigned
    // char cast keeps bytes above 127 from counting as blank.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The code page's upper case comes from the platform; the reader is what is under test.
inline std::string Upper(std::string_view text) {
    std::string upper(text);
    if (!upper.empty())
        CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
    return upper;
}

inline Definition Read(std::string_view bytes) {
    // Everything from the first 0 byte on is dropped, so "[A]\0[B]" reads as section A alone.
    bytes = bytes.substr(0, bytes.find('\0'));
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // CR LF is one break, and a lone CR or LF is a break of its own: "a\r\r\nb" gives the lines
    // "a", "" and "b".
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] != '\r' && bytes[at] != '\n')
            continue;
        lines.push_back(bytes.substr(start, at - start));
        if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')
            ++at;
        start = at + 1;
    }
    // A last line without a break is kept; a break at the very end adds no empty line.
    if (start < bytes.size())
        lines.push_back(bytes.substr(start));

    Definition ref;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string_view text = Trim(lines[index]);
        const auto line = static_cast<std::int32_t>(index + 1);
        // Only ';' marks a comment, and only as the first character after trimming.
        if (text.empty() || text[0] == ';')
            continue;
        // A header must begin with '[' and end with ']' once trimmed; "[a]b" is not a header and
        // falls through to the key or bare case, while "[]" is a header with an empty name.
        if (text.front() == '[' && text.back() == ']') {
            const std::string_view name = Trim(text.substr(1, text.size() - 2));
            ref.Sections.push_back({name, Upper(name), line, {}, {}});
        } else if (ref.Sections.empty()) {
            ref.Orphans.push_back({text, line});
        } else if (const std::size_t equals = text.find('='); equals != std::string_view::npos) {
            const std::string_view name = Trim(text.substr(0, equals));
            ref.Sections.back().Entries.push_back(
                {false, name, Trim(text.substr(equals + 1)), text, Upper(name), line});
        } else {
            ref.Sections.back().Entries.push_back({true, {}, text, text, {}, line});
        }
    }
    // The indexes are filled in order, so a later duplicate overwrites an earlier one: the last
    // section of a name and the last key of a name within it win. Bare entries never enter
    // LastKey.
    for (std::size_t index = 0; index < ref.Sections.size(); ++index) {
        Section& section = ref.Sections[index];
        ref.LastSection[section.Upper] = index;
        for (std::size_t entry = 0; entry < section.Entries.size(); ++entry)
            if (!section.Entries[entry].Bare)
                section.LastKey[section.Entries[entry].Upper] = entry;
    }
    return ref;
}

// The integer rule, told differently from the reader: count the significant digits instead of
// watching for overflow while accumulating.
inline std::optional<std::int32_t> Number(std::string_view value) {
    bool negative = false;
    // At most one sign, read before any hex prefix: "-$10" is -16, while "$-10" fails.
    if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
        negative = value[0] == '-';
        value.remove_prefix(1);
    }
    bool hex = false;
    if (value.starts_with("0x") || value.starts_with("0X")) {
        hex = true;
        value.remove_prefix(2);
    } else if (!value.empty() && (value[0] == '$' || value[0] == 'x' || value[0] == 'X')) {
        hex = true;
        value.remove_prefix(1);
    }
    // Nothing left after the sign and prefix fails: "", "-" and "0x" all give nullopt.
    if (value.empty())
        return std::nullopt;
    auto digit = [hex](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (hex && c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // Any other character fails the whole value, so "5 " or "1e3" yields nullopt.
    for (char c : value)
        if (digit(c) < 0)
            return std::nullopt;
    // Leading zeros do not count toward the digit limit: "000000000042" reads as 42.
    const std::size_t firstSignificant = value.find_first_not_of('0');
    const std::string_view significant =
        firstSignificant == std::string_view::npos ? std::string_view{} : value.substr(firstSignificant);
    // Ten decimal digits or eight hex digits fit in int64 without overflow; the decimal range is
    // checked after accumulating.
    if (significant.size() > (hex ? 8u : 10u))
        return std::nullopt;
    std::int64_t magnitude = 0;
    for (char c : significant)
        magnitude = magnitude * (hex ? 16 : 10) + digit(c);
    // Hex keeps the 32-bit pattern, and a minus sign negates it in two's complement: "$FFFFFFFF"
    // is -1, "-$1" is -1, and "-$FFFFFFFF" is 1.
    if (hex) {
        std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
        if (negative)
            bits = ~bits + 1u;
        return static_cast<std::int32_t>(bits);
    }
    const std::int64_t number = negative ? -magnitude : magnitude;
    // "2147483648" fails here, while "-2147483648" passes as INT32_MIN.
    if (number < INT32_MIN || number > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

// Look-ups by names already upper-cased.
inline const Section* FindUpperSection(const Definition& ref, std::string_view upperSection) {
    const auto found = ref.LastSection.find(upperSection);
    return found == ref.LastSection.end() ? nullptr : &ref.Sections[found->second];
}

inline const Entry* FindUpperEntry(const Definition& ref, std::string_view upperSection,
                                   std::string_view upperKey) {
    // Only the last section of that name is searched, so a key written solely in an earlier
    // same-named section is not found.
    const Section* found = FindUpperSection(ref, upperSection);
    if (!found)
        return nullptr;
    const auto entry = found->LastKey.find(upperKey);
    return entry == found->LastKey.end() ? nullptr : &found->Entries[entry->second];
}

inline const Section* FindSection(const Definition& ref, std::string_view section) {
    return FindUpperSection(ref, Upper(section));
}

inline const Entry* FindEntry(const Definition& ref, std::string_view section, std::string_view key) {
    return FindUpperEntry(ref, Upper(section), Upper(key));
}

inline std::int32_t NumberOf(const Definition& ref, std::string_view section, std::string_view key,
                             std::int32_t defaultValue) {
    const Entry* entry = FindEntry(ref, section, key);
    // A value that does not parse falls back to the default, just as a missing key does.
    return entry ? Number(entry->Value).value_or(defaultValue) : defaultValue;
}

inline bool Flag(const Definition& ref, std::string_view section, std::string_view key, bool defaultValue) {
    // The default becomes 1 or 0, and any nonzero result is true: "2" is true, "0x0" is false, and
    // "yes" gives the default.
    return NumberOf(ref, section, key, defaultValue ? 1 : 0) != 0;
}

inline bool HasSection(const Definition& ref, std::string_view section) {
    const Section* found = FindSection(ref, section);
    // The last section of the name must hold at least one entry; bare lines count.
    return found && !found->Entries.empty();
}

inline std::string AppSection(std::int32_t number) {
    return "App" + FormatInteger(number);
}

// The settings and the tasks: the consecutive App sections that exist, each with its owner.
inline void CheckLoadedList(const TStartupTaskList& list, const Definition& ref,
                            const std::string& fileName) {
    CHECK(list.FileName == fileName);
    // Each [Config] value missing or unparsable is 0; Protocol and PausedOnStart are compared as
    // bools.
    CHECK(list.InitialDelay == NumberOf(ref, "Config", "InitialDelay", 0));
    CHECK(list.Protocol == Flag(ref, "Config", "Protocol", false));
    CHECK(list.PausedOnStart == Flag(ref, "Config", "PausedOnStart", false));
    CHECK(list.WaitForFreeCore == NumberOf(ref, "Config", "WaitForFreeCore", 0));
    CHECK(list.Measure == NumberOf(ref, "Config", "Measure", 0));

    // Counting stops at the first App section that is missing or empty: with App1, App2 and App4
    // present, count is 2.
    std::int32_t count = 0;
    while (HasSection(ref, AppSection(count + 1)))
        ++count;
    CHECK(list.TaskCount() == count);

    // The key names upper-cased once: plain letters, whatever the code page.
    auto value = [&ref](std::string_view upperSection,
                        std::string_view upperKey) -> std::optional<std::string_view> {
        // The names passed in are already upper-cased, so Upper and the platform call are skipped.
        const Entry* entry = FindUpperEntry(ref, upperSection, upperKey);
        return entry ? std::optional<std::string_view>(entry->Value) : std::nullopt;
    };
    auto number = [&](std::string_view upperSection, std::string_view upperKey, std::int32_t defaultValue) {
        const std::optional<std::string_view> text = value(upperSection, upperKey);
        return text ? Number(*text).value_or(defaultValue) : defaultValue;
    };
    for (std::int32_t index = 0; index < count; ++index) {
        const TStartupTask* task = list.Tasks(index);
        CHECK(task != nullptr);
        CHECK(task->Owner == &list);
        // Written upper-cased directly, so the section name matches the LastSection keys.
        const std::string section = "APP" + FormatInteger(index + 1);
        const std::string_view cmdLine = value(section, "CMDLINE").value_or("");
        // Enabled defaults to 1, so a task with no Enabled key is expected enabled.
        CHECK(task->Enabled == (number(section, "ENABLED", 1) != 0));
        CHECK(task->CmdLine == cmdLine);
        CHECK(task->WorkingDir == value(section, "WORKINGDIR").value_or(""));
        // With no DisplayName the name falls back to the command line, which itself defaults to
        // empty.
        CHECK(task->Name == value(section, "DISPLAYNAME").value_or(cmdLine));
        // The defaults expected when a key is missing or unparsable: StartDelay 60, ShowWindow 1,
        // WaitTimeout 0.
        CHECK(task->StartDelay == number(section, "STARTDELAY", 60));
        CHECK(task->ShowWindow == number(section, "SHOWWINDOW", 1));
        CHECK(task->WaitTimeout == number(section, "WAITTIMEOUT", 0));
        CHECK(task->UseShellExec == (number(section, "USESHELLEXEC", 0) != 0));
        // Only the low 8 bits are kept: "0x1FF" gives 0xFF, and "-1" gives 255.
        CHECK(task->Priority == (static_cast<std::uint32_t>(number(section, "PRIORITY", 0)) & 0xFFu));

        // The options: made only for a task that holds one of their keys, whatever its value.
        bool anyOption = false;
        // A key counts by being present, even with an empty or unparsable value.
        for (std::string_view key :
             {"RETRIES", "RETRYDELAY", "WAITFORWINDOW", "WAITFORPROCESS", "WAITFORPATH", "WAITFORPORT",
              "WAITFORNETWORK", "WAITFORIDLE", "WAITFORTRAY", "WAITFORFREECORE", "GATETIMEOUT",
              "ONGATETIMEOUT", "SKIPIFRUNNING", "HOLDSHOWWINDOW", "RESTART", "RESTARTDELAY", "RESTARTLIMIT",
              "ADOPTEDFROM"})
            anyOption = anyOption || value(section, key).has_value();
        CHECK(task->HasOptions() == anyOption);
        // The checks below run for every task, so a task without options is expected to report
        // these defaults.
        const TTaskOptions& options = task->Options();
        CHECK(options.Retries == number(section, "RETRIES", 0));
        // RetryDelay defaults to 10 and, further down, GateTimeout to 120.
        CHECK(options.RetryDelay == number(section, "RETRYDELAY", 10));
        CHECK(options.WaitForWindow == value(section, "WAITFORWINDOW").value_or(""));
        CHECK(options.WaitForProcess == value(section, "WAITFORPROCESS").value_or(""));
        CHECK(options.WaitForPath == value(section, "WAITFORPATH").value_or(""));
        CHECK(options.WaitForPort == value(section, "WAITFORPORT").value_or(""));
        CHECK(options.WaitForNetwork == (number(section, "WAITFORNETWORK", 0) != 0));
        CHECK(options.WaitForIdle == number(section, "WAITFORIDLE", 0));
        CHECK(options.WaitForTray == (number(section, "WAITFORTRAY", 0) != 0));
        // Only a written value stands in for the [Config] one, a written 0 too.
        CHECK(options.WaitForFreeCore.Set == value(section, "WAITFORFREECORE").has_value());
        // Value is compared as 0 when the key is absent, even though Set is then false.
        CHECK(options.WaitForFreeCore.Value == number(section, "WAITFORFREECORE", 0));
        CHECK(options.GateTimeout == number(section, "GATETIMEOUT", 120));
        CHECK(options.OnGateTimeout == number(section, "ONGATETIMEOUT", 0));
        CHECK(options.SkipIfRunning == value(section, "SKIPIFRUNNING").value_or(""));
        CHECK(options.HoldShowWindow == number(section, "HOLDSHOWWINDOW", 0));
        CHECK(options.AdoptedFrom == value(section, "ADOPTEDFROM").value_or(""));
    }
}

} // namespace reference
