; A setup that reports trace records to the installer that started it, the way
; the application's setup does: open the channel, then for each record wait
; for buffer-ready, write the value and the NUL-terminated UTF-16 text, and set
; data-ready. Exit codes: 0 all sent, 2 channel not found, 3 buffer never
; became free, 4 data-ready could not be set.
Unicode true
Target amd64-unicode
SilentInstall silent
RequestExecutionLevel user
Name "Trace sender"
OutFile "${OUTFILE}"

!define FILE_MAP_ALL_ACCESS 0xF001F
!define EVENT_ALL_ACCESS 0x1F0003

Var Mapping
Var View
Var DataReady
Var BufferReady

!macro Send VALUE TEXT
  StrCpy $R0 "${VALUE}"
  StrCpy $R1 "${TEXT}"
  Call SendRecord
!macroend

Function Fail
  SetErrorLevel $R9
  Quit
FunctionEnd

Function WaitBufferReady
  System::Call 'kernel32::WaitForSingleObject(p $BufferReady, i 10000) i.r0'
  IntCmp $0 0 ready
    StrCpy $R9 3
    Call Fail
  ready:
FunctionEnd

Function SendRecord
  Call WaitBufferReady
  System::Call '*$View(i R0)'
  IntPtrOp $1 $View + 4
  ; Copies at most 2000 units and the NUL.
  System::Call 'kernel32::lstrcpynW(p r1, w R1, i 2001)'
  System::Call 'kernel32::SetEvent(p $DataReady) i.r0'
  IntCmp $0 0 0 sent sent
    StrCpy $R9 4
    Call Fail
  sent:
FunctionEnd

Section
  System::Call 'kernel32::OpenFileMappingW(i ${FILE_MAP_ALL_ACCESS}, i 0, w "ZARERU_BUFFER") p.r0'
  StrCpy $Mapping $0
  System::Call 'kernel32::MapViewOfFile(p $Mapping, i ${FILE_MAP_ALL_ACCESS}, i 0, i 0, p 4096) p.r0'
  StrCpy $View $0
  System::Call 'kernel32::OpenEventW(i ${EVENT_ALL_ACCESS}, i 0, w "ZARERU_DATA_READY") p.r0'
  StrCpy $DataReady $0
  System::Call 'kernel32::OpenEventW(i ${EVENT_ALL_ACCESS}, i 0, w "ZARERU_BUFFER_READY") p.r0'
  StrCpy $BufferReady $0
  StrCpy $R9 2
  IntPtrCmp $Mapping 0 0 0 +2
    Call Fail
  IntPtrCmp $View 0 0 0 +2
    Call Fail
  IntPtrCmp $DataReady 0 0 0 +2
    Call Fail
  IntPtrCmp $BufferReady 0 0 0 +2
    Call Fail

  ; The test holds the same records; keep both in step.
  !insertmacro Send 1 "setup started"
  !insertmacro Send 6699 "Gr${U+00FC}${U+00DF}e aus Z${U+00FC}rich, ${U+65E5}${U+672C}"
  !insertmacro Send -1 "pair ${U+1F600} end"
  !insertmacro Send 0 ""
  !insertmacro Send 255 "C:\Program Files\Tarvelo (x, y) $\"quoted$\""
  !insertmacro Send 16 "last record"

  ; Wait until the last record is taken, then hand the buffer back.
  Call WaitBufferReady
  System::Call 'kernel32::SetEvent(p $BufferReady)'
  System::Call 'kernel32::CloseHandle(p $BufferReady)'
  System::Call 'kernel32::CloseHandle(p $DataReady)'
  System::Call 'kernel32::UnmapViewOfFile(p $View)'
  System::Call 'kernel32::CloseHandle(p $Mapping)'
  SetErrorLevel 0
SectionEnd
