// Resource ids of Brantor.exe, shared by resources/Brantor.rc and the code. The resource compiler reads
// this file with the C preprocessor only: it sees the macros, the code the typed constants.
#pragma once

// Icon groups by number only: the shell shows the group at zero-based index 1 (icon 2) for definition
// files, so nothing named may sort in front of them.
#define BRANTOR_ICON_RUNNING 1
#define BRANTOR_ICON_DOCUMENT 2
#define BRANTOR_ICON_PAUSED 3

#ifndef RC_INVOKED
#include "win32.h"

inline constexpr UINT IconRunning = BRANTOR_ICON_RUNNING;
inline constexpr UINT IconDocument = BRANTOR_ICON_DOCUMENT; // the picture of definition files
inline constexpr UINT IconPaused = BRANTOR_ICON_PAUSED;
#endif
