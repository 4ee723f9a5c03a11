// The command bridge: checks every call from the page (token, origin, permission set), routes it
// to the operation offered under its name, and answers it at most once.
//
// Every page-callable operation comes in through one door, `Bridge::offer`, from the commands/
// file that owns its behaviour. Two kinds share it, told apart by name (permissions.h): module
// operations (window_, app_, update_, …) are served only when the permission set grants them to
// the calling window; the program's own commands (get_key, …) only for the window "main", and they
// run through the host-command runner, one at a time in arrival order.
#pragma once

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

// Runs a host command's job; the job answers through its reply.
using HostCommandRunner = std::function<void(std::function<void()> job)>;

class Bridge {
 public:
  // Host commands run through `run_host_command`, in the order the calls arrive; without one they
  // run at once, on the calling thread.
  explicit Bridge(std::string token, std::string app_origin, HostCommandRunner run_host_command = {});

  // Offers an operation under `name`. A module operation outside the permission set can never be
  // reached, offered or not.
  void offer(std::string name, Operation operation);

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
  HostCommandRunner run_host_command_;
  std::map<std::string, Operation, std::less<>> operations_;
  HandleTable handles_;
};

// 16 random bytes from the operating system, as 20 Z85 characters.
std::expected<std::string, std::string> new_bridge_token();

// "Command " + name + " not allowed by ACL" / " not found".
std::string not_allowed_message(std::string_view command);
std::string not_found_message(std::string_view command);

}  // namespace tarvo::bridge
