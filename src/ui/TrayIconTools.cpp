#include "TrayIconTools.h"

#include "Guards.h"
#include "MainWindow.h"

#include <cstring>
#include <optional>

DWORD ShellVersion = 400;
NOTIFYICONDATAA TrayIconData{};
bool TrayIconAdded = false;
HWND TaskbarWindow = nullptr;
UINT_PTR TaskbarTimer = 0;
UINT TrayIconResource = IconRunning;

namespace {

constexpr const char* TrayTip = "Brantor";
constexpr const char* TaskbarClass = "Shell_TrayWnd";
constexpr DWORD BalloonShellVersion = 500; // balloons, the version request and the long record

// One lock around every public operation: the launcher thread's SetTrayIcon must not interleave with
// the main thread's work on TrayIconData. Inner steps run unlocked so operations can call each other.
// Made before main, while there is one thread: a function's static would need a guard from the runtime.
TCriticalSection TrayLockObject;

TCriticalSection& TrayLock() {
    return TrayLockObject;
}

std::optional<DWORD> BalloonIconOf(BYTE kind) {
    switch (kind) {
    case BalloonNone:
        return NIIF_NONE;
    case BalloonError:
        return NIIF_ERROR;
    case BalloonInfo:
        return NIIF_INFO;
    case BalloonWarning:
        return NIIF_WARNING;
    default:
        return std::nullopt;
    }
}

void RemoveUnlocked() {
    // No test first: on the very first add both calls get zeros and fail without effect.
    KillTimer(MainWindow, TaskbarTimer);
    Shell_NotifyIconA(NIM_DELETE, &TrayIconData);
    TrayIconAdded = false;
}

void AddUnlocked() {
    RemoveUnlocked();
    const bool modern = ShellVersion >= BalloonShellVersion;
    // The system's record may be larger than the layout we fill; cbSize tells the shell how much to read.
    TrayIconData.cbSize = static_cast<DWORD>(modern ? NOTIFYICONDATAA_V2_SIZE : NOTIFYICONDATAA_V1_SIZE);
    if (modern)
        TrayIconData.uVersion = NOTIFYICON_VERSION;
    TrayIconData.hWnd = MainWindow;
    TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    // A re-added icon must still say whether launching is paused.
    TrayIconData.hIcon = LoadIconA(MainInstance, MAKEINTRESOURCEA(TrayIconResource));
    CopyTrayText(TrayIconData.szTip, TrayTip);
    TrayIconData.uID = 0;
    TrayIconData.uCallbackMessage = WM_TRAYICON;
    TrayIconAdded = Shell_NotifyIconA(NIM_ADD, &TrayIconData) != FALSE;
    if (modern)
        Shell_NotifyIconA(NIM_SETVERSION, &TrayIconData);
    TaskbarWindow = FindWindowA(TaskbarClass, nullptr);
    // The watch runs even when the add failed; CheckTaskbar then does nothing.
    TaskbarTimer = SetTimer(MainWindow, TaskbarTimerId, TaskbarTimerPeriodMs, nullptr);
}

} // namespace

bool GetDllVersion(const char* libraryName, DLLVERSIONINFO& info) {
    HMODULE library = LoadLibraryA(libraryName);
    if (library == nullptr)
        return false;
    bool result = false;
    if (FARPROC proc = GetProcAddress(library, "DllGetVersion")) {
        // Through the generic function pointer type, which converts to any other without a warning.
        auto getVersion = reinterpret_cast<DLLGETVERSIONPROC>(reinterpret_cast<void (*)()>(proc));
        info.cbSize = sizeof(DLLVERSIONINFO);
        result = SUCCEEDED(getVersion(&info));
    }
    FreeLibrary(library);
    return result;
}

void DetectShellVersion() {
    DLLVERSIONINFO info{};
    ShellVersion = GetDllVersion("shell32.dll", info) ? info.dwMajorVersion * 100 + info.dwMinorVersion : 400;
}

void AddTrayIcon() {
    TCriticalSectionLock lock(TrayLock());
    AddUnlocked();
}

void RemoveTrayIcon() {
    TCriticalSectionLock lock(TrayLock());
    RemoveUnlocked();
}

void SetTrayIcon(UINT iconId) {
    TCriticalSectionLock lock(TrayLock());
    TrayIconResource = iconId;
    if (!TrayIconAdded)
        return;
    TrayIconData.uFlags = NIF_ICON;
    TrayIconData.hIcon = LoadIconA(MainInstance, MAKEINTRESOURCEA(iconId));
    Shell_NotifyIconA(NIM_MODIFY, &TrayIconData);
}

void ShowTrayBalloon(const char* title, const char* text, BYTE kind, UINT timeoutMs) {
    TCriticalSectionLock lock(TrayLock());
    if (!TrayIconAdded || ShellVersion < BalloonShellVersion)
        return;
    CopyTrayText(TrayIconData.szInfoTitle, title);
    CopyTrayText(TrayIconData.szInfo, text);
    TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    TrayIconData.uTimeout = timeoutMs;
    if (std::optional<DWORD> icon = BalloonIconOf(kind))
        TrayIconData.dwInfoFlags = *icon;
    Shell_NotifyIconA(NIM_MODIFY, &TrayIconData);
}

std::size_t TrayTipLimit() {
    // The short record's shell reads only the first 64 bytes of szTip.
    return ShellVersion >= BalloonShellVersion ? sizeof(TrayIconData.szTip) - 1 : 63;
}

void SetTrayTip(const std::string& tip) {
    TCriticalSectionLock lock(TrayLock());
    if (!TrayIconAdded)
        return;
    const std::string shown = tip.substr(0, TrayTipLimit());
    if (shown == TrayIconData.szTip)
        return;
    CopyTrayText(TrayIconData.szTip, shown.c_str());
    TrayIconData.uFlags = NIF_TIP;
    Shell_NotifyIconA(NIM_MODIFY, &TrayIconData);
}

void CheckTaskbar() {
    TCriticalSectionLock lock(TrayLock());
    // A restarted shell has a new taskbar window and has forgotten our icon; an icon that never got in
    // is tried again for as long as there is a taskbar to take it.
    HWND taskbar = FindWindowA(TaskbarClass, nullptr);
    if (TrayIconAdded ? taskbar != TaskbarWindow : taskbar != nullptr) {
        TaskbarWindow = taskbar;
        AddUnlocked();
    }
}

bool IsTrayIconAdded() {
    TCriticalSectionLock lock(TrayLock());
    return TrayIconAdded;
}

bool TrayBalloonsShown() {
    TCriticalSectionLock lock(TrayLock());
    return TrayIconAdded && ShellVersion >= BalloonShellVersion;
}

void CopyTrayText(char* field, std::size_t fieldSize, const char* text) {
    if (fieldSize == 0)
        return;
    std::size_t length = 0;
    if (text != nullptr)
        while (length + 1 < fieldSize && text[length] != '\0')
            ++length;
    if (length > 0)
        std::memcpy(field, text, length);
    field[length] = '\0';
}
