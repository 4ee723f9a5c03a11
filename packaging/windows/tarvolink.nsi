; The Windows installer: per user, into the user's local programs folder, without elevation.
; Built by `make package-windows` (makensis), which defines VERSION, IDENTIFIER, MAKER, STAGE (the
; folder with the stamped executable and the browser view's loader), ICON and OUTFILE.
;
; The same installer upgrades in place: it replaces the program files and nothing else. The key
; lives in the system's credential store and the assistant's config in the user's roaming
; application data; neither is touched, not even by the uninstaller.
;
; How the program's self-update starts it: its own switches, then /UPDATE, then /ARGS followed by
; one word, the arguments the running program was started with (quoted for a command line and
; joined), with every character but a letter, a digit and -_.=,+~@: written as "%" and the four
; hexadecimal digits of its UTF-16 unit. NSIS reads its whole command line for /S, /NCRC and /D=
; before this script runs, whatever quotes surround them; that word holds no blank, quote or slash,
; so nothing the program was started with becomes a switch. /S shows nothing (NSIS's own switch);
; /P (passive) asks nothing, shows the progress and closes by itself; without either the window
; waits for Close. /R starts the program again once the files are in place, with the decoded
; arguments, since the program ended to let the installer replace it.
; A 64-bit installer for the 64-bit program (and Wine without its 32-bit part runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
; A signed release: packaging/windows/pack-installer defines SIGN, the program that signs a file in
; place, and the uninstaller is signed here, before it is packed into the installer.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1" uninstall.exe' = 0
!endif

!define PRODUCT "TarvoLink"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "${PRODUCT}"
VIAddVersionKey FileDescription "${PRODUCT} installer"
VIAddVersionKey CompanyName "${MAKER}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey LegalCopyright "${MAKER}"

Page instfiles
UninstPage instfiles

!include FileFunc.nsh

Var Passive
Var Relaunch
Var ProgramArgs

; Splits the parameters in $0 at the word /ARGS: $1 gets what comes before it (the installer's own
; switches), $ProgramArgs what follows it. Without /ARGS everything is the installer's.
Function SplitAtArgs
  StrLen $3 $0
  StrCpy $4 0
  StrCpy $1 $0
  StrCpy $ProgramArgs ""
  next:
    IntCmp $4 $3 done 0 done
    StrCpy $5 $0 5 $4
    StrCmpS $5 "/ARGS" 0 step
    IntCmp $4 0 starts_word
    IntOp $6 $4 - 1
    StrCpy $7 $0 1 $6
    StrCmp $7 " " 0 step
  starts_word:
    IntOp $6 $4 + 5
    StrCpy $7 $0 1 $6
    StrCmp $7 "" found
    StrCmp $7 " " found step
  step:
    IntOp $4 $4 + 1
    Goto next
  found:
    StrCpy $1 $0 $4
    IntOp $6 $4 + 6
    StrCpy $ProgramArgs $0 "" $6
  done:
FunctionEnd

; Decodes the word at the start of $ProgramArgs (up to a blank) in place: "%" and four hexadecimal
; digits are one UTF-16 unit, any other character stands for itself.
Function DecodeProgramArgs
  StrCpy $R0 ""
  StrCpy $R1 0
  StrLen $R2 $ProgramArgs
  next:
    IntCmp $R1 $R2 done 0 done
    StrCpy $R3 $ProgramArgs 1 $R1
    StrCmp $R3 " " done
    StrCmpS $R3 "%" 0 plain
    IntOp $R1 $R1 + 1
    StrCpy $R4 $ProgramArgs 4 $R1
    IntOp $R4 0x$R4 + 0
    IntFmt $R3 "%c" $R4
    IntOp $R1 $R1 + 3
  plain:
    StrCpy $R0 "$R0$R3"
    IntOp $R1 $R1 + 1
    Goto next
  done:
  StrCpy $ProgramArgs $R0
FunctionEnd

Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  Call SplitAtArgs
  Call DecodeProgramArgs
  StrCpy $Passive 0
  StrCpy $Relaunch 0
  ClearErrors
  ${GetOptionsS} $1 "/P" $2
  IfErrors +2
    StrCpy $Passive 1
  ClearErrors
  ${GetOptionsS} $1 "/R" $2
  IfErrors +2
    StrCpy $Relaunch 1
FunctionEnd

Function .onInstSuccess
  StrCmp $Relaunch 1 0 done
  StrCmp $ProgramArgs "" 0 with_args
    Exec '"$INSTDIR\tarvolink.exe"'
    Goto done
  with_args:
    Exec '"$INSTDIR\tarvolink.exe" $ProgramArgs'
  done:
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; An update starts the installer and then ends the program: wait up to ten seconds for the running
; copy to let go of its executable before replacing it.
Function WaitForTheProgramToEnd
  IfFileExists "$INSTDIR\tarvolink.exe" 0 done
  StrCpy $1 0
  retry:
    ClearErrors
    FileOpen $0 "$INSTDIR\tarvolink.exe" a
    IfErrors 0 free
    IntOp $1 $1 + 1
    IntCmp $1 50 done
    Sleep 200
    Goto retry
  free:
    FileClose $0
  done:
FunctionEnd

Section "${PRODUCT}"
  StrCmp $Passive 1 0 +2
    SetAutoClose true
  SetOutPath "$INSTDIR"
  Call WaitForTheProgramToEnd
  File "${STAGE}\tarvolink.exe"
  File "${STAGE}\WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tarvolink.exe" "" "$INSTDIR\tarvolink.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${MAKER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarvolink.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\tarvolink.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
