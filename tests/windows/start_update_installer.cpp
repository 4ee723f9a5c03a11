// Starts an update's installer as the application does, through the update's install path and the
// system's install command, for tests/windows/update_installer_test.cpp. Its arguments: the
// verified payload's file, the install mode, then the start arguments that the installer is to
// carry to the new copy. It ends with exit code 0 once the installer has started (the install path
// ends the process); when it returns instead, the message goes to the standard error output and
// the exit code is 1.
#include "platform/install_command.h"
#include "platform/process.h"
#include "platform/windows/wide.h"
#include "update/installer.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string_view>

int wmain(int argc, wchar_t** argv) {
  using namespace tarvo;
  if (argc < 3) return 2;
  std::ifstream in(std::filesystem::path(argv[1]), std::ios::binary);
  const std::string payload(std::istreambuf_iterator<char>(in), {});
  update::OfferedUpdate offered;
  offered.version = "0.2.0";
  update::UpdateContext context;
  context.product_name = "TarvoLink";
  context.words.os = "windows";
  context.windows_folder = platform::windows_folder();
  const std::wstring mode = argv[2];
  context.settings.install_mode = mode == L"quiet"     ? update::InstallMode::quiet
                                  : mode == L"basicUi" ? update::InstallMode::basic_ui
                                                       : update::InstallMode::passive;
  context.start_args.push_back(platform::windows::narrow(argv[0]));
  for (int i = 3; i < argc; ++i) context.start_args.push_back(platform::windows::narrow(argv[i]));
  auto installer = platform::create_system_install_command("");
  auto say = [](DWORD stream, std::string_view text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  };
  auto started =
      update::install_update(payload, offered, *installer, context, [&say] { say(STD_OUTPUT_HANDLE, "cleaned up\n"); });
  say(STD_ERROR_HANDLE, (started ? std::string("the installer path returned") : started.error()) + "\n");
  return 1;
}
