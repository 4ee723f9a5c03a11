/*
 * Plays back replies that a test registered by exact URL. answer() stores or replaces a reply, and
 * get() logs the request, copies the reply and feeds it to the handlers in the order of a real
 * exchange: head, body pieces, then success or error. One mutex guards both the replies and the
 * log.
 */
#include "platform/memory/memory_http_client.h"

namespace tarvo::platform {

ScriptedReply ScriptedReply::with(int status, std::vector<std::string> pieces, HttpHeaders headers) {
  ScriptedReply reply;
  reply.status = status;
  reply.pieces = std::move(pieces);
  reply.headers = std::move(headers);
  return reply;
}

ScriptedReply ScriptedReply::failing(std::string error) {
  ScriptedReply reply;
  reply.error = std::move(error);
  return reply;
}

void MemoryHttpClient::answer(std::string url, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  replies_[std::move(url)] = std::move(reply);
}

void MemoryHttpClient::answer_json(std::string url, std::string text) {
  answer(std::move(url), ScriptedReply::with(200, {std::move(text)}));
}

std::expected<void, std::string> MemoryHttpClient::get(const HttpRequest& request, const HttpHandlers& handlers) {
  ScriptedReply reply;
  {
    // The lock covers only the log and the copy, so a handler may call answer() or requests()
    // without deadlock.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto it = replies_.find(request.url);
    if (it == replies_.end()) return std::unexpected("error sending request for url (" + request.url + ")");
    reply = it->second;
  }
  if (request.stop.stop_requested()) return std::unexpected("the request was stopped: the application is ending");
  if (reply.error && !reply.error_after_body) return std::unexpected(*reply.error);
  // A handler that returns false ends the exchange as a success, and an error scripted for after
  // the body is then not reported.
  if (handlers.on_head && !handlers.on_head(HttpHead{reply.status, reply.headers})) return {};
  // Two pieces with rounds 3 give six on_body calls.
  for (std::size_t round = 0; round < reply.rounds; ++round) {
    for (const std::string& piece : reply.pieces) {
      if (piece.empty()) continue;
      if (handlers.on_body && !handlers.on_body(piece)) return {};
    }
  }
  if (reply.error) return std::unexpected(*reply.error);
  return {};
}

std::vector<HttpRequest> MemoryHttpClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace tarvo::platform
