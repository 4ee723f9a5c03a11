// Wire messages from any page or frame, decoded as the shell's message handler decodes them and
// served by the real Bridge::dispatch with the compiled-in permission set and the real host
// commands (in-memory key store, config folder in scratch space).
//
// The first byte says who sends: bit 0 a foreign origin, bit 1 a window other than "main"; the rest
// is the message. A message without the right token is never answered; every other one exactly
// once; only granted operations from the application's main window ever run.
#include "support.h"

#include "bridge/args.h"
#include "bridge/bridge.h"
#include "bridge/origin.h"
#include "bridge/permissions.h"
#include "commands/external_link.h"
#include "commands/host_commands.h"
#include "platform/memory/memory_credential_store.h"
#include "platform/memory/memory_known_folders.h"
#include "platform/memory/memory_launcher.h"

#include <optional>

namespace {

using namespace tarvo;
using nlohmann::json;

constexpr char kToken[] = "0123456789abcdefghij";
constexpr char kAppOrigin[] = "tarvolink://app";

// The shell's decoding of one message into a call, or nothing when it is not from the bridge script.
std::optional<bridge::Call> decode(std::string_view message, std::string_view window_label, std::string_view page_uri) {
  auto parsed = json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto cmd = parsed.find("cmd");
  const auto sent_token = parsed.find("token");
  if (cmd == parsed.end() || !cmd->is_string() || sent_token == parsed.end() || !sent_token->is_string())
    return std::nullopt;
  return bridge::Call{
      .command = cmd->get<std::string>(),
      .args = parsed.value("args", json::object()),
      .window_label = std::string(window_label),
      .origin = bridge::origin_of(page_uri),
      .token = sent_token->get<std::string>(),
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool foreign = (data[0] & 1) != 0, other_window = (data[0] & 2) != 0;
  const std::string_view message = fuzz::text_of(data + 1, size - 1);
  const std::string window_label = other_window ? "other" : "main";
  const std::string page_uri = foreign ? "https://evil.example/page.html" : "tarvolink://app/index.html";

  const auto call = decode(message, window_label, page_uri);
  if (!call) return 0;

  std::error_code ignored;
  std::filesystem::remove_all(fuzz::scratch_folder() / "Claude", ignored);
  platform::MemoryCredentialStore store;
  const platform::MemoryKnownFolders folders(fuzz::scratch_folder());
  platform::MemoryLauncher launcher;
  commands::HostCommands host_commands(store, folders);
  bridge::Bridge bridge(kToken, kAppOrigin, host_commands);

  // Stand-ins for the shell's operations: each records that it ran, the window ones read `label`
  // as the shell's do, and all succeed; open_external is the real operation with a recording
  // launcher.
  std::optional<std::string> ran;
  for (const std::string_view name : bridge::granted_operations()) {
    bridge.offer(std::string(name), [&ran](const bridge::Call& c, const bridge::Reply& reply) {
      ran = c.command;
      if (c.command.starts_with("window_") && c.command != "window_start_dragging") {
        auto label = bridge::string_arg(c.args, "label", c.command);
        if (!label) return reply.reject(label.error());
      }
      reply.resolve(c.args);
    });
  }
  bridge.offer("open_external", [&ran, &launcher](const bridge::Call& c, const bridge::Reply& reply) {
    ran = c.command;
    auto opened = commands::open_external(launcher, c.args);
    if (!opened) return reply.reject(opened.error());
    reply.resolve();
  });

  int answers = 0;
  std::optional<bridge::Answer> answer;
  bridge.dispatch(*call, [&](bridge::Answer a) {
    ++answers;
    answer = std::move(a);
  });

  if (call->token != kToken) {
    FUZZ_CHECK(answers == 0 && !ran && store.calls().empty());
    return 0;
  }
  FUZZ_CHECK(answers == 1);
  // The answer always travels back as JSON, whatever bytes it carries.
  const json wire = *answer ? json{{"ok", **answer}} : json{{"err", answer->error()}};
  (void)wire.dump(-1, ' ', false, json::error_handler_t::replace);
  if (!*answer) FUZZ_CHECK(answer->error().is_string());

  const bool module = bridge::is_module_operation(call->command);
  const bool permitted = !foreign && !other_window && (!module || bridge::is_granted(call->command, window_label));
  if (!permitted) {
    FUZZ_CHECK(!*answer && answer->error() == bridge::not_allowed_message(call->command));
    FUZZ_CHECK(!ran && store.calls().empty() && launcher.requests().empty());
    return 0;
  }
  if (module) {
    FUZZ_CHECK(ran == call->command);
    FUZZ_CHECK(launcher.requests().size() <= 1);
    if (!launcher.requests().empty()) FUZZ_CHECK(commands::is_allowed_address(launcher.requests().front().address));
  } else {
    FUZZ_CHECK(!ran);
    const bool known = call->command == "get_key" || call->command == "set_key" || call->command == "delete_key" ||
                       call->command == "add_to_claude";
    if (!known) FUZZ_CHECK(!*answer && answer->error() == bridge::not_found_message(call->command));
  }
  return 0;
}
