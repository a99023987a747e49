// The log's path functions on arbitrary texts: folder part, file part and the trailing separator, in a
// single-byte and in double-byte code pages, and the date/time pattern formatter, each against a plain
// statement of its rule. The first bytes of the input choose the clock reading, the code page, the time
// separator and a buffer size; the rest is the text, used as a path and as a pattern.
#include "FuzzCheck.h"
#include "log/guLog.h"
#include "model.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The path cut into characters: a lead byte of the code page and the byte after it are one.
std::vector<std::string_view> Characters(std::string_view path) {
    std::vector<std::string_view> characters;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t length =
            IsDBCSLeadByte(static_cast<BYTE>(path[at])) && at + 1 < path.size() ? 2 : 1;
        characters.push_back(path.substr(at, length));
        at += length;
    }
    return characters;
}

// Folder part: up to and including the last character that is "\" or ":"; the file part is the rest.
std::size_t FolderLength(std::string_view path) {
    const std::vector<std::string_view> characters = Characters(path);
    for (auto c = characters.rbegin(); c != characters.rend(); ++c)
        if (*c == "\\" || *c == ":")
            return static_cast<std::size_t>(c->data() + 1 - path.data());
    return 0;
}

std::string WithoutTrailingSeparator(std::string_view path) {
    const std::vector<std::string_view> characters = Characters(path);
    if (!characters.empty() && characters.back() == "\\")
        path.remove_suffix(1);
    return std::string(path);
}

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

std::string Digits(unsigned value, int count) {
    std::string text(static_cast<std::size_t>(count), '0');
    for (int at = count - 1; at >= 0; --at, value /= 10)
        text[static_cast<std::size_t>(at)] = static_cast<char>('0' + value % 10);
    return text;
}

// The pattern in pieces first - quoted texts, and runs of one character (letters without regard to
// case) - then each piece by the table of elements.
std::string Formatted(std::string_view pattern, const SYSTEMTIME& time, char separator) {
    struct Piece {
        bool Quoted;
        std::string_view Text;
    };
    std::vector<Piece> pieces;
    for (std::size_t at = 0; at < pattern.size();) {
        if (pattern[at] == '"' || pattern[at] == '\'') {
            const std::size_t close = pattern.find(pattern[at], at + 1);
            const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
            pieces.push_back({true, pattern.substr(at + 1, end - at - 1)});
            at = close == std::string_view::npos ? pattern.size() : close + 1;
            continue;
        }
        std::size_t end = at + 1;
        while (end < pattern.size() && UpperAscii(pattern[end]) == UpperAscii(pattern[at]) &&
               pattern[at] != ':')
            ++end;
        pieces.push_back({false, pattern.substr(at, end - at)});
        at = end;
    }
    std::string out;
    for (const Piece& piece : pieces) {
        if (piece.Quoted) {
            out += piece.Text;
            continue;
        }
        const char letter = UpperAscii(piece.Text[0]);
        const std::size_t run = piece.Text.size();
        if (letter == ':')
            out += separator;
        else if (letter == 'Y' && run >= 3)
            out += Digits(time.wYear, 4);
        else if (letter == 'M' && run == 2)
            out += Digits(time.wMonth, 2);
        else if (letter == 'D' && run == 2)
            out += Digits(time.wDay, 2);
        else if (letter == 'H' && run == 2)
            out += Digits(time.wHour, 2);
        else if (letter == 'N' && run == 2)
            out += Digits(time.wMinute, 2);
        else if (letter == 'S' && run == 2)
            out += Digits(time.wSecond, 2);
        else if (letter == 'Z' && run == 3)
            out += Digits(time.wMilliseconds, 3);
        else
            out += piece.Text;
    }
    return out;
}

// A clock reading within the calendar's ranges, whatever the bytes.
SYSTEMTIME TimeOf(const std::uint8_t* bytes) {
    SYSTEMTIME time{};
    const auto word = [bytes](int at) { return static_cast<unsigned>(bytes[at] | bytes[at + 1] << 8); };
    time.wYear = static_cast<WORD>(1601 + word(0) % (9999 - 1601 + 1));
    time.wMonth = static_cast<WORD>(1 + bytes[2] % 12);
    time.wDay = static_cast<WORD>(1 + bytes[3] % 31);
    time.wHour = static_cast<WORD>(bytes[4] % 24);
    time.wMinute = static_cast<WORD>(bytes[5] % 60);
    time.wSecond = static_cast<WORD>(bytes[6] % 60);
    time.wMilliseconds = static_cast<WORD>(word(7) % 1000);
    return time;
}

constexpr std::size_t Header = 11;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < Header)
        return 0;
    const SYSTEMTIME time = TimeOf(data);
    // Lead bytes as double-byte code pages have them: none, a narrow range or nearly the whole top half.
    switch (data[9] % 3) {
    case 0:
        model::SetDbcsLeadBytes(std::nullopt);
        break;
    case 1:
        model::SetDbcsLeadBytes(std::pair<BYTE, BYTE>{0x81, 0x9F});
        break;
    default:
        model::SetDbcsLeadBytes(std::pair<BYTE, BYTE>{0x81, 0xFE});
        break;
    }
    const char separators[] = {':', '.', '\''};
    const char separator = separators[(data[9] / 3) % 3];
    model::SetTimeSeparator(std::string(1, separator));
    ReadTimeSeparator();
    CHECK(TimeSeparator() == separator);
    const std::string text(reinterpret_cast<const char*>(data + Header), size - Header);

    const std::size_t folder = FolderLength(text);
    CHECK(ExtractFolderPart(text) == text.substr(0, folder));
    CHECK(ExtractFilePart(text) == text.substr(folder));
    CHECK(RemoveTrailingSeparator(text) == WithoutTrailingSeparator(text));

    const std::string full = Formatted(text, time, separator);
    CHECK(FormatDateTime(text, time) == full.substr(0, MaxFormattedLength));
    // A buffer of exactly the chosen size: writing past it is an overflow the sanitizer reports.
    const std::size_t capacity = data[10] % (MaxFormattedLength + 32);
    const auto buffer = std::make_unique<char[]>(capacity);
    const std::size_t written = FormatDateTimeTo(buffer.get(), capacity, text, time);
    CHECK(std::string_view(buffer.get(), written) == std::string_view(full).substr(0, capacity));
    // How the process log quotes its folder and file name: a path without double quotes comes back as it is.
    if (text.find('"') == std::string::npos)
        CHECK(FormatDateTime("\"" + text + "\"", time) == text.substr(0, MaxFormattedLength));
    return 0;
}
