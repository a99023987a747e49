#include "config/BrantorTypes.h"

#include "Guards.h"
#include "config/DefinitionKeys.h"
#include "config/Format.h"
#include "win32.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace {

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view Trimmed(const char* begin, const char* end) {
    while (begin < end && IsBlank(*begin))
        ++begin;
    while (end > begin && IsBlank(end[-1]))
        --end;
    return {begin, static_cast<std::size_t>(end - begin)};
}

const char* FindByte(const char* begin, const char* end, char byte) {
    const void* found = std::memchr(begin, byte, static_cast<std::size_t>(end - begin));
    return found ? static_cast<const char*>(found) : end;
}

std::uint32_t HashName(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    // FNV's low bits are weak for names that differ only at the end (App1, App2, ...); the tables
    // index by the low bits, so fold the high ones in.
    hash ^= hash >> 15;
    hash *= 0x2c1b3c6du;
    hash ^= hash >> 12;
    return hash;
}

// Room for count names with at least a quarter of the slots free, so that probes stay short.
std::uint32_t TableSize(std::size_t count) {
    std::uint32_t size = 1;
    while (size * 3 < count * 4)
        size <<= 1;
    return size;
}

} // namespace

std::string SystemText(std::uint32_t code) {
    char buffer[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, length < sizeof buffer ? length : 0);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string FullPath(const std::string& fileName) {
    std::string path(MAX_PATH, '\0');
    DWORD length = GetFullPathNameA(fileName.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
    if (length >= path.size()) {
        path.resize(length);
        length = GetFullPathNameA(fileName.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
    }
    if (length == 0 || length >= path.size())
        return fileName;
    path.resize(length);
    return path;
}

namespace {

EBrantorError FileError(const char* kind, const char* verb, const std::string& fileName, DWORD code) {
    return EBrantorError(kind, std::string("Cannot ") + verb + " file \"" + FullPath(fileName) + "\". " +
                                   SystemText(code));
}

// A file is read and parsed in pieces of this size, so that the parser finds each piece in the caches.
constexpr DWORD ReadPiece = 64 * 1024;

// The first line feed or carriage return in [at, to), or to; equals: the first "=" before it, or null.
// Lines are short: eight bytes are looked at in one step rather than a library search for each byte.
const char* FindLineBreak(const char* at, const char* const to, const char*& equals) {
    equals = nullptr;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
        for (; to - at >= 8; at += 8) {
            std::uint64_t word;
            std::memcpy(&word, at, sizeof word);
            // Marks the bytes below 14 and the "=" bytes; the first mark of each is exact, later ones
            // may not be. Text has few bytes below 14, so each is checked.
            const char* lineBreak = nullptr;
            for (std::uint64_t low = (word - ones * 14) & ~word & highs; low != 0; low &= low - 1) {
                const char* const byte = at + std::countr_zero(low) / 8;
                if (*byte == '\n' || *byte == '\r') {
                    lineBreak = byte;
                    break;
                }
            }
            const std::uint64_t others = word ^ (ones * '=');
            if (const std::uint64_t sign = (others - ones) & ~others & highs; sign != 0 && !equals) {
                const char* const first = at + std::countr_zero(sign) / 8;
                if (!lineBreak || first < lineBreak)
                    equals = first;
            }
            if (lineBreak)
                return lineBreak;
        }
    }
    for (; at < to; ++at) {
        if (*at == '\n' || *at == '\r')
            return at;
        if (*at == '=' && !equals)
            equals = at;
    }
    return to;
}

// Line breaks in [from, to): a line feed, a carriage return alone, or the two as one; to is never a line
// feed.
std::int32_t CountBreaks(const char* from, const char* to) {
    std::int32_t breaks = 0;
    for (const char* at = from; at < to; ++at)
        breaks += *at == '\n' || (*at == '\r' && (at + 1 == to || at[1] != '\n'));
    return breaks;
}

} // namespace

void UpperCase(char* text, std::size_t length) {
    if (length > 0)
        CharUpperBuffA(text, static_cast<DWORD>(length));
}

std::size_t FolderPartLength(std::string_view path, std::string_view separators) {
    // Scanned from the front: in a double-byte code page a "\\" byte may be the second half of a
    // character.
    std::size_t length = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (separators.find(path[i]) != std::string_view::npos)
            length = i + 1;
        else if (IsDBCSLeadByte(static_cast<BYTE>(path[i])))
            ++i;
    }
    return length;
}

std::string UpperCased(std::string_view name) {
    std::string upper(name);
    UpperCase(upper.data(), upper.size());
    return upper;
}

EBrantorError FileOpenError(const std::string& fileName, std::uint32_t errorCode) {
    return FileError("EFOpenError", "open", fileName, errorCode);
}

bool FileExists(const std::string& fileName) {
    // The directory search also reads < > and " as wildcards; no real file name holds any of them.
    if (fileName.empty() || fileName.find_first_of("*?<>\"") != std::string::npos)
        return false;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(fileName.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// ---- TDefinitionReader -------------------------------------------------------------------------

TDefinitionReader::TDefinitionReader(const std::string& fileName) {
    ReadPieces<false>(fileName);
    TellSink();
}

TDefinitionReader::TDefinitionReader(const std::string& fileName, TSectionSink& sink) : FSink(&sink) {
    ReadPieces<true>(fileName);
    TellSink();
}

void TDefinitionReader::TFileCloser::operator()(void* file) const {
    CloseHandle(file);
}

TDefinitionReader::TDefinitionReader(TFromText, std::string_view bytes)
    : FBytes(new char[bytes.size() + 1]), FByteCount(bytes.size()) {
    if (bytes.size() >= 0xFFFFFFFFu)
        throw std::bad_alloc(); // beyond what the 32-bit offsets of the index can address
    std::memcpy(FBytes.get(), bytes.data(), bytes.size());
    const char* const begin = FBytes.get();
    FParsedEnd = FindByte(begin, begin + bytes.size(), '\0');
    FEntries.reserve(static_cast<std::size_t>(FParsedEnd - begin) / 16 + 1);
    ParseLines<false>(begin, FParsedEnd);
    TellSink();
}

TDefinitionReader TDefinitionReader::FromText(std::string_view bytes) {
    return TDefinitionReader(TFromText{}, bytes);
}

TDefinitionReader::~TDefinitionReader() = default;

template <bool Streaming> void TDefinitionReader::ReadPieces(const std::string& fileName) {
    if (!FileExists(fileName))
        return;
    // Readers may share the file, writers may not: the text cannot change while it is read.
    const HANDLE handle = CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw FileOpenError(fileName, GetLastError());
    std::unique_ptr<void, TFileCloser> file(handle);
    DWORD sizeHigh = 0;
    const DWORD size = GetFileSize(file.get(), &sizeHigh);
    if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
        throw FileError("EReadError", "read", fileName, GetLastError());
    if (sizeHigh != 0)
        throw FileError("EReadError", "read", fileName, ERROR_NOT_ENOUGH_MEMORY);
    // A sink's reader holds a section and a piece at a time; another holds the whole file, and room for
    // its entries at once: regrowing would copy them and make the allocator touch fresh memory. An entry
    // line averages more than 16 bytes.
    std::size_t capacity = Streaming ? std::min<std::size_t>(size, 2 * ReadPiece) : size;
    FBytes.reset(new char[capacity > 0 ? capacity : 1]);
    if constexpr (!Streaming)
        FEntries.reserve(size / 16 + 1);

    std::size_t parsed = 0; // offset of the first line not parsed yet
    for (DWORD total = 0; total < size && !FParsedEnd;) {
        const DWORD piece = std::min(size - total, ReadPiece);
        if constexpr (Streaming) {
            const char* keep = FBytes.get() + parsed;
            if (!FSections.empty())
                keep = std::min(keep, FSections.back().Name.data());
            parsed -= static_cast<std::size_t>(keep - FBytes.get());
            MakeRoom(keep, capacity);
        }
        DWORD read = 0;
        if (!::ReadFile(file.get(), FBytes.get() + FByteCount, piece, &read, nullptr))
            throw FileError("EReadError", "read", fileName, GetLastError());
        if (read == 0)
            break;
        const char* const fresh = FBytes.get() + FByteCount;
        FByteCount += read;
        total += read;
        if (const void* zero = std::memchr(fresh, '\0', read)) {
            FParsedEnd = static_cast<const char*>(zero);
            ParseLines<Streaming>(FBytes.get() + parsed, FParsedEnd);
        } else {
            // Up to the last line feed: a carriage return at the end of the piece may have its line feed
            // in the next one.
            const char* lineEnd = fresh + read;
            while (lineEnd > fresh && lineEnd[-1] != '\n')
                --lineEnd;
            if (lineEnd > fresh) {
                ParseLines<Streaming>(FBytes.get() + parsed, lineEnd);
                parsed = static_cast<std::size_t>(lineEnd - FBytes.get());
            }
        }
        if (!Streaming && FParsedEnd) // a 0 byte ended the text; the rest is only kept
            while (FByteCount < size &&
                   ::ReadFile(file.get(), FBytes.get() + FByteCount, size - static_cast<DWORD>(FByteCount),
                              &read, nullptr) &&
                   read > 0)
                FByteCount += read;
    }
    if (!FParsedEnd) {
        FParsedEnd = FBytes.get() + FByteCount;
        ParseLines<Streaming>(FBytes.get() + parsed, FParsedEnd);
    }
    if constexpr (Streaming)
        FFile = std::move(file);
}

void TDefinitionReader::MakeRoom(const char* keep, std::size_t& capacity) {
    char* const begin = FBytes.get();
    const std::size_t shift = static_cast<std::size_t>(keep - begin);
    const std::size_t kept = FByteCount - shift;
    if (kept + ReadPiece > capacity) {
        // A section longer than the buffer: a bigger one.
        capacity = std::max<std::size_t>(2 * capacity, kept + ReadPiece);
        std::unique_ptr<char[]> bigger(new char[capacity]);
        std::memcpy(bigger.get(), keep, kept);
        FBytes = std::move(bigger);
    } else if (shift > 0) {
        std::memmove(begin, keep, kept);
    }
    FByteCount = kept;
    // Only the section at hand has entries, and only its name is still seen.
    const std::ptrdiff_t moved = FBytes.get() - keep;
    for (TEntryRecord& record : FEntries) {
        record.NameAt -= static_cast<std::uint32_t>(shift);
        record.ValueAt -= static_cast<std::uint32_t>(shift);
    }
    if (!FSections.empty()) {
        std::string_view& name = FSections.back().Name;
        name = {name.data() + moved, name.size()};
    }
}

template <bool Streaming> void TDefinitionReader::ParseLines(const char* const from, const char* const to) {
    const char* const begin = FBytes.get();
    auto offset = [begin](const char* at) { return static_cast<std::uint32_t>(at - begin); };

    for (const char* cursor = from; cursor < to;) {
        const char* equals;
        const char* lineEnd = FindLineBreak(cursor, to, equals);
        ++FLine;

        std::string_view text = Trimmed(cursor, lineEnd);
        cursor = lineEnd + 1;
        if (lineEnd < to && *lineEnd == '\r' && cursor < to && *cursor == '\n')
            ++cursor;

        if (text.empty() || text.front() == ';')
            continue;
        if (text.front() == '[' && text.back() == ']') {
            TellSink();
            ++FSectionCount;
            std::string_view name = Trimmed(text.data() + 1, text.data() + text.size() - 1);
            FSections.push_back({name, KeepUpperName(name), static_cast<std::int32_t>(FLine),
                                 static_cast<std::int32_t>(FEntries.size()), 0});
            continue;
        }
        if (FSections.empty()) {
            if constexpr (!Streaming)
                FOrphans.push_back({text, static_cast<std::int32_t>(FLine)});
            continue;
        }
        if (equals) { // not among the blanks trimmed off
            std::string_view name = Trimmed(text.data(), equals);
            std::string_view value = Trimmed(equals + 1, text.data() + text.size());
            FEntries.push_back({offset(name.data()), static_cast<std::uint32_t>(name.size()),
                                offset(value.data()), static_cast<std::uint32_t>(value.size())});
        } else {
            FEntries.push_back({offset(text.data()), BareEntry, offset(text.data()),
                                static_cast<std::uint32_t>(text.size())});
        }
        ++FSections.back().EntryCount;
    }
}

void TDefinitionReader::TellSink() {
    if (FSink && !FSections.empty()) {
        FSink->SectionRead(*this, FSections.back(), FSectionCount - 1);
        FSections.clear(); // its bytes make room for the next
        FEntries.clear();
        if (!FNameBlocks.empty()) { // and so does its upper-cased name
            FNameRoom += static_cast<std::size_t>(FNameAt - FNameBlocks.back().get());
            FNameAt = FNameBlocks.back().get();
        }
    }
}

std::string_view TDefinitionReader::KeepUpperName(std::string_view name) {
    if (name.empty())
        return {}; // no room taken, nor any asked for
    if (name.size() > FNameRoom) {
        FNameRoom = std::max<std::size_t>(name.size(), FNameBlocks.empty() ? 256 : 4096);
        FNameBlocks.emplace_back(new char[FNameRoom]);
        FNameAt = FNameBlocks.back().get();
    }
    std::memcpy(FNameAt, name.data(), name.size());
    UpperCase(FNameAt, name.size());
    const std::string_view upper(FNameAt, name.size());
    FNameAt += name.size();
    FNameRoom -= name.size();
    return upper;
}

void TDefinitionReader::BuildIndex() const {
    if (FSections.empty() || !FSectionSlots.empty())
        return;
    FKeyTables.resize(FSections.size());
    FSectionSlots.assign(TableSize(FSections.size()), TSlot{0, -1});
    const std::uint32_t mask = static_cast<std::uint32_t>(FSectionSlots.size() - 1);
    for (std::int32_t index = 0; index < static_cast<std::int32_t>(FSections.size()); ++index) {
        std::string_view name = FSections[index].UpperName;
        const std::uint32_t hash = HashName(name);
        for (std::uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
            TSlot& at = FSectionSlots[slot];
            if (at.Index < 0) {
                at = {hash, index};
                break;
            }
            if (at.Hash == hash && FSections[at.Index].UpperName == name) {
                // A later section of the same name replaces the earlier one. Marked here, in file
                // order, rather than by a second pass over the slots in hash order.
                FKeyTables[at.Index].LastOfItsName = false;
                at.Index = index;
                break;
            }
        }
        FKeyTables[index].LastOfItsName = true;
    }
}

const char* TDefinitionReader::UpperKeyNames() const {
    if (!FUpperKeys) {
        // Each name on its own: in a double-byte code page a name's last byte must not pair with the
        // next name's first.
        FUpperKeys.reset(new char[FByteCount > 0 ? FByteCount : 1]);
        for (const TEntryRecord& record : FEntries)
            if (record.NameLength != BareEntry) {
                std::memcpy(FUpperKeys.get() + record.NameAt, FBytes.get() + record.NameAt,
                            record.NameLength);
                UpperCase(FUpperKeys.get() + record.NameAt, record.NameLength);
            }
    }
    return FUpperKeys.get();
}

void TDefinitionReader::IndexKeys() const {
    // A task section holds a handful of keys: searching them from the end costs less than a table,
    // and building tables for all of them would touch more memory than the whole rest of the index.
    FKeysIndexed = true;
    BuildIndex();
    const char* const upper = UpperKeyNames();
    std::size_t total = 0;
    for (std::size_t index = 0; index < FSections.size(); ++index) {
        const TDefinitionSection& section = FSections[index];
        if (section.EntryCount <= ScannedSection)
            continue;
        std::size_t keys = 0;
        for (std::int32_t entry = section.FirstEntry; entry < section.FirstEntry + section.EntryCount;
             ++entry)
            keys += FEntries[entry].NameLength == BareEntry ? 0 : 1;
        if (keys > 0) {
            FKeyTables[index].First = static_cast<std::uint32_t>(total);
            FKeyTables[index].Size = TableSize(keys);
            total += TableSize(keys);
        }
    }
    FKeySlots.assign(total, TSlot{0, -1});
    for (std::size_t index = 0; index < FSections.size(); ++index) {
        const TDefinitionSection& section = FSections[index];
        const TKeyTable table = FKeyTables[index];
        if (table.Size == 0)
            continue;
        const std::uint32_t mask = table.Size - 1;
        for (std::int32_t entry = section.FirstEntry; entry < section.FirstEntry + section.EntryCount;
             ++entry) {
            const TEntryRecord& record = FEntries[entry];
            if (record.NameLength == BareEntry)
                continue;
            const std::string_view name(upper + record.NameAt, record.NameLength);
            const std::uint32_t hash = HashName(name);
            for (std::uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
                TSlot& at = FKeySlots[table.First + slot];
                if (at.Index < 0) {
                    at = {hash, entry};
                    break;
                }
                const TEntryRecord& other = FEntries[at.Index];
                if (at.Hash == hash && std::string_view(upper + other.NameAt, other.NameLength) == name) {
                    at.Index = entry; // the last key of a name wins
                    break;
                }
            }
        }
    }
}

std::int32_t TDefinitionReader::FindSectionIndex(std::string_view upperSection, std::uint32_t hash) const {
    BuildIndex();
    if (FSectionSlots.empty())
        return -1;
    const std::uint32_t mask = static_cast<std::uint32_t>(FSectionSlots.size() - 1);
    for (std::uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const TSlot& at = FSectionSlots[slot];
        if (at.Index < 0)
            return -1;
        if (at.Hash == hash && FSections[at.Index].UpperName == upperSection)
            return at.Index;
    }
}

std::int32_t TDefinitionReader::FindKey(std::int32_t section, std::string_view upperKey,
                                        std::uint32_t hash) const {
    const TDefinitionSection& scanned = FSections[section];
    if (scanned.EntryCount > ScannedSection && !FKeysIndexed)
        IndexKeys();
    const char* const upper = UpperKeyNames();
    const TKeyTable table = FKeyTables[section];
    if (table.Size == 0) {
        for (std::int32_t entry = scanned.FirstEntry + scanned.EntryCount; entry-- > scanned.FirstEntry;) {
            const TEntryRecord& record = FEntries[entry];
            if (record.NameLength != BareEntry &&
                std::string_view(upper + record.NameAt, record.NameLength) == upperKey)
                return entry;
        }
        return -1;
    }
    const std::uint32_t mask = table.Size - 1;
    for (std::uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const TSlot& at = FKeySlots[table.First + slot];
        if (at.Index < 0)
            return -1;
        const TEntryRecord& record = FEntries[at.Index];
        if (at.Hash == hash && std::string_view(upper + record.NameAt, record.NameLength) == upperKey)
            return at.Index;
    }
}

TDefinitionEntry TDefinitionReader::EntryOf(std::int32_t entry, std::int32_t section, const char*& from,
                                            std::int32_t& line) const {
    const TEntryRecord& record = FEntries[entry];
    const bool bare = record.NameLength == BareEntry;
    TDefinitionEntry result;
    const char* const start = FBytes.get() + record.NameAt;
    result.Name = {start, bare ? 0 : record.NameLength};
    result.Value = ValueOf(entry);
    result.Text = {start, static_cast<std::size_t>(result.Value.data() + result.Value.size() - start)};
    result.Section = section;
    line += CountBreaks(from, start);
    from = start;
    result.Line = line;
    result.Bare = bare;
    if (!bare)
        result.UpperName = {UpperKeyNames() + record.NameAt, record.NameLength};
    return result;
}

std::vector<TDefinitionEntry> TDefinitionReader::Entries() const {
    std::vector<TDefinitionEntry> entries;
    entries.reserve(FEntries.size());
    for (std::int32_t section = 0; section < static_cast<std::int32_t>(FSections.size()); ++section) {
        // Lines are counted on from the header, once over the whole text.
        const char* from = FSections[section].Name.data();
        std::int32_t line = FSections[section].Line;
        for (std::int32_t entry = 0; entry < FSections[section].EntryCount; ++entry)
            entries.push_back(EntryOf(FSections[section].FirstEntry + entry, section, from, line));
    }
    return entries;
}

TDefinitionReader::TName::TName(std::string_view name) : FUpper(UpperCased(name)), FHash(HashName(FUpper)) {}

std::int32_t TDefinitionReader::SectionIndex(const TName& section, std::int32_t hint) const {
    BuildIndex();
    if (hint >= 0 && hint < static_cast<std::int32_t>(FSections.size()) && FKeyTables[hint].LastOfItsName &&
        FSections[hint].UpperName == section.FUpper)
        return hint;
    return FindSectionIndex(section.FUpper, section.FHash);
}

std::optional<std::string_view> TDefinitionReader::Value(std::int32_t section, const TName& key) const {
    const std::int32_t entry = section < 0 ? -1 : FindKey(section, key.FUpper, key.FHash);
    if (entry < 0)
        return std::nullopt;
    return ValueOf(entry);
}

const TDefinitionSection* TDefinitionReader::FindSection(std::string_view section) const {
    const std::int32_t index = SectionIndex(TName(section));
    return index < 0 ? nullptr : &FSections[index];
}

std::optional<TDefinitionEntry> TDefinitionReader::FindEntry(std::string_view section,
                                                             std::string_view key) const {
    const std::int32_t index = SectionIndex(TName(section));
    const TName name(key);
    const std::int32_t entry = index < 0 ? -1 : FindKey(index, name.FUpper, name.FHash);
    if (entry < 0)
        return std::nullopt;
    const char* from = FSections[index].Name.data();
    std::int32_t line = FSections[index].Line;
    return EntryOf(entry, index, from, line);
}

std::string TDefinitionReader::ReadText(std::string_view section, std::string_view key,
                                        std::string_view defaultValue) const {
    return std::string(Value(SectionIndex(TName(section)), TName(key)).value_or(defaultValue));
}

std::int32_t TDefinitionReader::ReadNumber(std::string_view section, std::string_view key,
                                           std::int32_t defaultValue) const {
    std::int32_t result = defaultValue;
    if (const std::optional<std::string_view> value = Value(SectionIndex(TName(section)), TName(key)))
        ParseNumber(*value, result);
    return result;
}

bool TDefinitionReader::ReadFlag(std::string_view section, std::string_view key, bool defaultValue) const {
    return ReadNumber(section, key, defaultValue ? 1 : 0) != 0;
}

bool TDefinitionReader::HasSection(std::string_view section) const {
    const TDefinitionSection* found = FindSection(section);
    return found && found->EntryCount > 0;
}

bool TDefinitionReader::ParseNumber(std::string_view value, std::int32_t& result) {
    std::size_t at = 0;
    const std::size_t size = value.size();
    bool negative = false;
    if (at < size && (value[at] == '+' || value[at] == '-'))
        negative = value[at++] == '-';
    bool hex = false;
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
        if (magnitude > 2147483648u)
            return false;
    }
    if (!negative && magnitude > 2147483647u)
        return false;
    result = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                                : static_cast<std::int64_t>(magnitude));
    return true;
}

// ---- TText -------------------------------------------------------------------------------------

TText::TText(std::string_view text) {
    if (!text.empty()) {
        char* const owned = new char[text.size() + 1];
        std::memcpy(owned, text.data(), text.size());
        owned[text.size()] = '\0';
        FData = owned;
        FSize = text.size();
        FOwned = true;
    }
}

TText& TText::operator=(const TText& other) {
    if (this != &other)
        *this = TText(other);
    return *this;
}

TText TTextBlock::Keep(std::string_view text) {
    if (text.size() + 1 > FRoom) {
        constexpr std::size_t header = alignof(std::max_align_t);
        // Small for a small file, growing to 64 KB a block for a big one.
        const std::size_t size = std::max(text.size() + 1, FNextSize);
        FNextSize = std::min<std::size_t>(2 * FNextSize, 64 * 1024 - header);
        char* const block = static_cast<char*>(::operator new(header + size));
        *reinterpret_cast<char**>(block) = FBlock;
        FBlock = block;
        FAt = block + header;
        FRoom = size;
    }
    std::memcpy(FAt, text.data(), text.size());
    FAt[text.size()] = '\0';
    TText kept = TText::Viewing(FAt, text.size());
    FAt += text.size() + 1;
    FRoom -= text.size() + 1;
    return kept;
}

void TTextBlock::Clear() {
    while (FBlock) {
        char* const before = *reinterpret_cast<char**>(FBlock);
        ::operator delete(FBlock);
        FBlock = before;
    }
    FAt = nullptr;
    FRoom = 0;
    FNextSize = 240;
}

// ---- TStartupTask ------------------------------------------------------------------------------

TStartupTask::TStartupTask(TStartupTaskList* owner) : Owner(owner) {
    if (owner)
        owner->Add(this);
}

TStartupTask::~TStartupTask() = default;

const TTaskOptions TStartupTask::NoOptions;

TStartupTask::TOwnedOptions::TOwnedOptions(const TOwnedOptions& other)
    : unique_ptr(other ? new TTaskOptions(*other) : nullptr) {}

TStartupTask::TOwnedOptions& TStartupTask::TOwnedOptions::operator=(const TOwnedOptions& other) {
    if (this != &other)
        reset(other ? new TTaskOptions(*other) : nullptr);
    return *this;
}

// Out of line: the one place that makes options, rather than a copy of their construction per caller.
TTaskOptions& TStartupTask::ChangeOptions() {
    if (!FOptions)
        FOptions.reset(new TTaskOptions);
    return *FOptions;
}

// ---- TStartupTaskList --------------------------------------------------------------------------

// A file is loaded while it is parsed: each section that is the next task in number is loaded at once,
// from bytes still in the caches, and each settings section as it comes, the last one winning. Files
// list their tasks in order, so that is mostly all. When a task's section came out of order, or a later
// section of its name replaces it, the loader surveys a second reading for the section that look-ups of
// each task number find, then fills the tasks from a third. From a reader that kept everything, it
// reads the settings and makes the tasks after parsing.
class TStartupTaskList::TLoader final : public TDefinitionReader::TSectionSink {
public:
    explicit TLoader(TStartupTaskList& list);

    void SectionRead(const TDefinitionReader& reader, const TDefinitionSection& section,
                     std::int32_t place) override;
    // After the first streaming: true when the tasks loaded are those that look-ups of the task sections
    // find. Otherwise Survey, stream the same text, MakeEmptyTasks, stream it once more.
    bool Loaded() const { return !FRepeated && !FAhead; }
    // The next streaming finds the section that look-ups of each task number see.
    void Survey();
    // The tasks, empty, for the sections the survey found; the next streaming fills them.
    void MakeEmptyTasks();
    // Reads the settings and makes the tasks from a reader that kept everything.
    void Finish(const TDefinitionReader& reader);
    // One more reading of the file to this loader.
    void Stream(const std::string& fileName);

private:
    static constexpr std::size_t Rows = LoadKeys.size();
    static_assert(Rows <= 32, "the keys found in a section are marked in 32 bits");
    static constexpr std::size_t NamesSize = [] {
        std::size_t size = 0;
        for (const TDefinitionKey& key : LoadKeys)
            size += std::char_traits<char>::length(key.Name);
        return size;
    }();
    // Above any count of sections, and its tenth fits a size_t with room for one more digit.
    static constexpr std::size_t AnyNumber = static_cast<std::size_t>(-1) / 10 - 9;
    // A block of tasks begins with the block before it, in room that keeps the tasks aligned.
    static constexpr std::size_t BlockHeader =
        (sizeof(void*) + alignof(TStartupTask) - 1) / alignof(TStartupTask) * alignof(TStartupTask);
    static constexpr std::uint32_t AllRows = Rows == 32 ? ~0u : (std::uint32_t(1) << Rows) - 1;
    // Names of up to this length can be keys or task sections; longer ones are neither.
    static constexpr std::size_t LongestName = 32;

    // The task number of an upper-cased section name, or 0 when look-ups of no task number up to limit
    // would find it.
    std::size_t TaskNumberOf(std::string_view upper, std::size_t limit) const;
    // Stores the keys of a section, as look-ups would read them, into the settings or a task; every key
    // of the kind when all, otherwise those whose value differs from what a new list or task holds.
    void ReadSection(const TDefinitionReader& reader, const TDefinitionSection* section, TKeySection kind,
                     TStartupTask* task, bool all = false) const;
    // Notes a section for the survey: the last of a task's name decides, and it counts only with an entry.
    void Note(const TDefinitionSection& section, std::int32_t place);
    // How many tasks the noted sections make: up to the first number whose section is missing or empty.
    std::size_t NotedCount() const;
    // A new task, listed: the list owns it before any of its keys is read. room: how many tasks a new
    // block should hold at least.
    TStartupTask* NewTask(std::size_t room);

    TStartupTaskList& FList;
    char FNames[NamesSize];
    std::string_view FWritten[Rows]; // as the table writes them
    std::string_view FUpper[Rows];
    std::uint32_t FStored = 0; // keys whose absence still needs a store: a new task holds 0 and empty
    std::uint32_t FTasks = 0;  // task keys
    std::uint32_t FRowsOfLength[LongestName] = {};
    // The task sections' prefix and the settings section's name, upper-cased as the reader does it.
    char FUpperPrefixText[TaskSectionPrefix.size()];
    char FUpperConfigText[ConfigSection.size()];
    const std::string_view FUpperPrefix{FUpperPrefixText, TaskSectionPrefix.size()};
    const std::string_view FUpperConfig{FUpperConfigText, ConfigSection.size()};
    std::size_t FLoaded = 0;   // tasks loaded while parsing
    bool FRepeated = false;    // a section of a task loaded already came later
    bool FAhead = false;       // a section of a task came before the task before it
    std::size_t FSections = 0; // sections of the first streaming
    enum class TStep { Loading, Surveying, Filling } FStep = TStep::Loading;
    std::unique_ptr<std::int32_t[]> FLast;   // per task number: the place of its section; -1 none, -2 empty
    std::unique_ptr<std::int32_t[]> FTaskOf; // filling: each section's task, or -1
    char* FNext = nullptr;                   // room for tasks in the last block
    std::size_t FFree = 0;
};

TStartupTaskList::TLoader::TLoader(TStartupTaskList& list) : FList(list) {
    std::memcpy(FUpperPrefixText, TaskSectionPrefix.data(), TaskSectionPrefix.size());
    UpperCase(FUpperPrefixText, TaskSectionPrefix.size());
    std::memcpy(FUpperConfigText, ConfigSection.data(), ConfigSection.size());
    UpperCase(FUpperConfigText, ConfigSection.size());
    std::size_t used = 0;
    for (std::size_t row = 0; row < Rows; ++row) {
        const TDefinitionKey& key = LoadKeys[row];
        const std::size_t length = std::strlen(key.Name);
        std::memcpy(FNames + used, key.Name, length);
        FWritten[row] = {key.Name, length};
        FUpper[row] = {FNames + used, length};
        used += length;
        // An absent key of the options needs no store either: the options hold their defaults.
        FStored |= std::uint32_t((key.Default != 0 || key.DefaultFrom) && !InTaskOptions(key.Field)) << row;
        FTasks |= std::uint32_t(key.Section == TKeySection::Task) << row;
        if (length < LongestName)
            FRowsOfLength[length] |= std::uint32_t(1) << row;
    }
    UpperCase(FNames, NamesSize);
}

namespace {

// The number that digits write without sign or leading zero, as task sections are numbered; 0 when they
// write none or one above limit.
std::size_t TaskNumber(std::string_view digits, std::size_t limit) {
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

} // namespace

std::size_t TStartupTaskList::TLoader::TaskNumberOf(std::string_view upper, std::size_t limit) const {
    if (upper.substr(0, FUpperPrefix.size()) != FUpperPrefix)
        return 0;
    return TaskNumber(upper.substr(FUpperPrefix.size()), limit);
}

void TStartupTaskList::TLoader::ReadSection(const TDefinitionReader& reader,
                                            const TDefinitionSection* section, TKeySection kind,
                                            TStartupTask* task, bool all) const {
    const std::uint32_t ofKind = kind == TKeySection::Task ? FTasks : AllRows & ~FTasks;
    // One pass over the section keeps the last entry of each key, which is what look-ups find. A value
    // is read only when its key was found: no need to clear them all for every task.
    std::uint32_t found = 0;
    const char* valueAt[Rows];
    std::size_t valueSize[Rows];
    const auto keep = [&](int row, std::string_view value) {
        found |= std::uint32_t(1) << row;
        valueAt[row] = value.data();
        valueSize[row] = value.size();
    };
    if (section)
        reader.ForEachKey(*section, [&](std::string_view name, std::string_view value) {
            if (name.size() >= LongestName)
                return;
            const std::uint32_t candidates = FRowsOfLength[name.size()] & ofKind;
            if (candidates == 0)
                return;
            // Mostly written as the table writes it; otherwise compared as look-ups compare.
            for (std::uint32_t rest = candidates; rest; rest &= rest - 1) {
                const int row = std::countr_zero(rest);
                if (name.front() == FWritten[row].front() && name == FWritten[row]) {
                    keep(row, value);
                    return;
                }
            }
            char upper[LongestName];
            std::memcpy(upper, name.data(), name.size());
            UpperCase(upper, name.size());
            for (std::uint32_t rest = candidates; rest; rest &= rest - 1) {
                const int row = std::countr_zero(rest);
                if (FUpper[row] == std::string_view(upper, name.size())) {
                    keep(row, value);
                    return;
                }
            }
        });
    for (std::uint32_t store = (all ? ~0u : found | FStored) & ofKind; store; store &= store - 1) {
        const int row = std::countr_zero(store);
        StoreKey(LoadKeys[row],
                 found >> row & 1 ? std::optional(std::string_view(valueAt[row], valueSize[row]))
                                  : std::nullopt,
                 FList, task, FList.LoadedTexts);
    }
}

TStartupTask* TStartupTaskList::TLoader::NewTask(std::size_t room) {
    if (FFree == 0) {
        const std::size_t size = std::max({room, FList.Items.size(), std::size_t(16)});
        if (size > (static_cast<std::size_t>(-1) - BlockHeader) / sizeof(TStartupTask))
            throw std::bad_alloc(); // the block's size would wrap around
        char* const block = static_cast<char*>(::operator new(BlockHeader + size * sizeof(TStartupTask)));
        *reinterpret_cast<void**>(block) = FList.LoadedTasks.release();
        FList.LoadedTasks.reset(block);
        FNext = block + BlockHeader;
        FFree = size;
    }
    TStartupTask* task = new (FNext) TStartupTask(nullptr);
    FNext += sizeof(TStartupTask);
    --FFree;
    task->Owner = &FList;
    FList.Append(task, true); // listed at once, so the list owns it
    return task;
}

void TStartupTaskList::TLoader::SectionRead(const TDefinitionReader& reader,
                                            const TDefinitionSection& section, std::int32_t place) {
    switch (FStep) {
    case TStep::Surveying:
        Note(section, place);
        return;
    case TStep::Filling:
        if (FTaskOf[place] >= 0)
            ReadSection(reader, &section, TKeySection::Task, FList.Items[FTaskOf[place]].get());
        return;
    case TStep::Loading:
        break;
    }
    FSections = static_cast<std::size_t>(place) + 1;
    const std::size_t next = FLoaded + 1;
    if (const std::size_t number = TaskNumberOf(section.UpperName, AnyNumber)) {
        if (number == next && section.EntryCount > 0) {
            ReadSection(reader, &section, TKeySection::Task, NewTask(0));
            ++FLoaded;
        }
        // Loaded in order and never repeated, each task came from the last section of its name, and the
        // next number has no section with an entry, or it would have been loaded.
        FRepeated |= number < next;
        FAhead |= number > next;
    } else if (section.UpperName == FUpperConfig) {
        // All keys: a later section replaces what an earlier one set.
        ReadSection(reader, &section, TKeySection::Config, nullptr, true);
    }
}

void TStartupTaskList::TLoader::Survey() {
    // A list of n tasks needs n sections, so no number above their count can be reached.
    FLast.reset(new std::int32_t[FSections + 1]);
    std::fill(FLast.get(), FLast.get() + FSections + 1, -1);
    FStep = TStep::Surveying;
}

void TStartupTaskList::TLoader::Note(const TDefinitionSection& section, std::int32_t place) {
    if (const std::size_t number = TaskNumberOf(section.UpperName, FSections))
        FLast[number] = section.EntryCount > 0 ? place : -2;
}

std::size_t TStartupTaskList::TLoader::NotedCount() const {
    std::size_t count = 0;
    while (count < FSections && FLast[count + 1] >= 0)
        ++count;
    return count;
}

void TStartupTaskList::TLoader::MakeEmptyTasks() {
    const std::size_t count = NotedCount();
    FList.Clear();
    FFree = 0;
    FTaskOf.reset(new std::int32_t[FSections]);
    std::fill(FTaskOf.get(), FTaskOf.get() + FSections, -1);
    for (std::size_t index = 0; index < count; ++index) {
        NewTask(count - index);
        FTaskOf[FLast[index + 1]] = static_cast<std::int32_t>(index);
    }
    FStep = TStep::Filling;
}

void TStartupTaskList::TLoader::Stream(const std::string& fileName) {
    const TDefinitionReader reader(fileName, *this);
}

void TStartupTaskList::TLoader::Finish(const TDefinitionReader& reader) {
    const std::vector<TDefinitionSection>& sections = reader.Sections();
    const TDefinitionSection* settings = nullptr;
    for (const TDefinitionSection& section : sections)
        if (section.UpperName == FUpperConfig)
            settings = &section;
    ReadSection(reader, settings, TKeySection::Config, nullptr);

    FSections = sections.size();
    Survey();
    for (std::size_t place = 0; place < sections.size(); ++place)
        Note(sections[place], static_cast<std::int32_t>(place));
    const std::size_t count = NotedCount();
    for (std::size_t index = 0; index < count; ++index)
        ReadSection(reader, &sections[FLast[index + 1]], TKeySection::Task, NewTask(count - index));
}

TStartupTaskList::TStartupTaskList(const std::string& fileName) : FileName(fileName) {
    try {
        // Unwinding releases the readers before the handler clears the tasks loaded so far.
        TLoader loader(*this);
        const TDefinitionReader streamed(FileName, loader);
        if (!loader.Loaded()) {
            // Tasks out of number order or repeated: two more readings of the file, which the first
            // still holds, find each task's section and then fill the tasks.
            loader.Survey();
            loader.Stream(FileName);
            loader.MakeEmptyTasks();
            loader.Stream(FileName);
        }
    } catch (...) {
        Clear();
        throw;
    }
}

TStartupTaskList::TStartupTaskList(const std::string& fileName, const TDefinitionReader& reader)
    : FileName(fileName) {
    try {
        TLoader(*this).Finish(reader);
    } catch (...) {
        Clear();
        throw;
    }
}

TStartupTaskList::~TStartupTaskList() {
    Clear();
}

void TStartupTaskList::Clear() {
    while (!Items.empty())
        Items.pop_back();
    LoadedTasks.reset();
    LoadedTexts.Clear();
}

void TStartupTaskList::TBlockDeleter::operator()(void* block) const {
    while (block) {
        void* const before = *static_cast<void**>(block);
        ::operator delete(block);
        block = before;
    }
}

void TStartupTaskList::TTaskDeleter::operator()(TStartupTask* task) const {
    if (InBlock)
        task->~TStartupTask();
    else
        delete task;
}

void TStartupTaskList::Add(TStartupTask* task) {
    Append(task, false);
}

void TStartupTaskList::Append(TStartupTask* task, bool inBlock) {
    // Room first, grown geometrically: if growing fails, the task has not been taken over.
    if (Items.size() == Items.capacity())
        Items.reserve(Items.empty() ? 8 : Items.size() * 2);
    Items.emplace_back(task, TTaskDeleter{inBlock});
}

void TStartupTaskList::CheckIndex(std::int32_t index) const {
    if (index < 0 || index >= TaskCount())
        throw EBrantorError("EListError", "List index out of bounds (" + FormatInteger(index) + ")");
}

TStartupTask* TStartupTaskList::Tasks(std::int32_t index) const {
    CheckIndex(index);
    return Items[index].get();
}

void TStartupTaskList::Delete(std::int32_t index) {
    CheckIndex(index);
    std::unique_ptr<TStartupTask, TTaskDeleter> removed = std::move(Items[index]);
    Items.erase(Items.begin() + index);
}

std::int32_t TStartupTaskList::TaskCount() const {
    return static_cast<std::int32_t>(Items.size());
}
