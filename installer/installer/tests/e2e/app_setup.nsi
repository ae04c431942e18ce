; A stand-in for the application's own setup: records its command line,
; writes a file into the /InstallDir: folder and exits with a chosen code.
Unicode true
Target amd64-unicode
SilentInstall silent
RequestExecutionLevel user
Name "Tarvelo"
OutFile "${OUT}"
!include "FileFunc.nsh"
!include "WordFunc.nsh"

Section
  ReadEnvStr $0 TARVELO_FAKE_SETUP_RECORD
  StrCmp $0 "" +4
  FileOpen $1 $0 w
  FileWriteUTF16LE $1 $CMDLINE
  FileClose $1

  ; A little real work: a file in the /InstallDir: folder (quoted or not).
  ${GetParameters} $2
  ClearErrors
  ${WordFind} $2 '"/InstallDir:' "E+1}" $3
  IfErrors unquoted
  ${WordFind} $3 '"' "+1{" $3
  Goto have_dir
unquoted:
  ClearErrors
  ${WordFind} $2 "/InstallDir:" "E+1}" $3
  IfErrors no_dir
  ${WordFind} $3 " " "+1{" $3
have_dir:
  CreateDirectory $3
  FileOpen $1 "$3\installed.txt" w
  FileWrite $1 "installed"
  FileClose $1
no_dir:

  ReadEnvStr $4 TARVELO_FAKE_SETUP_EXIT
  StrCmp $4 "" 0 +2
  StrCpy $4 3
  SetErrorLevel $4
SectionEnd
