; A stand-in NSIS setup for the update tests (64-bit: the test prefix runs 64-bit programs only).
; It installs nothing and writes the command line it was started with, as the system gave it
; (UTF-16LE), to the file named by TARVO_RECORD_FILE.
Target amd64-unicode
Name "TarvoLink test setup"
OutFile "${OUT}"
RequestExecutionLevel user
SilentInstall silent

Section
  ReadEnvStr $0 TARVO_RECORD_FILE
  FileOpen $1 $0 w
  FileWriteUTF16LE $1 $CMDLINE
  FileClose $1
SectionEnd
