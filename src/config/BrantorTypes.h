// Startup definition files: the reader of their INI-style text, one task, and the task list.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A failure that ends the program with the "Application Error" box; Kind() names its sort.
class EBrantorError : public std::runtime_error {
public:
    EBrantorError(const char* kind, const std::string& message) : std::runtime_error(message), FKind(kind) {}
    const char* Kind() const noexcept { return FKind; }

private:
    const char* FKind;
};

// Parses a whole definition text at creation; look-ups never touch the file again.
// TO BE COMPLETED by the definition reader.
class TDefinitionReader;

class TStartupTaskList;

class TStartupTask {
public:
    // Appends itself to owner's list when an owner is given.
    explicit TStartupTask(TStartupTaskList* owner);
    virtual ~TStartupTask();

    bool Enabled = false;
    std::string Name;
    std::string CmdLine;
    std::string WorkingDir;
    std::int32_t StartDelay = 0;
    std::int32_t ShowWindow = 0;
    std::int32_t WaitTimeout = 0;
    bool UseShellExec = false;
    std::uint8_t Priority = 0;
    TStartupTaskList* Owner = nullptr;
};

class TStartupTaskList {
public:
    // Loads the whole list; throws EBrantorError "Cannot open file ..." for an unreadable file.
    explicit TStartupTaskList(const std::string& fileName);
    virtual ~TStartupTaskList();

    void Clear();
    void Add(TStartupTask* task);
    // Both throw EBrantorError "List index out of bounds (<index>)" outside 0..TaskCount()-1.
    TStartupTask* Tasks(std::int32_t index) const;
    void Delete(std::int32_t index);
    std::int32_t TaskCount() const;

    std::string FileName;
    std::int32_t InitialDelay = 0;
    bool Protocol = false;
    bool PausedOnStart = false;

private:
    std::vector<std::unique_ptr<TStartupTask>> Items;
};
