; The Windows installer of sizemole: a per-user install, without
; administrator rights, into %LOCALAPPDATA%\Programs\sizemole, with a Start
; menu shortcut, an optional entry in the user's PATH and an uninstaller
; registered for the user.
;
; Built by scripts/package-windows.sh with Debian's makensis:
;   makensis -DVERSION=1.1.0 -DFILES=DIR -DICON=sizemole.ico -DOUTFILE=setup.exe sizemole.nsi
; where DIR holds sizemole.exe, README.txt, LICENSE.txt and THIRD-PARTY-NOTICES.txt.
;
; Silent use: setup.exe /S [/ADDTOPATH] [/D=folder]; uninstall.exe /S.

!ifndef VERSION | FILES | ICON | OUTFILE
  !error "VERSION, FILES, ICON and OUTFILE must be defined (-DNAME=value)"
!endif

Unicode true
Target amd64-unicode
; makensis warns that a name ending in "setup.exe" makes Windows apply its
; installer heuristics; the manifest (asInvoker, with the supported Windows
; versions) already tells Windows what this program is, and setup.exe is the
; name users look for.
!pragma warning disable 9000
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include WinMessages.nsh

!define PUBLISHER "the sizemole developers"
!define HOME_PAGE "https://sizemole.dev"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\sizemole"

Name "sizemole ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\sizemole"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "sizemole ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "sizemole"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "sizemole ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "(c) 2026 ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_LICENSE "${FILES}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\sizemole.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start sizemole"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The PATH value is read and written whole, and NSIS holds at most
; NSIS_MAX_STRLEN characters in a variable: a longer value comes back cut
; short, and writing it back would lose the rest. Such a PATH is left alone.
!define /math PATH_LIMIT ${NSIS_MAX_STRLEN} - 2

; Reads the user's PATH into $0; sets $1 to "ok", or to why it cannot be
; changed safely.
!macro ReadUserPath un
  Function ${un}ReadUserPath
    ClearErrors
    ReadRegStr $0 HKCU "Environment" "Path"
    ${If} ${Errors}
      ; Either there is no PATH value, or it could not be read whole (longer
      ; than NSIS_MAX_STRLEN): only the first may be written afresh.
      StrCpy $0 ""
      StrCpy $2 0
      ${Do}
        EnumRegValue $3 HKCU "Environment" $2
        ${If} $3 == "Path"
          StrCpy $1 "the user's PATH could not be read whole"
          Return
        ${EndIf}
        IntOp $2 $2 + 1
      ${LoopUntil} $3 == ""
    ${EndIf}
    StrLen $2 $0
    StrLen $3 $INSTDIR
    IntOp $2 $2 + $3
    ${If} $2 >= ${PATH_LIMIT}
      StrCpy $1 "the user's PATH is too long to be changed safely by this installer"
    ${Else}
      StrCpy $1 "ok"
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro ReadUserPath ""
!insertmacro ReadUserPath "un."

; Writes $0 as the user's PATH (removing the value when empty) and tells
; running programs that the environment changed.
!macro WriteUserPath un
  Function ${un}WriteUserPath
    ${If} $0 == ""
      DeleteRegValue HKCU "Environment" "Path"
    ${Else}
      WriteRegExpandStr HKCU "Environment" "Path" $0
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  FunctionEnd
!macroend
!insertmacro WriteUserPath ""
!insertmacro WriteUserPath "un."

; Removes the install folder from the user's PATH if this installer put it
; there.
!macro RemoveFromPath un
  Function ${un}RemoveFromPath
    ReadRegDWORD $4 HKCU "${UNINSTALL_KEY}" "AddedToPath"
    ${If} $4 != 1
      Return
    ${EndIf}
    Call ${un}ReadUserPath
    ${If} $1 != "ok"
      DetailPrint "PATH left unchanged: $1"
      Return
    ${EndIf}
    ${${un}WordAdd} $0 ";" "-$INSTDIR" $0
    Call ${un}WriteUserPath
    DeleteRegValue HKCU "${UNINSTALL_KEY}" "AddedToPath"
    DetailPrint "Removed $INSTDIR from the user's PATH"
  FunctionEnd
!macroend
!insertmacro RemoveFromPath ""
!insertmacro RemoveFromPath "un."

Section "sizemole" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${FILES}\sizemole.exe"
  File "${FILES}\README.txt"
  File "${FILES}\LICENSE.txt"
  File "${FILES}\THIRD-PARTY-NOTICES.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\sizemole.lnk" "$INSTDIR\sizemole.exe" "" "$INSTDIR\sizemole.exe" 0 \
    SW_SHOWNORMAL "" "Find the biggest files and directories"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "sizemole"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\sizemole.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${HOME_PAGE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K /G=0" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Add to PATH (for this user)" SecPath
  Call ReadUserPath
  ${If} $1 != "ok"
    MessageBox MB_OK|MB_ICONEXCLAMATION "sizemole was not added to PATH: $1." /SD IDOK
    DetailPrint "PATH left unchanged: $1"
    Return
  ${EndIf}
  ; Trailing separators would leave an empty entry before the new one.
  ${Do}
    StrCpy $2 $0 1 -1
    ${IfThen} $2 != ";" ${|} ${ExitDo} ${|}
    StrCpy $0 $0 -1
  ${Loop}
  StrCpy $5 $0
  ${WordAdd} $0 ";" "+$INSTDIR" $0
  ${If} $0 == $5
    ; Already there: put there by an earlier install (then still ours to
    ; take back), or by the user (then theirs, and left there).
    DetailPrint "$INSTDIR is already in the user's PATH"
    Return
  ${EndIf}
  Call WriteUserPath
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "AddedToPath" 1
  DetailPrint "Added $INSTDIR to the user's PATH"
SectionEnd

Section "-PathNotWanted"
  ; Installed again without the PATH entry: take back the one added before.
  ${IfNot} ${SectionIsSelected} ${SecPath}
    Call RemoveFromPath
  ${EndIf}
SectionEnd

Function .onInit
  ; /ADDTOPATH selects the PATH entry, also in a silent install.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ADDTOPATH" $1
  ${IfNot} ${Errors}
    SectionGetFlags ${SecPath} $1
    IntOp $1 $1 | ${SF_SELECTED}
    SectionSetFlags ${SecPath} $1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.RemoveFromPath
  ; Only what the installer put there: a folder chosen by the user may hold
  ; other files, which stay.
  Delete "$INSTDIR\sizemole.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\sizemole.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
