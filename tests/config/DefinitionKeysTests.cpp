/*
 * Tests the table of definition keys: finding a key by its name within its section in any case,
 * mapping numbers to the names Windows uses with a fallback for numbers outside the map, reading
 * and storing numbers by the key's kind, and listing each key in the README with its section, kind
 * and default.
 */
#include "config/DefinitionKeys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

const std::string DataFolder = BRANTOR_TEST_DATA;

// The lookup ignores case and returns the table's own spelling. A name that only begins like a key
// is not found, and neither is a key asked for in the other section.
TEST(DefinitionKeys, AreFoundInAnyCaseInTheirOwnSectionOnly) {
    ASSERT_NE(FindDefinitionKey(TKeySection::Task, "startdelay"), nullptr);
    EXPECT_STREQ(FindDefinitionKey(TKeySection::Task, "STARTDELAY")->Name, "StartDelay");
    EXPECT_STREQ(FindDefinitionKey(TKeySection::Config, "initialDELAY")->Name, "InitialDelay");
    EXPECT_EQ(FindDefinitionKey(TKeySection::Config, "StartDelay"), nullptr);
    EXPECT_EQ(FindDefinitionKey(TKeySection::Task, "InitialDelay"), nullptr);
    EXPECT_EQ(FindDefinitionKey(TKeySection::Task, "StartDelay2"), nullptr);
}

// Numbers outside a map fall to its otherwise entry: 11 and -1 give SW_SHOWNORMAL, while for
// priority classes both 0 and 7 give "none".
TEST(DefinitionKeys, MapValuesOutsideTheMapToItsOtherwise) {
    struct Row {
        const TKeyMap& Map;
        std::int32_t Value;
        const char* Name;
    };
    const Row rows[] = {
        {ShowCommands, 0, "SW_HIDE"},        {ShowCommands, 10, "SW_SHOWDEFAULT"},
        {ShowCommands, 11, "SW_SHOWNORMAL"}, {ShowCommands, -1, "SW_SHOWNORMAL"},
        {PriorityClasses, 0, "none"},        {PriorityClasses, 4, "REALTIME_PRIORITY_CLASS"},
        {PriorityClasses, 7, "none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Value);
        EXPECT_STREQ(MapValue(row.Map, row.Value).Name, row.Name);
    }
    // The launcher's copies without names pass Windows what the checker names.
    for (std::int32_t value = -2; value <= 260; ++value) {
        // Over the whole range from -2 to 260, the compile-time MappedValue must pass the same
        // value as the named entry of MapValue.
        SCOPED_TRACE(value);
        EXPECT_EQ(MappedValue<ShowCommands>(value), MapValue(ShowCommands, value).Mapped);
        EXPECT_EQ(MappedValue<PriorityClasses>(value), MapValue(PriorityClasses, value).Mapped);
    }
}

// A key's kind decides how its text is read and how its number is stored. Priority reads "$1FF" as
// 511 and stores both 511 and -1 as 255, while StartDelay reads "1E" as 60 and stores -1
// unchanged. A missing Enabled reads as 1, and so does "yes".
TEST(DefinitionKeys, ReadAndStoreByTheirKind) {
    const TDefinitionKey& priority = *FindDefinitionKey(TKeySection::Task, "Priority");
    const TDefinitionKey& enabled = *FindDefinitionKey(TKeySection::Task, "Enabled");
    EXPECT_EQ(ReadKeyNumber(priority, "$1FF"), 511);
    EXPECT_EQ(StoredNumber(priority, 511), 255);
    EXPECT_EQ(StoredNumber(priority, -1), 255);
    EXPECT_EQ(ReadKeyNumber(enabled, std::nullopt), 1);
    EXPECT_EQ(ReadKeyNumber(enabled, "yes"), 1);
    const TDefinitionKey& delay = *FindDefinitionKey(TKeySection::Task, "StartDelay");
    EXPECT_EQ(ReadKeyNumber(delay, "1E"), 60);
    EXPECT_EQ(StoredNumber(delay, -1), -1);
}

// The README's table of keys is what people read: a key missing there, or with another default, misleads.
TEST(DefinitionKeys, EachIsListedInTheReadmeWithItsSectionAndDefault) {
    // The README is looked for three folders above the test data folder.
    std::ifstream file(DataFolder + "/../../../README.md");
    ASSERT_TRUE(file) << "README.md not found beside the tests";
    std::stringstream readme;
    readme << file.rdbuf();
    for (const TDefinitionKey& key : DefinitionKeys) {
        SCOPED_TRACE(key.Name);
        // The expected row is built exactly as the README's table writes it: the name in
        // backticks, "Config" or "task", the kind, and the default text of DefaultText.
        const std::string row = std::string("| `") + key.Name + "` | " +
                                (key.Section == TKeySection::Config ? "Config" : "task") + " | " +
                                (key.Kind == TKeyKind::Text   ? "text"
                                 : key.Kind == TKeyKind::Flag ? "flag"
                                                              : "number") +
                                " | " + DefaultText(key) + " |";
        EXPECT_NE(readme.str().find(row), std::string::npos) << row;
    }
}

} // namespace
