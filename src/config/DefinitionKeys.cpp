/*
 * Loads and reads back definition keys through the DefinitionKeys table, and checks that table
 * when compiling. The static_assert walks every row and compares the class and value type of the
 * row's member pointer with its section and kind, and checks its defaults and that its name is new
 * in its section. At run time, FindDefinitionKey finds a row by name, and StoreKey writes a read
 * value or a default into the list, the task or the task's options. KeyValue reads the field back,
 * and ReadKeyNumber and StoredNumber give both sides the same number rule. Keys must be stored in
 * table order, so that a DefaultFrom field is already filled.
 */
#include "config/DefinitionKeys.h"

#include "config/Format.h"
#include "config/Win32Text.h"

#include <type_traits>

namespace {

// Only the specialization is defined, so a type that is not a pointer to member does not compile.
template <typename T> struct TMember;
template <typename C, typename V> struct TMember<V C::*> {
    using Class = C;
    using Value = V;
};

// Compares names without regard to case, for ASCII only, so it can run when compiling: "cmdline"
// matches "CmdLine", and bytes outside a–z must be equal as they stand.
constexpr bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t at = 0; at < a.size(); ++at) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        if (upper(a[at]) != upper(b[at]))
            return false;
    }
    return true;
}

// Index of the row of this name in the section among the first `count` rows, or -1. For names of the
// table itself, which are plain ASCII: the compiler cannot ask the code page as UpperCase does.
constexpr int RowOf(TKeySection section, std::string_view name, std::size_t count) {
    // Scanning only the first count rows lets RowIsSound ask only about earlier rows. RowOf reads
    // LoadKeys, a row-for-row copy of DefinitionKeys, so the indexes agree.
    for (std::size_t row = 0; row < count; ++row)
        if (LoadKeys[row].Section == section && SameName(LoadKeys[row].Name, name))
            return static_cast<int>(row);
    return -1;
}

// A row's section and kind must agree with the field it fills, or the loader would store nothing.
constexpr bool RowIsSound(std::size_t row) {
    const TDefinitionKey& key = DefinitionKeys[row];
    const bool fieldAgrees = std::visit(
        [&](auto field) {
            using TField = TMember<decltype(field)>;
            constexpr bool config = std::is_same_v<typename TField::Class, TStartupTaskList>;
            using V = typename TField::Value;
            // The kind follows from the value type: std::string gives Text, bool gives Flag, and
            // every other type (int32, uint8, TTaskNumber) gives Number.
            const TKeyKind kind = std::is_same_v<V, std::string> ? TKeyKind::Text
                                  : std::is_same_v<V, bool>      ? TKeyKind::Flag
                                                                 : TKeyKind::Number;
            // Only a TStartupTaskList field may serve a Config row, and both task and option
            // fields serve Task rows.
            return field != nullptr && config == (key.Section == TKeySection::Config) && kind == key.Kind;
        },
        key.Field);
    // TextDefault and DefaultFrom are for Text rows only and exclude each other. A DefaultFrom
    // must name an earlier Text row of the same section: DisplayName names CmdLine, which comes
    // two rows before it.
    const bool defaultFromAgrees =
        (key.TextDefault == nullptr || (key.Kind == TKeyKind::Text && key.DefaultFrom == nullptr)) &&
        (key.DefaultFrom == nullptr ||
         (key.Kind == TKeyKind::Text && RowOf(key.Section, key.DefaultFrom, row) >= 0 &&
          DefinitionKeys[RowOf(key.Section, key.DefaultFrom, row)].Kind == TKeyKind::Text));
    // Range and Map are allowed only on Number rows.
    const bool valuesAgree = key.Kind == TKeyKind::Number || (!key.Range && key.Map == nullptr);
    // An absent key of the options is never stored, so it has no text to take a default from. (That the
    // options start at the row's default is a test's: not every compiler makes texts when compiling.)
    const bool optionHasOwnDefault = !InTaskOptions(key.Field) || key.DefaultFrom == nullptr;
    // The last test rejects a name repeated in one section. WaitForFreeCore may stand in both
    // Config and Task.
    return fieldAgrees && defaultFromAgrees && valuesAgree && optionHasOwnDefault &&
           RowOf(key.Section, key.Name, row) < 0;
}

constexpr bool TableIsSound() {
    for (std::size_t row = 0; row < std::size(DefinitionKeys); ++row)
        if (!RowIsSound(row))
            return false;
    return true;
}

static_assert(TableIsSound(), "a key row disagrees with its field, its DefaultFrom or an earlier row's name");

} // namespace

std::string TaskSectionName(std::int64_t number) {
    return Joined({TaskSectionPrefix, number});
}

// Returns the first row of the section whose name matches when both are upper-cased. Every call
// upper-cases each row's name again.
const TDefinitionKey* FindDefinitionKey(TKeySection section, std::string_view name) {
    // By the code page, as the reader compares: the checker must know a key exactly when the loader reads it.
    const std::string upper = UpperCased(name);
    for (const TDefinitionKey& key : DefinitionKeys)
        if (key.Section == section && UpperCased(key.Name) == upper)
            return &key;
    return nullptr;
}

// An unlisted value falls to Otherwise: ShowWindow 11 maps to SW_SHOWNORMAL, and Priority 0 maps
// to 0, named "none".
const TKeyMapping& MapValue(const TKeyMap& map, std::int32_t value) {
    for (const TKeyMapping& mapping : map.Values)
        if (mapping.Value == value)
            return mapping;
    return map.Otherwise;
}

std::string DefaultText(const TDefinitionKey& key) {
    switch (key.Kind) {
    case TKeyKind::Flag:
        return key.Default ? "true" : "false";
    case TKeyKind::Number:
        return FormatInteger(key.Default);
    case TKeyKind::Text:
        break;
    }
    // For Text rows: Restart gives "no", DisplayName gives "the CmdLine value" and CmdLine gives
    // "empty".
    if (key.TextDefault)
        return key.TextDefault;
    return key.DefaultFrom ? std::string("the ") + key.DefaultFrom + " value" : "empty";
}

std::int32_t ReadKeyNumber(const TDefinitionKey& key, std::optional<std::string_view> value) {
    // A Flag's default is brought to 0 or 1. The number starts at the default, which is what an
    // absent value returns.
    std::int32_t number = key.Kind == TKeyKind::Flag ? (key.Default != 0 ? 1 : 0) : key.Default;
    if (value)
        TDefinitionReader::ParseNumber(*value, number);
    return number;
}

std::int32_t StoredNumber(const TDefinitionKey& key, std::int32_t number) {
    // Only 8-bit task fields are cut: 300 becomes 44 and -1 becomes 255.
    if (std::holds_alternative<std::uint8_t TStartupTask::*>(key.Field))
        return static_cast<std::uint8_t>(static_cast<std::uint32_t>(number));
    return number;
}

void StoreKey(const TDefinitionKey& key, std::optional<std::string_view> value, TStartupTaskList& list,
              TStartupTask* task) {
    std::visit(
        [&](auto field) {
            using TField = TMember<decltype(field)>;
            using V = typename TField::Value;
            // Returning before the owner is chosen means ChangeOptions runs only for a present
            // option key.
            if constexpr (std::is_same_v<typename TField::Class, TTaskOptions>)
                if (!value)
                    return; // the options, made or shared, hold the default already
            // The owner follows the field's class, so a Task key needs a non-null task.
            auto& owner = [&]() -> typename TField::Class& {
                if constexpr (std::is_same_v<typename TField::Class, TStartupTaskList>)
                    return list;
                else if constexpr (std::is_same_v<typename TField::Class, TTaskOptions>)
                    return task->ChangeOptions();
                else
                    return *task;
            }();
            if constexpr (std::is_same_v<V, std::string>) {
                // Order: the read text, then TextDefault, then a copy of the DefaultFrom row's
                // field from the same owner, else empty. That copy reads what the earlier row
                // stored.
                if (value)
                    owner.*field = *value;
                else if (key.TextDefault)
                    owner.*field = key.TextDefault;
                else if (key.DefaultFrom)
                    owner.*field =
                        owner.**std::get_if<V TField::Class::*>(
                                   &LoadKeys[RowOf(key.Section, key.DefaultFrom, LoadKeys.size())].Field);
                else
                    owner.*field = V();
            } else if constexpr (std::is_same_v<V, bool>) {
                owner.*field = ReadKeyNumber(key, value) != 0;
            } else if constexpr (std::is_same_v<V, TTaskNumber>) {
                // The true marks the number as given, which the default never is.
                owner.*field = {ReadKeyNumber(key, value), true}; // only a present key is stored
            } else {
                static_assert(std::is_integral_v<V>,
                              "a key field the loader cannot store: add its kind here");
                owner.*field = static_cast<V>(StoredNumber(key, ReadKeyNumber(key, value)));
            }
        },
        key.Field);
}

TKeyValue KeyValue(const TDefinitionKey& key, const TStartupTaskList* list, const TStartupTask* task) {
    return std::visit(
        [&](auto field) -> TKeyValue {
            using TField = TMember<decltype(field)>;
            const auto& owner = [&]() -> const typename TField::Class& {
                if constexpr (std::is_same_v<typename TField::Class, TStartupTaskList>)
                    return *list;
                else if constexpr (std::is_same_v<typename TField::Class, TTaskOptions>)
                    return task->Options();
                else
                    return *task;
            }();
            // An 8-bit field is widened to int32, and a TTaskNumber yields only its Value.
            if constexpr (std::is_same_v<typename TField::Value, std::uint8_t>)
                return std::int32_t{owner.*field};
            else if constexpr (std::is_same_v<typename TField::Value, TTaskNumber>)
                return (owner.*field).Value;
            else
                return owner.*field;
        },
        key.Field);
}
