// The command bridge: checks every call from the page (token, origin, permission set), routes it
// to a shell module or to the host-command handler, and answers it at most once.
#pragma once

#include "bridge/handles.h"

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

// Resolve with a JSON value, or reject with one (always a string message here). Objects keep the
// order in which their members were added: some answers promise the page a member order.
using Answer = std::expected<nlohmann::ordered_json, nlohmann::ordered_json>;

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

// The program's own commands. Runs on the UI thread; returns nothing for an unknown name.
class HostCommandHandler {
 public:
  virtual ~HostCommandHandler() = default;
  virtual std::optional<Answer> handle(const Call& call) = 0;
};

// One operation of a shell module. It answers through the reply, now or later from any thread.
using Operation = std::function<void(const Call& call, const Reply& reply)>;

class Bridge {
 public:
  Bridge(std::string token, std::string app_origin, HostCommandHandler& host_commands);

  // Offers a module operation. Only operations of the permission set can ever be reached.
  void offer(std::string name, Operation operation);

  // Serves one call. A call with the wrong token is dropped: `respond` is never called.
  void dispatch(const Call& call, Responder respond);

  const std::string& token() const { return token_; }
  HandleTable& handles() { return handles_; }

 private:
  std::string token_;
  std::string app_origin_;
  HostCommandHandler& host_commands_;
  std::map<std::string, Operation, std::less<>> operations_;
  HandleTable handles_;
};

// 16 random bytes from the operating system, as 20 Z85 characters.
std::expected<std::string, std::string> new_bridge_token();

// "Command " + name + " not allowed by ACL" / " not found".
std::string not_allowed_message(std::string_view command);
std::string not_found_message(std::string_view command);

}  // namespace tarvo::bridge
