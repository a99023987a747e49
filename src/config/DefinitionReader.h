// The reader of definition files: INI-style text in lines, sections and entries, and the integer rule
// by which numbers and flags are read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One section of a definition text, in file order.
struct TDefinitionSection {
    std::string_view Name;       // between the brackets, trimmed
    std::string_view UpperName;  // Name upper-cased by the 8-bit code page: what look-ups compare
    std::int32_t Line = 0;       // 1-based line of the header
    std::int32_t FirstEntry = 0; // index of its first entry in TDefinitionReader::Entries()
    std::int32_t EntryCount = 0;
};

// One entry of a section: a key entry, or a bare entry (a line without "=") that no key reads.
struct TDefinitionEntry {
    std::string_view Name; // trimmed text before the first "="; empty for a bare entry
    std::string_view UpperName;
    std::string_view Value;   // trimmed text after the first "="; the whole trimmed line when bare
    std::string_view Text;    // the whole trimmed line
    std::int32_t Section = 0; // index in TDefinitionReader::Sections()
    std::int32_t Line = 0;    // 1-based
    bool Bare = false;
};

// A line with content that lies before the first header and is therefore never read.
struct TDefinitionLine {
    std::string_view Text;
    std::int32_t Line = 0;
};

// Reads a whole definition text at creation, in one pass over its bytes, which it keeps: every name and
// value is a view of them, and a text holds less than 4 GiB. Names compare without regard to case, each name
// upper-cased on its own; the last section of a name and the last key of a name in it win. The look-ups by
// name build their tables at first use (loading a task list needs none): a reader serves one thread at a
// time.
class TDefinitionReader {
public:
    // Reads the whole file. An empty name, a missing file or a folder gives no sections; a file that exists
    // but cannot be opened throws EBrantorError "EFOpenError" `Cannot open file "<path>". <cause>`, one that
    // cannot be read "EReadError" `Cannot read file ...`. The file is open only while it is read, for
    // reading, shared with readers only: the text cannot change meanwhile.
    explicit TDefinitionReader(const std::string& fileName);
    // Reads bytes in memory exactly as a file holding them.
    static TDefinitionReader FromText(std::string_view bytes);
    // Views into the owned bytes must stay valid: the reader is neither copied nor moved.
    TDefinitionReader(const TDefinitionReader&) = delete;
    TDefinitionReader& operator=(const TDefinitionReader&) = delete;

    // The value of the matching key entry, or defaultValue when the section or key matches nothing.
    std::string ReadText(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    // The matching value by the integer rule; defaultValue when nothing matches or it does not parse.
    std::int32_t ReadNumber(std::string_view section, std::string_view key, std::int32_t defaultValue) const;
    // ReadNumber with 1 or 0 as its default, compared with 0.
    bool ReadFlag(std::string_view section, std::string_view key, bool defaultValue) const;
    // True when the last section of this name holds at least one entry, key or bare.
    bool HasSection(std::string_view section) const;

    // The integer rule: an optional sign, then decimal digits within the signed 32-bit range, or a prefix
    // ($ x X 0x 0X) and at most 32 bits of hexadecimal digits. False, result untouched, otherwise.
    static bool ParseNumber(std::string_view value, std::int32_t& result);

    // What was read, in file order. All views point into the reader's own bytes.
    const std::vector<TDefinitionSection>& Sections() const { return FSections; }
    // Every entry in file order, made on each call from the compact form the reader keeps.
    std::vector<TDefinitionEntry> Entries() const;
    // The entry at this index of Entries(), made on each call.
    TDefinitionEntry Entry(std::int32_t index) const;
    const std::vector<TDefinitionLine>& LinesBeforeFirstHeader() const { return FOrphans; }
    // Every byte read, also those after a 0 byte, which ends the parsed text.
    std::string_view Bytes() const { return {FBytes.get(), FByteCount}; }
    // The section that look-ups of this name see, or nullptr.
    const TDefinitionSection* FindSection(std::string_view section) const;
    // The key entry that look-ups of this section and key see, if any.
    std::optional<TDefinitionEntry> FindEntry(std::string_view section, std::string_view key) const;

private:
    struct TFromText {};
    TDefinitionReader(TFromText, std::string_view bytes);
    // Splits the bytes up to the first 0 byte into lines, and each line into what it is.
    void Parse();
    void ParseLine(std::string_view text, std::int32_t line);
    // A view of an upper-cased copy of name, kept in FUpper.
    std::string_view UpperCopy(std::string_view name);
    // Index of the entry that look-ups of the upper-cased names see, or -1.
    std::int32_t FindUpperEntry(std::string_view section, std::string_view key) const;
    // Made at the first look-up by name.
    void BuildIndex() const;

    std::unique_ptr<char[]> FBytes; // filled by reading, never zeroed first
    std::size_t FByteCount = 0;
    // The names upper-cased back to back, in room the size of the text, which they never outgrow: their
    // views stay where they are. Each on its own: in a double-byte code page a name's last byte must not
    // pair with the next name's first.
    std::unique_ptr<char[]> FUpper;
    std::size_t FUpperSize = 0;
    std::vector<TDefinitionSection> FSections;
    // An entry as offsets into the bytes: a big file has millions, and small records keep the memory a
    // file of them takes near the size of the file itself.
    struct TEntryRecord {
        std::uint32_t NameAt;
        std::uint32_t NameSize;
        std::uint32_t UpperAt; // in FUpper
        std::uint32_t ValueAt;
        std::uint32_t ValueSize;
        std::int32_t Section;
        std::int32_t Line;
        bool Bare;
    };
    std::vector<TEntryRecord> FEntries;
    std::vector<TDefinitionLine> FOrphans;

    // A key of a section, by the section's index and the upper-cased key name.
    struct TKeyOf {
        std::int32_t Section;
        std::string_view UpperName;
        bool operator==(const TKeyOf&) const = default;
    };
    struct TKeyHash {
        std::size_t operator()(const TKeyOf& key) const;
    };
    mutable bool FIndexed = false;
    mutable std::unordered_map<std::string_view, std::int32_t> FLastSection; // upper name -> index
    mutable std::unordered_map<TKeyOf, std::int32_t, TKeyHash> FLastKey;     // -> index in FEntries
};
