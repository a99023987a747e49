/*
 * Text edits and whole-file writes for definition files. LinesOf splits a text into TLine offsets,
 * and HeaderName picks section headers out of those lines; HighestTaskNumber and SwitchTaskOff
 * both scan through them. AppendSections only concatenates. ReplaceFileText and ReadFileText move
 * whole texts to and from disk, and ReplaceFileText writes every file through WriteWhole.
 */
#include "startup/DefinitionEdit.h"

#include "Guards.h"
#include "config/BrantorTypes.h"
#include "config/DefinitionKeys.h"
#include "config/Format.h"

namespace {

// Offsets into the scanned text. End equals Next only for a last line that has no line end, and
// SwitchTaskOff relies on that.
struct TLine {
    std::size_t Start;
    std::size_t End;  // of its content
    std::size_t Next; // after its line end
};

// Lines as the reader counts them: each ends at CR LF, LF or a CR alone.
std::vector<TLine> LinesOf(std::string_view text) {
    std::vector<TLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back({start, text.size(), text.size()});
            break;
        }
        // CR LF is one two-byte line end; a lone CR or LF is one byte. For "a\r\nb", end is 1 and
        // next is 3.
        const std::size_t next = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
        lines.push_back({start, end, next});
        start = next;
    }
    return lines;
}

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // For "  x  ", first is 2 and the last non-blank is 2, giving "x".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The name of a section header line, trimmed; false for any other line.
bool HeaderName(std::string_view line, std::string_view& name) {
    line = Trimmed(line);
    if (line.size() < 2 || line.front() != '[')
        return false;
    // A line starting with "[" but lacking "]" is no header; text after "]" is ignored, so "[App1]
    // ; c" names App1.
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos)
        return false;
    name = Trimmed(line.substr(1, close - 1));
    return true;
}

// CREATE_ALWAYS truncates an existing file. A write that stores fewer bytes than asked is reported
// as ERROR_DISK_FULL.
DWORD WriteWhole(const std::string& fileName, std::string_view text) {
    THandleGuard file(CreateFileA(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        return GetLastError();
    DWORD written = 0;
    if (!WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return GetLastError();
    return written == text.size() ? ERROR_SUCCESS : ERROR_DISK_FULL;
}

} // namespace

std::int64_t HighestTaskNumber(std::string_view text) {
    // Both the prefix and each name are upper-cased, so the prefix matches in any case.
    const std::string prefix = UpperCased(TaskSectionPrefix);
    std::int64_t highest = 0;
    for (const TLine& line : LinesOf(text)) {
        std::string_view name;
        if (!HeaderName(text.substr(line.Start, line.End - line.Start), name))
            continue;
        const std::string upper = UpperCased(name);
        // Digits without a leading zero, as the reader takes a task number; nine at most, which no run's
        // count of sections reaches, keep the sum below from overflowing.
        if (upper.size() <= prefix.size() || upper.size() > prefix.size() + 9 ||
            upper.compare(0, prefix.size(), prefix) != 0 || upper[prefix.size()] == '0')
            continue;
        std::int64_t number = 0;
        bool digits = true;
        // A non-digit keeps the loop going but clears digits, so a name such as the prefix
        // followed by "1x" is skipped.
        for (char c : std::string_view(upper).substr(prefix.size())) {
            digits = digits && c >= '0' && c <= '9';
            number = number * 10 + (c - '0');
        }
        if (digits && number > highest)
            highest = number;
    }
    return highest;
}

std::string AppendSections(std::string_view text, const std::vector<std::string>& sections) {
    std::string result(text);
    // Text "x" with one section "S" becomes "x\r\n\r\nS". An empty text gets no blank line before
    // its first section.
    if (!result.empty() && result.back() != '\n' && result.back() != '\r')
        result += "\r\n";
    for (const std::string& section : sections) {
        if (!result.empty())
            result += "\r\n";
        result += section;
    }
    return result;
}

std::string SwitchTaskOff(std::string_view text, std::string_view section) {
    const std::vector<TLine> lines = LinesOf(text);
    const std::string wanted = UpperCased(section);
    constexpr const char* key = KeyName(&TStartupTask::Enabled);
    const std::string enabledKey = UpperCased(key);
    const TLine* header = nullptr;
    const TLine* enabled = nullptr;
    bool inside = false;
    for (const TLine& line : lines) {
        const std::string_view content = text.substr(line.Start, line.End - line.Start);
        std::string_view name;
        if (HeaderName(content, name)) {
            // Any header of another name ends the wanted section, so keys below it are not
            // counted.
            inside = UpperCased(name) == wanted;
            if (inside) {
                header = &line;
                enabled = nullptr; // the last section of a name is the one read
            }
            continue;
        }
        const std::size_t equals = content.find('=');
        if (inside && equals != std::string_view::npos &&
            UpperCased(Trimmed(content.substr(0, equals))) == enabledKey)
            enabled = &line;
    }
    if (header == nullptr)
        return std::string(text);
    std::string result;
    if (enabled != nullptr) {
        // The Enabled line is known to hold "=". Only the bytes between "=" and End are replaced,
        // so "Enabled = 1\r\n" becomes "Enabled =0\r\n" with its line end kept.
        const std::size_t equals = text.find('=', enabled->Start);
        result = Joined({text.substr(0, equals + 1), "0", text.substr(enabled->End)});
    } else if (header->Next == header->End) { // the header is the text's last line, without a line end
        result = Joined({text, "\r\n", key, "=0"});
    } else {
        // The new key goes right after the header's line end, as the section's first key.
        result = Joined({text.substr(0, header->Next), key, "=0\r\n", text.substr(header->Next)});
    }
    return result;
}

DWORD ReplaceFileText(const std::string& fileName, std::string_view newText, std::string_view oldText,
                      bool backup) {
    const std::string temporary = Joined({fileName, ".new"});
    DWORD error = WriteWhole(temporary, newText);
    // The copy is made only once the new text is safe on disk (a full disk stops before it).
    if (error == ERROR_SUCCESS && backup)
        error = WriteWhole(Joined({fileName, ".bak"}), oldText);
    // fileName is touched only after every write has succeeded, and then by a single move.
    if (error == ERROR_SUCCESS &&
        !MoveFileExA(temporary.c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING))
        error = GetLastError();
    // A failed write or a failed move leaves no ".new" file behind.
    if (error != ERROR_SUCCESS)
        DeleteFileA(temporary.c_str());
    return error;
}

DWORD ReadFileText(const std::string& fileName, std::string& text) {
    // FILE_SHARE_WRITE lets the file be read even while another process holds it open for writing.
    THandleGuard file(CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        return GetLastError();
    text.clear();
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr))
            return GetLastError();
        // A successful read of zero bytes marks the end of the file, so text then holds every byte
        // read.
        if (read == 0)
            return ERROR_SUCCESS;
        text.append(buffer, read);
    }
}
