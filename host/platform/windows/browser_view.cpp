#include "platform/windows/browser_view.h"

#include "platform/windows/asset_scheme.h"
#include "platform/windows/com_callback.h"
#include "platform/windows/missing_runtime_dialog.h"
#include "platform/windows/navigation_rule.h"
#include "platform/windows/system_error.h"
#include "platform/windows/webview_loader.h"
#include "platform/windows/wide.h"

#include <WebView2.h>
#include <shlobj.h>

#include <cstring>
#include <map>
#include <memory>

namespace tarvo::platform::windows {
namespace {

constexpr GUID kEnvironmentCompletedId = guid_from("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d");
constexpr GUID kControllerCompletedId = guid_from("6c4819f3-c9b7-4260-8127-c9f5bde7f68c");
constexpr GUID kController2Id = guid_from("c979903e-d4ca-4228-92eb-47ee3fa96eab");
constexpr GUID kController4Id = guid_from("97d418d5-a426-4e49-a151-e1a10f327d9e");
constexpr GUID kSettings4Id = guid_from("cb56846c-4168-4d53-b04f-03b6d6796ff2");

constexpr GUID kNavigationStartingId = guid_from("9adbe429-f36d-432b-9ddc-f8881fbd76e3");
constexpr GUID kExecuteScriptCompletedId = guid_from("49511172-cc67-4bca-9923-137112f4c4cc");
constexpr GUID kNewWindowRequestedId = guid_from("d4c185fe-c81c-4989-97af-2d3fa7ab5651");

using NavigationStarting = Callback<ICoreWebView2NavigationStartingEventHandler, kNavigationStartingId, ICoreWebView2*,
                                    ICoreWebView2NavigationStartingEventArgs*>;
using ExecuteScriptCompleted =
    Callback<ICoreWebView2ExecuteScriptCompletedHandler, kExecuteScriptCompletedId, HRESULT, LPCWSTR>;
using NewWindowRequested = Callback<ICoreWebView2NewWindowRequestedEventHandler, kNewWindowRequestedId, ICoreWebView2*,
                                    ICoreWebView2NewWindowRequestedEventArgs*>;

// The address an event names, as UTF-8; empty when it has none.
template <typename Args>
std::string event_uri(Args* args) {
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri)) || uri == nullptr) return {};
  return narrow_task_text(uri);
}

using EnvironmentCompleted = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                      kEnvironmentCompletedId, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, kControllerCompletedId,
                                     HRESULT, ICoreWebView2Controller*>;

constexpr GUID kEnvironmentOptionsId = guid_from("2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5");

// The engine's own switch, and nothing of the program's.
constexpr wchar_t kBrowserArguments[] = L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
// The oldest runtime the pinned SDK (cmake/webview2/webview2.csproj) works with, as it names it.
constexpr wchar_t kTargetRuntimeVersion[] = TARVO_WEBVIEW2_TARGET_RUNTIME;

// A copy the caller frees with CoTaskMemFree, as the view's getters hand out text.
HRESULT task_memory_copy(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// The options the runtime is started with: the browser arguments above, the rest as the engine
// has them.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions, kEnvironmentOptionsId> {
 public:
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return task_memory_copy(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return set(arguments_, value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return task_memory_copy(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return set(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return task_memory_copy(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return set(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  ~EnvironmentOptions() override = default;
  static HRESULT set(std::wstring& field, LPCWSTR value) {
    field = value != nullptr ? value : L"";
    return S_OK;
  }
  std::wstring arguments_ = kBrowserArguments;
  std::wstring language_;
  std::wstring target_version_ = kTargetRuntimeVersion;
  BOOL single_sign_on_ = FALSE;
};

// A window's view: one reference to its controller and one to the view; UI thread only.
struct View {
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2* view = nullptr;
};

std::map<HWND, View>& views() {
  static std::map<HWND, View> all;
  return all;
}

ICoreWebView2* view_of(HWND window) {
  auto found = views().find(window);
  return found != views().end() ? found->second.view : nullptr;
}

void apply_settings(ICoreWebView2Controller* controller, ICoreWebView2* view) {
  ICoreWebView2Settings* settings = nullptr;
  if (SUCCEEDED(view->get_Settings(&settings)) && settings != nullptr) {
    settings->put_IsZoomControlEnabled(FALSE);
    ICoreWebView2Settings4* autofill = nullptr;
    if (SUCCEEDED(settings->QueryInterface(kSettings4Id, reinterpret_cast<void**>(&autofill))) && autofill != nullptr) {
      autofill->put_IsGeneralAutofillEnabled(TRUE);
      autofill->Release();
    }
    settings->Release();
  }
  // The theme's background from the first frame: without it the view shows white until the
  // page's stylesheet has been applied.
  ICoreWebView2Controller2* backdrop = nullptr;
  if (SUCCEEDED(controller->QueryInterface(kController2Id, reinterpret_cast<void**>(&backdrop))) &&
      backdrop != nullptr) {
    backdrop->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{.A = 255, .R = 0x17, .G = 0x13, .B = 0x0e});
    backdrop->Release();
  }
  // Files dropped on the window never reach the page.
  ICoreWebView2Controller4* drops = nullptr;
  if (SUCCEEDED(controller->QueryInterface(kController4Id, reinterpret_cast<void**>(&drops))) && drops != nullptr) {
    drops->put_AllowExternalDrop(FALSE);
    drops->Release();
  }
}

// Navigations of the top document and of frames, and new windows, by the navigation rule.
void guard_navigation(ICoreWebView2* view, const BrowserViewSetup& setup) {
  EventRegistrationToken token{};
  // A navigation handler that applies `rule`.
  auto applying = [&setup](Navigation (*rule)(std::string_view, bool, const std::vector<std::string>&)) {
    return NavigationStarting::make([rule, origins = setup.page_origins, open = setup.on_external_link](
                                        ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
      BOOL user = FALSE;
      args->get_IsUserInitiated(&user);
      const std::string uri = event_uri(args);
      const Navigation decision = rule(uri, user != FALSE, origins);
      if (decision == Navigation::allow) return S_OK;
      args->put_Cancel(TRUE);
      if (decision == Navigation::open_outside && open) open(uri);
      return S_OK;
    });
  };
  ICoreWebView2NavigationStartingEventHandler* on_navigation = applying(&navigation_for);
  view->add_NavigationStarting(on_navigation, &token);
  on_navigation->Release();
  ICoreWebView2NavigationStartingEventHandler* on_frame_navigation = applying(&frame_navigation_for);
  view->add_FrameNavigationStarting(on_frame_navigation, &token);
  on_frame_navigation->Release();
  ICoreWebView2NewWindowRequestedEventHandler* on_new_window = NewWindowRequested::make(
      [open = setup.on_external_link](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);  // no window of the engine's own
        const std::string uri = event_uri(args);
        if (new_window_for(uri) == Navigation::open_outside && open) open(uri);
        return S_OK;
      });
  view->add_NewWindowRequested(on_new_window, &token);
  on_new_window->Release();
}

HRESULT on_controller(HWND window, const BrowserViewSetup& setup, ICoreWebView2Environment* environment, HRESULT result,
                      ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) return result;
  ICoreWebView2* view = nullptr;
  if (FAILED(controller->get_CoreWebView2(&view)) || view == nullptr) return E_FAIL;
  controller->AddRef();
  views()[window] = View{.controller = controller, .view = view};
  fit_browser_view(window);
  apply_settings(controller, view);
  guard_navigation(view, setup);
  if (setup.scheme_handler != nullptr) {
    if (const HRESULT served =
            serve_application_origin(view, environment, setup.application_origin, *setup.scheme_handler);
        FAILED(served))
      return served;
  }
  // The first page loads once the bridge's scripts are in place for it.
  connect_bridge(view, setup.bridge, [window, url = setup.url](HRESULT connected) {
    if (ICoreWebView2* ready = view_of(window); ready != nullptr && SUCCEEDED(connected)) ready->Navigate(url.c_str());
  });
  return S_OK;
}

}  // namespace

std::expected<std::wstring, std::string> browser_profile_folder(std::string_view identifier) {
  auto name = wide(identifier);
  if (!name) return std::unexpected("the application identifier is not valid UTF-8");
  PWSTR local = nullptr;
  const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local);
  if (FAILED(found)) return std::unexpected("the local application data folder: " + hresult_text(found));
  std::wstring folder = std::wstring(local) + L"\\" + *name;
  ::CoTaskMemFree(local);
  return folder;
}

std::expected<void, std::string> start_browser_view(HWND window, const BrowserViewSetup& setup) {
  auto loader = load_webview_loader();
  if (!loader) return std::unexpected(loader.error());
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* on_environment =
      EnvironmentCompleted::make([window, setup](HRESULT result, ICoreWebView2Environment* environment) {
        if (FAILED(result) || environment == nullptr) return result;
        environment->AddRef();
        std::shared_ptr<ICoreWebView2Environment> held(environment, [](ICoreWebView2Environment* e) { e->Release(); });
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* on_created =
            ControllerCompleted::make([window, setup, held](HRESULT created, ICoreWebView2Controller* controller) {
              return on_controller(window, setup, held.get(), created, controller);
            });
        const HRESULT asked = environment->CreateCoreWebView2Controller(window, on_created);
        on_created->Release();
        return asked;
      });
  auto* options = new EnvironmentOptions();
  const HRESULT started = loader->create_environment(nullptr, setup.profile_folder.c_str(), options, on_environment);
  options->Release();
  on_environment->Release();
  if (runtime_is_missing(started)) {
    show_missing_runtime_dialog();
    return std::unexpected("Could not find the WebView2 Runtime (" + hresult_code(started) + ")");
  }
  if (FAILED(started)) return std::unexpected("the browser view could not be started: " + hresult_text(started));
  return {};
}

void fit_browser_view(HWND window) {
  auto found = views().find(window);
  if (found == views().end()) return;
  RECT client{};
  ::GetClientRect(window, &client);
  found->second.controller->put_Bounds(client);
}

void run_in_browser_view(HWND window, const std::wstring& script) {
  ICoreWebView2* view = view_of(window);
  if (view == nullptr) return;
  ICoreWebView2ExecuteScriptCompletedHandler* on_done =
      ExecuteScriptCompleted::make([](HRESULT, LPCWSTR) { return S_OK; });
  view->ExecuteScript(script.c_str(), on_done);
  on_done->Release();
}

void post_to_browser_view(HWND window, const std::wstring& text) {
  if (ICoreWebView2* view = view_of(window); view != nullptr) view->PostWebMessageAsString(text.c_str());
}

void close_browser_view(HWND window) {
  auto found = views().find(window);
  if (found == views().end()) return;
  const View closing = found->second;
  views().erase(found);
  closing.controller->Close();
  closing.view->Release();
  closing.controller->Release();
}

}  // namespace tarvo::platform::windows
