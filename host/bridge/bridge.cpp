#include "bridge/bridge.h"

#include "bridge/permissions.h"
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

Bridge::Bridge(std::string token, std::string app_origin, HostCommandHandler& host_commands)
    : token_(std::move(token)), app_origin_(std::move(app_origin)), host_commands_(host_commands) {}

void Bridge::offer(std::string name, Operation operation) { operations_[std::move(name)] = std::move(operation); }

void Bridge::dispatch(const Call& call, Responder respond) {
  if (call.token.size() != token_.size() || sodium_memcmp(call.token.data(), token_.data(), token_.size()) != 0)
    return;  // not from the injected bridge script: no answer at all
  const Reply reply(std::move(respond));
  const bool from_app = call.origin == app_origin_;

  if (is_module_operation(call.command)) {
    if (!from_app || !is_granted(call.command, call.window_label)) return reply.reject(not_allowed_message(call.command));
    auto it = operations_.find(call.command);
    if (it == operations_.end()) return reply.reject(not_found_message(call.command));
    return it->second(call, reply);
  }

  if (!from_app || call.window_label != "main") return reply.reject(not_allowed_message(call.command));
  std::optional<Answer> answer = host_commands_.handle(call);
  if (!answer) return reply.reject(not_found_message(call.command));
  reply(std::move(*answer));
}

}  // namespace tarvo::bridge
