// A stand-in program for the Windows tests: appends the arguments it was started with (after its
// own path), as the C runtime's parser splits its command line, to the file named by
// TARVO_RECORD_FILE: each argument in UTF-8 followed by a NUL, and a line feed after the last.
#include <windows.h>

#include <shellapi.h>

#include <string>

int wmain() {
  wchar_t file[MAX_PATH];
  if (::GetEnvironmentVariableW(L"TARVO_RECORD_FILE", file, MAX_PATH) == 0) return 2;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::string record;
  for (int i = 1; i < count; ++i) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');  // with the NUL
    ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8.data(), size, nullptr, nullptr);
    record += utf8;
  }
  record += '\n';
  HANDLE out = ::CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  ::WriteFile(out, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  ::CloseHandle(out);
  return 0;
}
