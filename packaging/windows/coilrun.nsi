; The Windows installer: per user under %LOCALAPPDATA%\Programs\Coilrun, no
; administrator rights, a Start-menu shortcut and an uninstaller in HKCU. The
; table beside the game is the player's: never replaced, never removed.
; makensis -DVERSION=1.0 -DSTAGE=folder -DICON=coilrun.ico -DOUTFILE=setup.exe coilrun.nsi
; A 64-bit installer, for the 64-bit game (and for a Wine with no 32-bit part).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Coilrun"

Name "Coilrun"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Coilrun"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "Coilrun"
VIAddVersionKey "FileDescription" "Coilrun installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "See LICENSE.txt"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Coilrun"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\coilrun.exe"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\README.txt"
  SetOutPath "$INSTDIR\Sounds"
  File "${STAGE}\Sounds\*.wav"
  SetOutPath "$INSTDIR"
  ; An upgrade keeps the player's table.
  SetOverwrite off
  File "${STAGE}\Coilrun.ini"
  SetOverwrite on

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Coilrun.lnk" "$INSTDIR\coilrun.exe" "" "$INSTDIR\coilrun.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Coilrun"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\coilrun.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Coilrun.lnk"
  Delete "$INSTDIR\coilrun.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\Sounds\Start.wav"
  Delete "$INSTDIR\Sounds\Move.wav"
  Delete "$INSTDIR\Sounds\Food.wav"
  Delete "$INSTDIR\Sounds\GameOver.wav"
  RMDir "$INSTDIR\Sounds"
  ; This runs from a copy in the temporary folder, started by the uninstall.exe the
  ; player ran, and that one's file cannot go until it has ended: try for 10 s.
  StrCpy $0 0
  uninstaller_left:
    ClearErrors
    Delete "$INSTDIR\uninstall.exe"
    IfErrors 0 uninstaller_gone
    IntOp $0 $0 + 1
    IntCmp $0 100 uninstaller_gone
    Sleep 100
    Goto uninstaller_left
  uninstaller_gone:
  ; Coilrun.ini stays, and with it the folder.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
