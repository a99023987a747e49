// The one include for Win32 services. On Windows it is the system's headers; elsewhere our own
// declarations of exactly the subset Brantor calls, backed by platform/posix.
#pragma once

#ifdef _WIN32
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0501 // Windows XP is the oldest target
#endif
#ifndef _WIN32_IE
#define _WIN32_IE 0x0500
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Winsock 2 before windows.h, which would otherwise bring the first Winsock's declarations.
#include <winsock2.h>
// The rest of Win32.
#include <windows.h>
// The shell, toolhelp and IP helper headers need windows.h first.
#include <iphlpapi.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#else
#include "posix/win32_posix.h"
#endif
