#include "platform/linux/bridge_transport.h"

#include "bridge/wire.h"
#include "linux_bridge_scripts.h"

#include <memory>
#include <string_view>
#include <vector>

namespace tarvo::platform::gtk {
namespace {

constexpr char kBridgeWorld[] = "tarvo-bridge";
constexpr char kHandlerName[] = "tarvo";  // window.webkit.messageHandlers.tarvo in the relay

// The user-script pattern of an origin: scheme and host (patterns know no port).
std::string script_pattern(std::string_view origin) {
  std::string pattern(origin);
  if (auto colon = pattern.find(':', pattern.find("://") + 3); colon != std::string::npos) pattern.erase(colon);
  return pattern + "/*";
}

// Where an answer goes: the reply, made in the message's own script context, held until then (a
// context of the host's own died with its VM under floods of calls).
struct ReplyTo {
  glib::ScriptMessageReply reply;
  glib::Object<JSCContext> context;

  // With the text, or with null (nullptr), which the relay never passes on.
  void with(const char* text) const {
    const glib::Object<JSCValue> value(text != nullptr ? jsc_value_new_string(context.get(), text)
                                                       : jsc_value_new_null(context.get()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
  }
};

// One message's reply, answered exactly once on the UI thread: with the answer's text, or with
// null when the host drops the message (the page never sees that).
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : to_{.reply = glib::ScriptMessageReply(webkit_script_message_reply_ref(reply)), .context = glib::ref(context)} {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (answered_) return;
    run_on_ui([to = std::make_shared<ReplyTo>(std::move(to_))] { to->with(nullptr); });
  }

  // UI thread.
  void answer(const std::string& text) {
    if (answered_) return;
    answered_ = true;
    to_.with(text.c_str());
  }

 private:
  ReplyTo to_;
  bool answered_ = false;
};

gboolean received(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                  BridgeEndpoint* endpoint) {
  // Made in place and shared: every copy of the answer function refers to this one reply.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  if (!*endpoint->on_message || !jsc_value_is_string(value)) return TRUE;
  const glib::Chars text(jsc_value_to_string(value));
  const auto sent = bridge::wire::unframe(text.get());
  if (!sent) return TRUE;
  MessageReply answer = [pending](std::string json) {
    if (g_main_context_is_owner(g_main_context_default())) return pending->answer(json);
    run_on_ui([pending, json = std::move(json)] { pending->answer(json); });
  };
  (*endpoint->on_message)(endpoint->window_label, sent->sender_uri, std::string(sent->message), std::move(answer));
  return TRUE;
}

}  // namespace

glib::Object<WebKitUserContentManager> new_bridge_content(const ShellOptions& options, BridgeEndpoint& endpoint) {
  glib::Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::vector<std::string> patterns;
  patterns.reserve(options.page_origins.size());
  for (const std::string& origin : options.page_origins) patterns.push_back(script_pattern(origin));
  std::vector<const char*> allow;
  allow.reserve(patterns.size() + 1);
  for (const std::string& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);

  auto add = [&](const std::string& source, const char* world) {
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    const glib::UserScript script(
        world != nullptr ? webkit_user_script_new_for_world(source.c_str(), frames, when, world, allow.data(), nullptr)
                         : webkit_user_script_new(source.c_str(), frames, when, allow.data(), nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  };
  add(scripts::kBridgeRelay, kBridgeWorld);
  add(bridge::wire::with_transport(options.bridge_script, scripts::kBridgeTransport), nullptr);
  for (const std::string& source : options.page_scripts) add(source, nullptr);

  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandlerName, kBridgeWorld);
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  glib::connect(content.get(), signal.c_str(), &received, &endpoint);
  return content;
}

void run_on_ui(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tarvo::platform::gtk
