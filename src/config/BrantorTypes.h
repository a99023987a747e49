// Startup definition files: the reader of their INI-style text, one task, and the task list.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A failure that ends the program with the "Application Error" box; Kind() names its sort. Not a
// std::runtime_error: that class keeps its text in a string type of its own, whose code the static
// Windows programs would carry only for this.
class EBrantorError : public std::exception {
public:
    EBrantorError(const char* kind, std::string message) : FKind(kind), FMessage(std::move(message)) {}
    const char* Kind() const noexcept { return FKind; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    const char* FKind;
    std::string FMessage;
};

// Upper-cases length bytes at text in place by the system's 8-bit code page, as names of a definition
// file compare; the one upper-casing of the program.
void UpperCase(char* text, std::size_t length);
// A copy of name, upper-cased as UpperCase does.
std::string UpperCased(std::string_view name);
// The length of a path's folder part: up to and including its last separator ("\\" and ":" unless
// separators says otherwise); 0 without one. A byte that is the second of a double-byte character of the
// system's code page separates nothing.
std::size_t FolderPartLength(std::string_view path, std::string_view separators = "\\:");

// True when a file, not a folder, exists under exactly this name. A name holding a wildcard of the
// directory search (* ? < > ") never exists: the search would report any file the pattern matches.
bool FileExists(const std::string& fileName);

// The system's text for a Win32 error code (a 256-byte buffer), without its trailing blanks, control
// characters and full stops; empty when the system has none or it does not fit.
std::string SystemText(std::uint32_t code);
// The full path of a file name as Windows makes it; the name itself when that fails.
std::string FullPath(const std::string& fileName);

// The reader's open failure for this file and Win32 error code: kind "EFOpenError", message
// `Cannot open file "<full path>". <system text without its final full stop>`.
EBrantorError FileOpenError(const std::string& fileName, std::uint32_t errorCode);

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

// Parses a whole definition text at creation; look-ups never touch the file again. Names compare
// without regard to case, each name upper-cased on its own; the last section of a name and the last key
// of a name in it win. Look-ups build their tables at first use: a reader serves one thread at a time.
class TDefinitionReader {
public:
    // Told of each section as soon as its last line is parsed, while its bytes are still in the
    // processor's caches, so that a loader can take what it needs in the same pass. For the sink's own
    // reader, the section's Name and entries are there only until the call returns.
    class TSectionSink {
    public:
        // place: the section's place among the file's sections, from 0.
        virtual void SectionRead(const TDefinitionReader& reader, const TDefinitionSection& section,
                                 std::int32_t place) = 0;

    protected:
        ~TSectionSink() = default;
    };

    // Reads the whole file once. An empty name, a missing file or a folder gives no sections; a file that
    // exists but cannot be opened throws EBrantorError "EFOpenError" `Cannot open file "<path>". <cause>`.
    explicit TDefinitionReader(const std::string& fileName);
    // Reads the file as above for a sink, keeping nothing of a section once the sink has seen it: no
    // sections, entries, skipped lines or bytes are left, nor look-ups. The file stays open, for reading
    // only, until the reader is destroyed: another reader sees the same text.
    TDefinitionReader(const std::string& fileName, TSectionSink& sink);
    // Parses bytes in memory exactly as a file holding them.
    static TDefinitionReader FromText(std::string_view bytes);
    ~TDefinitionReader();
    // Views into the owned bytes must stay valid: the reader is neither copied nor moved. Texts hold
    // less than 4 GiB, as one read of a file does.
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

    // Introspection for tools that explain a file. All views point into the reader's own bytes.
    const std::vector<TDefinitionSection>& Sections() const { return FSections; }
    // Every entry in file order; built on each call from the compact form that look-ups use.
    std::vector<TDefinitionEntry> Entries() const;
    const std::vector<TDefinitionLine>& LinesBeforeFirstHeader() const { return FOrphans; }
    // Every byte read, also those after a 0 byte, which ends the parsed text.
    std::string_view Bytes() const { return {FBytes.get(), FByteCount}; }
    // The section that look-ups of this name see, or nullptr.
    const TDefinitionSection* FindSection(std::string_view section) const;
    // The key entry that look-ups of this section and key see, if any.
    std::optional<TDefinitionEntry> FindEntry(std::string_view section, std::string_view key) const;

    // A section or key name upper-cased and hashed once, for look-ups repeated over many sections.
    class TName {
    public:
        explicit TName(std::string_view name);

    private:
        friend class TDefinitionReader;
        std::string FUpper;
        std::uint32_t FHash;
    };
    // Index in Sections() of the section that look-ups of this name see, or -1. The section at hint is
    // tried first, so a loop over sections that follow one another in the file finds each one at once.
    std::int32_t SectionIndex(const TName& section, std::int32_t hint = -1) const;
    // The value of the key entry that look-ups of this key see in the section at index, if any.
    std::optional<std::string_view> Value(std::int32_t section, const TName& key) const;
    // Calls visit(name, value) for each key entry of a section of this reader, such as the one a sink is
    // told of, in file order, with the name as written: a loader that keeps the last of each name sees
    // what look-ups see, in one pass over the section and without the upper-cased copies they make.
    template <typename F> void ForEachKey(const TDefinitionSection& found, F&& visit) const {
        for (std::int32_t entry = found.FirstEntry; entry < found.FirstEntry + found.EntryCount; ++entry)
            if (FEntries[entry].NameLength != BareEntry)
                visit(std::string_view(FBytes.get() + FEntries[entry].NameAt, FEntries[entry].NameLength),
                      ValueOf(entry));
    }

private:
    struct TFromText {};
    TDefinitionReader(TFromText, std::string_view bytes);
    // Reads the file in pieces, each parsed while it is fresh in the caches. For a sink, the bytes before
    // the section at hand make room for the next piece.
    template <bool Streaming> void ReadPieces(const std::string& fileName);
    // Moves the bytes from keep on to the front of a buffer with room for a piece after them.
    void MakeRoom(const char* keep, std::size_t& capacity);
    // Parses the lines of [from, to), which ends with a line break unless it ends the text.
    // Streaming: for a sink, which keeps no lines before the first header. A template, so that a program
    // that only streams carries none of what only the other kind of reader does.
    template <bool Streaming> void ParseLines(const char* from, const char* to);
    // Tells the sink of the section read last, if any; for the sink's reader, its entries go.
    void TellSink();
    // A copy of a section name, upper-cased on its own, that stays where it is.
    std::string_view KeepUpperName(std::string_view name);
    // The section hash table, made at the first look-up by name: loading a task list needs none.
    void BuildIndex() const;
    // The key tables of the big sections, made at the first look-up in one.
    void IndexKeys() const;
    // The upper-cased copies of the key names, made at the first look-up or listing of entries.
    const char* UpperKeyNames() const;
    // Index in FSections of the last section of this name, or -1.
    std::int32_t FindSectionIndex(std::string_view upperSection, std::uint32_t hash) const;
    // Index in FEntries of the last key entry of this name in the section, or -1.
    std::int32_t FindKey(std::int32_t section, std::string_view upperKey, std::uint32_t hash) const;
    std::string_view ValueOf(std::int32_t entry) const {
        return {FBytes.get() + FEntries[entry].ValueAt, FEntries[entry].ValueLength};
    }
    // The entry in full; its line counted on from line, which is that of the text at from.
    TDefinitionEntry EntryOf(std::int32_t entry, std::int32_t section, const char*& from,
                             std::int32_t& line) const;

    // One slot of an open-addressing table; Index -1 marks a free slot.
    struct TSlot {
        std::uint32_t Hash;
        std::int32_t Index;
    };
    // An entry as offsets into FBytes: a few of them per line of a big file, so they are kept small.
    // Lines and upper-cased names are worked out only when asked for.
    struct TEntryRecord {
        std::uint32_t NameAt;
        std::uint32_t NameLength; // BareEntry for a line without "="; NameAt is then ValueAt
        std::uint32_t ValueAt;
        std::uint32_t ValueLength;
    };
    static constexpr std::uint32_t BareEntry = 0xFFFFFFFFu;
    // A section of at most this many entries is searched from its end; a bigger one gets a key table.
    static constexpr std::int32_t ScannedSection = 16;
    // Each big section's own key table, a power-of-two run of FKeySlots.
    struct TKeyTable {
        std::uint32_t First = 0;
        std::uint32_t Size = 0;     // 0 for a section that is scanned
        bool LastOfItsName = false; // what look-ups of the section's name find
    };

    struct TFileCloser {
        void operator()(void* file) const;
    };

    TSectionSink* FSink = nullptr;
    std::unique_ptr<void, TFileCloser> FFile; // held open for a sink's reader
    std::unique_ptr<char[]> FBytes;           // filled by reading, never zeroed first
    std::size_t FByteCount = 0;
    const char* FParsedEnd = nullptr; // where parsing stopped: the first 0 byte, or the end
    std::uint32_t FLine = 0;          // lines parsed so far
    std::int32_t FSectionCount = 0;
    // The upper-cased section names, in blocks that never move; a sink's reader reuses its block.
    std::vector<std::unique_ptr<char[]>> FNameBlocks;
    char* FNameAt = nullptr;
    std::size_t FNameRoom = 0;
    std::vector<TDefinitionSection> FSections;
    std::vector<TEntryRecord> FEntries;
    std::vector<TDefinitionLine> FOrphans;
    // Each key name upper-cased at its own offset; the bytes between names are never set.
    mutable std::unique_ptr<char[]> FUpperKeys;
    mutable std::vector<TSlot> FSectionSlots; // upper-cased section name -> last section of that name
    mutable std::vector<TSlot> FKeySlots; // per big section: upper-cased key -> last key entry of that name
    mutable std::vector<TKeyTable> FKeyTables;
    mutable bool FKeysIndexed = false;
};

class TStartupTaskList;

// A text of a task. A task loaded from a file reads its texts from its list's block of texts, which
// lives as long as the list and its tasks: no allocation each. Any other text, and every copy, owns its
// characters, so a copied task may outlive its list. Reads as a std::string does where texts are read.
class TText {
public:
    TText() = default;
    TText(std::string_view text);
    TText(const char* text) : TText(std::string_view(text)) {}
    TText(const std::string& text) : TText(std::string_view(text)) {}
    TText(const TText& other) : TText(other.View()) {}
    TText(TText&& other) noexcept { Take(other); }
    TText& operator=(const TText& other);
    TText& operator=(TText&& other) noexcept {
        if (this != &other) {
            Release();
            Take(other);
        }
        return *this;
    }
    ~TText() { Release(); }
    // A view of size characters at text, which a 0 byte follows and which outlive the view.
    static TText Viewing(const char* text, std::size_t size) {
        TText view;
        view.FData = text;
        view.FSize = size;
        return view;
    }

    const char* c_str() const { return FData; }
    const char* data() const { return FData; }
    std::size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    std::string_view View() const { return {FData, FSize}; }
    operator std::string_view() const { return View(); }
    operator std::string() const { return std::string(View()); }

    friend bool operator==(const TText& text, std::string_view other) { return text.View() == other; }
    friend std::string operator+(std::string_view before, const TText& text) {
        return std::string(before).append(text.View());
    }
    friend std::string operator+(const TText& text, std::string_view after) {
        return std::string(text.View()).append(after);
    }

private:
    void Release() {
        if (FOwned)
            delete[] FData;
    }
    // Takes other's characters, leaving it empty.
    void Take(TText& other) {
        FData = other.FData;
        FSize = other.FSize;
        FOwned = other.FOwned;
        other.FData = "";
        other.FSize = 0;
        other.FOwned = false;
    }

    const char* FData = "";
    std::size_t FSize = 0;
    bool FOwned = false;
};

// The keys a task sets only by choice: what holds it after its start delay until it is ready, for how
// long, whether it starts when it already runs, and its further tries. Few tasks set any, so a task
// holds them only once one is set. Defaults as the key table gives them.
struct TTaskOptions {
    std::int32_t Retries = 0;     // further tries after a failed start
    std::int32_t RetryDelay = 10; // seconds before each further try
    // Empty or 0: no such gate.
    TText WaitForWindow;
    TText WaitForProcess;
    TText WaitForPath;
    TText WaitForPort;
    bool WaitForNetwork = false;
    std::int32_t WaitForIdle = 0;
    bool WaitForTray = false;
    std::int32_t GateTimeout = 120; // seconds the gates may hold the task; negative: no limit
    std::int32_t OnGateTimeout = 0; // 1: skip the task at the limit; otherwise start it
    TText SkipIfRunning;            // "1": the program of CmdLine; else a file name; empty or "0": none
};

// The texts of the tasks loaded from a file, back to back in a few blocks that live as long as their
// list: one allocation for many texts, and none to free each.
class TTextBlock {
public:
    TTextBlock() = default;
    ~TTextBlock() { Clear(); }
    TTextBlock(const TTextBlock&) = delete;
    TTextBlock& operator=(const TTextBlock&) = delete;

    // A view of a copy of text, kept with a 0 byte after it.
    TText Keep(std::string_view text);
    // Frees every block: no view of them may be left.
    void Clear();

private:
    char* FBlock = nullptr; // the newest block; each begins with the one before it
    char* FAt = nullptr;
    std::size_t FRoom = 0;
    std::size_t FNextSize = 240; // of the next block, after its header
};

class TStartupTask {
public:
    // Appends itself to owner's list when an owner is given.
    explicit TStartupTask(TStartupTaskList* owner);
    virtual ~TStartupTask();
    // A copy owns a copy of the options. Copying adds it to no list; Owner is copied as it is.
    TStartupTask(const TStartupTask&) = default;
    TStartupTask& operator=(const TStartupTask&) = default;

    bool Enabled = false;
    TText Name;
    TText CmdLine;
    TText WorkingDir;
    std::int32_t StartDelay = 0;
    std::int32_t ShowWindow = 0;
    std::int32_t WaitTimeout = 0;
    bool UseShellExec = false;
    std::uint8_t Priority = 0;
    TStartupTaskList* Owner = nullptr;

    // The task's options, or the defaults shared by every task that sets none.
    const TTaskOptions& Options() const { return FOptions ? *FOptions : NoOptions; }
    // The task's own options, made with the defaults at the first call.
    TTaskOptions& ChangeOptions();
    bool HasOptions() const { return FOptions != nullptr; }

private:
    // An owning pointer whose copy copies the options, so that the task's own copies stay the
    // compiler's and miss no field.
    class TOwnedOptions : public std::unique_ptr<TTaskOptions> {
    public:
        TOwnedOptions() = default;
        TOwnedOptions(const TOwnedOptions& other);
        TOwnedOptions& operator=(const TOwnedOptions& other);
    };
    static const TTaskOptions NoOptions;
    TOwnedOptions FOptions; // null until an option is set
};

class TStartupTaskList {
public:
    // Loads the whole list; throws EBrantorError "Cannot open file ..." for an unreadable file and then
    // leaves nothing behind.
    explicit TStartupTaskList(const std::string& fileName);
    // Loads the list from a definition already read (tools that also inspect the reader).
    TStartupTaskList(const std::string& fileName, const TDefinitionReader& reader);
    virtual ~TStartupTaskList();
    TStartupTaskList(const TStartupTaskList&) = delete;
    TStartupTaskList& operator=(const TStartupTaskList&) = delete;

    // Destroys every task, the last one first.
    void Clear();
    // Takes ownership of task and appends it; no check for a task already listed.
    void Add(TStartupTask* task);
    // Both throw EBrantorError "EListError" "List index out of bounds (<index>)" outside 0..TaskCount()-1,
    // leaving the list unchanged. Delete moves the later tasks forward, then destroys the removed one.
    TStartupTask* Tasks(std::int32_t index) const;
    void Delete(std::int32_t index);
    std::int32_t TaskCount() const;

    std::string FileName;
    std::int32_t InitialDelay = 0;
    bool Protocol = false;
    bool PausedOnStart = false;
    bool NotifyFailures = false;
    bool RunReport = false;

private:
    // Loads the tasks while the file is parsed and settles them once it is.
    class TLoader;
    void CheckIndex(std::int32_t index) const;
    // Add, for a task in LoadedTasks when inBlock.
    void Append(TStartupTask* task, bool inBlock);

    // Destroys a task, and frees it unless it lies in LoadedTasks.
    struct TTaskDeleter {
        bool InBlock = false;
        void operator()(TStartupTask* task) const;
    };
    // Frees a block and each block before it.
    struct TBlockDeleter {
        void operator()(void* block) const;
    };
    // The tasks loaded from the file side by side in a few blocks: few allocations, and a big list is
    // walked through memory in order. The newest block; each begins with the one before it. Declared
    // before Items, so that it outlives them.
    std::unique_ptr<void, TBlockDeleter> LoadedTasks;
    // The texts of the tasks loaded from the file, which the tasks view.
    TTextBlock LoadedTexts;
    std::vector<std::unique_ptr<TStartupTask, TTaskDeleter>> Items;
};
