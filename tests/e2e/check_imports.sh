#!/usr/bin/env bash
# The Windows programs must need no DLL beyond the system's own: no C++ runtime, libgcc or
# winpthread DLL; the 32-bit one must also load on Windows XP as it first came, without a service
# pack, so it may import no function that came later (it looks those up at run time: GetSystemTimes and
# GetProcessId came with the first service pack, IsWow64Process with the second). Each argument is an
# executable to inspect.
set -euo pipefail
status=0
for exe in "$@"; do
    dlls=$(objdump -p "$exe" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
    subsystem=$(objdump -p "$exe" | awk '/^Subsystem/ {print $2}')
    for dll in $dlls; do
        case "$dll" in
            kernel32.dll|user32.dll|shell32.dll|advapi32.dll|msvcrt.dll|gdi32.dll|ws2_32.dll|iphlpapi.dll|ole32.dll) ;;
            *) echo "$exe imports $dll, which is not a system DLL"; status=1 ;;
        esac
    done
    if [ "$subsystem" != "00000002" ]; then
        echo "$exe is not a GUI-subsystem program (subsystem $subsystem)"; status=1
    fi
    if objdump -f "$exe" | grep -q "i386"; then
        later=$(objdump -p "$exe" | awk '$3 ~ /^(GetTickCount64|InitializeCriticalSectionEx|InitializeSRWLock|AcquireSRWLock.*|ReleaseSRWLock.*|TryAcquireSRWLock.*|InitializeConditionVariable|SleepConditionVariable.*|WakeConditionVariable|WakeAllConditionVariable|InitOnce.*|CreateEventEx[AW]|CreateWaitableTimerEx[AW]|FlsAlloc|FlsFree|FlsGetValue|FlsSetValue|GetFileInformationByHandleEx|SetFileInformationByHandle|GetLocaleInfoEx|CompareStringEx|LCMapStringEx|GetCurrentProcessorNumber|QueryFullProcessImageName[AW]|GetFinalPathNameByHandle[AW]|GetProcessId|GetSystemTimes|IsWow64Process|GetLogicalProcessorInformation|SetDllDirectory[AW]|GetDllDirectory[AW]|GetThreadId|GetProcessIdOfThread)$/ {print $3}')
        if [ -n "$later" ]; then
            echo "$exe imports functions that Windows XP without a service pack lacks: $later"; status=1
        fi
    fi
    echo "$exe: $(echo $dlls | tr '\n' ' ')"
done
exit $status
