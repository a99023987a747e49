// Bringing startup items into a definition file (/adopt), giving them back (/restore), and the guard
// that keeps them switched off at every run.
#pragma once

#include "config/BrantorTypes.h"

#include <string>
#include <vector>

struct TAdoptChoice {
    bool All = false;              // the machine's sources too
    std::vector<std::string> Only; // item names (or AdoptedFrom values); empty: every item
};

// Appends a task for each chosen item that Windows starts now, then switches each original off; an
// original that cannot be switched off leaves its task with Enabled=0. Returns the message: what was
// adopted, what was not, and why; with Protocol=1 each of its lines, and a failure, goes to the log too.
// Throws EBrantorError when the file cannot be read as a run reads it or cannot be written; nothing has
// changed then.
std::string AdoptStartupItems(const std::string& fileName, const TAdoptChoice& choice);

// Switches each adopted original back on (those whose AdoptedFrom is among only, or every one), then
// sets Enabled=0 in their tasks. Returns the message and logs as AdoptStartupItems; throws as it does,
// the originals switched off again when the file cannot be written.
std::string RestoreStartupItems(const std::string& fileName, const std::vector<std::string>& only);

// At a run's start: for each enabled task with AdoptedFrom, an original switched on again is switched off
// again, a changed command and a gone original are logged. Returns the names of the programs that had
// switched themselves back on, for the failure balloon; empty for a list without AdoptedFrom.
std::vector<std::string> GuardAdoptedItems(const TStartupTaskList& tasks);
