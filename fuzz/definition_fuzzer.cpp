// Feeds arbitrary bytes, in memory, to the definition reader and to the task list built from it, and
// checks every result against the plain re-reading in DefinitionReference.h. No file is written: the file
// path has a target of its own (definition_file_fuzzer.cpp).
#include "DefinitionReference.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace reference;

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

void CheckParsedContent(const TDefinitionReader& reader, const Definition& ref, std::string_view bytes) {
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
        const Section& expected = ref.Sections[index];
        CHECK(section.Name == expected.Name);
        CHECK(section.UpperName == expected.Upper);
        CHECK(Inside(section.Name, owned));
        CHECK(section.Line == expected.Line);
        CHECK(section.FirstEntry == static_cast<std::int32_t>(entryIndex));
        CHECK(section.EntryCount == static_cast<std::int32_t>(expected.Entries.size()));
        for (const Entry& expectedEntry : expected.Entries) {
            CHECK(entryIndex < entries.size());
            const TDefinitionEntry& entry = entries[entryIndex++];
            CHECK(entry.Section == static_cast<std::int32_t>(index));
            CHECK(entry.Line == expectedEntry.Line);
            CHECK(entry.Bare == expectedEntry.Bare);
            CHECK(entry.Name == expectedEntry.Name);
            CHECK(entry.Value == expectedEntry.Value);
            CHECK(entry.Text == expectedEntry.Text);
            CHECK(entry.UpperName == expectedEntry.Upper);
            CHECK(Inside(entry.Name, owned) && Inside(entry.Value, owned) && Inside(entry.Text, owned));
        }
    }
    CHECK(entryIndex == entries.size());
}

// The key's entry against the reference's one look-up of it; with full, also every typed read of it.
void CheckKeyLookUp(const TDefinitionReader& reader, const Definition& ref, std::string_view section,
                    std::string_view key, std::string_view upperSection, std::string_view upperKey,
                    bool full) {
    const Entry* expected = FindUpperEntry(ref, upperSection, upperKey);
    const std::optional<TDefinitionEntry> found = reader.FindEntry(section, key);
    CHECK(found.has_value() == (expected != nullptr));
    if (found)
        CHECK(found->Line == expected->Line && found->Value == expected->Value && !found->Bare);
    if (!full)
        return;

    const std::string_view missing = "\x01 not in the file";
    CHECK(reader.ReadText(section, key, missing) == (expected ? std::string_view(expected->Value) : missing));
    const std::optional<std::int32_t> number = expected ? Number(expected->Value) : std::nullopt;
    // Two defaults that no parsed value can hide both of.
    for (std::int32_t defaultValue : {-7, INT32_MIN})
        CHECK(reader.ReadNumber(section, key, defaultValue) == number.value_or(defaultValue));
    CHECK(reader.ReadFlag(section, key, true) == (number.value_or(1) != 0));
    CHECK(reader.ReadFlag(section, key, false) == (number.value_or(0) != 0));
}

// Every section and every key through the look-up that finds its entry; the typed reads, which only
// wrap that look-up, for the first keys and then every sixteenth, so that big inputs stay fast.
void CheckLookUps(const TDefinitionReader& reader, const Definition& ref) {
    std::size_t keys = 0;
    for (const Section& section : ref.Sections) {
        const std::size_t last = ref.LastSection.at(section.Upper);
        const std::string otherCase = OtherCase(section.Name);
        CHECK(reader.FindSection(section.Name) == &reader.Sections()[last]);
        CHECK(reader.FindSection(otherCase) == &reader.Sections()[last]);
        CHECK(reader.HasSection(section.Name) == !ref.Sections[last].Entries.empty());
        // Names never hold a 0 byte, so a look-up that stops at one would be wrong.
        CHECK(reader.FindSection(std::string(section.Name) + '\0') == nullptr);

        for (const Entry& entry : section.Entries) {
            const bool full = keys < 8 || keys % 16 == 0;
            ++keys;
            // A bare line is never a key, also when its text is looked up as one.
            if (entry.Bare)
                CheckKeyLookUp(reader, ref, section.Name, entry.Value, section.Upper, Upper(entry.Value),
                               full);
            else
                CheckKeyLookUp(reader, ref, otherCase, OtherCase(entry.Name), section.Upper, entry.Upper,
                               full);
        }
    }
}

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

template <typename Operation>
void CheckRefusesIndex(TStartupTaskList& list, std::int32_t index, Operation operation) {
    const std::int32_t count = list.TaskCount();
    bool refused = false;
    try {
        operation(list, index);
    } catch (const EBrantorError& error) {
        refused = std::string_view(error.Kind()) == "EListError" &&
                  error.what() == "List index out of bounds (" + FormatInteger(index) + ")";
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

// One out-of-range index for each operation, deletes at positions chosen by the input, then Clear; two
// tasks of the fuzzer's own, appended at the end, show when and in which order tasks are destroyed.
void CheckListOperations(TStartupTaskList& list, std::string_view bytes) {
    std::uint32_t choice = 2166136261u;
    for (unsigned char c : bytes)
        choice = (choice ^ c) * 16777619u;
    const std::int32_t outside[] = {-1, list.TaskCount(), INT32_MIN, INT32_MAX};
    CheckRefusesIndex(list, outside[choice % 4], [](TStartupTaskList& l, std::int32_t i) { l.Tasks(i); });
    CheckRefusesIndex(list, outside[(choice >> 2) % 4],
                      [](TStartupTaskList& l, std::int32_t i) { l.Delete(i); });

    std::vector<int> destroyed;
    auto* first = new TWatchedTask(&list, 1, destroyed);
    auto* second = new TWatchedTask(&list, 2, destroyed);
    std::vector<TStartupTask*> expected = TasksOf(list);
    CHECK(expected.size() >= 2 && expected[expected.size() - 2] == first && expected.back() == second);
    CHECK(first->Owner == &list && second->Owner == &list);

    const std::size_t deletes = expected.size() / 2;
    for (std::size_t step = 0; step < deletes; ++step) {
        choice = choice * 1103515245u + 12345u;
        const auto index = static_cast<std::int32_t>((choice >> 8) % expected.size());
        const TStartupTask* removed = expected[index];
        const std::size_t destroyedBefore = destroyed.size();
        expected.erase(expected.begin() + index);
        list.Delete(index);
        CHECK(list.TaskCount() == static_cast<std::int32_t>(expected.size()));
        if (index < list.TaskCount())
            CHECK(list.Tasks(index) == expected[index]);
        if (removed == first || removed == second)
            CHECK(destroyed.size() == destroyedBefore + 1 && destroyed.back() == (removed == first ? 1 : 2));
        else
            CHECK(destroyed.size() == destroyedBefore);
    }
    CHECK(TasksOf(list) == expected);

    std::vector<int> expectedOrder = destroyed;
    for (auto task = expected.rbegin(); task != expected.rend(); ++task)
        if (*task == first || *task == second)
            expectedOrder.push_back(*task == first ? 1 : 2);
    list.Clear();
    CHECK(list.TaskCount() == 0);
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The integer rule on its own, over the whole input: a failed parse leaves the result alone.
    std::int32_t parsed = 0x5A5A5A5A;
    const std::optional<std::int32_t> expectedNumber = Number(bytes);
    CHECK(TDefinitionReader::ParseNumber(bytes, parsed) == expectedNumber.has_value());
    CHECK(parsed == expectedNumber.value_or(0x5A5A5A5A));

    const Definition ref = Read(bytes);
    const TDefinitionReader reader = TDefinitionReader::FromText(bytes);
    CheckParsedContent(reader, ref, bytes);
    CheckLookUps(reader, ref);

    const std::string fileName = "in-memory.sdf";
    TStartupTaskList list(fileName, reader);
    CheckLoadedList(list, ref, fileName);
    // Half of the inputs go the launcher's way through the list, the other half through every operation.
    if (size % 2 == 0)
        CheckConsumedFromTheFront(list);
    else
        CheckListOperations(list, bytes);
    return 0;
}
