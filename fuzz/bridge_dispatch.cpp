// Wire messages from any page or frame, through the real Bridge::receive: the wire decoder, the
// token, the sender's origin, the compiled-in permission set and the real host commands
// (in-memory key store, config folder in scratch space).
//
// The first byte says who sends: bit 0 a foreign origin, bit 1 a window other than "main"; the rest
// is the message. A message without the right token is never answered; every other one exactly
// once; only granted operations from the application's main window ever run.
#include "support.h"

#include "bridge/args.h"
#include "bridge/bridge.h"
#include "bridge/origin.h"
#include "bridge/permissions.h"
#include "bridge/wire.h"
#include "commands/assistant_registration.h"
#include "commands/external_link.h"
#include "commands/key_vault.h"
#include "platform/memory/memory_credential_store.h"
#include "platform/memory/memory_known_folders.h"
#include "platform/memory/memory_launcher.h"

#include <optional>

namespace {

using namespace tarvo;
using nlohmann::json;

constexpr char kToken[] = "0123456789abcdefghij";
constexpr char kAppOrigin[] = "tarvolink://app";

struct Label {
  std::string label;
  static Label read(bridge::ArgReader& in) { return {.label = in.string("label")}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool foreign = (data[0] & 1) != 0, other_window = (data[0] & 2) != 0;
  const std::string_view message = fuzz::text_of(data + 1, size - 1);
  const std::string window_label = other_window ? "other" : "main";
  const std::string page_uri = foreign ? "https://evil.example/page.html" : "tarvolink://app/index.html";

  // What the decoder makes of it; a message it refuses is never answered.
  const auto envelope = bridge::wire::decode_envelope(message);
  const auto args =
      envelope && envelope->args ? std::optional(bridge::wire::decode_args(*envelope->args)) : std::nullopt;

  std::error_code ignored;
  std::filesystem::remove_all(fuzz::scratch_folder() / "Claude", ignored);
  platform::MemoryCredentialStore store;
  const platform::MemoryKnownFolders folders(fuzz::scratch_folder());
  platform::MemoryLauncher launcher;
  bridge::Bridge bridge(kToken, kAppOrigin);
  (void)bridge.offer(commands::key_vault_operations(store));
  (void)bridge.offer(commands::assistant_registration_operations(folders));

  // Stand-ins for the shell's operations: each records that it ran, the window ones read `label`
  // as the shell's do, and all succeed; open_external is the real operation with a recording
  // launcher.
  std::optional<std::string> ran;
  std::vector<bridge::Offer> stand_ins;
  for (const std::string_view name : bridge::granted_operations()) {
    if (name == "open_external") continue;
    stand_ins.push_back(bridge::declare<bridge::NoArgs>(
        std::string(name), bridge::Kind::module_operation, bridge::Thread::ui,
        [&ran](const bridge::Call& c, bridge::NoArgs, const bridge::Reply& reply) {
          ran = c.command;
          if (c.command.starts_with("window_") && c.command != "window_start_dragging") {
            auto label = bridge::decode<Label>(c.args, c.command);
            if (!label) return reply.reject(label.error());
          }
          reply.resolve(c.args);
        }));
  }
  stand_ins.push_back(bridge::declare<bridge::NoArgs>(
      "open_external", bridge::Kind::module_operation, bridge::Thread::ui,
      [&ran, &launcher](const bridge::Call& c, bridge::NoArgs, const bridge::Reply& reply) {
        ran = c.command;
        auto opened = commands::open_external(launcher, c.args);
        if (!opened) return reply.reject(opened.error());
        reply.resolve();
      }));
  (void)bridge.offer(std::move(stand_ins));

  int answers = 0;
  std::optional<bridge::Answer> answer;
  bridge.receive(message, window_label, page_uri, [&](bridge::Answer a) {
    ++answers;
    answer = std::move(a);
  });

  if (!envelope || envelope->token != kToken) {
    FUZZ_CHECK(answers == 0 && !ran && store.calls().empty());
    return 0;
  }
  FUZZ_CHECK(answers == 1);
  if (args && !*args) {
    // Arguments that cannot be decoded are refused with the decoder's message; nothing runs.
    FUZZ_CHECK(!*answer && answer->error() == (*args).error() && !ran && store.calls().empty());
    return 0;
  }
  const auto* call = &*envelope;
  // The answer always travels back as JSON, whatever bytes it carries.
  (void)bridge::wire::encode_answer(*answer);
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
