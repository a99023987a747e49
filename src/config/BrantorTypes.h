// What the rest of the program includes of src/config: the failure type and the Win32 text helpers, the
// definition reader, and the task list.
#pragma once

#include "config/DefinitionReader.h"
#include "config/StartupTasks.h"
#include "config/Win32Text.h"
