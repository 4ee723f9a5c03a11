#include "bridge/bridge.h"

#include "bridge/origin.h"
#include "bridge/permissions.h"
#include "bridge/wire.h"
#include "bridge/z85.h"

#include <sodium.h>

#include <array>

namespace tarvo::bridge {

Reply::Reply(Responder responder) : state_(std::make_shared<State>()) { state_->responder = std::move(responder); }

void Reply::operator()(Answer answer) const {
  if (state_->answered.exchange(true)) return;
  state_->responder(std::move(answer));
}

std::string not_allowed_message(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_message(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::expected<std::string, std::string> new_bridge_token() {
  if (sodium_init() < 0) return std::unexpected("the random number source is unavailable");
  std::array<std::uint8_t, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return *z85_encode(bytes);
}

namespace {

bool same_token(std::string_view sent, std::string_view expected) {
  return sent.size() == expected.size() && sodium_memcmp(sent.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

Bridge::Bridge(std::string token, std::string app_origin, HostCommandRunner run_host_command)
    : token_(std::move(token)), app_origin_(std::move(app_origin)), run_host_command_(std::move(run_host_command)) {}

void Bridge::offer(std::string name, Operation operation) { operations_[std::move(name)] = std::move(operation); }

void Bridge::receive(std::string_view message, std::string window_label, std::string_view sender_uri,
                     Responder respond) {
  std::optional<wire::Envelope> envelope = wire::decode_envelope(message);
  if (!envelope || !same_token(envelope->token, token_)) return;  // not from the injected script
  Call call{
      .command = std::move(envelope->command),
      .args = nlohmann::json::object(),
      .window_label = std::move(window_label),
      .origin = origin_of(sender_uri),
      .token = std::move(envelope->token),
  };
  if (envelope->args) {
    auto args = wire::decode_args(*envelope->args);
    if (!args) return Reply(std::move(respond)).reject(args.error());
    call.args = std::move(*args);
  }
  dispatch(call, std::move(respond));
}

void Bridge::dispatch(const Call& call, Responder respond) {
  if (!same_token(call.token, token_)) return;  // not from the injected bridge script: no answer at all
  const Reply reply(std::move(respond));
  const bool from_app = call.origin == app_origin_;

  if (is_module_operation(call.command)) {
    if (!from_app || !is_granted(call.command, call.window_label))
      return reply.reject(not_allowed_message(call.command));
    auto it = operations_.find(call.command);
    if (it == operations_.end()) return reply.reject(not_found_message(call.command));
    return it->second(call, reply);
  }

  if (!from_app || call.window_label != "main") return reply.reject(not_allowed_message(call.command));
  auto it = operations_.find(call.command);
  if (it == operations_.end()) return reply.reject(not_found_message(call.command));
  if (!run_host_command_) return it->second(call, reply);
  run_host_command_([&operation = it->second, call, reply] { operation(call, reply); });
}

}  // namespace tarvo::bridge
