/*
 * Takes calls from the page, decides whether each may run, and hands the permitted ones to the
 * thread their operation declares. receive decodes a message into a Call and passes it to
 * dispatch, which checks the token, origin and permission before it looks at whether the operation
 * exists. The answer travels back through a Reply, whose copies share one state. offer fills the
 * operation map that dispatch reads; neither takes a lock on it.
 */
#include "bridge/bridge.h"

#include "bridge/origin.h"
#include "bridge/permissions.h"
#include "bridge/wire.h"
#include "bridge/z85.h"

#include <sodium.h>

#include <array>
#include <set>

namespace tarvo::bridge {

Reply::Reply(Responder responder) : state_(std::make_shared<State>()) { state_->responder = std::move(responder); }

void Reply::operator()(Answer answer) const {
  // exchange sets the flag and returns its old value in one atomic step, so when two threads
  // answer together just one gets past this line.
  if (state_->answered.exchange(true)) return;
  state_->responder(std::move(answer));
}

std::string not_allowed_message(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_message(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::expected<std::string, std::string> new_bridge_token() {
  // A repeated sodium_init returns 1, which is fine; only a negative result means failure.
  if (sodium_init() < 0) return std::unexpected("the random number source is unavailable");
  std::array<std::uint8_t, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // Z85 turns each 4 bytes into 5 characters, so the length must be a multiple of four: 16 bytes
  // give 20 characters.
  return *z85_encode(bytes);
}

namespace {

// sodium_memcmp takes the same time wherever the first difference lies. The sizes are compared
// first because it reads the same number of bytes from both sides.
bool same_token(std::string_view sent, std::string_view expected) {
  return sent.size() == expected.size() && sodium_memcmp(sent.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

namespace {

std::string kind_text(Kind kind) { return kind == Kind::host_command ? "a host command" : "a module operation"; }

std::string prefix_list() {
  std::string out;
  for (std::string_view prefix : module_prefixes()) out += (out.empty() ? "" : ", ") + std::string(prefix);
  return out;
}

}  // namespace

Bridge::Bridge(std::string token, std::string app_origin, Runners runners)
    : token_(std::move(token)), app_origin_(std::move(app_origin)), runners_(std::move(runners)) {}

std::expected<void, std::string> Bridge::offer(std::vector<Offer> operations) {
  // Holds views into the names in `operations`, so that vector must stay unchanged during this
  // loop.
  std::set<std::string_view> names;
  for (const Offer& offer : operations) {
    if (operations_.contains(offer.name) || !names.insert(offer.name).second)
      return std::unexpected("the operation " + offer.name + " is offered twice");
    const Kind read_as = is_module_operation(offer.name) ? Kind::module_operation : Kind::host_command;
    if (offer.kind != read_as)
      return std::unexpected("the operation " + offer.name + " is offered as " + kind_text(offer.kind) +
                             ", but the permission set reads its name as " + kind_text(read_as) +
                             " (module operations, and only they, start with one of " + prefix_list() + ")");
  }
  // Storing starts only after every offer has passed, so a refusal leaves the map as it was.
  for (Offer& offer : operations) {
    std::string name = offer.name;
    operations_.emplace(std::move(name), std::move(offer));
  }
  return {};
}

void Bridge::receive(std::string_view message, std::string window_label, std::string_view sender_uri,
                     Responder respond) {
  std::optional<wire::Envelope> envelope = wire::decode_envelope(message);
  // The token is checked before the arguments are decoded, so a message with a wrong token doesn't
  // get even a decoding error back.
  if (!envelope || !same_token(envelope->token, token_)) return;  // not from the injected script
  Call call{
      .command = std::move(envelope->command),
      .args = nlohmann::json::object(),
      .window_label = std::move(window_label),
      .origin = origin_of(sender_uri),
      .token = std::move(envelope->token),
  };
  // A call without arguments keeps the empty object, so readers find each name absent.
  if (envelope->args) {
    auto args = wire::decode_args(*envelope->args);
    if (!args) return Reply(std::move(respond)).reject(args.error());
    call.args = std::move(*args);
  }
  dispatch(call, std::move(respond));
}

void Bridge::dispatch(const Call& call, Responder respond) {
  // Repeated here because dispatch can also be called directly, without receive.
  if (!same_token(call.token, token_)) return;  // not from the injected bridge script: no answer at all
  const Reply reply(std::move(respond));
  const bool from_app = call.origin == app_origin_;

  // An offered name is what its declaration says (checked against the permission set when it was
  // offered); a name nobody offers is read by its prefix, so that the answer does not tell whether
  // a module operation exists.
  const auto it = operations_.find(call.command);
  const bool module =
      it != operations_.end() ? it->second.kind == Kind::module_operation : is_module_operation(call.command);
  const bool allowed = from_app && (module ? is_granted(call.command, call.window_label) : call.window_label == "main");
  // Permission is settled before existence. An unoffered name without a module prefix is "not
  // found" from the app's window "main", but "not allowed" from any other window.
  if (!allowed) return reply.reject(not_allowed_message(call.command));
  if (it == operations_.end()) return reply.reject(not_found_message(call.command));

  const Runner* runner = nullptr;
  switch (it->second.thread) {
    case Thread::ui: break;
    case Thread::host_command: runner = &runners_.host_command; break;
    case Thread::workers: runner = &runners_.workers; break;
    case Thread::update_workers: runner = &runners_.update_workers; break;
  }
  // An empty std::function counts as no runner, so the operation runs here, before dispatch
  // returns.
  if (runner == nullptr || !*runner) return it->second.run(call, reply);
  // A copy of the operation: a job may outlive the bridge's map while the process ends.
  (*runner)([run = it->second.run, call, reply] { run(call, reply); });
}

}  // namespace tarvo::bridge
