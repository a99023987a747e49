#include "config/BrantorTypes.h"

#include "Guards.h"
#include "config/DefinitionKeys.h"
#include "config/Format.h"
#include "win32.h"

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

// Reads all bytes of the file into bytes and returns their count; none when the file does not exist.
std::size_t ReadDefinitionFile(const std::string& fileName, std::unique_ptr<char[]>& bytes) {
    if (!FileExists(fileName))
        return 0;
    // Readers may share the file, writers may not: the text cannot change under the single read.
    THandleGuard file(CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        throw FileOpenError(fileName, GetLastError());
    DWORD sizeHigh = 0;
    DWORD size = GetFileSize(file.Get(), &sizeHigh);
    if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
        throw FileError("EReadError", "read", fileName, GetLastError());
    if (sizeHigh != 0)
        throw FileError("EReadError", "read", fileName, ERROR_NOT_ENOUGH_MEMORY);
    bytes.reset(new char[size > 0 ? size : 1]);
    DWORD read = 0;
    if (size > 0 && !ReadFile(file.Get(), bytes.get(), size, &read, nullptr))
        throw FileError("EReadError", "read", fileName, GetLastError());
    return read;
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
    FByteCount = ReadDefinitionFile(fileName, FBytes);
    Parse();
    BuildIndex();
}

TDefinitionReader::TDefinitionReader(TFromText, std::string_view bytes)
    : FBytes(new char[bytes.size() + 1]), FByteCount(bytes.size()) {
    if (bytes.size() >= 0xFFFFFFFFu)
        throw std::bad_alloc(); // beyond what the 32-bit offsets of the index can address
    std::memcpy(FBytes.get(), bytes.data(), bytes.size());
    Parse();
    BuildIndex();
}

TDefinitionReader TDefinitionReader::FromText(std::string_view bytes) {
    return TDefinitionReader(TFromText{}, bytes);
}

TDefinitionReader::~TDefinitionReader() = default;

void TDefinitionReader::Parse() {
    const char* const begin = FBytes.get();
    const char* const end = FByteCount > 0 ? FindByte(begin, begin + FByteCount, '\0') : begin;
    if (begin == end)
        return;
    // Room for the entries and key names of a big file at once: regrowing them would copy them and make
    // the allocator touch fresh memory. An entry line averages more than 16 bytes (counting the lines
    // first would cost as much as the regrowth saved); the names are part of the text.
    FEntries.reserve(static_cast<std::size_t>(end - begin) / 16 + 1);
    FKeyNames.reset(new char[static_cast<std::size_t>(end - begin)]);
    std::uint32_t keyNamesLength = 0;
    auto offset = [begin](const char* at) { return static_cast<std::uint32_t>(at - begin); };

    // The next carriage return and line feed are each searched once per occurrence, so files that use
    // only one of them stay linear.
    const char* nextLF = FindByte(begin, end, '\n');
    const char* nextCR = FindByte(begin, end, '\r');
    std::uint32_t line = 0;
    for (const char* cursor = begin; cursor < end;) {
        if (nextLF < cursor)
            nextLF = FindByte(cursor, end, '\n');
        if (nextCR < cursor)
            nextCR = FindByte(cursor, end, '\r');
        const char* lineEnd = nextLF < nextCR ? nextLF : nextCR;
        ++line;

        std::string_view text = Trimmed(cursor, lineEnd);
        cursor = lineEnd + 1;
        if (lineEnd < end && *lineEnd == '\r' && cursor < end && *cursor == '\n')
            ++cursor;

        if (text.empty() || text.front() == ';')
            continue;
        if (text.front() == '[' && text.back() == ']') {
            std::string_view name = Trimmed(text.data() + 1, text.data() + text.size() - 1);
            FSections.push_back(
                {name, {}, static_cast<std::int32_t>(line), static_cast<std::int32_t>(FEntries.size()), 0});
            FSectionNames.append(name);
            continue;
        }
        if (FSections.empty()) {
            FOrphans.push_back({text, static_cast<std::int32_t>(line)});
            continue;
        }
        const char* equals = static_cast<const char*>(std::memchr(text.data(), '=', text.size()));
        if (equals) {
            std::string_view name = Trimmed(text.data(), equals);
            std::string_view value = Trimmed(equals + 1, text.data() + text.size());
            FEntries.push_back({offset(name.data()), static_cast<std::uint32_t>(name.size()),
                                offset(value.data()), static_cast<std::uint32_t>(value.size()),
                                keyNamesLength, line});
            std::memcpy(FKeyNames.get() + keyNamesLength, name.data(), name.size());
            keyNamesLength += static_cast<std::uint32_t>(name.size());
        } else {
            FEntries.push_back({offset(text.data()), 0, offset(text.data()),
                                static_cast<std::uint32_t>(text.size()), BareEntry, line});
        }
        ++FSections.back().EntryCount;
    }

    // One upper-casing call per kind of name instead of one per line. Entries know where theirs is;
    // section names lie back to back in file order and are found by their running offset.
    UpperCase(FSectionNames.data(), FSectionNames.size());
    UpperCase(FKeyNames.get(), keyNamesLength);
    std::size_t at = 0;
    for (TDefinitionSection& section : FSections) {
        section.UpperName = std::string_view(FSectionNames).substr(at, section.Name.size());
        at += section.Name.size();
    }
}

void TDefinitionReader::BuildIndex() {
    FKeyTables.resize(FSections.size());
    if (!FSections.empty()) {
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
}

void TDefinitionReader::IndexKeys() const {
    // A task section holds a handful of keys: searching them from the end costs less than a table,
    // and building tables for all of them would touch more memory than the whole rest of the index.
    FKeysIndexed = true;
    std::size_t total = 0;
    for (std::size_t index = 0; index < FSections.size(); ++index) {
        const TDefinitionSection& section = FSections[index];
        if (section.EntryCount <= ScannedSection)
            continue;
        std::size_t keys = 0;
        for (std::int32_t entry = section.FirstEntry; entry < section.FirstEntry + section.EntryCount;
             ++entry)
            keys += FEntries[entry].UpperAt == BareEntry ? 0 : 1;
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
            if (record.UpperAt == BareEntry)
                continue;
            const std::string_view name(FKeyNames.get() + record.UpperAt, record.NameLength);
            const std::uint32_t hash = HashName(name);
            for (std::uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
                TSlot& at = FKeySlots[table.First + slot];
                if (at.Index < 0) {
                    at = {hash, entry};
                    break;
                }
                const TEntryRecord& other = FEntries[at.Index];
                if (at.Hash == hash &&
                    std::string_view(FKeyNames.get() + other.UpperAt, other.NameLength) == name) {
                    at.Index = entry; // the last key of a name wins
                    break;
                }
            }
        }
    }
}

std::int32_t TDefinitionReader::FindSectionIndex(std::string_view upperSection, std::uint32_t hash) const {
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
    const TKeyTable table = FKeyTables[section];
    if (table.Size == 0) {
        for (std::int32_t entry = scanned.FirstEntry + scanned.EntryCount; entry-- > scanned.FirstEntry;) {
            const TEntryRecord& record = FEntries[entry];
            if (record.UpperAt != BareEntry &&
                std::string_view(FKeyNames.get() + record.UpperAt, record.NameLength) == upperKey)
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
        if (at.Hash == hash &&
            std::string_view(FKeyNames.get() + record.UpperAt, record.NameLength) == upperKey)
            return at.Index;
    }
}

TDefinitionEntry TDefinitionReader::EntryOf(std::int32_t entry, std::int32_t section) const {
    const TEntryRecord& record = FEntries[entry];
    TDefinitionEntry result;
    result.Name = {FBytes.get() + record.NameAt, record.NameLength};
    result.Value = ValueOf(entry);
    result.Text = {result.Name.data(),
                   static_cast<std::size_t>(result.Value.data() + result.Value.size() - result.Name.data())};
    result.Section = section;
    result.Line = static_cast<std::int32_t>(record.Line);
    result.Bare = record.UpperAt == BareEntry;
    if (!result.Bare)
        result.UpperName = {FKeyNames.get() + record.UpperAt, record.NameLength};
    return result;
}

std::vector<TDefinitionEntry> TDefinitionReader::Entries() const {
    std::vector<TDefinitionEntry> entries;
    entries.reserve(FEntries.size());
    for (std::int32_t section = 0; section < static_cast<std::int32_t>(FSections.size()); ++section)
        for (std::int32_t entry = 0; entry < FSections[section].EntryCount; ++entry)
            entries.push_back(EntryOf(FSections[section].FirstEntry + entry, section));
    return entries;
}

TDefinitionReader::TName::TName(std::string_view name) : FUpper(UpperCased(name)), FHash(HashName(FUpper)) {}

TDefinitionReader::TName TDefinitionReader::TName::FromUpper(std::string upper) {
    const std::uint32_t hash = HashName(upper);
    return TName(std::move(upper), hash);
}

std::int32_t TDefinitionReader::SectionIndex(const TName& section, std::int32_t hint) const {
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
    return EntryOf(entry, index);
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

TStartupTaskList::TStartupTaskList(const std::string& fileName) : FileName(fileName) {
    try {
        // Unwinding releases the reader before the handler clears the tasks loaded so far.
        TDefinitionReader reader(FileName);
        Load(reader);
    } catch (...) {
        Clear();
        throw;
    }
}

TStartupTaskList::TStartupTaskList(const std::string& fileName, const TDefinitionReader& reader)
    : FileName(fileName) {
    try {
        Load(reader);
    } catch (...) {
        Clear();
        throw;
    }
}

TStartupTaskList::~TStartupTaskList() {
    Clear();
}

void TStartupTaskList::Load(const TDefinitionReader& reader) {
    constexpr std::size_t rows = LoadKeys.size();
    static_assert(rows <= 32, "the keys found in a section are marked in 32 bits");
    // The keys' names upper-cased once, as the reader upper-cases those of the file.
    constexpr std::size_t namesSize = [] {
        std::size_t size = 0;
        for (const TDefinitionKey& key : LoadKeys)
            size += std::char_traits<char>::length(key.Name);
        return size;
    }();
    char names[namesSize];
    std::string_view upper[rows];
    // A new list or task holds 0, false and empty texts: an absent key with such a default needs no
    // store (a test holds the fields' initial values to that), nor does an absent key of the options,
    // whose defaults the options hold.
    constexpr std::uint32_t stored = [] {
        std::uint32_t mask = 0;
        for (std::size_t row = 0; row < LoadKeys.size(); ++row) {
            const TDefinitionKey& key = LoadKeys[row];
            mask |= std::uint32_t((key.Default != 0 || key.DefaultFrom) && !InTaskOptions(key.Field)) << row;
        }
        return mask;
    }();
    std::uint32_t tasks = 0;
    // The rows of each name length, to compare an entry's name with the few that can match.
    std::uint32_t rowsOfLength[32] = {};
    std::size_t used = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        const TDefinitionKey& key = LoadKeys[row];
        const std::size_t length = std::strlen(key.Name);
        std::memcpy(names + used, key.Name, length);
        upper[row] = {names + used, length};
        used += length;
        tasks |= std::uint32_t(key.Section == TKeySection::Task) << row;
        if (length < std::size(rowsOfLength))
            rowsOfLength[length] |= std::uint32_t(1) << row;
    }
    UpperCase(names, namesSize);

    // One pass over the section keeps the last entry of each key, which is what look-ups find.
    const auto load = [&](std::int32_t section, TKeySection kind, TStartupTask* task) {
        const std::uint32_t ofKind = kind == TKeySection::Task ? tasks : ~tasks;
        std::uint32_t found = 0;
        std::string_view values[rows];
        if (section >= 0)
            reader.ForEachKey(section, [&](std::string_view name, std::string_view value) {
                if (name.size() >= std::size(rowsOfLength))
                    return;
                for (std::uint32_t candidates = rowsOfLength[name.size()] & ofKind; candidates;
                     candidates &= candidates - 1) {
                    const int row = std::countr_zero(candidates);
                    if (upper[row] == name) {
                        found |= std::uint32_t(1) << row;
                        values[row] = value;
                        return;
                    }
                }
            });
        for (std::uint32_t store = (found | stored) & ofKind; store; store &= store - 1) {
            const int row = std::countr_zero(store);
            StoreKey(LoadKeys[row], found >> row & 1 ? std::optional(values[row]) : std::nullopt, *this,
                     task);
        }
    };
    load(reader.SectionIndex(TDefinitionReader::TName(ConfigSection)), TKeySection::Config, nullptr);

    // Task sections are named as TaskSectionName names them, here with the prefix upper-cased once.
    // They are all found first, so that one block holds all their tasks.
    std::string name = UpperCased(TaskSectionPrefix);
    const std::size_t prefix = name.size();
    const std::unique_ptr<std::int32_t[]> sections(new std::int32_t[reader.Sections().size() + 1]);
    std::size_t count = 0;
    for (std::int32_t section = -1;; ++count) {
        name.resize(prefix);
        AppendInteger(name, static_cast<std::int64_t>(count) + 1);
        // Task sections mostly follow one another in the file: the one after the last is tried first.
        section = reader.SectionIndex(TDefinitionReader::TName::FromUpper(name), section + 1);
        if (section < 0 || reader.Sections()[section].EntryCount == 0) // HasSection
            break;
        sections[count] = section;
    }
    if (count == 0)
        return;
    if (count > static_cast<std::size_t>(-1) / sizeof(TStartupTask))
        throw std::bad_alloc(); // the block's size would wrap around
    Items.reserve(count);
    LoadedTasks.reset(::operator new(count * sizeof(TStartupTask)));
    for (std::size_t index = 0; index < count; ++index) {
        TStartupTask* task =
            new (static_cast<char*>(LoadedTasks.get()) + index * sizeof(TStartupTask)) TStartupTask(nullptr);
        task->Owner = this;
        Append(task, true); // listed at once, so the list owns it
        load(sections[index], TKeySection::Task, task);
    }
}

void TStartupTaskList::Clear() {
    while (!Items.empty())
        Items.pop_back();
    LoadedTasks.reset();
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
