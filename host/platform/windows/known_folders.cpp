// Known folders on Windows: the roaming application-data folder from SHGetKnownFolderPath.
#include "platform/known_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace tarvo::platform {
namespace {

class WindowsKnownFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> app_config_folder() const override {
    wchar_t* path = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(result) && path != nullptr) folder = std::filesystem::path(path);
    ::CoTaskMemFree(path);  // whether or not the call succeeded
    return folder;
  }
};

}  // namespace

std::unique_ptr<KnownFolders> create_system_known_folders() { return std::make_unique<WindowsKnownFolders>(); }

}  // namespace tarvo::platform
