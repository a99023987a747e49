; The installer of Brantor for one user, without administrator rights; one script for both builds.
; cmake/Packaging.cmake runs makensis with:
;   VERSION  the project's version         TARGET   amd64-unicode or x86-unicode
;   FILES    the generated list of files and the starter definition file (STARTER)
;   SOURCE   the source tree                OUTFILE  the installer to write
; Silent: /S, with /LOGON=1 (the default) or /LOGON=0 for whether the startup list runs at logon.

Unicode true
Target ${TARGET}
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include FileFunc.nsh
!include LogicLib.nsh
!include MUI2.nsh
!include nsDialogs.nsh
!include "${FILES}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brantor"
!define MENU_FOLDER "$SMPROGRAMS\Brantor"
; The user's own definition file; made from the starter only when it does not exist.
!define STARTUP_LIST "$DOCUMENTS\Brantor.sdf"

Name "Brantor ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Brantor"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Brantor ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Brantor"
VIAddVersionKey /LANG=1033 "CompanyName" "Brantor"
VIAddVersionKey /LANG=1033 "FileDescription" "Brantor setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Brantor"

Var Logon    ; 1: run Brantor.exe /install on the startup list
Var LogonBox

!define MUI_ICON "${SOURCE}\resources\icon1.ico"
!define MUI_UNICON "${SOURCE}\resources\icon1.ico"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
Page custom LogonPage LogonPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION EditStartupList
!define MUI_FINISHPAGE_RUN_TEXT "Edit my startup list now"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    StrCpy $Logon 1
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/LOGON=" $1
    ${IfNot} ${Errors}
    ${AndIf} $1 == "0"
        StrCpy $Logon 0
    ${EndIf}
FunctionEnd

Function EditStartupList
    Exec '"$WINDIR\notepad.exe" "${STARTUP_LIST}"'
FunctionEnd

Function LogonPage
    !insertmacro MUI_HEADER_TEXT "Start at logon" "Brantor can start your startup list every time you log on."
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateLabel} 0 0 100% 40u "Your startup list is ${STARTUP_LIST}. A new list starts nothing until you switch its tasks on; the Start menu's $\"Edit my startup list$\" opens it in Notepad."
    Pop $0
    ${NSD_CreateCheckbox} 0 48u 100% 12u "Start my startup list at every logon"
    Pop $LogonBox
    ${If} $Logon == 1
        ${NSD_Check} $LogonBox
    ${EndIf}
    nsDialogs::Show
FunctionEnd

Function LogonPageLeave
    ${NSD_GetState} $LogonBox $0
    ${If} $0 == ${BST_CHECKED}
        StrCpy $Logon 1
    ${Else}
        StrCpy $Logon 0
    ${EndIf}
FunctionEnd

Section "Brantor" SectionBrantor
    SetShellVarContext current
    !insertmacro BrantorInstallFiles
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ${IfNot} ${FileExists} "${STARTUP_LIST}"
        SetOutPath "$DOCUMENTS"
        File "/oname=Brantor.sdf" "${STARTER}"
    ${EndIf}
    SetOutPath "$INSTDIR"

    CreateDirectory "${MENU_FOLDER}"
    CreateShortCut "${MENU_FOLDER}\Brantor README.lnk" "$INSTDIR\README.txt"
    CreateShortCut "${MENU_FOLDER}\Edit my startup list.lnk" "$WINDIR\notepad.exe" '"${STARTUP_LIST}"'

    ${If} $Logon == 1
        ; Paths with blanks stay whole only when quoted.
        ExecWait '"$INSTDIR\Brantor.exe" /install "${STARTUP_LIST}" /quiet' $0
        ${If} $0 != 0
            DetailPrint "Brantor.exe /install ended with exit code $0"
        ${EndIf}
    ${EndIf}

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Brantor"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Brantor"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Brantor.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    SectionGetSize ${SectionBrantor} $0 ; in KiB, as EstimatedSize wants it
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes what the installer put there; the user's definition files and the logs stay.
Section "Uninstall"
    SetShellVarContext current
    ExecWait '"$INSTDIR\Brantor.exe" /uninstall /quiet'
    !insertmacro BrantorDeleteFiles
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "${MENU_FOLDER}\Brantor README.lnk"
    Delete "${MENU_FOLDER}\Edit my startup list.lnk"
    RMDir "${MENU_FOLDER}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
