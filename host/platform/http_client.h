// HTTP(S) GET for the update service: one fixed User-Agent, redirects followed, no compressed
// replies, certificate and host-name checks always on. The body reaches the caller piece by piece
// as it arrives. One implementation per platform (on Linux libcurl, in the update helper that
// platform/posix/http_relay.h drives; on Windows WinHTTP, platform/windows/winhttp_client.cpp);
// tests use a scripted fake.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  HttpHeaders headers;                               // sent as given, in order; a name may occur more than once
  std::optional<std::chrono::milliseconds> timeout;  // the whole exchange, body included
  std::optional<std::string> proxy;                  // a proxy URL; none: the client's default
  // The address and every redirect must use https; a step to anything else ends the exchange
  // with an error before that address is asked.
  bool https_only = false;
  // No byte of the reply for this long ends the exchange with an error; none: wait as long as
  // the connection lives.
  std::optional<std::chrono::seconds> stall_limit;
  // Once stop is requested (the application is ending), the exchange ends soon with an error,
  // also while it waits for a stalled server.
  std::stop_token stop;
};

// The final reply's status line and headers, after redirects.
struct HttpHead {
  int status = 0;
  HttpHeaders headers;  // names as the server sent them
};

struct HttpHandlers {
  // Once, when the final head has arrived. Returning false ends the exchange before the body.
  std::function<bool(const HttpHead&)> on_head;
  // For every piece of the body, in order. Returning false ends the exchange.
  std::function<bool(std::string_view piece)> on_body;
};

struct HttpClientOptions {
  std::string user_agent;     // "name/version", the same for every request
  std::string extra_ca_file;  // development builds only: one more trusted root (PEM); empty: none
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Performs one GET; blocks the calling thread (a worker) until the exchange ends. Success means
  // the exchange ended without a transport error, including when a handler chose to stop it. The
  // error is the client's own message (connection, TLS, time limit, broken body).
  virtual std::expected<void, std::string> get(const HttpRequest& request, const HttpHandlers& handlers) = 0;
};

std::unique_ptr<HttpClient> create_system_http_client(HttpClientOptions options);

}  // namespace tarvo::platform
