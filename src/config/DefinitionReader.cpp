/*
 * Loads a definition text into one owned byte buffer, from a file or from memory, and splits it
 * once into sections, key entries, bare entries and lines before the first header. Parse cuts the
 * bytes into lines and ParseLine classifies each one, storing names and values as 32-bit offsets
 * into the buffer while UpperCopy packs upper-cased names into FUpper. Entry turns a compact
 * record back into views on demand. The name look-ups call BuildIndex first, which fills two hash
 * tables once so that later sections and keys of the same name replace earlier ones. ParseNumber
 * is the integer rule behind ReadNumber and ReadFlag.
 */
#include "config/DefinitionReader.h"

#include "Guards.h"
#include "config/Win32Text.h"
#include "win32.h"

#include <cstring>
#include <new>

namespace {

// Every byte up to and including the space counts as blank, so tabs and other control bytes are
// trimmed too; the cast keeps bytes above 127 from reading as negative and being trimmed.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// An all-blank range gives an empty view whose data still points inside the buffer, which the
// offset arithmetic in ParseLine relies on.
std::string_view Trimmed(const char* begin, const char* end) {
    while (begin < end && IsBlank(*begin))
        ++begin;
    while (end > begin && IsBlank(end[-1]))
        --end;
    return {begin, static_cast<std::size_t>(end - begin)};
}

} // namespace

TDefinitionReader::TDefinitionReader(const std::string& fileName) {
    // Only here does the reader stay empty: FBytes stays null and Parse never runs, so every list
    // is empty and every look-up misses.
    if (!FileExists(fileName))
        return;
    // Readers may share the file, writers may not: the text cannot change while it is read.
    const THandleGuard file(CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        throw FileOpenError(fileName, GetLastError());
    // GetFileSize returns the low 32 bits, and INVALID_FILE_SIZE is also a possible low part of a
    // large file, so only a set last error marks failure.
    DWORD sizeHigh = 0;
    const DWORD size = GetFileSize(file.Get(), &sizeHigh);
    if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
        throw FileReadError(fileName, GetLastError());
    if (sizeHigh != 0) // one read takes at most 4 GiB
        throw FileReadError(fileName, ERROR_NOT_ENOUGH_MEMORY);
    // At least one byte is allocated, so the buffer pointer is not null even for an empty file.
    FBytes.reset(new char[size > 0 ? size : 1]);
    // ReadFile may deliver fewer bytes than asked, so reads repeat until size bytes are in or one
    // returns none; FByteCount then holds what was actually read.
    while (FByteCount < size) {
        DWORD read = 0;
        if (!ReadFile(file.Get(), FBytes.get() + FByteCount, size - static_cast<DWORD>(FByteCount), &read,
                      nullptr))
            throw FileReadError(fileName, GetLastError());
        if (read == 0) // the file became shorter since its size was asked
            break;
        FByteCount += read;
    }
    Parse();
}

TDefinitionReader::TDefinitionReader(TFromText, std::string_view bytes)
    : FBytes(new char[bytes.size() > 0 ? bytes.size() : 1]), FByteCount(bytes.size()) {
    if (bytes.size() > 0xFFFFFFFFu)
        throw std::bad_alloc(); // beyond what the entries' 32-bit offsets address, as a file read is
    // The bytes are copied, so the reader owns them and the caller's view may end after
    // construction.
    std::memcpy(FBytes.get(), bytes.data(), bytes.size());
    Parse();
}

// Returning by value works although copying and moving are deleted: the prvalue is built directly
// in the caller's object.
TDefinitionReader TDefinitionReader::FromText(std::string_view bytes) {
    return TDefinitionReader(TFromText{}, bytes);
}

void TDefinitionReader::Parse() {
    const char* const begin = FBytes.get();
    // Only bytes before the first zero byte are parsed: "a=1\0b=2" yields one entry, and "b=2"
    // stays visible only through Bytes().
    const void* zero = std::memchr(begin, '\0', FByteCount);
    const char* const end = zero ? static_cast<const char*>(zero) : begin + FByteCount;
    const std::size_t size = static_cast<std::size_t>(end - begin);
    // Each upper-cased name copies a distinct span of the parsed text, so together they never
    // exceed its size and UpperCopy never writes past the end.
    FUpper.reset(new char[size > 0 ? size : 1]);
    // Room for an entry each 32 bytes, about what a file of short keys holds: growing copies them all.
    FEntries.reserve(size / 32);
    std::int32_t line = 0;
    for (const char* at = begin; at < end;) {
        // A line ends at a line feed, a carriage return alone, or the two as one.
        const char* lineEnd = at;
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r')
            ++lineEnd;
        ParseLine(Trimmed(at, lineEnd), ++line);
        if (lineEnd == end)
            break;
        at = lineEnd + (lineEnd[0] == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n' ? 2 : 1);
    }
}

void TDefinitionReader::ParseLine(std::string_view text, std::int32_t line) {
    // Empty lines and comment lines are neither entries nor orphans, though they still take a line
    // number.
    if (text.empty() || text.front() == ';')
        return;
    // The brackets are tested after trimming, so "[Main] ;x" ends in 'x' and is read as an entry
    // or orphan instead of a header.
    if (text.front() == '[' && text.back() == ']') {
        const std::string_view name = Trimmed(text.data() + 1, text.data() + text.size() - 1);
        // FirstEntry is the current entry count, so a section's entries are the EntryCount records
        // that follow; a repeated header starts a new section rather than extending the old one.
        FSections.push_back({name, UpperCopy(name), line, static_cast<std::int32_t>(FEntries.size()), 0});
        return;
    }
    if (FSections.empty()) {
        FOrphans.push_back({text, line});
        return;
    }
    // Offsets are distances from the buffer start; they fit 32 bits because the buffer is under 4
    // GiB.
    const auto offset = [this](std::string_view part) {
        return static_cast<std::uint32_t>(part.data() - FBytes.get());
    };
    // A bare entry until an "=" shows a key.
    TEntryRecord entry{.NameAt = offset(text),
                       .NameSize = 0,
                       .UpperAt = 0,
                       .ValueAt = offset(text),
                       .ValueSize = static_cast<std::uint32_t>(text.size()),
                       .Section = static_cast<std::int32_t>(FSections.size() - 1),
                       .Line = line,
                       .Bare = true};
    // Only the first "=" splits, so "a=b=c" has name "a" and value "b=c"; a bare entry keeps
    // UpperAt 0 and NameSize 0, so its UpperName is empty.
    if (const std::size_t equals = text.find('='); equals != std::string_view::npos) {
        const std::string_view name = Trimmed(text.data(), text.data() + equals);
        const std::string_view value = Trimmed(text.data() + equals + 1, text.data() + text.size());
        entry.NameAt = offset(name);
        entry.NameSize = static_cast<std::uint32_t>(name.size());
        entry.UpperAt = static_cast<std::uint32_t>(UpperCopy(name).data() - FUpper.get());
        entry.ValueAt = offset(value);
        entry.ValueSize = static_cast<std::uint32_t>(value.size());
        entry.Bare = false;
    }
    FEntries.push_back(entry);
    ++FSections.back().EntryCount;
}

// The index must be below the entry count. Text runs from the name's start to the value's end; for
// a bare entry NameAt equals ValueAt, so Text equals Value.
TDefinitionEntry TDefinitionReader::Entry(std::int32_t index) const {
    const TEntryRecord& record = FEntries[index];
    TDefinitionEntry entry;
    entry.Name = {FBytes.get() + record.NameAt, record.NameSize};
    entry.UpperName = {FUpper.get() + record.UpperAt, record.NameSize};
    entry.Value = {FBytes.get() + record.ValueAt, record.ValueSize};
    entry.Text = {FBytes.get() + record.NameAt, record.ValueAt + record.ValueSize - record.NameAt};
    entry.Section = record.Section;
    entry.Line = record.Line;
    entry.Bare = record.Bare;
    return entry;
}

std::vector<TDefinitionEntry> TDefinitionReader::Entries() const {
    std::vector<TDefinitionEntry> entries;
    entries.reserve(FEntries.size());
    for (std::size_t index = 0; index < FEntries.size(); ++index)
        entries.push_back(Entry(static_cast<std::int32_t>(index)));
    return entries;
}

// The view stays valid for the reader's life because FUpper is allocated once in Parse and never
// reallocated.
std::string_view TDefinitionReader::UpperCopy(std::string_view name) {
    char* const upper = FUpper.get() + FUpperSize;
    std::memcpy(upper, name.data(), name.size());
    UpperCase(upper, name.size());
    FUpperSize += name.size();
    return {upper, name.size()};
}

// ---- look-ups by name ----------------------------------------------------------------------------

std::size_t TDefinitionReader::TKeyHash::operator()(const TKeyOf& key) const {
    // The section index is mixed into the name's hash so the same key in two sections usually
    // lands in different buckets; equality still compares both fields.
    return std::hash<std::string_view>{}(key.UpperName) * 31 + static_cast<std::size_t>(key.Section);
}

void TDefinitionReader::BuildIndex() const {
    if (FIndexed)
        return;
    // In file order, so that the last section and the last key of a name replace the earlier ones.
    for (std::size_t index = 0; index < FSections.size(); ++index)
        FLastSection[FSections[index].UpperName] = static_cast<std::int32_t>(index);
    for (std::size_t index = 0; index < FEntries.size(); ++index)
        if (const TEntryRecord& record = FEntries[index]; !record.Bare)
            FLastKey[{record.Section, {FUpper.get() + record.UpperAt, record.NameSize}}] =
                static_cast<std::int32_t>(index);
    FIndexed = true;
}

const TDefinitionSection* TDefinitionReader::FindSection(std::string_view section) const {
    BuildIndex();
    const auto found = FLastSection.find(UpperCased(section));
    return found == FLastSection.end() ? nullptr : &FSections[found->second];
}

std::int32_t TDefinitionReader::FindUpperEntry(std::string_view section, std::string_view key) const {
    BuildIndex();
    // The key is searched only in the winning section, so a key present only in an earlier section
    // of the same name is not found.
    const auto foundSection = FLastSection.find(section);
    if (foundSection == FLastSection.end())
        return -1;
    const auto found = FLastKey.find({foundSection->second, key});
    return found == FLastKey.end() ? -1 : found->second;
}

std::optional<TDefinitionEntry> TDefinitionReader::FindEntry(std::string_view section,
                                                             std::string_view key) const {
    const std::int32_t found = FindUpperEntry(UpperCased(section), UpperCased(key));
    return found < 0 ? std::nullopt : std::optional(Entry(found));
}

std::string TDefinitionReader::ReadText(std::string_view section, std::string_view key,
                                        std::string_view defaultValue) const {
    const std::int32_t found = FindUpperEntry(UpperCased(section), UpperCased(key));
    // A key entry with an empty value returns an empty string, not the default.
    return std::string(found < 0 ? defaultValue : Entry(found).Value);
}

std::int32_t TDefinitionReader::ReadNumber(std::string_view section, std::string_view key,
                                           std::int32_t defaultValue) const {
    std::int32_t result = defaultValue;
    // An unparsable value leaves result at the default: "12ab" gives defaultValue, "$1F" gives 31.
    if (const std::int32_t found = FindUpperEntry(UpperCased(section), UpperCased(key)); found >= 0)
        ParseNumber(Entry(found).Value, result);
    return result;
}

bool TDefinitionReader::ReadFlag(std::string_view section, std::string_view key, bool defaultValue) const {
    // Any nonzero number is true, so "2" and "-1" read as true.
    return ReadNumber(section, key, defaultValue ? 1 : 0) != 0;
}

bool TDefinitionReader::HasSection(std::string_view section) const {
    const TDefinitionSection* found = FindSection(section);
    // A header with no entries, or an empty last section of the name, counts as absent even when
    // an earlier one had entries.
    return found && found->EntryCount > 0;
}

// ---- the integer rule ----------------------------------------------------------------------------

bool TDefinitionReader::ParseNumber(std::string_view value, std::int32_t& result) {
    // Blanks are not skipped: values from ParseLine come trimmed, and " 5" passed directly fails.
    std::size_t at = 0;
    const std::size_t size = value.size();
    bool negative = false;
    if (at < size && (value[at] == '+' || value[at] == '-'))
        negative = value[at++] == '-';
    bool hex = false;
    // A sign or prefix with nothing after it, such as "-" or "0x", fails at the check below, as
    // does an empty value.
    if (at < size && (value[at] == '$' || value[at] == 'x' || value[at] == 'X')) {
        hex = true;
        at += 1;
    } else if (at + 1 < size && value[at] == '0' && (value[at + 1] == 'x' || value[at + 1] == 'X')) {
        hex = true;
        at += 2;
    }
    if (at == size)
        return false;

    std::uint64_t magnitude = 0;
    if (hex) {
        for (; at < size; ++at) {
            const char c = value[at];
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
            magnitude = magnitude * 16 + digit;
            // Checking after each digit keeps the 64-bit magnitude from overflowing on long input;
            // leading zeros pass, so "$000000001" is 1.
            if (magnitude > 0xFFFFFFFFu)
                return false;
        }
        // The 32 bits are the number; a minus sign negates them with wrap-around.
        std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
        if (negative)
            bits = 0u - bits;
        result = static_cast<std::int32_t>(bits);
        return true;
    }
    for (; at < size; ++at) {
        const char c = value[at];
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        // The cap is 2147483648 so that "-2147483648" parses; without a minus that magnitude fails
        // below.
        if (magnitude > 2147483648u)
            return false;
    }
    if (!negative && magnitude > 2147483647u)
        return false;
    // Negation happens in 64 bits, since negating 2147483648 as a 32-bit value would overflow.
    result = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                                : static_cast<std::int64_t>(magnitude));
    return true;
}
