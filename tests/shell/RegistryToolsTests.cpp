/*
 * Tests the shell's registry helpers against a model registry that stores keys and values and
 * records each API call with its arguments and texts. Each test starts from a reset model, seeds
 * values or injected create and set failures, and runs a helper. It then checks the stored data,
 * the recorded calls and that no key is left open. The file-type registration is checked for its
 * four default values, for leaving foreign values alone, and for going on after one key fails.
 */
#include "shell/RegistryTools.h"

#include "model_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both the DefaultIcon text and the open command are built from this program path.
const std::string Exe = "C:\\Program Files\\Brantor Tools\\Brantor.exe";

// One expected default value: the full key path and the text stored there.
struct Written {
    const char* Path;
    std::string Text;
};

// The four values the shell needs, in the order they are written.
std::vector<Written> ExpectedRegistration() {
    // Register passes icon index 1, which becomes ",1" after the path. The open command quotes
    // both the program and %1.
    return {
        {"HKEY_CLASSES_ROOT\\Brantor.sdf", "Brantor startup configuration file"},
        {"HKEY_CLASSES_ROOT\\Brantor.sdf\\DefaultIcon", Exe + ",1"},
        {"HKEY_CLASSES_ROOT\\Brantor.sdf\\shell\\open\\command", "\"" + Exe + "\" \"%1\""},
        {"HKEY_CLASSES_ROOT\\.sdf", "Brantor.sdf"},
    };
}

bool Register() {
    return RegisterFileType(".sdf", "Brantor startup configuration file", "Brantor", Exe, 1);
}

class Registry : public ::testing::Test {
protected:
    // Each test starts with an empty model: no keys, no recorded calls and no injected failures.
    void SetUp() override { model::Reset(); }
};

TEST_F(Registry, RegistersTheFourDefaultValuesInOrderAndClosesEveryKey) {
    EXPECT_TRUE(Register());

    for (const Written& row : ExpectedRegistration()) {
        SCOPED_TRACE(row.Path);
        // The empty value name selects the key's default value.
        const auto value = model::GetRegistryValue(row.Path, "");
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->Type, REG_SZ);
        EXPECT_EQ(model::RegistryText(*value), row.Text);
        // REG_SZ data carries the terminating zero, so it is one byte longer than the text.
        EXPECT_EQ(value->Data.size(), row.Text.size() + 1);
        EXPECT_EQ(model::RegistryValueNames(row.Path), std::vector<std::string>{""});
    }
    std::vector<std::string> created;
    // Every create uses HKEY_CLASSES_ROOT, reserved 0, non-volatile keys and KEY_WRITE. Texts[0]
    // is the subkey path.
    for (const model::Call& call : model::CallsOf("RegCreateKeyExA")) {
        EXPECT_EQ(call.Args, (std::vector<std::int64_t>{reinterpret_cast<std::intptr_t>(HKEY_CLASSES_ROOT), 0,
                                                        REG_OPTION_NON_VOLATILE, KEY_WRITE}));
        created.push_back(call.Texts.at(0));
    }
    EXPECT_EQ(created, (std::vector<std::string>{"Brantor.sdf", "Brantor.sdf\\DefaultIcon",
                                                 "Brantor.sdf\\shell\\open\\command", ".sdf"}));
    EXPECT_EQ(model::CallsOf("RegSetValueExA").size(), 4u);
    EXPECT_EQ(model::CallsOf("RegCloseKey").size(), 4u);
    EXPECT_TRUE(model::OpenRegistryKeys().empty());
}

TEST_F(Registry, OverwritesOurDefaultsAndLeavesEverythingElseAlone) {
    // A value of type 4 with non-text bytes, which must survive byte for byte.
    const model::RegistryValue flags{4, {0x00, 0x00, 0x01, 0x00}};
    const auto text = [](const std::string& s) {
        model::RegistryValue value{REG_SZ, std::vector<unsigned char>(s.begin(), s.end())};
        value.Data.push_back(0);
        return value;
    };
    model::SetRegistryValue("HKEY_CLASSES_ROOT\\Brantor.sdf", "", text("an older description"));
    model::SetRegistryValue("HKEY_CLASSES_ROOT\\Brantor.sdf", "EditFlags", flags);
    // Differs from the registered path only in case. Reading the exact path afterwards gives the
    // new command, and only one "open" subkey exists, so paths match without regard to case.
    model::SetRegistryValue("HKEY_CLASSES_ROOT\\brantor.SDF\\shell\\open\\command", "", text("old.exe %1"));
    model::SetRegistryValue("HKEY_CLASSES_ROOT\\Brantor.sdf\\shell\\edit\\command", "",
                            text("notepad.exe \"%1\""));
    model::SetRegistryValue("HKEY_CLASSES_ROOT\\.sdf", "", text("Other.sdf"));
    model::SetRegistryValue("HKEY_CLASSES_ROOT\\.sdf", "Content Type", text("text/plain"));

    EXPECT_TRUE(Register());

    for (const Written& row : ExpectedRegistration()) {
        SCOPED_TRACE(row.Path);
        EXPECT_EQ(model::RegistryText(*model::GetRegistryValue(row.Path, "")), row.Text);
    }
    EXPECT_EQ(model::GetRegistryValue("HKEY_CLASSES_ROOT\\Brantor.sdf", "EditFlags")->Data, flags.Data);
    EXPECT_EQ(model::RegistryText(
                  *model::GetRegistryValue("HKEY_CLASSES_ROOT\\Brantor.sdf\\shell\\edit\\command", "")),
              "notepad.exe \"%1\"");
    EXPECT_EQ(model::RegistryText(*model::GetRegistryValue("HKEY_CLASSES_ROOT\\.sdf", "Content Type")),
              "text/plain");
    // "open" comes first because it was created before "edit" when the values were seeded.
    EXPECT_EQ(model::RegistrySubkeys("HKEY_CLASSES_ROOT\\Brantor.sdf\\shell"),
              (std::vector<std::string>{"open", "edit"}));
    EXPECT_EQ(model::RegistryValueNames("HKEY_CLASSES_ROOT\\.sdf"),
              (std::vector<std::string>{"", "Content Type"}));
}

TEST_F(Registry, AKeyThatCannotBeCreatedSkipsOnlyItsOwnWrite) {
    const std::vector<Written> expected = ExpectedRegistration();
    // Each of the four keys fails in turn. Register still returns true, the other three values are
    // written, and only three sets and three closes are recorded.
    for (std::size_t failing = 0; failing < expected.size(); ++failing) {
        SCOPED_TRACE(expected[failing].Path);
        // SetUp runs once per test, so each round resets the model itself.
        model::Reset();
        model::FailRegistryCreate(expected[failing].Path, ERROR_ACCESS_DENIED);

        EXPECT_TRUE(Register());

        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto value = model::GetRegistryValue(expected[i].Path, "");
            if (i == failing)
                EXPECT_FALSE(value.has_value());
            else
                EXPECT_TRUE(value.has_value() && model::RegistryText(*value) == expected[i].Text)
                    << expected[i].Path;
        }
        EXPECT_EQ(model::CallsOf("RegSetValueExA").size(), 3u);
        EXPECT_EQ(model::CallsOf("RegCloseKey").size(), 3u);
        EXPECT_TRUE(model::OpenRegistryKeys().empty());
    }
}

TEST_F(Registry, WriteRegStringIsFalseWhenTheKeyOrTheValueFails) {
    model::FailRegistryCreate("HKEY_CURRENT_USER\\Locked", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(WriteRegString(HKEY_CURRENT_USER, "Locked", "", "text"));
    EXPECT_FALSE(model::RegistryKeyExists("HKEY_CURRENT_USER\\Locked"));
    EXPECT_TRUE(model::CallsOf("RegSetValueExA").empty());
    EXPECT_TRUE(model::CallsOf("RegCloseKey").empty()) << "nothing was opened, so nothing is closed";

    // Here the key opens but the write fails. The helper still returns false and closes the key.
    model::FailRegistrySet("HKEY_CURRENT_USER\\ReadOnly", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(WriteRegString(HKEY_CURRENT_USER, "ReadOnly", "", "text"));
    EXPECT_EQ(model::CallsOf("RegCloseKey").size(), 1u) << "the key is closed after a failed write";
    EXPECT_TRUE(model::OpenRegistryKeys().empty());

    // A key with no injected failure is written, and the helper returns true.
    EXPECT_TRUE(WriteRegString(HKEY_CURRENT_USER, "Open", "", "text"));
}

TEST_F(Registry, TextOfNCharactersIsStoredAsNPlusOneBytesEndingInZero) {
    struct Row {
        const char* Name;
        std::string ValueName;
        std::string Text;
    };
    const Row rows[] = {
        {"empty text", "", ""},
        {"one character", "", "a"},
        {"ANSI characters", "", "Gr\xFC\xDF\x65 \xA9"},
        {"long text", "", std::string(1000, 'x')},
        {"named value", "Name", "value"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        model::Reset();
        EXPECT_TRUE(WriteRegString(HKEY_CLASSES_ROOT, "Key", row.ValueName.c_str(), row.Text.c_str()));

        const model::Call set = model::CallsOf("RegSetValueExA").at(0);
        EXPECT_EQ(set.Texts, std::vector<std::string>{row.ValueName});
        // Args[3] is the byte count passed to RegSetValueExA: "a" gives 2 and the empty text gives
        // 1.
        EXPECT_EQ(set.Args.at(3), static_cast<std::int64_t>(row.Text.size() + 1));
        std::vector<unsigned char> expected(row.Text.begin(), row.Text.end());
        expected.push_back(0);
        const auto value = model::GetRegistryValue("HKEY_CLASSES_ROOT\\Key", row.ValueName);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->Type, REG_SZ);
        EXPECT_EQ(value->Data, expected);
        EXPECT_EQ(model::RegistryValueNames("HKEY_CLASSES_ROOT\\Key"),
                  std::vector<std::string>{row.ValueName});
    }
}

// Returns the Win32 error code instead of a bool, so a caller can tell a failed create from a
// failed write.
TEST_F(Registry, SetRegStringGivesTheErrorOfTheCreateOrOfTheWrite) {
    model::FailRegistryCreate("HKEY_CURRENT_USER\\Locked", ERROR_ACCESS_DENIED);
    model::FailRegistrySet("HKEY_CURRENT_USER\\ReadOnly", ERROR_WRITE_FAULT);
    EXPECT_EQ(SetRegString(HKEY_CURRENT_USER, "Locked", "Name", "text"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetRegString(HKEY_CURRENT_USER, "ReadOnly", "Name", "text"), ERROR_WRITE_FAULT);
    EXPECT_EQ(SetRegString(HKEY_CURRENT_USER, "Open", "Name", "text"), ERROR_SUCCESS);
    EXPECT_EQ(model::RegistryText(*model::GetRegistryValue("HKEY_CURRENT_USER\\Open", "Name")), "text");
    EXPECT_TRUE(model::OpenRegistryKeys().empty());
}

TEST_F(Registry, DeleteRegValueRemovesOneValueAndNeverCreatesAKey) {
    const auto text = [](const std::string& s) {
        // These values are seeded without a trailing zero, unlike the ones the helpers write.
        return model::RegistryValue{REG_SZ, std::vector<unsigned char>(s.begin(), s.end())};
    };
    const std::string run = "HKEY_CURRENT_USER\\Software\\Run";
    model::SetRegistryValue(run, "Mine", text("mine.exe"));
    model::SetRegistryValue(run, "Other", text("other.exe"));

    EXPECT_EQ(DeleteRegValue(HKEY_CURRENT_USER, "Software\\Run", "mine"), ERROR_SUCCESS)
        << "names ignore case";
    EXPECT_EQ(model::RegistryValueNames(run), std::vector<std::string>{"Other"});
    // The value is already gone, so deleting it again gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(DeleteRegValue(HKEY_CURRENT_USER, "Software\\Run", "Mine"), ERROR_FILE_NOT_FOUND);
    // A missing key gives the same error and is not created by the attempt.
    EXPECT_EQ(DeleteRegValue(HKEY_CURRENT_USER, "Software\\Absent", "Mine"), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(model::RegistryKeyExists("HKEY_CURRENT_USER\\Software\\Absent"));

    // With writes to the key failing, the delete fails too and the value stays.
    model::FailRegistrySet(run, ERROR_ACCESS_DENIED);
    EXPECT_EQ(DeleteRegValue(HKEY_CURRENT_USER, "Software\\Run", "Other"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(model::RegistryValueNames(run), std::vector<std::string>{"Other"});
    // A failing create also makes the open fail, so no key is opened for this delete.
    model::FailRegistryCreate(run, ERROR_ACCESS_DENIED);
    EXPECT_EQ(DeleteRegValue(HKEY_CURRENT_USER, "Software\\Run", "Other"), ERROR_ACCESS_DENIED);

    for (const model::Call& open : model::CallsOf("RegOpenKeyExA"))
        EXPECT_EQ(open.Args.at(2), KEY_SET_VALUE) << "deleting needs no more than the right to set values";
    EXPECT_TRUE(model::OpenRegistryKeys().empty());
    // Worked count: the deletes of "mine", of "Mine" again, and of "Other" under the write failure
    // each open and close the key. The absent key and the failed open close nothing, which gives
    // 3.
    EXPECT_EQ(model::CallsOf("RegCloseKey").size(), 3u) << "every opened key is closed, the failed open none";
}

// The first guard's key moves by construction and then by assignment. Moved-from guards hold null,
// so only the last guard closes the key when the block ends.
TEST_F(Registry, KeyGuardClosesItsKeyOnceAfterAMove) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, "Guarded", 0, nullptr, 0, KEY_WRITE, nullptr, &key, &disposition),
        ERROR_SUCCESS);
    {
        TRegKeyGuard first(key);
        TRegKeyGuard second(std::move(first));
        EXPECT_EQ(first.Get(), nullptr);
        EXPECT_EQ(second.Get(), key);
        TRegKeyGuard third;
        third = std::move(second);
        EXPECT_EQ(model::OpenRegistryKeys(), std::vector<std::string>{"HKEY_CURRENT_USER\\Guarded"});
    }
    EXPECT_TRUE(model::OpenRegistryKeys().empty());
    EXPECT_EQ(model::CallsOf("RegCloseKey").size(), 1u);
}

} // namespace
