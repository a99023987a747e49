// How a task list is loaded from a definition read whole: the settings from the last [Config] section,
// then a task for each of [App1], [App2], ... up to the first number whose last section is missing or
// holds no entry, each key through its row of the key table. Apart from the list itself, so that the
// task list does not depend on the key table that names its fields.
#include "config/DefinitionKeys.h"
#include "config/StartupTasks.h"
#include "config/Win32Text.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every row of the table has a place in the loader: nothing is skipped for its count or its name's length.
constexpr std::size_t Rows = LoadKeys.size();

// The table's names upper-cased as the reader upper-cases the names of a file.
class TKeyRows {
public:
    TKeyRows() {
        for (std::size_t row = 0; row < Rows; ++row)
            FUpper[row] = UpperCased(LoadKeys[row].Name);
    }
    // The row of this upper-cased key name in the section, or Rows. A search: a table of a few dozen
    // names is searched about as fast as it is hashed, and the program carries no hash table for it.
    std::size_t RowOf(TKeySection section, std::string_view upperName) const {
        for (std::size_t row = 0; row < Rows; ++row)
            if (FUpper[row] == upperName && LoadKeys[row].Section == section)
                return row;
        return Rows;
    }

private:
    std::array<std::string, Rows> FUpper;
};

// The task number of an upper-cased section name: the prefix, then the number in decimal without sign
// or leading zero; 0 for any other name or a number above limit, which no list of the file can reach.
std::size_t TaskNumberOf(std::string_view upperName, std::string_view upperPrefix, std::size_t limit) {
    if (!upperName.starts_with(upperPrefix))
        return 0;
    const std::string_view digits = upperName.substr(upperPrefix.size());
    if (digits.empty() || digits.front() == '0')
        return 0;
    std::size_t number = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9')
            return 0;
        number = number * 10 + static_cast<std::size_t>(digit - '0');
        if (number > limit)
            return 0;
    }
    return number;
}

// Stores each key of the kind from the section (none: every key absent) into the list's settings or the
// task: the value of the last entry of its name, as look-ups find it, or its default.
void LoadSection(const TDefinitionReader& reader, const TDefinitionSection* section, TKeySection kind,
                 const TKeyRows& rows, TStartupTaskList& list, TStartupTask* task) {
    std::array<std::optional<std::string_view>, Rows> values;
    if (section)
        for (std::int32_t index = 0; index < section->EntryCount; ++index) {
            const TDefinitionEntry entry = reader.Entry(section->FirstEntry + index);
            if (const std::size_t row = rows.RowOf(kind, entry.UpperName); !entry.Bare && row < Rows)
                values[row] = entry.Value;
        }
    // In the table's order, so that a DefaultFrom text finds its source stored. A new list or task holds
    // 0, false and empty already: an absent key with that default needs no store.
    for (std::size_t row = 0; row < Rows; ++row)
        if (const TDefinitionKey& key = LoadKeys[row];
            key.Section == kind && (values[row] || key.Default != 0 || key.DefaultFrom || key.TextDefault))
            StoreKey(key, values[row], list, task);
}

} // namespace

void TStartupTaskList::Load(const TDefinitionReader& reader) {
    const TKeyRows rows;
    const std::string upperConfig = UpperCased(ConfigSection);
    const std::string upperPrefix = UpperCased(TaskSectionPrefix);
    const std::vector<TDefinitionSection>& sections = reader.Sections();

    // The last section of each name is the one that counts. A list of n tasks needs n sections, so no
    // task number above their count can be reached.
    const TDefinitionSection* settings = nullptr;
    std::vector<const TDefinitionSection*> taskSections(sections.size() + 1, nullptr);
    for (const TDefinitionSection& section : sections) {
        if (section.UpperName == upperConfig)
            settings = &section;
        else if (const std::size_t number = TaskNumberOf(section.UpperName, upperPrefix, sections.size()))
            taskSections[number] = &section;
    }

    LoadSection(reader, settings, TKeySection::Config, rows, *this, nullptr);
    for (std::size_t number = 1; number < taskSections.size(); ++number) {
        const TDefinitionSection* section = taskSections[number];
        if (!section || section->EntryCount == 0)
            break;
        LoadSection(reader, section, TKeySection::Task, rows, *this, new TStartupTask(this));
    }
}
