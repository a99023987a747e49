// The notification-area icon. TO BE COMPLETED by the tray module.
#pragma once

#include "win32.h"

extern DWORD ShellVersion;

void AddTrayIcon();
void RemoveTrayIcon();
void SetTrayIcon(UINT iconId);
void ShowTrayBalloon(const char* title, const char* text, BYTE kind, UINT timeoutMs);
void CheckTaskbar();
