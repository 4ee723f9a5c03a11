// A scripted HTTP client for tests: each address answers with a fixed reply (status, headers,
// body pieces) or a transport error, and every request is recorded.
#pragma once

#include "platform/http_client.h"

#include <map>
#include <mutex>
#include <optional>

namespace tarvo::platform {

struct ScriptedReply {
  int status = 200;
  HttpHeaders headers;
  std::vector<std::string> pieces;   // the body, delivered piece by piece
  std::optional<std::string> error;  // a transport error instead of (or, see below, after) a reply
  bool error_after_body = false;     // the error comes after the pieces: a broken body
  std::size_t rounds = 1;            // the pieces are sent this many times over: an endless body

  static ScriptedReply with(int status, std::vector<std::string> pieces = {}, HttpHeaders headers = {});
  static ScriptedReply failing(std::string error);
};

class MemoryHttpClient : public HttpClient {
 public:
  void answer(std::string url, ScriptedReply reply);
  // A body of `text` in one piece with a 200 status.
  void answer_json(std::string url, std::string text);

  std::expected<void, std::string> get(const HttpRequest& request, const HttpHandlers& handlers) override;

  std::vector<HttpRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ScriptedReply> replies_;
  std::vector<HttpRequest> requests_;
};

}  // namespace tarvo::platform
