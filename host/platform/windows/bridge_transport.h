// The command bridge's transport on WebView2. The bridge script (its transport is
// bridge_transport.js) and the page's scripts are added for every document the view creates, each
// behind top_document_only.js, so they run in the top document of the application's origins and
// nowhere else. The page's messages come through the view's web-message channel, which carries
// only the top document's: each is checked against the address of the document that sent it (the
// message's own source, never the view's current address) and dropped unanswered unless that is a
// page of the application. Answers go back on the same channel, each exactly once, on the UI
// thread, in the order they are given.
#pragma once

#include "platform/shell.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The view's interfaces (WebView2.h), known here by name only.
struct ICoreWebView2;

namespace tarvo::platform::windows {

// Where one window's messages go.
struct BridgeEndpoint {
  std::string window_label;
  // The scripts for every document, in order (injected_scripts).
  std::vector<std::string> scripts;
  std::function<bool(std::string_view uri)> is_page_uri;
  const MessageHandler* on_message = nullptr;  // outlives the view; empty: every message is dropped
  // Runs a job on the UI thread, soon; callable from any thread.
  std::function<void(std::function<void()>)> post_to_ui;
  // Sends one text to the window's top document; UI thread. Nothing once the view is gone.
  std::function<void(const std::wstring& text)> send_to_page;
};

// The scripts the view adds for every document: the bridge script with this transport filled in,
// then the page's scripts, each kept to the top document of `options.page_origins`.
std::vector<std::string> injected_scripts(const ShellOptions& options);

// A call as the transport frames it, "<call id>\n<message>": the id is 1 to 16 decimal digits.
struct FramedCall {
  std::string_view id;
  std::string_view message;
};
std::optional<FramedCall> unframe_call(std::string_view text);

// The answer to call `id` as the transport frames it.
std::string frame_answer(std::string_view id, std::string_view answer);

// One message of the web-message channel, `framed` as the transport sends it, from the document at
// `sender`: handed to the endpoint's handler with a reply that sends its answer to the page once,
// through `post_to_ui`; dropped unanswered when the sender is not a page of the application or the
// text is not a framed call. UI thread.
void handle_page_message(const std::shared_ptr<const BridgeEndpoint>& endpoint, std::string_view sender,
                         std::string_view framed);

// Adds `endpoint.scripts` to `view` and listens for its messages; `ready` runs on the UI thread
// once every script is in place (the first page may load then), or with the error of the first
// that could not be added. `endpoint` is copied.
void connect_bridge(ICoreWebView2* view, const BridgeEndpoint& endpoint, std::function<void(HRESULT)> ready);

}  // namespace tarvo::platform::windows
