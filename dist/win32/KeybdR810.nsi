; The Windows installer of KeybdR810, built on Linux with makensis (Debian package nsis):
;   makensis -DBUILD_DIR=<dir with KeybdR810.exe and SetupR810.dll> -DOUT_FILE=<setup.exe> KeybdR810.nsi
;
; Installs the host program and SetupR810.dll for the current user (default) or for every user,
; a Start menu entry that starts the host on the chosen port, optionally an entry that starts it
; with Windows, and an uninstaller that takes all of it away again.
;
; Silent use:  KeybdR810-setup.exe /S /PORT=COM3 [/ALLUSERS] [/AUTOSTART] [/D=folder]
;              "<folder>\uninstall.exe" /S
; A silent install without a valid /PORT=COMn installs nothing and ends with exit code 2.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef BUILD_DIR
  !error "makensis -DBUILD_DIR=... : the folder that holds KeybdR810.exe and SetupR810.dll"
!endif
!ifndef OUT_FILE
  !define OUT_FILE "KeybdR810-setup.exe"
!endif

!include "MUI2.nsh"
!include "nsDialogs.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

!define PRODUCT "KeybdR810"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KeybdR810"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define HOST_CLASS "KeybdR810"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
; Per user needs no rights; per machine is checked when it is chosen.
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails show

Var Port
Var AllUsers
Var AutoStart
Var PortBox
Var AutoStartBox
Var AllUsersBox

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
Page custom ChoicesPage ChoicesLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start KeybdR810 now"
!define MUI_FINISHPAGE_RUN_FUNCTION StartHost
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Closes a running host (a clean WM_CLOSE shut-down) and waits until its window is gone, at most
; about 10 s, so that its program file can be replaced or removed.
!macro CloseHost un
Function ${un}CloseHost
  Push $0
  Push $1
  StrCpy $1 0
  loop:
    FindWindow $0 "${HOST_CLASS}" ""
    ${If} $0 == 0
      Goto done
    ${EndIf}
    ${If} $1 == 0
      DetailPrint "Closing the running KeybdR810"
      SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > 100
      DetailPrint "KeybdR810 is still running"
      Goto done
    ${EndIf}
    Sleep 100
    Goto loop
  done:
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CloseHost ""
!insertmacro CloseHost "un."

; Deletes a file that may still be in use for a moment: the program just closed, or the
; uninstaller that started this copy of itself and is still ending. Tries for about 10 s.
!macro DeleteWhenFree path
  StrCpy $R0 0
  ${DoWhile} ${FileExists} "${path}"
    Delete "${path}"
    IntOp $R0 $R0 + 1
    ${If} $R0 > 100
      DetailPrint "Could not delete ${path}"
      ${Break}
    ${EndIf}
    ${If} ${FileExists} "${path}"
      Sleep 100
    ${EndIf}
  ${Loop}
!macroend

; "COM3", "com3" → "COM3"; anything else → "".
Function NormalisePort
  Exch $0
  Push $1
  Push $2
  StrCpy $1 $0 3
  ${If} $1 != "COM"  ; StrCmp and == ignore case
    StrCpy $0 ""
    Goto out
  ${EndIf}
  StrCpy $1 $0 "" 3
  StrLen $2 $1
  ${If} $2 < 1
  ${OrIf} $2 > 3
    StrCpy $0 ""
    Goto out
  ${EndIf}
  IntOp $2 $1 + 0
  ${If} "$2" != "$1"
  ${OrIf} $2 < 1
  ${OrIf} $2 > 256
    StrCpy $0 ""
    Goto out
  ${EndIf}
  StrCpy $0 "COM$2"
  out:
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function .onInit
  StrCpy $Port ""
  StrCpy $AllUsers 0
  StrCpy $AutoStart 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PORT=" $R1
  ${IfNot} ${Errors}
    Push $R1
    Call NormalisePort
    Pop $Port
    ${If} $Port == ""
      MessageBox MB_ICONSTOP "Not a serial port: $R1 (COM1 to COM256)" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/ALLUSERS" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART" $R1
  ${IfNot} ${Errors}
    StrCpy $AutoStart 1
  ${EndIf}
  ${If} ${Silent}
  ${AndIf} $Port == ""
    SetErrorLevel 2
    Quit
  ${EndIf}
  ${If} $Port == ""
    ; The first port Windows knows of, else COM1.
    EnumRegValue $R1 HKLM "HARDWARE\DEVICEMAP\SERIALCOMM" 0
    ReadRegStr $R2 HKLM "HARDWARE\DEVICEMAP\SERIALCOMM" $R1
    Push $R2
    Call NormalisePort
    Pop $Port
    ${If} $Port == ""
      StrCpy $Port "COM1"
    ${EndIf}
  ${EndIf}
  Call ApplyScope
FunctionEnd

; Per machine: Program Files and every user's Start menu; per user: the user's own folders. A
; folder the user chose stays; the other scope's default folder is swapped for this one's.
Function ApplyScope
  Push $0
  SetShellVarContext current
  StrCpy $0 "$LOCALAPPDATA\Programs\${PRODUCT}"
  ${If} $AllUsers == 1
    ${If} $INSTDIR == $0
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${EndIf}
    SetShellVarContext all
  ${ElseIf} $INSTDIR == "$PROGRAMFILES64\${PRODUCT}"
    StrCpy $INSTDIR $0
  ${EndIf}
  Pop $0
FunctionEnd

Function ChoicesPage
  !insertmacro MUI_HEADER_TEXT "Keyboard port and start" "The serial port the keyboard is plugged into, and how KeybdR810 starts."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 12u "Serial port of the keyboard (its adapter's COM port in Device Manager):"
  Pop $0
  ${NSD_CreateComboBox} 0 14u 80u 80u $Port
  Pop $PortBox
  StrCpy $1 0
  ports:
    EnumRegValue $2 HKLM "HARDWARE\DEVICEMAP\SERIALCOMM" $1
    StrCmp $2 "" ports_done
    ReadRegStr $3 HKLM "HARDWARE\DEVICEMAP\SERIALCOMM" $2
    ${NSD_CB_AddString} $PortBox $3
    IntOp $1 $1 + 1
    Goto ports
  ports_done:
  ${NSD_SetText} $PortBox $Port
  ${NSD_CreateCheckbox} 0 40u 100% 12u "Start KeybdR810 with Windows"
  Pop $AutoStartBox
  ${If} $AutoStart == 1
    ${NSD_Check} $AutoStartBox
  ${EndIf}
  ${NSD_CreateCheckbox} 0 58u 100% 12u "Install for every user of this computer (needs administrator rights)"
  Pop $AllUsersBox
  ${If} $AllUsers == 1
    ${NSD_Check} $AllUsersBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ChoicesLeave
  ${NSD_GetText} $PortBox $0
  Push $0
  Call NormalisePort
  Pop $1
  ${If} $1 == ""
    MessageBox MB_ICONEXCLAMATION "Not a serial port: $0 (COM1 to COM256)"
    Abort
  ${EndIf}
  StrCpy $Port $1
  ${NSD_GetState} $AutoStartBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $AutoStart 1
  ${Else}
    StrCpy $AutoStart 0
  ${EndIf}
  ${NSD_GetState} $AllUsersBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $AllUsers 1
  ${Else}
    StrCpy $AllUsers 0
  ${EndIf}
  Call ApplyScope
FunctionEnd

Function StartHost
  Exec '"$INSTDIR\KeybdR810.exe" $Port'
FunctionEnd

Section "KeybdR810"
  ${If} $AllUsers == 1
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "Admin"
      MessageBox MB_ICONSTOP "Installing for every user needs administrator rights." /SD IDOK
      SetErrorLevel 3
      Quit
    ${EndIf}
  ${EndIf}
  Call CloseHost
  SetOutPath "$INSTDIR"
  File "${BUILD_DIR}/KeybdR810.exe"
  File "${BUILD_DIR}/SetupR810.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\KeybdR810.lnk" "$INSTDIR\KeybdR810.exe" "$Port"
  ; The user's own entry, the one the icon's menu switches.
  ${If} $AutoStart == 1
    WriteRegStr HKCU "${RUN_KEY}" "KeybdR810" '"$INSTDIR\KeybdR810.exe" $Port'
  ${EndIf}
  ; SHCTX: HKLM for every user, HKCU for one (follows SetShellVarContext).
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "KeybdR810 (folding keyboard)"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\KeybdR810.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Port" "$Port"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "AllUsers" $AllUsers
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  ; Where this copy was installed decides whose folders and keys it takes away.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.CloseHost
  !insertmacro DeleteWhenFree "$INSTDIR\KeybdR810.exe"
  !insertmacro DeleteWhenFree "$INSTDIR\SetupR810.dll"
  !insertmacro DeleteWhenFree "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\KeybdR810.lnk"
  ; The start-with-Windows entry, whether the installer or the icon's menu made it.
  DeleteRegValue HKCU "${RUN_KEY}" "KeybdR810"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ; The settings file the host wrote at its first start, in the user's own folder; files the
  ; user put there stay.
  SetShellVarContext current
  Delete "$LOCALAPPDATA\KeybdR810\Windows\R810.inf"
  Delete "$LOCALAPPDATA\KeybdR810\Windows\R810.inf.new"
  RMDir "$LOCALAPPDATA\KeybdR810\Windows"
  RMDir "$LOCALAPPDATA\KeybdR810"
SectionEnd
