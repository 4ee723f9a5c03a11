// The command bridge: checks every call from the page (token, origin, permission set), routes it
// to the operation offered under its name, runs it on the thread it declares, and answers it at
// most once.
//
// The contract is declared: every page-callable operation is one `Offer` (name, kind, thread, and
// an argument record decoded by bridge/args.h), made with `declare` by the commands/ or update/
// file that owns its behaviour, and offered once. Module operations (window_, app_, update_, …)
// are served only when the permission set grants them to the calling window; the program's own
// commands (get_key, …) only for the window "main".
#pragma once

#include "bridge/args.h"
#include "bridge/handles.h"
#include "bridge/wire.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::bridge {

struct Call {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;  // of the window whose page made the call
  std::string origin;        // of the calling page, as the web engine reports it
  std::string token;
};

// Hands an answer back to the page. The bridge calls it at most once per call, from any thread.
using Responder = std::function<void(Answer)>;

// Answers one call at most once, however often it is invoked.
class Reply {
 public:
  explicit Reply(Responder responder);
  void operator()(Answer answer) const;
  void resolve(nlohmann::ordered_json value = nullptr) const { (*this)(Answer(std::move(value))); }
  void reject(std::string message) const { (*this)(std::unexpected(nlohmann::ordered_json(std::move(message)))); }

 private:
  struct State {
    Responder responder;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

// One operation. It answers through the reply, now or later from any thread.
using Operation = std::function<void(const Call& call, const Reply& reply)>;

// What the permission set reads a name as: one of the shell's modules' operations, or one of the
// program's own commands.
enum class Kind { host_command, module_operation };

// Where an operation runs. Calls arrive on the UI thread; `host_command` is one thread that runs
// the program's own commands one at a time in arrival order (the key store may wait on the user);
// `workers` and `update_workers` are pools for slow operations, the update's its own so that a
// stalled transfer never holds a thread that opens links.
enum class Thread { ui, host_command, workers, update_workers };

// Posts a job to a thread.
using Runner = std::function<void(std::function<void()> job)>;

// The threads behind `Thread`. A thread without a runner runs its jobs at once, on the calling
// thread.
struct Runners {
  Runner host_command;
  Runner workers;
  Runner update_workers;
};

// One page-callable operation, as declared by the file that owns it.
struct Offer {
  std::string name;
  Kind kind = Kind::module_operation;
  Thread thread = Thread::ui;
  Operation run;  // decodes the arguments, then serves the call; runs on `thread`
};

// Declares the operation `name`, whose arguments are the record `Args` (see bridge/args.h). On
// its thread the arguments are decoded; a call whose arguments are wrong is refused with the
// decoder's message, any other is served by `serve(call, args, reply)`.
template <typename Args, typename Serve>
Offer declare(std::string_view name, Kind kind, Thread thread, Serve serve) {
  return Offer{
      .name = std::string(name),
      .kind = kind,
      .thread = thread,
      .run =
          [serve = std::move(serve)](const Call& call, const Reply& reply) {
            auto args = decode<Args>(call.args, call.command);
            if (!args) return reply.reject(std::move(args.error()));
            serve(call, std::move(*args), reply);
          },
  };
}

class Bridge {
 public:
  explicit Bridge(std::string token, std::string app_origin, Runners runners = {});

  // Offers the operations. Refuses them all, with a message naming the first fault, when a name is
  // offered twice (here or before) or when a declared kind is not what the permission set reads
  // the name as. A module operation outside the permission set can never be reached, offered or
  // not.
  std::expected<void, std::string> offer(std::vector<Offer> operations);

  // Serves one message as the page's script sent it (see wire.h). `sender_uri` is the address of
  // the document that sent it, bound by the shell when it was sent. A message that is not a call
  // of the injected script, or that carries the wrong token, is dropped: `respond` is never
  // called. Every other message is answered exactly once; arguments that cannot be decoded are
  // refused with the decoder's message.
  void receive(std::string_view message, std::string window_label, std::string_view sender_uri, Responder respond);

  // Serves one decoded call. A call with the wrong token is dropped: `respond` is never called.
  void dispatch(const Call& call, Responder respond);

  const std::string& token() const { return token_; }
  HandleTable& handles() { return handles_; }

 private:
  std::string token_;
  std::string app_origin_;
  Runners runners_;
  std::map<std::string, Offer, std::less<>> operations_;
  HandleTable handles_;
};

// 16 random bytes from the operating system, as 20 Z85 characters.
std::expected<std::string, std::string> new_bridge_token();

// "Command " + name + " not allowed by ACL" / " not found".
std::string not_allowed_message(std::string_view command);
std::string not_found_message(std::string_view command);

}  // namespace tarvo::bridge
