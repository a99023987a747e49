// The rule by which process creation finds the program of a command line, shared by the model and
// BrantorCheck.
#include "ProgramSearch.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(ProgramSearch, FindsTheProgramOfACommandLineAsProcessCreationDoes) {
    // For bare names the folders are tried in order: the application's folder, then the current
    // one, then the system folder. One folder ends with a backslash and the others do not, and
    // candidates come out as "X\a.exe" either way.
    const std::vector<std::string> folders = {"C:\\Brantor\\", "C:\\Current", "C:\\Windows\\system32"};
    struct Row {
        const char* Name;
        const char* CommandLine;
        std::set<std::string> Files;
        std::optional<std::string> Found;
    };
    // Files lists the paths the callback reports as existing, and that callback is the only check
    // on the file system. Found is what SearchProgram returns, or nullopt when no candidate
    // exists. A name whose last part has no dot gets ".exe". An unquoted line is tried at each
    // blank, and the earliest existing candidate wins. A relative path with a backslash is tried
    // as it stands, not in the folders. An empty or blank command line finds nothing, even when
    // "C:\Current\.exe" exists.
    const Row rows[] = {
        {"quoted path with blanks",
         R"("C:\Program Files\App\app.exe" -x)",
         {R"(C:\Program Files\App\app.exe)"},
         R"(C:\Program Files\App\app.exe)"},
        {"unquoted path with blanks, tried at each blank",
         R"(C:\Program Files\App\app.exe -x)",
         {R"(C:\Program Files\App\app.exe)"},
         R"(C:\Program Files\App\app.exe)"},
        {"an earlier blank wins",
         R"(C:\Program Files\App\app.exe -x)",
         {R"(C:\Program.exe)", R"(C:\Program Files\App\app.exe)"},
         R"(C:\Program.exe)"},
        {"unterminated quote", R"("C:\a b\c.exe)", {R"(C:\a b\c.exe)"}, R"(C:\a b\c.exe)"},
        {"bare name: the application's folder first",
         "notepad a.txt",
         {R"(C:\Brantor\notepad.exe)", R"(C:\Windows\system32\notepad.exe)"},
         R"(C:\Brantor\notepad.exe)"},
        {"bare name: then the current folder",
         "notepad a.txt",
         {R"(C:\Current\notepad.exe)", R"(C:\Windows\system32\notepad.exe)"},
         R"(C:\Current\notepad.exe)"},
        {"bare name: then the system folders",
         "notepad",
         {R"(C:\Windows\system32\notepad.exe)"},
         R"(C:\Windows\system32\notepad.exe)"},
        {"bare name with blanks", "my tool x", {R"(C:\Current\my tool.exe)"}, R"(C:\Current\my tool.exe)"},
        {"quoted bare name", R"("my tool" x)", {R"(C:\Current\my tool.exe)"}, R"(C:\Current\my tool.exe)"},
        {"an extension is kept",
         "tool.com",
         {R"(C:\Current\tool.com)", R"(C:\Current\tool.com.exe)"},
         R"(C:\Current\tool.com)"},
        {"a dot in a folder is no extension",
         R"(C:\my.dir\prog)",
         {R"(C:\my.dir\prog.exe)"},
         R"(C:\my.dir\prog.exe)"},
        {"a relative path is not searched",
         R"(sub\x arg)",
         {R"(C:\Current\sub\x.exe)", R"(sub\x.exe)"},
         R"(sub\x.exe)"},
        {"the name as it stands after the one with .exe",
         R"(C:\Tools\run)",
         {R"(C:\Tools\run)"},
         R"(C:\Tools\run)"},
        {"missing", R"(C:\Tools\missing.exe)", {}, std::nullopt},
        {"empty", "", {R"(C:\Current\.exe)"}, std::nullopt},
        {"blanks only", "  ", {}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // The last argument true also tries the name without ".exe", after the ".exe" form in the
        // same place.
        EXPECT_EQ(SearchProgram(
                      row.CommandLine, folders,
                      [&](const std::string& path) { return row.Files.count(path) > 0; }, true),
                  row.Found);
    }
}

// The callback records every path and always returns false, so every candidate is tried and their
// order shows.
TEST(ProgramSearch, TriesEachNameInEveryFolderBeforeTheNextName) {
    for (bool bareNameToo : {false, true}) {
        SCOPED_TRACE(bareNameToo);
        std::vector<std::string> tried;
        EXPECT_EQ(SearchProgram(
                      "a b.txt c", {"X\\", "Y"},
                      [&](const std::string& path) {
                          tried.push_back(path);
                          return false;
                      },
                      bareNameToo),
                  std::nullopt);
        // The last name has a dot in its last part: an extension to Windows, so ".exe" is not appended.
        std::vector<std::string> expected = {"X\\a.exe",   "Y\\a.exe",     "X\\a b.txt",
                                             "Y\\a b.txt", "X\\a b.txt c", "Y\\a b.txt c"};
        // With the bare name also tried, "a" follows "a.exe" in the same folder before the next
        // folder is tried. Names that already have an extension get no second form.
        if (bareNameToo)
            expected = {"X\\a.exe",   "X\\a",       "Y\\a.exe",     "Y\\a",
                        "X\\a b.txt", "Y\\a b.txt", "X\\a b.txt c", "Y\\a b.txt c"};
        EXPECT_EQ(tried, expected);
    }
}

} // namespace
