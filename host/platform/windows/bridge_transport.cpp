#include "platform/windows/bridge_transport.h"

#include "bridge/wire.h"
#include "platform/windows/com_callback.h"
#include "platform/windows/wide.h"
#include "windows_bridge_scripts.h"

#include <WebView2.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

namespace tarvo::platform::windows {
namespace {

constexpr GUID kWebMessageReceivedId = guid_from("57213f19-00e6-49fa-8e07-898ea01ecbd2");
constexpr GUID kScriptAddedId = guid_from("b99369f3-9b11-47b5-bc6f-8e7895fcea17");
using WebMessageReceived = Callback<ICoreWebView2WebMessageReceivedEventHandler, kWebMessageReceivedId, ICoreWebView2*,
                                    ICoreWebView2WebMessageReceivedEventArgs*>;
using ScriptAdded =
    Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, kScriptAddedId, HRESULT, LPCWSTR>;

constexpr std::size_t kMaxCallIdDigits = 16;

void received(const std::shared_ptr<const BridgeEndpoint>& endpoint, ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The address of the document that sent this message, as the view recorded it when it was sent.
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source)) || source == nullptr) return;
  const std::string sender = narrow_task_text(source);
  LPWSTR text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&text)) || text == nullptr) return;  // not text
  handle_page_message(endpoint, sender, narrow_task_text(text));
}

// Counts the scripts still being added; `ready` is told once.
struct Adding {
  std::size_t left;
  std::function<void(HRESULT)> ready;

  void done(HRESULT result) {
    if (!ready) return;
    if (FAILED(result) || --left == 0) std::exchange(ready, nullptr)(result);
  }
};

}  // namespace

std::vector<std::string> injected_scripts(const ShellOptions& options) {
  const std::string origins = nlohmann::json(options.page_origins).dump();
  auto guarded = [&origins](std::string_view script) {
    return "(" + std::string(scripts::kTopDocumentOnly) + ")(" + origins + ", () => {\n" + std::string(script) +
           "\n})\n";
  };
  std::vector<std::string> all;
  all.push_back(guarded(bridge::wire::with_transport(options.bridge_script, scripts::kBridgeTransport)));
  for (const std::string& script : options.page_scripts) all.push_back(guarded(script));
  return all;
}

std::optional<FramedCall> unframe_call(std::string_view text) {
  const std::size_t cut = text.find('\n');
  if (cut == std::string_view::npos || cut == 0 || cut > kMaxCallIdDigits) return std::nullopt;
  const std::string_view id = text.substr(0, cut);
  if (!std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return FramedCall{.id = id, .message = text.substr(cut + 1)};
}

std::string frame_answer(std::string_view id, std::string_view answer) {
  std::string framed(id);
  framed += '\n';
  framed += answer;
  return framed;
}

void handle_page_message(const std::shared_ptr<const BridgeEndpoint>& endpoint, std::string_view sender,
                         std::string_view framed) {
  if (endpoint->on_message == nullptr || !*endpoint->on_message) return;
  if (!endpoint->is_page_uri || !endpoint->is_page_uri(sender)) return;
  const auto call = unframe_call(framed);
  if (!call) return;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  MessageReply reply = [endpoint, answered, id = std::string(call->id)](std::string json) {
    if (answered->exchange(true)) return;
    // The answer is UTF-8 (the bridge replaces anything else), so it always has a wide form.
    auto text = wide(frame_answer(id, json));
    if (!text) return;
    endpoint->post_to_ui([endpoint, text = std::move(*text)] { endpoint->send_to_page(text); });
  };
  (*endpoint->on_message)(endpoint->window_label, sender, std::string(call->message), std::move(reply));
}

void connect_bridge(ICoreWebView2* view, const BridgeEndpoint& endpoint, std::function<void(HRESULT)> ready) {
  auto shared = std::make_shared<const BridgeEndpoint>(endpoint);
  ICoreWebView2WebMessageReceivedEventHandler* on_message =
      WebMessageReceived::make([shared](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        received(shared, args);
        return S_OK;
      });
  EventRegistrationToken token{};
  const HRESULT listening = view->add_WebMessageReceived(on_message, &token);
  on_message->Release();
  if (FAILED(listening)) return ready(listening);
  if (shared->scripts.empty()) return ready(S_OK);

  auto adding = std::make_shared<Adding>(Adding{.left = shared->scripts.size(), .ready = std::move(ready)});
  for (const std::string& script : shared->scripts) {
    auto text = wide(script);
    if (!text) return adding->done(E_INVALIDARG);
    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* on_added =
        ScriptAdded::make([adding](HRESULT result, LPCWSTR) {
          adding->done(result);
          return S_OK;
        });
    const HRESULT asked = view->AddScriptToExecuteOnDocumentCreated(text->c_str(), on_added);
    on_added->Release();
    if (FAILED(asked)) return adding->done(asked);
  }
}

}  // namespace tarvo::platform::windows
