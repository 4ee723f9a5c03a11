/*
 * Carries out HTTP requests in a separate helper process and relays the exchange over a socket
 * pair as framed messages. On the calling side, get() starts one helper per request, sends a
 * request frame and passes the head and body frames that come back to the handlers until a done or
 * failed frame ends the exchange. On the helper side, serve_relayed_request() reads that one
 * request, runs it on a client from the factory and writes the frames. The encode and decode
 * functions must agree on field order, since fields carry no names.
 */
#include "platform/posix/http_relay.h"

#include "platform/process.h"
#include "platform/system_error.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <stop_token>
#include <utility>
#include <vector>

namespace tarvo::platform {

namespace {

constexpr std::string_view kStoppedMessage = "the request was stopped because the application is ending";
// One byte of kind and four bytes of payload length.
constexpr std::size_t kHeaderSize = 5;

// Most significant byte first, whatever the machine's own order: 258 is written as 0 0 1 2.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 24) & 0xff));
  out.push_back(static_cast<char>((v >> 16) & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>(v & 0xff));
}

// Needs at least four bytes in the view; both callers check that first. The cast through unsigned
// char keeps a byte above 127 from being sign-extended into the higher bits.
std::uint32_t get_u32(std::string_view in) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(in[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(in[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(in[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(in[3]));
}

// A payload is a run of fields, each its length and its bytes.
void put_field(std::string& out, std::string_view field) {
  put_u32(out, static_cast<std::uint32_t>(field.size()));
  out.append(field);
}

void put_number(std::string& out, long long n) { put_field(out, std::to_string(n)); }

// Takes fields off the front of a payload in the order they were put. It holds only a view, so the
// payload must outlive the reader, while the strings it returns are copies.
class FieldReader {
 public:
  explicit FieldReader(std::string_view in) : in_(in) {}

  std::optional<std::string> field() {
    if (in_.size() < 4) return std::nullopt;
    const std::uint32_t n = get_u32(in_);
    // The size is at least 4 here, so the subtraction cannot wrap. A payload of 0 0 0 5 followed
    // by three bytes is refused, since 3 is less than 5, and the view stays where it was.
    if (in_.size() - 4 < n) return std::nullopt;
    std::string out(in_.substr(4, n));
    in_.remove_prefix(4 + static_cast<std::size_t>(n));
    return out;
  }

  std::optional<long long> number() {
    const auto text = field();
    if (!text || text->empty()) return std::nullopt;
    long long n = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), n);
    // The whole field must be the number: for "12x" the parse stops at the x, short of the end,
    // and the field is refused.
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return n;
  }

  std::optional<HttpHeaders> headers() {
    const auto count = number();
    // Each header takes at least 8 bytes, so a count the payload cannot hold is refused early.
    if (!count || *count < 0 || static_cast<unsigned long long>(*count) > in_.size() / 8) return std::nullopt;
    HttpHeaders out;
    // The check above bounds this reservation by the payload's own size, so a false count cannot
    // ask for a huge block.
    out.reserve(static_cast<std::size_t>(*count));
    for (long long i = 0; i < *count; ++i) {
      auto name = field();
      auto value = field();
      if (!name || !value) return std::nullopt;
      out.emplace_back(std::move(*name), std::move(*value));
    }
    return out;
  }

  bool at_end() const { return in_.empty(); }

 private:
  std::string_view in_;
};

void put_headers(std::string& out, const HttpHeaders& headers) {
  put_number(out, static_cast<long long>(headers.size()));
  for (const auto& [name, value] : headers) {
    put_field(out, name);
    put_field(out, value);
  }
}

// Both ends are sockets: a peer that has gone makes the write fail instead of raising SIGPIPE.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send() may take only part of the bytes, so the loop goes on with the rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads what is there: 0 at the end of the stream, -1 on an error.
ssize_t read_some(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Takes the raw status that waitpid() filled in, not an exit code.
std::string exit_text(int status) {
  if (WIFEXITED(status)) return "it exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "it was ended by signal " + std::to_string(WTERMSIG(status));
  return "it ended";
}

class RelayHttpClient final : public HttpClient {
 public:
  RelayHttpClient(std::filesystem::path helper, HttpClientOptions options)
      : helper_(std::move(helper)), options_(std::move(options)) {}

  // Blocks until the helper has been reaped. The handlers run on the calling thread, and one that
  // returns false ends the exchange as a success.
  std::expected<void, std::string> get(const HttpRequest& request, const HttpHandlers& handlers) override {
    if (request.stop.stop_requested()) return std::unexpected(std::string(kStoppedMessage));
    if (helper_.empty())
      return std::unexpected(std::string("the HTTP helper tarvolink-http is missing from the installation"));

    std::array<int, 2> pair{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0)
      return std::unexpected("the HTTP helper could not be started: " + errno_text(errno));
    const int ours = pair[0];
    // The parent closes its copy of this end right after the spawn. If it stayed open, the read
    // loop would never see the end of the stream when the helper dies.
    const int theirs = pair[1];

    // The helper reads its request from standard input and answers on standard output: both are
    // its end of the socket. dup2 clears close-on-exec on the copies only.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs, STDOUT_FILENO);
    // Nothing else of this process's (its display connection, the engine's sockets) goes along.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // A named string, because argv points into it until the spawn is done.
    const std::string path = helper_.string();
    std::array<char*, 2> argv{const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    ProgramEnvironment environment;
    // posix_spawn returns the error number rather than setting errno, which is why the message
    // below is made from the return value.
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environment.get());
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    if (spawned != 0) {
      ::close(ours);
      return std::unexpected("the HTTP helper " + path + " could not be started: " + errno_text(spawned));
    }

    std::optional<Outcome> outcome;  // set once the exchange has ended, for whatever reason
    {
      // Ending the helper ends its stream, and so the loop below. The callback is gone (and has
      // returned, if it ran) before the helper is reaped, so it never signals a reused process id.
      const std::stop_callback on_stop(request.stop, [pid] { ::kill(pid, SIGKILL); });

      // A helper that is gone already fails this; its exit status below says why.
      (void)write_all(ours, encode_frame(FrameKind::request, encode_request(request, options_)));
      ::shutdown(ours, SHUT_WR);

      FrameReader reader;
      std::vector<char> buffer(std::size_t{256} * 1024);
      while (!outcome) {
        // One read may bring part of a frame or several frames, so the inner loop takes out all
        // complete ones before reading again. An end or error here leaves the outcome unset, and
        // the helper's exit status is used for the message instead.
        const ssize_t n = read_some(ours, buffer.data(), buffer.size());
        if (n <= 0) break;
        reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        while (!outcome) {
          auto frame = reader.next();
          if (!frame)
            outcome = broken(frame.error());
          else if (!*frame)
            break;
          else
            outcome = take(**frame, handlers);
        }
      }
    }
    ::close(ours);

    // An answered helper is no longer needed, whatever it is doing; one whose stream ended is
    // ending by itself, and its status tells why.
    int status = 0;
    // A result of 0 means the helper still runs and its process id is still its own, so the signal
    // cannot hit another process. If it has ended already, this call reaps it, and the wait below
    // fails at once with ECHILD, which ends that loop.
    if (outcome && ::waitpid(pid, &status, WNOHANG) == 0) ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An outcome that was reached wins over a stop requested later; only an exchange without one
    // is reported as stopped.
    if (outcome) return *outcome;
    if (request.stop.stop_requested()) return std::unexpected(std::string(kStoppedMessage) + " (" + request.url + ")");
    return std::unexpected("the HTTP helper ended without an answer: " + exit_text(status) + " (" + request.url + ")");
  }

 private:
  using Outcome = std::expected<void, std::string>;

  static Outcome broken(const std::string& what) {
    return std::unexpected("the HTTP helper sent a broken reply: " + what);
  }

  // Hands one frame on; the exchange's outcome once this frame ends it.
  static std::optional<Outcome> take(Frame& frame, const HttpHandlers& handlers) {
    switch (frame.kind) {
      case FrameKind::head: {
        auto head = decode_head(frame.payload);
        if (!head) return broken(head.error());
        if (handlers.on_head && !handlers.on_head(*head)) return Outcome{};  // stopped by the caller
        return std::nullopt;
      }
      case FrameKind::body:
        if (handlers.on_body && !handlers.on_body(frame.payload)) return Outcome{};
        return std::nullopt;
      case FrameKind::done: return Outcome{};
      // The payload of a failed frame is the error text itself and becomes the result of get().
      case FrameKind::failed: return std::unexpected(std::move(frame.payload));
      case FrameKind::request: break;
    }
    return broken("a request frame");
  }

  std::filesystem::path helper_;
  HttpClientOptions options_;
};

}  // namespace

// The header, then the payload as it is: two payload bytes make a frame of 7 bytes, with 0 0 0 2
// as the length.
std::string encode_frame(FrameKind kind, std::string_view payload) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  out.push_back(static_cast<char>(kind));
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

// An empty optional means the frame is not complete yet: feed more and call again. An error leaves
// used_ in place, so another call meets the same bad header.
std::expected<std::optional<Frame>, std::string> FrameReader::next() {
  const std::string_view rest = std::string_view(buffer_).substr(used_);
  if (rest.size() < kHeaderSize) return std::nullopt;
  const char kind = rest[0];
  if (kind != 'R' && kind != 'H' && kind != 'B' && kind != 'D' && kind != 'F')
    return std::unexpected(std::string("a frame of unknown kind"));
  const std::uint32_t size = get_u32(rest.substr(1));
  // Checked on the header alone, before waiting for the payload, so a false length does not make
  // the buffer grow toward it.
  if (size > kMaxFramePayload) return std::unexpected(std::string("a frame larger than 16 MiB"));
  if (rest.size() - kHeaderSize < size) return std::nullopt;
  // The payload is copied out here because the clean-up below invalidates the view into the
  // buffer.
  Frame frame{static_cast<FrameKind>(kind), std::string(rest.substr(kHeaderSize, size))};
  used_ += kHeaderSize + size;
  // Drop what has been read once it is most of the buffer, so a long download does not grow it.
  if (used_ == buffer_.size()) {
    buffer_.clear();
    used_ = 0;
  } else if (used_ > buffer_.size() / 2) {
    // With 60 of 100 bytes used, the remaining 40 move to the front; with 30 used nothing moves,
    // which spares a copy for each small frame.
    buffer_.erase(0, used_);
    used_ = 0;
  }
  return frame;
}

// The order here is the format: decode_request() reads the same eight fields and then the headers,
// so a change must be made in both. An unset time or stall limit travels as an empty field.
std::string encode_request(const HttpRequest& request, const HttpClientOptions& options) {
  std::string out;
  put_field(out, request.url);
  put_field(out, options.user_agent);
  put_field(out, options.extra_ca_file);
  put_field(out, request.timeout ? std::to_string(request.timeout->count()) : std::string());
  // The flag keeps an unset proxy apart from one set to an empty string, as both give an empty
  // field after it.
  put_field(out, request.proxy ? "1" : "0");
  put_field(out, request.proxy.value_or(""));
  put_field(out, request.https_only ? "1" : "0");
  put_field(out, request.stall_limit ? std::to_string(request.stall_limit->count()) : std::string());
  put_headers(out, request.headers);
  return out;
}

std::expected<RelayedRequest, std::string> decode_request(std::string_view payload) {
  FieldReader in(payload);
  RelayedRequest out;
  auto url = in.field();
  auto agent = in.field();
  auto ca = in.field();
  auto timeout = in.field();
  auto has_proxy = in.field();
  auto proxy = in.field();
  auto https_only = in.field();
  auto stall = in.field();
  // A field that cannot be read gives an empty optional rather than an error, so one check after
  // all eight is enough.
  if (!url || !agent || !ca || !timeout || !has_proxy || !proxy || !https_only || !stall)
    return std::unexpected(std::string("a cut request"));
  auto headers = in.headers();
  if (!headers || !in.at_end()) return std::unexpected(std::string("a request with broken headers"));
  out.request.url = std::move(*url);
  out.request.headers = std::move(*headers);
  if (!timeout->empty()) {
    long long ms = 0;
    const auto [end, error] = std::from_chars(timeout->data(), timeout->data() + timeout->size(), ms);
    // Zero is accepted as a time limit, while the stall limit below must be at least one second.
    if (error != std::errc() || end != timeout->data() + timeout->size() || ms < 0)
      return std::unexpected(std::string("a request with a broken time limit"));
    out.request.timeout = std::chrono::milliseconds(ms);
  }
  if (*has_proxy == "1") out.request.proxy = std::move(*proxy);
  out.request.https_only = *https_only == "1";
  if (!stall->empty()) {
    long long seconds = 0;
    const auto [end, error] = std::from_chars(stall->data(), stall->data() + stall->size(), seconds);
    if (error != std::errc() || end != stall->data() + stall->size() || seconds <= 0)
      return std::unexpected(std::string("a request with a broken stall limit"));
    out.request.stall_limit = std::chrono::seconds(seconds);
  }
  out.options.user_agent = std::move(*agent);
  out.options.extra_ca_file = std::move(*ca);
  return out;
}

std::string encode_head(const HttpHead& head) {
  std::string out;
  put_number(out, head.status);
  put_headers(out, head.headers);
  return out;
}

std::expected<HttpHead, std::string> decode_head(std::string_view payload) {
  FieldReader in(payload);
  const auto status = in.number();
  // The range also makes the later narrowing to int lossless.
  if (!status || *status < 0 || *status > 999) return std::unexpected(std::string("a head without a status"));
  auto headers = in.headers();
  if (!headers || !in.at_end()) return std::unexpected(std::string("a head with broken headers"));
  return HttpHead{static_cast<int>(*status), std::move(*headers)};
}

// Returns 0 once the final frame is written, 1 when the caller no longer takes the answer, and 2
// when no usable request came. It serves a single request.
int serve_relayed_request(int in, int out, const HttpClientFactory& make) {
  FrameReader reader;
  std::vector<char> buffer(std::size_t{64} * 1024);
  std::optional<Frame> frame;
  while (!frame) {
    const ssize_t n = read_some(in, buffer.data(), buffer.size());
    if (n <= 0) return 2;  // no request came
    reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    auto next = reader.next();
    if (!next) return 2;
    // Still empty when the frame is incomplete, which sends the loop back to read more.
    frame = std::move(*next);
  }
  if (frame->kind != FrameKind::request) return 2;
  auto relayed = decode_request(frame->payload);
  if (!relayed) {
    write_all(out, encode_frame(FrameKind::failed, "the HTTP helper got a broken request: " + relayed.error()));
    return 2;
  }

  std::unique_ptr<HttpClient> client = make(std::move(relayed->options));
  // Shared by both handlers and read again after get(), since a handler that returns false need
  // not make get() fail.
  bool lost = false;  // the caller stopped reading: the exchange ends
  const HttpHandlers handlers{.on_head =
                                  [&](const HttpHead& head) {
                                    lost = !write_all(out, encode_frame(FrameKind::head, encode_head(head)));
                                    return !lost;
                                  },
                              .on_body =
                                  [&](std::string_view piece) {
                                    // A piece is at most the read size; a larger one would go cut to fit.
                                    while (!piece.empty() && !lost) {
                                      // A piece of 40 MiB goes out as frames of 16, 16 and 8 MiB,
                                      // because FrameReader::next() refuses a longer payload. An
                                      // empty piece sends no frame.
                                      const std::string_view part = piece.substr(0, kMaxFramePayload);
                                      lost = !write_all(out, encode_frame(FrameKind::body, part));
                                      piece.remove_prefix(part.size());
                                    }
                                    return !lost;
                                  }};
  const auto result = client->get(relayed->request, handlers);
  if (lost) return 1;
  // A failure after some body frames is still sent as a failed frame, so the caller can tell a
  // broken body from a complete one.
  const std::string end = result ? encode_frame(FrameKind::done, {}) : encode_frame(FrameKind::failed, result.error());
  return write_all(out, end) ? 0 : 1;
}

std::unique_ptr<HttpClient> create_relay_http_client(std::filesystem::path helper, HttpClientOptions options) {
  return std::make_unique<RelayHttpClient>(std::move(helper), std::move(options));
}

// An empty path from the search is not an error here; it comes out as one on each get().
std::unique_ptr<HttpClient> create_system_http_client(HttpClientOptions options) {
  return create_relay_http_client(find_http_helper(), std::move(options));
}

std::filesystem::path find_http_helper() { return find_helper_program("tarvolink-http"); }

}  // namespace tarvo::platform
