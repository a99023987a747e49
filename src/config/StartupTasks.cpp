#include "config/StartupTasks.h"

#include "config/Format.h"
#include "config/Win32Text.h"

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

// The reader lives until the list is loaded: the tasks copy what they keep.
TStartupTaskList::TStartupTaskList(const std::string& fileName) : FileName(fileName) {
    Load(TDefinitionReader(fileName));
}

TStartupTaskList::TStartupTaskList(const std::string& fileName, const TDefinitionReader& reader)
    : FileName(fileName) {
    Load(reader);
}

TStartupTaskList::~TStartupTaskList() {
    Clear();
}

void TStartupTaskList::Clear() {
    while (!Items.empty())
        Items.pop_back();
}

void TStartupTaskList::Add(TStartupTask* task) {
    // Room first: if growing fails, the task has not been taken over, and its maker still owns it.
    if (Items.size() == Items.capacity())
        Items.reserve(Items.empty() ? 8 : Items.size() * 2);
    Items.emplace_back(task);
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
    const std::unique_ptr<TStartupTask> removed = std::move(Items[index]);
    Items.erase(Items.begin() + index);
}

std::int32_t TStartupTaskList::TaskCount() const {
    return static_cast<std::int32_t>(Items.size());
}
