// Changes to a definition file that keep every byte of its text: tasks appended after it, a task
// switched off in place, and the file replaced whole through a temporary file beside it.
#pragma once

#include "win32.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The highest task number any section of text names ("[App12]": 12), 0 without task sections.
std::int64_t HighestTaskNumber(std::string_view text);

// text with the sections appended, each whole text (CR LF line ends) after a blank line; a text that
// does not end in a line end gets a CR LF first, so that its last line stays as it was.
std::string AppendSections(std::string_view text, const std::vector<std::string>& sections);

// text with Enabled=0 in the last section named section (any case): the value of its Enabled key (the
// last, as the reader takes it) replaced, or a line "Enabled=0" (CR LF) put behind its header. Every other
// byte stays. text unchanged when no such section exists.
std::string SwitchTaskOff(std::string_view text, std::string_view section);

// Writes newText to "<fileName>.new" and moves it over fileName (MoveFileExA, MOVEFILE_REPLACE_EXISTING),
// after writing oldText to "<fileName>.bak" when backup is set. ERROR_SUCCESS, or the first error, with
// fileName as it was and no temporary file left.
DWORD ReplaceFileText(const std::string& fileName, std::string_view newText, std::string_view oldText,
                      bool backup);

// The whole file's bytes; ERROR_SUCCESS or the error of the open or the read.
DWORD ReadFileText(const std::string& fileName, std::string& text);
