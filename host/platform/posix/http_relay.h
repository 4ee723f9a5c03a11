// HTTP through a helper process: the window's process hands each request to a short-lived helper
// (tarvolink-http), which performs it with the platform's HTTP library and streams the reply back
// over a socket. The long-lived process so never loads a TLS stack, and a fault in one ends only
// the helper.
//
// The stream is a run of frames: a kind byte, the payload's length (4 bytes, big-endian), the
// payload. One request frame goes to the helper; a head frame, body frames and one done or failed
// frame come back.
#pragma once

#include "platform/http_client.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform {

enum class FrameKind : char { request = 'R', head = 'H', body = 'B', done = 'D', failed = 'F' };

struct Frame {
  FrameKind kind = FrameKind::done;
  std::string payload;
};

// Larger frames are refused: a body piece is at most the HTTP library's read size (256 KiB).
inline constexpr std::uint32_t kMaxFramePayload = 16U * 1024 * 1024;

std::string encode_frame(FrameKind kind, std::string_view payload);

// Cuts a byte stream into frames as it arrives.
class FrameReader {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole frame, nothing while it is incomplete, or an error for bytes that are no frame.
  std::expected<std::optional<Frame>, std::string> next();
  bool empty() const { return buffer_.size() == used_; }

 private:
  std::string buffer_;
  std::size_t used_ = 0;
};

struct RelayedRequest {
  HttpRequest request;  // without its stop token: the caller ends the helper instead
  HttpClientOptions options;
};

std::string encode_request(const HttpRequest& request, const HttpClientOptions& options);
std::expected<RelayedRequest, std::string> decode_request(std::string_view payload);
std::string encode_head(const HttpHead& head);
std::expected<HttpHead, std::string> decode_head(std::string_view payload);

// The helper's side: reads one request frame from `in`, performs it with a client made by `make`
// from the request's options, and writes the reply's frames to `out`. Returns the exit status.
using HttpClientFactory = std::function<std::unique_ptr<HttpClient>(HttpClientOptions)>;
int serve_relayed_request(int in, int out, const HttpClientFactory& make);

// The calling side: each get() starts `helper` and relays. The stop token ends the helper.
std::unique_ptr<HttpClient> create_relay_http_client(std::filesystem::path helper, HttpClientOptions options);

// Where the helper is installed relative to the running program: beside it (a build folder), or
// in ../libexec/tarvolink (an installed package). Empty when neither holds it.
std::filesystem::path find_http_helper();

}  // namespace tarvo::platform
