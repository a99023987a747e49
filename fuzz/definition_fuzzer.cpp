// Feeds arbitrary bytes to the definition reader and, through a file, to the task list, and checks every
// result against a plain re-reading of the same bytes that favours clarity over speed.
#include "config/BrantorTypes.h"

#include "win32.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char* condition, int line) {
    std::fprintf(stderr, "definition_fuzzer.cpp:%d: check failed: %s\n", line, condition);
    std::abort();
}

#define CHECK(condition) ((condition) ? (void)0 : Fail(#condition, __LINE__))

// ---- The reference reading --------------------------------------------------------------------------

struct RefEntry {
    bool Bare = false;
    std::string Name;
    std::string Value;
    std::string Text;
    std::int32_t Line = 0;
};

struct RefSection {
    std::string Name;
    std::int32_t Line = 0;
    std::vector<RefEntry> Entries;
    std::map<std::string, std::size_t> LastKey; // upper-cased key name -> its last key entry
};

struct RefOrphan {
    std::string Text;
    std::int32_t Line = 0;
};

struct RefDefinition {
    std::vector<RefSection> Sections;
    std::vector<RefOrphan> Orphans;
    std::map<std::string, std::size_t> LastSection; // upper-cased section name -> its last section
};

std::string Trim(std::string_view text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The code page's upper case comes from the platform; the reader is what is under test.
std::string Upper(std::string_view text) {
    std::string upper(text);
    if (!upper.empty())
        CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
    return upper;
}

RefDefinition ReadReference(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] != '\r' && bytes[at] != '\n')
            continue;
        lines.push_back(bytes.substr(start, at - start));
        if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')
            ++at;
        start = at + 1;
    }
    if (start < bytes.size())
        lines.push_back(bytes.substr(start));

    RefDefinition ref;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string text = Trim(lines[index]);
        const auto line = static_cast<std::int32_t>(index + 1);
        if (text.empty() || text[0] == ';')
            continue;
        if (text.front() == '[' && text.back() == ']') {
            ref.Sections.push_back({Trim(std::string_view(text).substr(1, text.size() - 2)), line, {}, {}});
        } else if (ref.Sections.empty()) {
            ref.Orphans.push_back({text, line});
        } else if (const std::size_t equals = text.find('='); equals != std::string::npos) {
            ref.Sections.back().Entries.push_back(
                {false, Trim(text.substr(0, equals)), Trim(text.substr(equals + 1)), text, line});
        } else {
            ref.Sections.back().Entries.push_back({true, {}, text, text, line});
        }
    }
    for (std::size_t index = 0; index < ref.Sections.size(); ++index) {
        RefSection& section = ref.Sections[index];
        ref.LastSection[Upper(section.Name)] = index;
        for (std::size_t entry = 0; entry < section.Entries.size(); ++entry)
            if (!section.Entries[entry].Bare)
                section.LastKey[Upper(section.Entries[entry].Name)] = entry;
    }
    return ref;
}

// The integer rule, told differently from the reader: count the significant digits instead of
// watching for overflow while accumulating.
std::optional<std::int32_t> ReferenceNumber(std::string_view value) {
    bool negative = false;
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
    for (char c : value)
        if (digit(c) < 0)
            return std::nullopt;
    const std::size_t firstSignificant = value.find_first_not_of('0');
    const std::string_view significant =
        firstSignificant == std::string_view::npos ? std::string_view{} : value.substr(firstSignificant);
    if (significant.size() > (hex ? 8u : 10u))
        return std::nullopt;
    std::int64_t magnitude = 0;
    for (char c : significant)
        magnitude = magnitude * (hex ? 16 : 10) + digit(c);
    if (hex) {
        std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
        if (negative)
            bits = ~bits + 1u;
        return static_cast<std::int32_t>(bits);
    }
    const std::int64_t number = negative ? -magnitude : magnitude;
    if (number < INT32_MIN || number > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

const RefSection* FindRefSection(const RefDefinition& ref, std::string_view section) {
    const auto found = ref.LastSection.find(Upper(section));
    return found == ref.LastSection.end() ? nullptr : &ref.Sections[found->second];
}

const RefEntry* FindRefEntry(const RefDefinition& ref, std::string_view section, std::string_view key) {
    const RefSection* found = FindRefSection(ref, section);
    if (!found)
        return nullptr;
    const auto entry = found->LastKey.find(Upper(key));
    return entry == found->LastKey.end() ? nullptr : &found->Entries[entry->second];
}

std::string RefText(const RefDefinition& ref, std::string_view section, std::string_view key,
                    std::string_view defaultValue) {
    const RefEntry* entry = FindRefEntry(ref, section, key);
    return std::string(entry ? std::string_view(entry->Value) : defaultValue);
}

std::int32_t RefNumber(const RefDefinition& ref, std::string_view section, std::string_view key,
                       std::int32_t defaultValue) {
    const RefEntry* entry = FindRefEntry(ref, section, key);
    return entry ? ReferenceNumber(entry->Value).value_or(defaultValue) : defaultValue;
}

bool RefFlag(const RefDefinition& ref, std::string_view section, std::string_view key, bool defaultValue) {
    return RefNumber(ref, section, key, defaultValue ? 1 : 0) != 0;
}

bool RefHasSection(const RefDefinition& ref, std::string_view section) {
    const RefSection* found = FindRefSection(ref, section);
    return found && !found->Entries.empty();
}

// ---- The reader ---------------------------------------------------------------------------------

bool Inside(std::string_view view, std::string_view owner) {
    return view.empty() ||
           (view.data() >= owner.data() && view.data() + view.size() <= owner.data() + owner.size());
}

// Flips the case of the plain letters: look-ups must not see the difference.
std::string OtherCase(std::string_view name) {
    std::string flipped(name);
    for (char& c : flipped)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            c = static_cast<char>(c ^ 0x20);
    return flipped;
}

void CheckParsedContent(const TDefinitionReader& reader, const RefDefinition& ref, std::string_view bytes) {
    CHECK(reader.Bytes() == bytes);
    const std::string_view owned = reader.Bytes();

    const auto& orphans = reader.LinesBeforeFirstHeader();
    CHECK(orphans.size() == ref.Orphans.size());
    for (std::size_t index = 0; index < orphans.size(); ++index) {
        CHECK(orphans[index].Text == ref.Orphans[index].Text);
        CHECK(orphans[index].Line == ref.Orphans[index].Line);
        CHECK(Inside(orphans[index].Text, owned));
    }

    const auto& sections = reader.Sections();
    const std::vector<TDefinitionEntry> entries = reader.Entries();
    CHECK(sections.size() == ref.Sections.size());
    std::size_t entryIndex = 0;
    for (std::size_t index = 0; index < sections.size(); ++index) {
        const TDefinitionSection& section = sections[index];
        const RefSection& expected = ref.Sections[index];
        CHECK(section.Name == expected.Name);
        CHECK(section.UpperName == Upper(expected.Name));
        CHECK(Inside(section.Name, owned));
        CHECK(section.Line == expected.Line);
        CHECK(section.FirstEntry == static_cast<std::int32_t>(entryIndex));
        CHECK(section.EntryCount == static_cast<std::int32_t>(expected.Entries.size()));
        for (const RefEntry& expectedEntry : expected.Entries) {
            CHECK(entryIndex < entries.size());
            const TDefinitionEntry& entry = entries[entryIndex++];
            CHECK(entry.Section == static_cast<std::int32_t>(index));
            CHECK(entry.Line == expectedEntry.Line);
            CHECK(entry.Bare == expectedEntry.Bare);
            CHECK(entry.Name == expectedEntry.Name);
            CHECK(entry.Value == expectedEntry.Value);
            CHECK(entry.Text == expectedEntry.Text);
            CHECK(entry.UpperName == Upper(expectedEntry.Name));
            CHECK(Inside(entry.Name, owned) && Inside(entry.Value, owned) && Inside(entry.Text, owned));
        }
    }
    CHECK(entryIndex == entries.size());
}

void CheckKeyLookUp(const TDefinitionReader& reader, const RefDefinition& ref, std::string_view section,
                    std::string_view key) {
    const RefEntry* expected = FindRefEntry(ref, section, key);
    const std::optional<TDefinitionEntry> found = reader.FindEntry(section, key);
    CHECK(found.has_value() == (expected != nullptr));
    if (found)
        CHECK(found->Line == expected->Line && found->Value == expected->Value && !found->Bare);

    const std::string_view missing = "\x01 not in the file";
    CHECK(reader.ReadText(section, key, missing) == RefText(ref, section, key, missing));
    for (std::int32_t defaultValue : {0, -7, INT32_MIN})
        CHECK(reader.ReadNumber(section, key, defaultValue) == RefNumber(ref, section, key, defaultValue));
    CHECK(reader.ReadFlag(section, key, true) == RefFlag(ref, section, key, true));
    CHECK(reader.ReadFlag(section, key, false) == RefFlag(ref, section, key, false));
}

void CheckLookUps(const TDefinitionReader& reader, const RefDefinition& ref) {
    for (const RefSection& section : ref.Sections) {
        const std::size_t last = ref.LastSection.at(Upper(section.Name));
        CHECK(reader.FindSection(section.Name) == &reader.Sections()[last]);
        CHECK(reader.FindSection(OtherCase(section.Name)) == &reader.Sections()[last]);
        CHECK(reader.HasSection(section.Name) == !ref.Sections[last].Entries.empty());
        // Names never hold a 0 byte, so a look-up that stops at one would be wrong.
        CHECK(reader.FindSection(section.Name + '\0') == nullptr);

        for (const RefEntry& entry : section.Entries) {
            // A bare line is never a key, also when its text is looked up as one.
            CheckKeyLookUp(reader, ref, section.Name, entry.Bare ? entry.Value : entry.Name);
            if (entry.Bare)
                continue;
            CheckKeyLookUp(reader, ref, OtherCase(section.Name), OtherCase(entry.Name));
        }
    }
}

// ---- The task list ------------------------------------------------------------------------------

// A task of the fuzzer's own that notes when the list destroys it.
class TWatchedTask : public TStartupTask {
public:
    TWatchedTask(TStartupTaskList* owner, int id, std::vector<int>& destroyed)
        : TStartupTask(owner), Id(id), Destroyed(destroyed) {}
    ~TWatchedTask() override { Destroyed.push_back(Id); }

    const int Id;

private:
    std::vector<int>& Destroyed;
};

std::string AppSection(std::int32_t number) {
    return "App" + std::to_string(number);
}

void CheckLoadedList(const TStartupTaskList& list, const RefDefinition& ref, const std::string& fileName) {
    CHECK(list.FileName == fileName);
    CHECK(list.InitialDelay == RefNumber(ref, "Config", "InitialDelay", 0));
    CHECK(list.Protocol == RefFlag(ref, "Config", "Protocol", false));
    CHECK(list.PausedOnStart == RefFlag(ref, "Config", "PausedOnStart", false));

    std::int32_t count = 0;
    while (RefHasSection(ref, AppSection(count + 1)))
        ++count;
    CHECK(list.TaskCount() == count);

    for (std::int32_t index = 0; index < count; ++index) {
        const TStartupTask* task = list.Tasks(index);
        CHECK(task != nullptr);
        CHECK(task->Owner == &list);
        const std::string section = AppSection(index + 1);
        const std::string cmdLine = RefText(ref, section, "CmdLine", "");
        CHECK(task->Enabled == RefFlag(ref, section, "Enabled", true));
        CHECK(task->CmdLine == cmdLine);
        CHECK(task->WorkingDir == RefText(ref, section, "WorkingDir", ""));
        CHECK(task->Name == RefText(ref, section, "DisplayName", cmdLine));
        CHECK(task->StartDelay == RefNumber(ref, section, "StartDelay", 60));
        CHECK(task->ShowWindow == RefNumber(ref, section, "ShowWindow", 1));
        CHECK(task->WaitTimeout == RefNumber(ref, section, "WaitTimeout", 0));
        CHECK(task->UseShellExec == RefFlag(ref, section, "UseShellExec", false));
        CHECK(task->Priority == (static_cast<std::uint32_t>(RefNumber(ref, section, "Priority", 0)) & 0xFFu));
    }
}

template <typename Operation>
void CheckRefusesIndex(TStartupTaskList& list, std::int32_t index, Operation operation) {
    const std::int32_t count = list.TaskCount();
    bool refused = false;
    try {
        operation(list, index);
    } catch (const EBrantorError& error) {
        refused = std::string_view(error.Kind()) == "EListError" &&
                  error.what() == "List index out of bounds (" + std::to_string(index) + ")";
    }
    CHECK(refused);
    CHECK(list.TaskCount() == count);
}

std::vector<TStartupTask*> TasksOf(const TStartupTaskList& list) {
    std::vector<TStartupTask*> tasks;
    for (std::int32_t index = 0; index < list.TaskCount(); ++index)
        tasks.push_back(list.Tasks(index));
    return tasks;
}

// Deletes at positions chosen by the input, then clears the rest; two tasks of the fuzzer's own, appended
// at the end, show when and in which order tasks are destroyed.
void CheckListOperations(TStartupTaskList& list, std::vector<int>& destroyed, std::string_view bytes) {
    for (std::int32_t index : {-1, list.TaskCount(), INT32_MIN, INT32_MAX}) {
        CheckRefusesIndex(list, index, [](TStartupTaskList& l, std::int32_t i) { l.Tasks(i); });
        CheckRefusesIndex(list, index, [](TStartupTaskList& l, std::int32_t i) { l.Delete(i); });
    }

    auto* first = new TWatchedTask(&list, 1, destroyed);
    auto* second = new TWatchedTask(&list, 2, destroyed);
    std::vector<TStartupTask*> expected = TasksOf(list);
    CHECK(expected.size() >= 2 && expected[expected.size() - 2] == first && expected.back() == second);
    CHECK(first->Owner == &list && second->Owner == &list);

    std::uint32_t choice = 2166136261u;
    for (unsigned char c : bytes)
        choice = (choice ^ c) * 16777619u;
    const std::size_t deletes = expected.size() / 2;
    for (std::size_t step = 0; step < deletes; ++step) {
        choice = choice * 1103515245u + 12345u;
        const auto index = static_cast<std::int32_t>((choice >> 8) % expected.size());
        const TStartupTask* removed = expected[index];
        const std::size_t destroyedBefore = destroyed.size();
        expected.erase(expected.begin() + index);
        list.Delete(index);
        CHECK(TasksOf(list) == expected);
        if (removed == first || removed == second)
            CHECK(destroyed.size() == destroyedBefore + 1 && destroyed.back() == (removed == first ? 1 : 2));
        else
            CHECK(destroyed.size() == destroyedBefore);
    }

    const std::vector<int> destroyedBefore = destroyed;
    list.Clear();
    CHECK(list.TaskCount() == 0);
    std::vector<int> expectedOrder = destroyedBefore;
    for (auto task = expected.rbegin(); task != expected.rend(); ++task)
        if (*task == first || *task == second)
            expectedOrder.push_back(*task == first ? 1 : 2);
    CHECK(destroyed == expectedOrder);
    list.Clear();
    CHECK(list.TaskCount() == 0 && destroyed == expectedOrder);
}

// The launcher's way through a list: the front task, then delete it, until none is left.
void CheckConsumedFromTheFront(TStartupTaskList& list) {
    const std::vector<TStartupTask*> order = TasksOf(list);
    for (TStartupTask* expected : order) {
        CHECK(list.Tasks(0) == expected);
        list.Delete(0);
    }
    CHECK(list.TaskCount() == 0);
}

// One file per fuzzing process, removed at exit; never destroyed, so the exit handler can still use it.
const std::string& DefinitionFileName() {
    static const std::string* name = [] {
        const auto path = std::filesystem::temp_directory_path() /
                          ("brantor-fuzz-" + std::to_string(static_cast<long>(getpid())) + ".sdf");
        auto* text = new std::string(path.string());
        std::atexit([] { std::remove(DefinitionFileName().c_str()); });
        return text;
    }();
    return *name;
}

void WriteDefinitionFile(std::string_view bytes) {
    std::FILE* file = std::fopen(DefinitionFileName().c_str(), "wb");
    CHECK(file != nullptr);
    CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    CHECK(std::fclose(file) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The integer rule on its own, over the whole input: a failed parse leaves the result alone.
    std::int32_t parsed = 0x5A5A5A5A;
    const std::optional<std::int32_t> expectedNumber = ReferenceNumber(bytes);
    CHECK(TDefinitionReader::ParseNumber(bytes, parsed) == expectedNumber.has_value());
    CHECK(parsed == expectedNumber.value_or(0x5A5A5A5A));

    const RefDefinition ref = ReadReference(bytes);
    const TDefinitionReader reader = TDefinitionReader::FromText(bytes);
    CheckParsedContent(reader, ref, bytes);
    CheckLookUps(reader, ref);

    const std::string& fileName = DefinitionFileName();
    WriteDefinitionFile(bytes);
    {
        const TDefinitionReader fromFile(fileName);
        CHECK(fromFile.Bytes() == bytes);
    }

    std::vector<int> destroyed; // outlives the list that destroys the watched tasks
    TStartupTaskList list(fileName);
    CheckLoadedList(list, ref, fileName);
    TStartupTaskList fromReader(fileName, reader);
    CheckLoadedList(fromReader, ref, fileName);

    CheckListOperations(list, destroyed, bytes);
    CheckConsumedFromTheFront(fromReader);
    return 0;
}
