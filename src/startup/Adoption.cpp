#include "startup/Adoption.h"

#include "config/DefinitionKeys.h"
#include "config/Format.h"
#include "log/guLog.h"
#include "startup/DefinitionEdit.h"
#include "startup/StartupSources.h"

namespace {

constexpr std::int32_t AdoptedStartDelay = 10;

struct TAdoptedTask {
    TStartupItem Item;
    std::string Section;
    bool Off = true; // its original is switched off
};

// A section of the file with an AdoptedFrom key.
struct TAdoptedSection {
    std::string Section;
    std::string AdoptedFrom;
    bool Enabled = true;
};

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && UpperCased(a) == UpperCased(b);
}

// The file's bytes; throws as a run would for a file it cannot read.
std::string ReadDefinition(const std::string& fileName) {
    if (!FileExists(fileName))
        throw FileOpenError(fileName, ERROR_FILE_NOT_FOUND);
    std::string text;
    if (const DWORD error = ReadFileText(fileName, text); error != ERROR_SUCCESS)
        throw FileOpenError(fileName, error);
    return text;
}

// The tasks a run reads, App1 up to the first missing number, with an AdoptedFrom key.
std::vector<TAdoptedSection> AdoptedSections(const TStartupTaskList& list) {
    std::vector<TAdoptedSection> found;
    for (std::int32_t at = 0; at < list.TaskCount(); ++at) {
        const TStartupTask& task = *list.Tasks(at);
        if (!task.Options().AdoptedFrom.empty())
            found.push_back({TaskSectionName(at + 1), std::string(task.Options().AdoptedFrom), task.Enabled});
    }
    return found;
}

// Tasks appended after the highest number are read only when no number before them is missing; else
// their originals, switched off, would start no more.
void CheckNoGap(const std::string& fileName, const std::string& text, const TStartupTaskList& list) {
    const std::int64_t highest = HighestTaskNumber(text);
    if (highest != list.TaskCount())
        throw EBrantorError(
            "EAdoptError",
            Joined({"A run of \"", fileName, "\" reads its tasks up to the first missing number, [",
                    TaskSectionName(list.TaskCount() + 1), "], but the file goes on to [",
                    TaskSectionName(highest),
                    "]: tasks added after it would never start. Number the tasks without gaps "
                    "first; nothing was changed."}));
}

bool Chosen(const TStartupItem& item, const TAdoptChoice& choice) {
    if (choice.Only.empty())
        return choice.All || IsUserSource(item.Source);
    for (const std::string& name : choice.Only)
        if (SameText(name, item.Name) || SameText(name, AdoptedFromOf(item)))
            return true;
    return false;
}

std::string DisplayNameOf(const TStartupItem& item) {
    if (IsFolderSource(item.Source) && item.Name.size() > 4 &&
        SameText(std::string_view(item.Name).substr(item.Name.size() - 4), ".lnk"))
        return item.Name.substr(0, item.Name.size() - 4);
    return item.Name;
}

std::string Today() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return FormatDateTime("YYYY-MM-DD", now);
}

// "HKCU\Run" as a comment says it: "HKCU Run".
std::string SaidSource(TStartupSource source) {
    std::string said = SourceName(source);
    for (char& c : said)
        if (c == '\\')
            c = ' ';
    return said;
}

// A "Key=value" line (CR LF) of the key whose field this is.
void AddKey(std::string& text, const char* key, TTextPart value) {
    text += Joined({key, "=", value, "\r\n"});
}

std::string SectionText(const TAdoptedTask& task, const std::string& date) {
    const TStartupItem& item = task.Item;
    std::string text = Joined({"[", task.Section, "]\r\n; adopted from ", SaidSource(item.Source), " \"",
                               item.Name, "\" on ", date, "\r\n"});
    AddKey(text, KeyName(&TStartupTask::Name), DisplayNameOf(item));
    AddKey(text, KeyName(&TStartupTask::CmdLine), item.Command);
    if (!item.WorkingDir.empty())
        AddKey(text, KeyName(&TStartupTask::WorkingDir), item.WorkingDir);
    if (item.ShowWindow != SW_SHOWNORMAL)
        AddKey(text, KeyName(&TStartupTask::ShowWindow), item.ShowWindow);
    if (item.ShellTask)
        AddKey(text, KeyName(&TStartupTask::UseShellExec), "1");
    AddKey(text, KeyName(&TTaskOptions::AdoptedFrom), AdoptedFromOf(item));
    AddKey(text, KeyName(&TStartupTask::StartDelay), AdoptedStartDelay);
    // The original may have started it already: at the first logon after adopting, or after it
    // switched itself back on. A shell task has no program of its own to look for.
    if (!item.ShellTask)
        AddKey(text, KeyName(&TTaskOptions::SkipIfRunning), "1");
    if (!task.Off)
        AddKey(text, KeyName(&TStartupTask::Enabled), "0");
    return text;
}

std::string NewText(const std::string& text, const std::vector<TAdoptedTask>& tasks,
                    const std::string& date) {
    std::vector<std::string> sections;
    for (const TAdoptedTask& task : tasks)
        sections.push_back(SectionText(task, date));
    return AppendSections(text, sections);
}

void Write(const std::string& fileName, const std::string& newText, const std::string& oldText, bool backup) {
    if (const DWORD error = ReplaceFileText(fileName, newText, oldText, backup); error != ERROR_SUCCESS)
        throw EBrantorError("EWriteError", Joined({"Cannot write \"", fileName, "\". ", SystemText(error),
                                                   "; nothing was changed."}));
}

// The message of /adopt or /restore: what was done, and what was not and why. Each line goes to the
// log too, which is open while the command runs when the file asks for one (Protocol=1), as for a run.
class TOutcome {
public:
    // logPrefix begins each log line ("Adopt: "); notDone begins the log lines of what was not done.
    TOutcome(const TStartupTaskList& list, const char* logPrefix, const char* notDone)
        : FOwnLog(list.Protocol && AppLog.load(std::memory_order_acquire) == nullptr), FPrefix(logPrefix),
          FNotDone(notDone) {
        if (FOwnLog)
            OpenAppLog();
        WriteLog("");
        WriteLog({FPrefix, "File=", list.FileName});
    }
    ~TOutcome() {
        if (FOwnLog)
            CloseAppLog();
    }
    TOutcome(const TOutcome&) = delete;
    TOutcome& operator=(const TOutcome&) = delete;

    void Done(std::string_view line) { Add(FDoneLines, line, ""); }
    void NotDone(std::string_view line) { Add(FNotDoneLines, line, FNotDone); }
    // A failure that ends the command; it reaches the person through the error box.
    void Failed(const EBrantorError& error) { WriteLog({FPrefix, error.what()}); }

    std::string Message(std::string_view doneHeader, std::string_view notDoneHeader) const {
        std::string message = Joined({doneHeader, "\r\n", FDoneLines.empty() ? "  nothing\r\n" : FDoneLines});
        if (!FNotDoneLines.empty())
            message += Joined({notDoneHeader, "\r\n", FNotDoneLines});
        return message;
    }

private:
    void Add(std::string& lines, std::string_view line, const char* said) {
        lines += Joined({"  ", line, "\r\n"});
        WriteLog({FPrefix, said, line});
    }

    bool FOwnLog;
    const char* FPrefix;
    const char* FNotDone;
    std::string FDoneLines;
    std::string FNotDoneLines;
};

// A task, numbered after the file's highest, for each chosen item that is on and can be adopted; the
// outcome tells why each other chosen item, each name that matches none and each unreadable source is not.
std::vector<TAdoptedTask> TasksToAdopt(const std::string& text, const TStartupTaskList& list,
                                       const TAdoptChoice& choice, TOutcome& outcome) {
    const std::vector<TAdoptedSection> adopted = AdoptedSections(list);
    const TStartupListing listing = ListStartupItems(false);
    std::vector<TAdoptedTask> tasks;
    std::int64_t number = HighestTaskNumber(text);
    for (const TStartupItem& item : listing.Items) {
        if (!item.On || !Chosen(item, choice))
            continue;
        const std::string adoptedFrom = AdoptedFromOf(item);
        const TAdoptedSection* earlier = nullptr;
        for (const TAdoptedSection& section : adopted)
            if (SameText(section.AdoptedFrom, adoptedFrom))
                earlier = &section;
        if (earlier != nullptr)
            outcome.NotDone(Joined({adoptedFrom, ": adopted already by [", earlier->Section, "]"}));
        else if (!item.Problem.empty())
            outcome.NotDone(Joined({adoptedFrom, ": it ", item.Problem}));
        else
            tasks.push_back({item, TaskSectionName(++number), true});
    }
    for (const std::string& name : choice.Only) {
        bool seen = false;
        for (const TStartupItem& item : listing.Items)
            seen = seen || SameText(name, item.Name) || SameText(name, AdoptedFromOf(item));
        if (!seen)
            outcome.NotDone(Joined({name, ": no startup item of this name"}));
    }
    for (const std::string& source : listing.Unreadable)
        outcome.NotDone(source);
    return tasks;
}

// Adopts into the file, whose text and list are read; throws before any original is touched.
void Adopt(const std::string& text, const TStartupTaskList& list, const TAdoptChoice& choice,
           TOutcome& outcome) {
    const std::string& fileName = list.FileName;
    std::vector<TAdoptedTask> tasks = TasksToAdopt(text, list, choice, outcome);
    if (tasks.empty())
        return;

    const std::string date = Today();
    // Where a move switches them off, shell tasks open the file where the move puts it.
    std::vector<std::string> commands;
    for (TAdoptedTask& task : tasks) {
        commands.push_back(task.Item.Command);
        if (task.Item.ShellTask && IsFolderSource(task.Item.Source) && !UsesStartupApproved())
            task.Item.Command = MovedFilePath(task.Item.Source, task.Item.Name);
    }
    CheckNoGap(fileName, text, list);
    Write(fileName, NewText(text, tasks, date), text, true);
    // Only now that every task is in the file are the originals switched off, one by one.
    bool anyFailed = false;
    for (TAdoptedTask& task : tasks) {
        const LONG error = SwitchOff(task.Item.Source, task.Item.Name);
        task.Off = error == ERROR_SUCCESS;
        anyFailed = anyFailed || !task.Off;
        if (task.Off)
            outcome.Done(
                Joined({"[", task.Section, "] ", AdoptedFromOf(task.Item), ": ", task.Item.Command}));
        else
            outcome.NotDone(Joined({AdoptedFromOf(task.Item), ": cannot be switched off (",
                                    SystemText(static_cast<DWORD>(error)), "); its task [", task.Section,
                                    "] is in the file with Enabled=0"}));
        if (!task.Item.Note.empty())
            outcome.Done(Joined({"[", task.Section, "] note: ", task.Item.Note}));
    }
    // A task whose original stays on runs the command it had, where nothing moved it.
    if (anyFailed) {
        for (std::size_t at = 0; at < tasks.size(); ++at)
            if (!tasks[at].Off)
                tasks[at].Item.Command = commands[at];
        Write(fileName, NewText(text, tasks, date), text, false);
    }
}

// A restored original: its task's section and where it came from.
struct TRestored {
    std::string Section;
    TStartupSource Source;
    std::string Name;
};

void Restore(const std::string& text, const TStartupTaskList& list, const std::vector<std::string>& only,
             TOutcome& outcome) {
    std::vector<TRestored> restored;
    std::string newText = text;
    for (const TAdoptedSection& section : AdoptedSections(list)) {
        TStartupSource source;
        std::string name;
        const std::string said = Joined({"[", section.Section, "] ", section.AdoptedFrom});
        if (!ParseAdoptedFrom(section.AdoptedFrom, source, name)) {
            outcome.NotDone(Joined({said, ": names no startup item"}));
            continue;
        }
        bool wanted = only.empty();
        for (const std::string& one : only)
            wanted = wanted || SameText(one, name) || SameText(one, section.AdoptedFrom);
        if (!wanted)
            continue;
        TStartupItem item;
        if (FindOriginal(source, name, item) == TOriginalState::Gone) {
            outcome.NotDone(Joined({said, ": gone"}));
            continue;
        }
        const LONG error = SwitchOn(source, name);
        if (error != ERROR_SUCCESS) {
            outcome.NotDone(
                Joined({said, ": cannot be switched on (", SystemText(static_cast<DWORD>(error)), ")"}));
            continue;
        }
        restored.push_back({section.Section, source, name});
        newText = SwitchTaskOff(newText, section.Section);
    }
    // The originals are back on: their tasks are switched off, so that nothing starts twice. A file that
    // cannot take that has its originals switched off again: neither is half-done.
    if (newText != text) {
        try {
            Write(list.FileName, newText, text, true);
        } catch (const EBrantorError&) {
            for (const TRestored& back : restored)
                SwitchOff(back.Source, back.Name);
            throw;
        }
    }
    for (const TRestored& back : restored)
        outcome.Done(Joined({"[", back.Section, "] ", SourceName(back.Source), "\\", back.Name}));
}

// The frame /adopt and /restore share: the file read as a run reads it, the outcome that logs each line,
// and a failure logged before it reaches the person. work(text, list, outcome) is the command's own part.
template <typename TWork>
std::string RunOnFile(const std::string& fileName, const char* logPrefix, const char* notDone,
                      std::string_view doneHeader, std::string_view notDoneHeader, TWork work) {
    const std::string text = ReadDefinition(fileName);
    const TStartupTaskList list(fileName);
    TOutcome outcome(list, logPrefix, notDone);
    try {
        work(text, list, outcome);
    } catch (const EBrantorError& error) {
        outcome.Failed(error);
        throw;
    }
    return outcome.Message(doneHeader, notDoneHeader);
}

} // namespace

std::string AdoptStartupItems(const std::string& fileName, const TAdoptChoice& choice) {
    return RunOnFile(
        fileName, "Adopt: ", "not adopted: ", Joined({"Adopted into \"", fileName, "\":"}),
        "Not adopted:", [&](const std::string& text, const TStartupTaskList& list, TOutcome& outcome) {
            Adopt(text, list, choice, outcome);
        });
}

std::string RestoreStartupItems(const std::string& fileName, const std::vector<std::string>& only) {
    return RunOnFile(fileName, "Restore: ", "not switched back on: ",
                     Joined({"Switched back on, their tasks in \"", fileName, "\" set to Enabled=0:"}),
                     "Not switched back on:",
                     [&](const std::string& text, const TStartupTaskList& list, TOutcome& outcome) {
                         Restore(text, list, only, outcome);
                     });
}

std::vector<std::string> GuardAdoptedItems(const TStartupTaskList& tasks) {
    constexpr const char* key = KeyName(&TTaskOptions::AdoptedFrom);
    std::vector<std::string> backOn;
    for (std::int32_t at = 0; at < tasks.TaskCount(); ++at) {
        const TStartupTask& task = *tasks.Tasks(at);
        const std::string& adoptedFrom = task.Options().AdoptedFrom;
        TStartupSource source;
        std::string name;
        if (!task.Enabled || adoptedFrom.empty() || !ParseAdoptedFrom(adoptedFrom, source, name))
            continue;
        TStartupItem item;
        const TOriginalState state = FindOriginal(source, name, item);
        if (state == TOriginalState::Gone) {
            WriteLog({"Launcher: Task->", key, "=", adoptedFrom, " >> gone"});
            continue;
        }
        if (state == TOriginalState::On) {
            const LONG error = SwitchOff(source, name);
            if (error == ERROR_SUCCESS) {
                WriteLog({"Launcher: Task->", key, "=", adoptedFrom, " >> switched off again"});
                backOn.push_back(task.Name);
            } else {
                WriteLog({"Launcher: Task->", key, "=", adoptedFrom,
                          " >> cannot be switched off: ", SystemText(static_cast<DWORD>(error))});
            }
        }
        // A shell task opens the file itself, wherever a move has put it.
        if (!item.ShellTask && !item.Command.empty() && item.Command != task.CmdLine)
            WriteLog({"Launcher: Task->", key, "=", adoptedFrom, " >> now reads ", item.Command});
    }
    return backOn;
}
