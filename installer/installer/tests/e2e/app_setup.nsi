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

!define FILE_MAP_ALL_ACCESS 0xF001F
!define EVENT_ALL_ACCESS 0x1F0003

Var View
Var DataReady
Var BufferReady

; One trace record to the installer that started us: wait for buffer-ready,
; write the value and the NUL-terminated UTF-16 text, set data-ready.
!macro Trace VALUE TEXT
  System::Call 'kernel32::WaitForSingleObject(p $BufferReady, i 10000) i.r0'
  StrCpy $R0 "${VALUE}"
  StrCpy $R1 "${TEXT}"
  System::Call '*$View(i R0)'
  IntPtrOp $R2 $View + 4
  System::Call 'kernel32::lstrcpynW(p R2, w R1, i 2001)'
  System::Call 'kernel32::SetEvent(p $DataReady)'
!macroend

Section
  ReadEnvStr $0 TARVELO_FAKE_SETUP_TRACE
  StrCmp $0 "" no_trace
  System::Call 'kernel32::OpenFileMappingW(i ${FILE_MAP_ALL_ACCESS}, i 0, w "ZARERU_BUFFER") p.r6'
  IntPtrCmp $6 0 no_trace
  System::Call 'kernel32::MapViewOfFile(p r6, i ${FILE_MAP_ALL_ACCESS}, i 0, i 0, p 4096) p.r0'
  StrCpy $View $0
  System::Call 'kernel32::OpenEventW(i ${EVENT_ALL_ACCESS}, i 0, w "ZARERU_DATA_READY") p.r0'
  StrCpy $DataReady $0
  System::Call 'kernel32::OpenEventW(i ${EVENT_ALL_ACCESS}, i 0, w "ZARERU_BUFFER_READY") p.r0'
  StrCpy $BufferReady $0
  ReadEnvStr $R7 TARVELO_FAKE_SETUP_FREE
  StrCmp $R7 "" plain_trace
  ; The log folder is a small volume that the test has filled: free one page,
  ; send a record of 3 KB that takes it, one that the full volume cuts off
  ; part-way, then free the rest and send one more.
  StrCpy $R5 ""
  StrCpy $R6 0
  long_text:
    StrCpy $R5 "$R5${U+20AC}${U+20AC}${U+20AC}${U+20AC}${U+20AC}${U+20AC}${U+20AC}${U+20AC}${U+20AC}${U+20AC}"
    IntOp $R6 $R6 + 1
    IntCmp $R6 100 0 long_text
  Delete "$R7\filler-page"
  !insertmacro Trace 1 "$R5"
  !insertmacro Trace 2 "$R5"
  ; Taken means written or lost: only then may the volume empty.
  System::Call 'kernel32::WaitForSingleObject(p $BufferReady, i 10000) i.r0'
  System::Call 'kernel32::SetEvent(p $BufferReady)'
  Delete "$R7\filler-rest"
  !insertmacro Trace 3 "after the volume freed"
  Goto trace_done
plain_trace:
  !insertmacro Trace 1 "setup started"
  !insertmacro Trace 42 "Gr${U+00FC}${U+00DF}e from the setup"
trace_done:
  ; Wait until the last record is taken before the channel goes away.
  System::Call 'kernel32::WaitForSingleObject(p $BufferReady, i 10000) i.r0'
  System::Call 'kernel32::SetEvent(p $BufferReady)'
  System::Call 'kernel32::CloseHandle(p $BufferReady)'
  System::Call 'kernel32::CloseHandle(p $DataReady)'
  System::Call 'kernel32::UnmapViewOfFile(p $View)'
  System::Call 'kernel32::CloseHandle(p r6)'
no_trace:

  ; Stand in for a setup that hangs: say so through a file, then wait to be killed.
  ReadEnvStr $0 TARVELO_FAKE_SETUP_HOLD
  StrCmp $0 "" no_hold
  FileOpen $1 $0 w
  FileClose $1
  Sleep 120000
no_hold:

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
