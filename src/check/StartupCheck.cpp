/*
 * Lists the startup items that the system's sources hold and shows, for each, whether it starts at
 * logon and which task of a definition file adopts it. CheckStartup optionally checks the
 * definition file and matches each listed item to a task by comparing AdoptedFrom texts without
 * regard to case. It then adds an entry for each task whose AdoptedFrom parses but names an item
 * that no listed item matches. Text or Json renders the collected TShownItem list. The exit code
 * is 2 when the definition file fails or a source cannot be read.
 */
#include "check/StartupCheck.h"

#include "check/DefinitionCheck.h"
#include "startup/StartupSources.h"

#include <vector>

namespace {

struct TShownItem {
    TStartupItem Item;
    // Points into the TCheckReport's Tasks, so that report must outlive the shown items.
    const TCheckedTask* AdoptedBy = nullptr;
    bool Gone = false; // named by a task, found nowhere
};

bool IsRunOnce(TStartupSource source) {
    return source == TStartupSource::UserRunOnce || source == TStartupSource::MachineRunOnce;
}

// Returns the first task whose AdoptedFrom matches, ignoring case, or nullptr when none does.
const TCheckedTask* TaskAdopting(const TCheckReport& report, const std::string& adoptedFrom) {
    for (const TCheckedTask& task : report.Tasks)
        if (UpperCased(task.Task.Options().AdoptedFrom) == UpperCased(adoptedFrom))
            return &task;
    return nullptr;
}

// Gone is tested first, so a vanished item never reads as a RunOnce or switched-off one; RunOnce
// items read as never adopted, whatever their On flag.
std::string StateText(const TShownItem& shown) {
    if (shown.Gone)
        return "gone";
    if (IsRunOnce(shown.Item.Source))
        return "once, at the next logon (never adopted)";
    return shown.Item.On ? "yes" : "no (switched off)";
}

// The header depends on how the system switches items off. Each item is a block of indented lines,
// with optional lines only for what it has; unreadable sources are listed after all items.
std::string Text(const std::vector<TShownItem>& items, const std::vector<std::string>& unreadable) {
    std::string text =
        UsesStartupApproved()
            ? "Startup items (Windows 8 and later: switched off by their StartupApproved value)\n"
            : "Startup items (Windows 7 and older: switched off by a move)\n";
    if (items.empty())
        text += "  none\n";
    for (const TShownItem& shown : items) {
        const TStartupItem& item = shown.Item;
        text += "  " + AdoptedFromOf(item) + "\n";
        if (!item.Command.empty())
            text += "    command: " + item.Command + (item.ShellTask ? " (opened by the shell)" : "") + "\n";
        text += "    starts at logon: " + StateText(shown) + "\n";
        if (!item.Problem.empty())
            text += "    cannot be adopted: it " + item.Problem + "\n";
        if (!item.Note.empty())
            text += "    note: " + item.Note + "\n";
        if (shown.AdoptedBy != nullptr) {
            text += "    adopted by [" + shown.AdoptedBy->Section + "]\n";
            // The task's CmdLine is shown only when the item still exists and its command differs.
            if (!shown.Gone && std::string_view(shown.AdoptedBy->Task.CmdLine) != item.Command)
                text += "    the task's CmdLine: " + std::string(shown.AdoptedBy->Task.CmdLine) + "\n";
        }
    }
    for (const std::string& source : unreadable)
        text += "cannot read " + source + "\n";
    return text;
}

// Built by hand as one object holding an "items" array and an "unreadable" array of source names.
// Texts go through JsonText, and an item without an adopting task gives null for both task fields.
std::string Json(const std::vector<TShownItem>& items, const std::vector<std::string>& unreadable) {
    std::string json =
        std::string("{\"startupApproved\":") + (UsesStartupApproved() ? "true" : "false") + ",\"items\":[";
    for (std::size_t at = 0; at < items.size(); ++at) {
        const TShownItem& shown = items[at];
        const TStartupItem& item = shown.Item;
        json += (at == 0 ? "{" : ",{");
        // startsAtLogon is false for a gone item whatever its On flag; adoptable is false for
        // RunOnce items and for any item with a problem.
        json +=
            "\"source\":" + JsonText(SourceName(item.Source)) + ",\"name\":" + JsonText(item.Name) +
            ",\"adoptedFrom\":" + JsonText(AdoptedFromOf(item)) + ",\"command\":" + JsonText(item.Command) +
            ",\"shellTask\":" + (item.ShellTask ? "true" : "false") +
            ",\"startsAtLogon\":" + (!shown.Gone && item.On ? "true" : "false") +
            ",\"gone\":" + (shown.Gone ? "true" : "false") +
            ",\"adoptable\":" + (!IsRunOnce(item.Source) && item.Problem.empty() ? "true" : "false") +
            ",\"problem\":" + JsonText(item.Problem) + ",\"note\":" + JsonText(item.Note) +
            ",\"adoptedBy\":" + (shown.AdoptedBy ? JsonText(shown.AdoptedBy->Section) : "null") +
            ",\"taskCmdLine\":" + (shown.AdoptedBy ? JsonText(shown.AdoptedBy->Task.CmdLine) : "null") + "}";
    }
    json += "],\"unreadable\":[";
    for (std::size_t at = 0; at < unreadable.size(); ++at)
        json += (at == 0 ? "" : ",") + JsonText(unreadable[at]);
    return json + "]}\n";
}

} // namespace

// An empty fileName skips the definition file, which leaves an empty report, so no item is adopted
// and no entry is added as gone.
int CheckStartup(const std::string& fileName, bool json, std::string& output, std::string& errors) {
    TCheckReport report;
    if (!fileName.empty()) {
        report = CheckDefinitionFile(fileName);
        if (!report.Error.empty()) {
            errors = report.Error + "\n";
            return 2;
        }
    }
    // The items are moved out of the listing into the shown list, so listing.Items is not read
    // afterwards.
    TStartupListing listing = ListStartupItems(true);
    std::vector<TShownItem> items;
    for (TStartupItem& item : listing.Items) {
        const TCheckedTask* task = TaskAdopting(report, AdoptedFromOf(item));
        items.push_back({std::move(item), task, false});
    }
    // Items a task names that the sources no longer list: moved away by adopting, or gone.
    for (const TCheckedTask& task : report.Tasks) {
        const std::string& adoptedFrom = task.Task.Options().AdoptedFrom;
        TStartupSource source;
        std::string name;
        // Tasks without AdoptedFrom, or with one that does not parse, name nothing to look for.
        if (adoptedFrom.empty() || !ParseAdoptedFrom(adoptedFrom, source, name))
            continue;
        bool listed = false;
        for (const TShownItem& shown : items)
            listed = listed || UpperCased(AdoptedFromOf(shown.Item)) == UpperCased(adoptedFrom);
        if (listed)
            continue;
        TShownItem shown;
        // FindOriginal fills shown.Item; Source and Name are then set from the task's AdoptedFrom,
        // overwriting what it filled.
        shown.Gone = FindOriginal(source, name, shown.Item) == TOriginalState::Gone;
        shown.Item.Source = source;
        shown.Item.Name = name;
        // The address of an element of report.Tasks, which stays alive until the output is built.
        shown.AdoptedBy = &task;
        items.push_back(std::move(shown));
    }
    output = json ? Json(items, listing.Unreadable) : Text(items, listing.Unreadable);
    // Output is filled even when a source cannot be read; the 2 only signals that the listing is
    // incomplete.
    return listing.Unreadable.empty() ? 0 : 2;
}
