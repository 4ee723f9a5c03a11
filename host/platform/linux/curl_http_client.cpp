#include "platform/linux/curl_http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace tarvo::platform {

namespace {

constexpr long kReadSize = 256L * 1024;
constexpr std::string_view kStoppedMessage = "the request was stopped because the application is ending";
constexpr std::string_view kInsecureMessage =
    "the update server sent TarvoLink to an address without https, which updates never use";

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// curl_global_init is not safe to race with itself, and downloads start on any worker.
bool global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A line break in a name or value would let the caller's text start a header of its own.
bool header_safe(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct Exchange {
  const HttpHandlers* handlers = nullptr;
  CURL* easy = nullptr;
  HttpHead head;  // of the response being received; a new status line starts afresh
  bool head_sent = false;
  bool stopped = false;  // a handler ended the exchange, which is not an error
  std::stop_token stop;  // the caller's: the application is ending
  // The stall limit: the moment the byte count last moved, and whether the limit ended it.
  std::optional<std::chrono::seconds> stall_limit;
  curl_off_t bytes_seen = -1;
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  bool stalled = false;

  bool send_head() {
    head_sent = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    if (handlers->on_head && !handlers->on_head(head)) stopped = true;
    return !stopped;
  }
};

// Called by libcurl about once a second even while nothing arrives, so a stop request ends a
// stalled exchange too, and a server that has sent nothing for the stall limit is given up on.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& x = *static_cast<Exchange*>(user);
  if (x.stop.stop_requested()) return 1;
  if (!x.stall_limit) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (received != x.bytes_seen) {
    x.bytes_seen = received;
    x.last_byte = now;
  } else if (now - x.last_byte >= *x.stall_limit) {
    x.stalled = true;
    return 1;
  }
  return 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Each response of a redirect chain starts with its status line; only the last one counts.
    x.head.headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    x.head.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (!x.head_sent && !x.send_head()) return 0;
  if (n == 0) return 0;
  if (x.handlers->on_body && !x.handlers->on_body(std::string_view(data, n))) {
    x.stopped = true;
    return 0;
  }
  return n;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  std::expected<void, std::string> get(const HttpRequest& request, const HttpHandlers& handlers) override {
    if (!global_init()) return std::unexpected("the HTTP client could not be initialised");
    Easy easy(curl_easy_init());
    if (!easy) return std::unexpected("the HTTP client could not be initialised");
    CURL* e = easy.get();

    List headers;
    bool has_accept = false;
    for (const auto& [name, value] : request.headers) {
      if (!header_safe(name) || !header_safe(value)) return std::unexpected("a request header holds a line break");
      if (curl_strnequal(name.c_str(), "accept", 7) && name.size() == 6) has_accept = true;
      // "Name;" is how curl is told to send a header with an empty value.
      std::string line = name;
      line += value.empty() ? ";" : ": ";
      line += value;
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (!grown) return std::unexpected("out of memory while building the request");
      (void)headers.release();  // the list lives on in `grown`
      headers.reset(grown);
    }
    // Without this curl adds "Accept: */*"; the caller decides what is accepted.
    if (!has_accept) {
      curl_slist* grown = curl_slist_append(headers.get(), "Accept:");
      if (!grown) return std::unexpected("out of memory while building the request");
      (void)headers.release();  // the list lives on in `grown`
      headers.reset(grown);
    }

    Exchange x;
    x.handlers = &handlers;
    x.easy = e;
    x.stop = request.stop;
    x.stall_limit = request.stall_limit;
    if (x.stop.stop_requested()) return std::unexpected(std::string(kStoppedMessage));
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (request.https_only && !curl_strnequal(request.url.c_str(), "https://", 8))
      return std::unexpected(std::string(kInsecureMessage) + " (" + request.url + ")");
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    // No CURLOPT_ACCEPT_ENCODING: no Accept-Encoding goes out and nothing is decoded.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);  // worker threads; no SIGALRM for name lookups
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Larger reads than the 16 KiB default: fewer pieces, and so fewer progress messages to the
    // page, for a large installer. A piece is still whatever has arrived, never waited for.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReadSize);
    if (!options_.extra_ca_file.empty()) {
      // CAINFO replaces the built-in bundle; the system's hashed folder keeps its roots trusted.
      char* system_folder = nullptr;
      curl_easy_getinfo(e, CURLINFO_CAPATH, &system_folder);
      const std::string folder = system_folder ? system_folder : "/etc/ssl/certs";
      curl_easy_setopt(e, CURLOPT_CAINFO, options_.extra_ca_file.c_str());
      curl_easy_setopt(e, CURLOPT_CAPATH, folder.c_str());
    }
    if (request.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    if (request.proxy) curl_easy_setopt(e, CURLOPT_PROXY, request.proxy->c_str());
    if (request.stall_limit) {
      // Besides no byte at all for the limit (on_progress): less than a byte a second over it, a
      // trickle that would hold the request for days.
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->count()));
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    if (x.stop.stop_possible() || x.stall_limit) {
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, &x);
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = curl_easy_perform(e);
    if (x.stopped) return {};
    if (code == CURLE_ABORTED_BY_CALLBACK && x.stop.stop_requested())
      return std::unexpected(std::string(kStoppedMessage) + " (" + request.url + ")");
    if (code == CURLE_UNSUPPORTED_PROTOCOL && request.https_only)
      return std::unexpected(std::string(kInsecureMessage) + " (" + request.url + ")");
    if (code == CURLE_ABORTED_BY_CALLBACK && x.stalled)
      return std::unexpected("the server sent nothing for " + std::to_string(request.stall_limit->count()) +
                             " seconds, so the transfer was ended (" + request.url + ")");
    // curl's low-speed limit and its time limits end alike; its detail tells them apart.
    if (code == CURLE_OPERATION_TIMEDOUT && request.stall_limit &&
        std::string_view(error).starts_with("Operation too slow"))
      return std::unexpected("the server sent less than a byte a second for " +
                             std::to_string(request.stall_limit->count()) + " seconds, so the transfer was ended (" +
                             request.url + ")");
    if (code != CURLE_OK) {
      std::string message = curl_easy_strerror(code);
      if (const std::string_view detail = trim(error); !detail.empty() && detail != message)
        message += ": " + std::string(detail);
      return std::unexpected(message + " (" + request.url + ")");
    }
    if (!x.head_sent) x.send_head();  // a reply without a body still has a head
    return {};
  }

 private:
  HttpClientOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> create_curl_http_client(HttpClientOptions options) {
  return std::make_unique<CurlHttpClient>(std::move(options));
}

}  // namespace tarvo::platform
