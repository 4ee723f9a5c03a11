#include "platform/windows/asset_scheme.h"

#include "platform/windows/com_callback.h"
#include "platform/windows/wide.h"

#include <WebView2.h>
#include <shlwapi.h>

#include <climits>
#include <memory>

namespace tarvo::platform::windows {
namespace {

constexpr GUID kWebResourceRequestedId = guid_from("ab00b74c-15f1-4646-80e8-e76341d25d71");
using WebResourceRequested = Callback<ICoreWebView2WebResourceRequestedEventHandler, kWebResourceRequestedId,
                                      ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;

// One request answered: the handler's response as the view's response object.
HRESULT answer(ICoreWebView2Environment* environment, const SchemeHandler& handler,
               ICoreWebView2WebResourceRequestedEventArgs* args) {
  ICoreWebView2WebResourceRequest* request = nullptr;
  if (FAILED(args->get_Request(&request)) || request == nullptr) return E_FAIL;
  LPWSTR uri = nullptr;
  const HRESULT got = request->get_Uri(&uri);
  request->Release();
  if (FAILED(got) || uri == nullptr) return E_FAIL;
  const SchemeResponse response = handler(narrow_task_text(uri));

  if (response.body.size() > UINT_MAX) return E_OUTOFMEMORY;
  IStream* body =
      ::SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()), static_cast<UINT>(response.body.size()));
  if (body == nullptr) return E_OUTOFMEMORY;
  const std::wstring reason = wide(reason_phrase(response.status)).value_or(L"");
  // Header values that are not UTF-8 cannot be given to the view; the asset table has none.
  const std::wstring headers = wide(header_lines(response.headers)).value_or(L"");
  ICoreWebView2WebResourceResponse* made = nullptr;
  const HRESULT created =
      environment->CreateWebResourceResponse(body, response.status, reason.c_str(), headers.c_str(), &made);
  body->Release();
  if (FAILED(created) || made == nullptr) return FAILED(created) ? created : E_FAIL;
  const HRESULT put = args->put_Response(made);
  made->Release();
  return put;
}

}  // namespace

std::wstring request_filter(std::string_view origin) { return wide(origin).value_or(L"") + L"/*"; }

std::string header_lines(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string lines;
  for (const auto& [name, value] : headers) {
    if (!lines.empty()) lines += "\r\n";
    lines += name + ": " + value;
  }
  return lines;
}

std::string_view reason_phrase(int status) {
  if (status == 500) return "Internal Server Error";
  return status < 400 ? "OK" : "Error";
}

HRESULT serve_application_origin(ICoreWebView2* view, ICoreWebView2Environment* environment, std::string_view origin,
                                 const SchemeHandler& handler) {
  const HRESULT filtered =
      view->AddWebResourceRequestedFilter(request_filter(origin).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(filtered)) return filtered;
  // The handler holds the environment for as long as the view holds the handler.
  environment->AddRef();
  std::shared_ptr<ICoreWebView2Environment> held(environment, [](ICoreWebView2Environment* e) { e->Release(); });
  ICoreWebView2WebResourceRequestedEventHandler* on_request =
      WebResourceRequested::make([held, &handler](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        return answer(held.get(), handler, args);
      });
  EventRegistrationToken token{};
  const HRESULT added = view->add_WebResourceRequested(on_request, &token);
  on_request->Release();
  return added;
}

}  // namespace tarvo::platform::windows
