#include "platform/windows/webview_loader.h"

#include "platform/windows/system_error.h"

#include <array>
#include <cstdio>
#include <filesystem>

namespace tarvo::platform::windows {

std::expected<WebViewLoader, std::string> load_webview_loader() {
  std::array<wchar_t, 32768> self{};
  const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length == 0 || length >= self.size()) return std::unexpected("the executable's path: " + last_error_text());
  const std::filesystem::path loader = std::filesystem::path(self.data()).parent_path() / L"WebView2Loader.dll";
  HMODULE module = ::LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return std::unexpected("WebView2Loader.dll next to the program: " + last_error_text());
  auto create = ::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions");
  if (create == nullptr) return std::unexpected("WebView2Loader.dll: " + last_error_text());
  // The module stays loaded for the process's life: the runtime it starts keeps using it.
  return WebViewLoader{.create_environment =
                           reinterpret_cast<CreateEnvironmentFunction>(reinterpret_cast<void*>(create))};
}

bool runtime_is_missing(HRESULT result) { return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

std::string hresult_code(HRESULT result) {
  std::array<char, 24> code{};
  std::snprintf(code.data(), code.size(), "HRESULT 0x%08lX", static_cast<unsigned long>(result));
  return code.data();
}

std::string hresult_text(HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32)
    return windows_error_text(static_cast<unsigned long>(HRESULT_CODE(result))) + " (" + hresult_code(result) + ")";
  return hresult_code(result);
}

}  // namespace tarvo::platform::windows
