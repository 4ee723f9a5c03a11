// The update service's HTTP client on Windows: WinHTTP, with the system's proxy settings and
// certificate store. Redirects are followed here rather than by WinHTTP, so that each step is
// checked (http and https only, https only when asked, at most 10). WinHTTP runs asynchronously:
// every wait for it is also a wait for the stop, the time limit and the stall limit, and the first
// of those ends the exchange, also while a server stalls.
#include "platform/http_client.h"

#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"
#include "update/url.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tarvo::platform {
namespace {

constexpr int kMaxRedirects = 10;
constexpr DWORD kReadSize = 256 * 1024;
// How often a wait looks at the stop.
constexpr std::chrono::milliseconds kStopPoll{50};
constexpr std::string_view kStoppedMessage = "the request was stopped because the application is ending";
constexpr std::string_view kInsecureMessage =
    "the update server sent TarvoLink to an address without https, which updates never use";

struct Internet {
  HINTERNET handle = nullptr;
  ~Internet() {
    if (handle != nullptr) ::WinHttpCloseHandle(handle);
  }
};

std::string winhttp_error_text(DWORD code) {
  // WinHTTP's own codes are described by its module, the others by the system.
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                         ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer != nullptr ? windows::narrow(std::wstring_view(buffer, length)) : "";
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) return text + " (os error " + std::to_string(code) + ")";
  }
  return windows::windows_error_text(code);
}

bool header_safe(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Where a redirect's Location leads from `base`.
std::string resolve_location(const update::Url& base, std::string_view location) {
  const auto colon = location.find(':');
  const auto slash = location.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash))
    return std::string(location);
  if (location.starts_with("//")) return base.scheme + ":" + std::string(location);
  const std::string origin =
      base.scheme + "://" + base.host + (base.port ? ":" + std::to_string(*base.port) : std::string());
  if (location.starts_with("/")) return origin + std::string(location);
  // A relative path: beside the last segment of the base's path.
  std::string_view path = std::string_view(base.href).substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  return origin + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

// What one request's status callback and the thread that waits on it share. WinHTTP calls back
// on threads of its own until the request's handle reports that it is closing, which may come long
// after the waiting thread has given up on the request (Wine's WinHTTP finishes the operation in
// flight first); so each side holds a reference, and the last one frees it. The buffer that an
// asynchronous read fills lives here for the same reason.
class Pending {
 public:
  Pending() : done_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)), buffer_(kReadSize, '\0') {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  bool usable() const { return done_ != nullptr; }

  // What judges the server's certificate once the connection is made and before the request
  // leaves: a refusal's message, or nothing. Whoever holds the handle sets it and takes it back
  // before what it refers to goes, since WinHTTP may call back after that.
  using Judge = std::function<std::optional<std::string>(HINTERNET)>;
  void set_judge(Judge judge) {
    const std::lock_guard lock(judge_lock_);
    judge_ = std::move(judge);
  }
  // The request is about to be sent on a connection that is made: a certificate the judge refuses
  // closes the request here, in WinHTTP's own call before it writes the request, and ends the wait
  // with that refusal. Wine 8's WinHTTP writes the request all the same once this call returns.
  void sending(HINTERNET request) {
    std::optional<std::string> refused;
    {
      const std::lock_guard lock(judge_lock_);
      if (judge_) refused = judge_(request);
    }
    if (!refused) return;
    refusal_ = std::move(*refused);
    if (claim_close()) ::WinHttpCloseHandle(request);
    complete(ERROR_WINHTTP_SECURE_FAILURE, 0);
  }
  // The judge's refusal, once a wait ended with it.
  const std::optional<std::string>& refusal() const { return refusal_; }
  // True for the one caller that is to close the request's handle.
  bool claim_close() { return !closed_.exchange(true); }
  void hold() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // The operation in flight has ended: with `error` (0 when it succeeded) and `count` (bytes
  // available or read). Setting the event publishes both to the thread that waits on it.
  void complete(DWORD error, DWORD count) {
    error_ = error;
    count_ = count;
    ::SetEvent(done_);
  }

  HANDLE done() const { return done_; }
  DWORD error() const { return error_; }
  DWORD count() const { return count_; }
  char* buffer() { return buffer_.data(); }

 private:
  ~Pending() {
    if (done_ != nullptr) ::CloseHandle(done_);
  }

  std::atomic<int> refs_{1};
  std::atomic<bool> closed_{false};
  std::mutex judge_lock_;
  Judge judge_;
  std::optional<std::string> refusal_;  // written before the event is set
  HANDLE done_;                         // auto-reset: once per completed operation
  DWORD error_ = 0;
  DWORD count_ = 0;
  std::string buffer_;
};

void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  // WinHTTP hands back the context value that adopt() gave the handle.
  auto* pending = reinterpret_cast<Pending*>(context);  // NOLINT(performance-no-int-to-ptr)
  if (pending == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: pending->sending(handle); break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: pending->complete(0, 0); break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: pending->complete(0, *static_cast<const DWORD*>(info)); break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: pending->complete(0, length); break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      pending->complete(static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      // The last call for this handle.
      pending->release();
      break;
    default: break;
  }
}

// Why a wait for WinHTTP ended.
enum class Woke { done, stopped, timed_out, stalled };

// What bounds every wait of one exchange, redirects included.
struct Limits {
  std::optional<std::chrono::steady_clock::time_point> deadline;  // the time limit
  std::optional<std::chrono::milliseconds> stall;                 // the stall limit
  std::stop_token stop;                                           // requested once the application is ending

  // When a wait that starts now ends: at the stall limit or at the time limit, whichever comes
  // first; nothing: no bound.
  std::optional<std::chrono::steady_clock::time_point> wait_end() const {
    std::optional<std::chrono::steady_clock::time_point> end;
    if (stall) end = std::chrono::steady_clock::now() + *stall;
    if (deadline) end = end ? std::min(*end, *deadline) : *deadline;
    return end;
  }
  // How long a wait that ends at `until` sleeps before it looks at the stop again.
  static std::chrono::milliseconds slice(std::optional<std::chrono::steady_clock::time_point> until) {
    if (!until) return kStopPoll;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), kStopPoll);
  }
  // Why a wait that ends at `until`, and whose operation has not completed, is over; nothing while
  // it goes on.
  std::optional<Woke> over(std::optional<std::chrono::steady_clock::time_point> until) const {
    if (stop.stop_requested()) return Woke::stopped;
    if (until && std::chrono::steady_clock::now() >= *until)
      return deadline && *until == *deadline ? Woke::timed_out : Woke::stalled;
    return std::nullopt;
  }
};

// One request handle in asynchronous mode. Each operation is started, then waited for together
// with the stop, the time limit and the stall limit; when one of those comes first, the handle is
// closed, which cancels the operation in flight.
class AsyncRequest {
 public:
  explicit AsyncRequest(const Limits& limits) : limits_(limits), pending_(new Pending) {}
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;
  ~AsyncRequest() {
    pending_->set_judge({});
    close();
    pending_->release();
  }

  // Takes the handle that WinHttpOpenRequest made and has WinHTTP report to this object.
  bool adopt(HINTERNET handle) {
    handle_ = handle;
    if (handle_ == nullptr || !pending_->usable()) return false;
    if (::WinHttpSetStatusCallback(
            handle_, &on_status,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
            0) == WINHTTP_INVALID_STATUS_CALLBACK)
      return false;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(pending_);
    if (!::WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) return false;
    // From here on the handle says when it closes, and lets go of its reference then.
    pending_->hold();
    return true;
  }
  HINTERNET handle() const { return handle_; }
  const char* data() const { return pending_->buffer(); }
  // Judges the server's certificate before the request leaves (Pending::sending).
  void judge_before_sending(Pending::Judge judge) { pending_->set_judge(std::move(judge)); }
  // The judge's refusal, when that is how the last wait ended.
  const std::optional<std::string>& refusal() const { return pending_->refusal(); }

  // Each of these starts an operation; then `wait` tells how it ended. False: it did not start
  // (GetLastError says why).
  bool send() {
    bound_winhttp_waits();
    return ::WinHttpSendRequest(handle_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                reinterpret_cast<DWORD_PTR>(pending_)) != FALSE;
  }
  bool receive() {
    bound_winhttp_waits();
    return ::WinHttpReceiveResponse(handle_, nullptr) != FALSE;
  }
  bool query_available() {
    bound_winhttp_waits();
    return ::WinHttpQueryDataAvailable(handle_, nullptr) != FALSE;
  }
  bool read(DWORD size) {
    bound_winhttp_waits();
    return ::WinHttpReadData(handle_, pending_->buffer(), std::min(size, kReadSize), nullptr) != FALSE;
  }

  // Waits for the operation in flight. Unless it completed, the request is closed. The stop is
  // looked at every kStopPoll: a std::stop_callback that set an event would be simpler, but
  // libstdc++ 12 without a platform wait (as on Windows) can lose the wake-up its destructor waits
  // for when the stop is running it at that moment, and the request then never returns.
  Woke wait() {
    using std::chrono::steady_clock;
    const std::optional<steady_clock::time_point> until = limits_.wait_end();
    for (;;) {
      if (::WaitForSingleObject(pending_->done(), static_cast<DWORD>(Limits::slice(until).count())) == WAIT_OBJECT_0)
        return Woke::done;
      if (const auto why = limits_.over(until)) {
        close();
        return *why;
      }
    }
  }
  // How the last operation ended: 0 or its error; bytes available or read.
  DWORD error() const { return pending_->error(); }
  DWORD count() const { return pending_->count(); }

 private:
  // Closing cancels what is in flight. WinHTTP may still call back until its last call for the
  // handle, which the shared state outlives; nothing here waits for that.
  void close() {
    if (handle_ == nullptr) return;
    if (pending_->claim_close()) ::WinHttpCloseHandle(handle_);
    handle_ = nullptr;
  }

  // WinHTTP's own time-outs end an operation a little after the wait for it gave up, so that no
  // connection outlives the exchange for long even where closing the handle does not cancel it.
  void bound_winhttp_waits() {
    const auto end = limits_.wait_end();
    if (!end) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*end - std::chrono::steady_clock::now());
    DWORD ms = static_cast<DWORD>(std::clamp<std::int64_t>(left.count() + 1000, 1000, INFINITE - 1));
    for (const DWORD option : {WINHTTP_OPTION_RECEIVE_TIMEOUT, WINHTTP_OPTION_SEND_TIMEOUT,
                               WINHTTP_OPTION_CONNECT_TIMEOUT, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT})
      ::WinHttpSetOption(handle_, option, &ms, sizeof ms);
  }

  const Limits& limits_;
  Pending* pending_;
  HINTERNET handle_ = nullptr;
};

// What one exchange's wait ended with, as the request's error.
std::string gave_up_text(const HttpRequest& request, Woke why) {
  const std::string address = " (" + request.url + ")";
  switch (why) {
    case Woke::stopped: return std::string(kStoppedMessage) + address;
    case Woke::timed_out: return "the time limit of the request ran out" + address;
    case Woke::stalled:
    case Woke::done: break;
  }
  return "the server sent nothing for " +
         std::to_string(request.stall_limit.value_or(std::chrono::seconds(0)).count()) +
         " seconds, so the transfer was ended" + address;
}

// Owners of what the handshake before the request opens.
class NoCopy {
 public:
  NoCopy() = default;
  NoCopy(const NoCopy&) = delete;
  NoCopy& operator=(const NoCopy&) = delete;
};
struct Winsock : NoCopy {
  bool started = false;
  Winsock() {
    WSADATA data{};
    started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Winsock() {
    if (started) ::WSACleanup();
  }
};
// Owns a handle that `Free` lets go of, unless it is `kNone`.
template <typename T, auto Free, T kNone = T{}>
struct Owned : NoCopy {
  T handle = kNone;
  Owned() = default;
  explicit Owned(T owned) : handle(owned) {}
  ~Owned() {
    if (handle != kNone) Free(handle);
  }
};
using Addresses = Owned<ADDRINFOW*, &::FreeAddrInfoW>;
using Socket = Owned<SOCKET, &::closesocket, INVALID_SOCKET>;
using ContextBuffer = Owned<void*, &::FreeContextBuffer>;
using Certificate = Owned<PCCERT_CONTEXT, &::CertFreeCertificateContext>;
// An SSPI handle, let go of through its address once it was made.
template <typename T, auto Free>
struct SspiHandle : NoCopy {
  T handle{};
  bool held = false;
  ~SspiHandle() {
    if (held) Free(&handle);
  }
};
using Credentials = SspiHandle<CredHandle, &::FreeCredentialsHandle>;
using SecurityContext = SspiHandle<CtxtHandle, &::DeleteSecurityContext>;

// Most that the handshake (or a proxy's answer to CONNECT) may hold back unanswered.
constexpr std::size_t kHandshakeLimit = std::size_t{1024} * 1024;

// A non-blocking socket whose every wait is bounded like WinHTTP's: the stop, looked at every
// kStopPoll, the time limit and the stall limit.
class BoundedSocket {
 public:
  explicit BoundedSocket(const Limits& limits) : limits_(limits) {}

  // Connects to the first of the host's addresses that answers: done, or why not (a Windows error
  // code in `error`).
  Woke connect(const std::string& host, std::uint16_t port, DWORD& error) {
    error = WSAHOST_NOT_FOUND;
    auto name = windows::wide(host.starts_with("[") && host.ends_with("]") ? host.substr(1, host.size() - 2) : host);
    if (!name) return Woke::done;
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    Addresses addresses;
    if (const int failed = ::GetAddrInfoW(name->c_str(), std::to_wstring(port).c_str(), &hints, &addresses.handle);
        failed != 0) {
      error = static_cast<DWORD>(failed);
      return Woke::done;
    }
    for (const ADDRINFOW* at = addresses.handle; at != nullptr; at = at->ai_next) {
      Socket candidate;
      candidate.handle = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
      u_long non_blocking = 1;
      if (candidate.handle == INVALID_SOCKET || ::ioctlsocket(candidate.handle, FIONBIO, &non_blocking) != 0) {
        error = static_cast<DWORD>(::WSAGetLastError());
        continue;
      }
      if (::connect(candidate.handle, at->ai_addr, static_cast<int>(at->ai_addrlen)) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) {
          error = static_cast<DWORD>(::WSAGetLastError());
          continue;
        }
        if (const Woke why = wait(candidate.handle, true); why != Woke::done) return why;
        int failed = 0;
        int size = sizeof failed;
        ::getsockopt(candidate.handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failed), &size);
        if (failed != 0) {
          error = static_cast<DWORD>(failed);
          continue;
        }
      }
      std::swap(socket_.handle, candidate.handle);
      error = 0;
      return Woke::done;
    }
    return Woke::done;
  }

  // Sends all of `bytes`.
  Woke send(std::string_view bytes, DWORD& error) {
    error = 0;
    while (!bytes.empty()) {
      const int sent = ::send(socket_.handle, bytes.data(), static_cast<int>(bytes.size()), 0);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (::WSAGetLastError() != WSAEWOULDBLOCK) {
        error = static_cast<DWORD>(::WSAGetLastError());
        return Woke::done;
      }
      if (const Woke why = wait(socket_.handle, true); why != Woke::done) return why;
    }
    return Woke::done;
  }

  // Appends what arrives next to `into`; a connection the peer ended is WSAECONNRESET.
  Woke receive(std::string& into, DWORD& error) {
    error = 0;
    for (;;) {
      char piece[16 * 1024];
      const int got = ::recv(socket_.handle, piece, sizeof piece, 0);
      if (got > 0) {
        into.append(piece, static_cast<std::size_t>(got));
        return Woke::done;
      }
      if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) {
        error = got == 0 ? static_cast<DWORD>(WSAECONNRESET) : static_cast<DWORD>(::WSAGetLastError());
        return Woke::done;
      }
      if (const Woke why = wait(socket_.handle, false); why != Woke::done) return why;
    }
  }

 private:
  // Until the socket can be written (or read), or one of the limits comes first.
  Woke wait(SOCKET socket, bool write) const {
    const auto until = limits_.wait_end();
    for (;;) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(socket, &ready);
      fd_set failed;  // a connection refused shows here
      FD_ZERO(&failed);
      FD_SET(socket, &failed);
      timeval wait_for{0, static_cast<long>(Limits::slice(until).count() * 1000)};
      if (::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &wait_for) != 0) return Woke::done;
      if (const auto why = limits_.over(until)) return *why;
    }
  }

  const Limits& limits_;
  Winsock winsock_;
  Socket socket_;
};

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  std::expected<void, std::string> get(const HttpRequest& request, const HttpHandlers& handlers) override {
    for (const auto& [name, value] : request.headers)
      if (!header_safe(name) || !header_safe(value) || name.empty())
        return std::unexpected("a request header holds a line break or has no name: " + name);
    if (request.stop.stop_requested()) return std::unexpected(std::string(kStoppedMessage));

    Limits limits{.deadline = {}, .stall = {}, .stop = request.stop};
    if (request.timeout) limits.deadline = std::chrono::steady_clock::now() + *request.timeout;
    if (request.stall_limit) limits.stall = std::chrono::duration_cast<std::chrono::milliseconds>(*request.stall_limit);
    auto parsed = update::parse_url(request.url);
    if (!parsed) return std::unexpected(parsed.error() + " (" + request.url + ")");
    update::Url url = std::move(*parsed);
    for (int redirects = 0;; ++redirects) {
      if (request.https_only && url.scheme != "https")
        return std::unexpected(std::string(kInsecureMessage) + " (" + url.href + ")");
      if (url.scheme != "http" && url.scheme != "https")
        return std::unexpected("only http and https addresses are fetched (" + url.href + ")");
      std::optional<std::string> location;
      auto step = exchange(url, request, handlers, limits, location);
      if (!step) return step;
      if (!location) return {};
      if (redirects == kMaxRedirects)
        return std::unexpected("more than " + std::to_string(kMaxRedirects) + " redirects (" + url.href + ")");
      auto next = update::parse_url(resolve_location(url, *location));
      if (!next) return std::unexpected("a redirect to an address that cannot be read: " + next.error());
      url = std::move(*next);
    }
  }

 private:
  // One request and its reply. A redirect leaves its target in `location` and reads no body.
  std::expected<void, std::string> exchange(const update::Url& url, const HttpRequest& request,
                                            const HttpHandlers& handlers, const Limits& limits,
                                            std::optional<std::string>& location) {
    auto failed = [&url](DWORD code) -> std::unexpected<std::string> {
      return std::unexpected(winhttp_error_text(code) + " (" + url.href + ")");
    };
    // The stop and the limits are the whole request's, redirects included: they name its address.
    auto gave_up = [&request](Woke why) -> std::unexpected<std::string> {
      return std::unexpected(gave_up_text(request, why));
    };
    auto agent = windows::wide(options_.user_agent);
    auto whole = windows::wide(url.href);
    if (!agent || !whole) return std::unexpected("the address or the User-Agent is not valid UTF-8");

    Internet session;
    if (request.proxy) {
      auto proxy = update::parse_url(*request.proxy);
      if (!proxy) return std::unexpected("the proxy address cannot be read: " + proxy.error());
      auto proxy_name =
          windows::wide(proxy->host + ":" + std::to_string(proxy->port.value_or(proxy->scheme == "https" ? 443 : 80)));
      // The given proxy carries every address, local ones too.
      session.handle = ::WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy_name->c_str(),
                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    } else {
      session.handle = ::WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
      if (session.handle == nullptr)
        session.handle = ::WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    }
    if (session.handle == nullptr) return failed(::GetLastError());
    // Without a time or stall limit a read waits as long as the connection lives. Resolving,
    // connecting and sending keep their own limits.
    ::WinHttpSetTimeouts(session.handle, 0, 60000, 30000, 0);

    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(whole->c_str(), 0, 0, &parts)) return failed(::GetLastError());
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                                std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    Internet connection{::WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0)};
    if (connection.handle == nullptr) return failed(::GetLastError());
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const bool extra_root = secure && !options_.extra_ca_file.empty();
    if (extra_root) {
      if (auto trusted = judge_first(url, request, limits); !trusted) return trusted;
    }
    // Declared after the session and the connection, so that it is closed before them.
    AsyncRequest exchange(limits);
    if (!exchange.adopt(::WinHttpOpenRequest(connection.handle, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0)))
      return failed(::GetLastError());
    const HINTERNET handle = exchange.handle();
    // No connection is reused across requests, so that a changed server certificate always counts.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
    ::WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    if (extra_root) {
      // The extra root was checked on the client's own handshake above, and is again below, on
      // this connection's chain; only the unknown root is let through here. Host names and dates
      // are still checked by WinHTTP.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      ::WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    std::wstring header_lines;
    for (const auto& [name, value] : request.headers) {
      auto line = windows::wide(name + ": " + value + "\r\n");
      if (!line) return std::unexpected("a request header is not valid UTF-8: " + name);
      header_lines += *line;
    }
    if (!header_lines.empty() &&
        !::WinHttpAddRequestHeaders(handle, header_lines.c_str(), static_cast<DWORD>(header_lines.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD))
      return failed(::GetLastError());

    // Starts an operation and waits for it: empty once it completed.
    auto run = [&](bool started) -> std::optional<std::unexpected<std::string>> {
      if (!started) return failed(::GetLastError());
      if (const Woke why = exchange.wait(); why != Woke::done) return gave_up(why);
      if (exchange.refusal()) return std::unexpected(*exchange.refusal());
      if (exchange.error() != 0) return failed(exchange.error());
      return std::nullopt;
    };
    // The server's chain is judged as soon as the connection is made, before the request is
    // written, and (below) again once it is sent, where the platform gives no such moment.
    if (secure)
      exchange.judge_before_sending([this, &url](HINTERNET about_to_send) -> std::optional<std::string> {
        if (auto trusted = check_server(about_to_send, url); !trusted) return trusted.error();
        return std::nullopt;
      });
    if (auto error = run(exchange.send())) return *error;
    if (secure) {
      if (auto trusted = check_server(handle, url); !trusted) return std::unexpected(trusted.error());
    }
    if (auto error = run(exchange.receive())) return *error;

    HttpHead head;
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return failed(::GetLastError());
    head.status = static_cast<int>(status);
    if (auto headers = raw_headers(handle); headers) head.headers = std::move(*headers);
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      for (const auto& [name, value] : head.headers)
        if (_stricmp(name.c_str(), "location") == 0) {
          location = value;
          return {};
        }
    }
    if (handlers.on_head && !handlers.on_head(head)) return {};

    // WinHTTP ends a body that the connection cut short as if it were whole; its length tells.
    const std::optional<std::uint64_t> length = content_length(head);
    std::uint64_t received = 0;
    // Besides no byte at all for the stall limit: less than a byte a second over it, a trickle that
    // would hold the request for days. Measured over spans of at least the limit.
    auto span_start = std::chrono::steady_clock::now();
    std::uint64_t span_bytes = 0;
    for (;;) {
      // Whatever has arrived, as soon as something has: a piece is not held back to fill the buffer.
      if (auto error = run(exchange.query_available())) return *error;
      DWORD got = 0;
      if (exchange.count() > 0) {
        if (auto error = run(exchange.read(exchange.count()))) return *error;
        got = exchange.count();
      }
      if (got == 0) {
        if (length && received < *length)
          return std::unexpected("the connection ended after " + std::to_string(received) + " of the body's " +
                                 std::to_string(*length) + " bytes (" + url.href + ")");
        return {};
      }
      received += got;
      if (handlers.on_body && !handlers.on_body(std::string_view(exchange.data(), got))) return {};
      if (!request.stall_limit) continue;
      const auto now = std::chrono::steady_clock::now();
      const std::chrono::duration<double> span = now - span_start;
      if (span < *request.stall_limit) continue;
      if (static_cast<double>(received - span_bytes) < span.count())
        return std::unexpected("the server sent less than a byte a second for " +
                               std::to_string(request.stall_limit->count()) + " seconds, so the transfer was ended (" +
                               request.url + ")");
      span_start = now;
      span_bytes = received;
    }
  }

  // The length the reply's head gives its body; nothing when it gives none that can be read.
  static std::optional<std::uint64_t> content_length(const HttpHead& head) {
    for (const auto& [name, value] : head.headers)
      if (_stricmp(name.c_str(), "content-length") == 0) {
        std::uint64_t length = 0;
        const char* end = value.data() + value.size();
        const auto [at, error] = std::from_chars(value.data(), end, length);
        if (error == std::errc() && at == end) return length;
        return std::nullopt;
      }
    return std::nullopt;
  }

  // The reply's headers, names as the server sent them, in order.
  static std::optional<HttpHeaders> raw_headers(HINTERNET exchange) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(exchange, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(exchange, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                               &size, WINHTTP_NO_HEADER_INDEX))
      return std::nullopt;
    raw.resize(size / sizeof(wchar_t));
    HttpHeaders headers;
    const std::string text = windows::narrow(raw);
    std::size_t at = text.find("\r\n");  // after the status line
    while (at != std::string::npos && at + 2 < text.size()) {
      const std::size_t end = text.find("\r\n", at + 2);
      const std::string line = text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
      at = end;
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::size_t value = colon + 1;
      while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
      headers.emplace_back(line.substr(0, colon), line.substr(value));
    }
    return headers;
  }

  // Builds with an extra trusted root judge the server's chain on a TLS handshake of their own,
  // before WinHTTP opens its request: WinHTTP lets the unknown root through for the client to judge
  // it, but only shows the chain once the request is written (and Wine 8 writes it even when the
  // status callback closes the request first). The handshake is SChannel's, with the system's
  // validation off, and is judged exactly as WinHTTP's connection is; not a byte of application
  // data is sent on it, and it goes through the request's proxy (CONNECT) when one is given. With
  // no proxy given it connects directly, whatever proxy the system's settings would give WinHTTP:
  // where the server is only reached through one, the request fails here rather than going
  // unjudged. What this proves: the server that answered this handshake showed a chain the client
  // trusts for the address. What it does not: that WinHTTP's own connection, made next, meets the
  // same certificate; so WinHTTP's connection is still judged, when the request is about to be
  // sent and again once it has been.
  std::expected<void, std::string> judge_first(const update::Url& url, const HttpRequest& request,
                                               const Limits& limits) {
    const std::uint16_t port = url.port.value_or(443);
    auto unreachable = [&url](std::string_view what, DWORD code) -> std::unexpected<std::string> {
      return std::unexpected(std::string(what) + ": " + windows::windows_error_text(code) + " (" + url.href + ")");
    };
    BoundedSocket socket(limits);
    DWORD error = 0;
    std::string input;  // what the peer sent that the handshake has not used yet
    if (request.proxy) {
      auto proxy = update::parse_url(*request.proxy);
      if (!proxy) return std::unexpected("the proxy address cannot be read: " + proxy.error());
      if (const Woke why =
              socket.connect(proxy->host, proxy->port.value_or(proxy->scheme == "https" ? 443 : 80), error);
          why != Woke::done)
        return std::unexpected(gave_up_text(request, why));
      if (error != 0) return unreachable("the proxy cannot be reached", error);
      const std::string authority = url.host + ":" + std::to_string(port);
      const std::string ask = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                              "\r\nUser-Agent: " + options_.user_agent + "\r\n\r\n";
      if (const Woke why = socket.send(ask, error); why != Woke::done)
        return std::unexpected(gave_up_text(request, why));
      if (error != 0) return unreachable("the proxy cannot be reached", error);
      std::size_t end = std::string::npos;
      while ((end = input.find("\r\n\r\n")) == std::string::npos) {
        if (input.size() > kHandshakeLimit) return std::unexpected("the proxy's answer has no end (" + url.href + ")");
        if (const Woke why = socket.receive(input, error); why != Woke::done)
          return std::unexpected(gave_up_text(request, why));
        if (error != 0) return unreachable("the proxy ended the connection", error);
      }
      const std::string status = input.substr(0, input.find("\r\n"));
      if (!status.starts_with("HTTP/1.") || status.size() < 12 || status.substr(8, 4) != " 200")
        return std::unexpected("the proxy refused to connect to the server: " + status + " (" + url.href + ")");
      input.erase(0, end + 4);
    } else {
      if (const Woke why = socket.connect(url.host, port, error); why != Woke::done)
        return std::unexpected(gave_up_text(request, why));
      if (error != 0) return unreachable("the server cannot be reached", error);
    }

    SCHANNEL_CRED settings{};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    // The chain is judged below; no client certificate is offered.
    settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    std::wstring package = UNISP_NAME_W;
    Credentials credentials;
    if (const SECURITY_STATUS status =
            ::AcquireCredentialsHandleW(nullptr, package.data(), SECPKG_CRED_OUTBOUND, nullptr, &settings, nullptr,
                                        nullptr, &credentials.handle, nullptr);
        status != SEC_E_OK)
      return unreachable("TLS cannot be set up", static_cast<DWORD>(status));
    credentials.held = true;

    auto target = windows::wide(url.host);
    if (!target) return std::unexpected("the address is not valid UTF-8");
    constexpr ULONG kWanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                              ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
    SecurityContext context;
    bool without_certificate = false;  // the server asked for a client certificate, and goes on without
    for (;;) {
      // The first call starts the handshake; the later ones take what the server sent.
      const bool fed = context.held;
      SecBuffer in[2] = {{static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()},
                         {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc in_list{SECBUFFER_VERSION, 2, in};
      SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc out_list{SECBUFFER_VERSION, 1, out};
      ULONG granted = 0;
      const SECURITY_STATUS status =
          ::InitializeSecurityContextW(&credentials.handle, fed ? &context.handle : nullptr, target->data(), kWanted, 0,
                                       0, fed ? &in_list : nullptr, 0, &context.handle, &out_list, &granted, nullptr);
      const ContextBuffer token(out[0].pvBuffer);
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS &&
          status != SEC_E_INCOMPLETE_MESSAGE)
        return unreachable("the TLS handshake with the server failed", static_cast<DWORD>(status));
      context.held = true;
      if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
        // There is no client certificate to give: the same bytes again, once, to go on without one.
        if (without_certificate)
          return unreachable("the TLS handshake with the server failed", static_cast<DWORD>(status));
        without_certificate = true;
        continue;
      }
      if (status != SEC_E_INCOMPLETE_MESSAGE) {
        // (Incomplete: the server's message is not whole yet, so the same bytes again, with more.)
        if (out[0].cbBuffer > 0 && out[0].pvBuffer != nullptr) {
          if (const Woke why =
                  socket.send(std::string_view(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer), error);
              why != Woke::done)
            return std::unexpected(gave_up_text(request, why));
          if (error != 0) return unreachable("the TLS handshake with the server failed", error);
        }
        // What the call did not use stays for the next one.
        if (fed) {
          if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer <= input.size())
            input.erase(0, input.size() - in[1].cbBuffer);
          else
            input.clear();
        }
        if (status == SEC_E_OK) break;
        if (!input.empty()) continue;
      }
      if (input.size() > kHandshakeLimit)
        return std::unexpected("the server's TLS handshake has no end (" + url.href + ")");
      if (const Woke why = socket.receive(input, error); why != Woke::done)
        return std::unexpected(gave_up_text(request, why));
      if (error != 0) return unreachable("the TLS handshake with the server failed", error);
    }

    Certificate server;
    if (const SECURITY_STATUS status = ::QueryContextAttributesW(&context.handle, SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                                                 static_cast<void*>(&server.handle));
        status != SEC_E_OK || server.handle == nullptr)
      return unreachable("the server showed no certificate", static_cast<DWORD>(status));
    return judge(server.handle, url);
  }

  // The server's certificate, checked again here whatever WinHTTP checked: its chain must be trusted
  // by the system, or (development builds) end at the extra root with nothing else wrong with it,
  // and it must name the host. An address given as an IP must be one of the certificate's IP
  // addresses; a host name is checked by the system's SSL policy.
  std::expected<void, std::string> check_server(HINTERNET exchange, const update::Url& url) {
    Certificate server;
    DWORD size = sizeof(PCCERT_CONTEXT);
    if (!::WinHttpQueryOption(exchange, WINHTTP_OPTION_SERVER_CERT_CONTEXT, static_cast<void*>(&server.handle),
                              &size) ||
        server.handle == nullptr)
      return std::unexpected(winhttp_error_text(::GetLastError()) + " (" + url.href + ")");
    return judge(server.handle, url);
  }

  // Whether the server's certificate (with the chain it came with) is trusted for the address.
  std::expected<void, std::string> judge(PCCERT_CONTEXT server, const update::Url& url) {
    HCERTSTORE roots = nullptr;
    if (!options_.extra_ca_file.empty()) {
      auto extra = extra_roots();
      if (!extra) return std::unexpected(extra.error());
      roots = *extra;
    }
    bool trusted = false;
    HCERTSTORE known = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (known != nullptr) {
      if (roots != nullptr) ::CertAddStoreToCollection(known, roots, 0, 0);
      ::CertAddStoreToCollection(known, server->hCertStore, 0, 0);
      CERT_CHAIN_PARA para{};
      para.cbSize = sizeof para;
      PCCERT_CHAIN_CONTEXT chain = nullptr;
      if (::CertGetCertificateChain(nullptr, server, nullptr, known, &para, 0, nullptr, &chain)) {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        const PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
        const DWORD errors = chain->TrustStatus.dwErrorStatus;
        const bool ours =
            roots != nullptr &&
            ::CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr) != nullptr;
        const auto address = ip_address(url.host);
        auto host = windows::wide(url.host).value_or(L"");
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.pwszServerName = address ? nullptr : host.data();
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        const bool name_and_dates =
            ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) && status.dwError == 0 &&
            (!address || names_address(server, *address));
        trusted = name_and_dates && (errors == CERT_TRUST_NO_ERROR || (ours && errors == CERT_TRUST_IS_UNTRUSTED_ROOT));
        ::CertFreeCertificateChain(chain);
      }
      ::CertCloseStore(known, 0);
    }
    if (!trusted) return std::unexpected("the server's certificate is not trusted for this address (" + url.href + ")");
    return {};
  }

  // The bytes of an IPv4 address or of a bracketed IPv6 address; nothing for a host name.
  static std::optional<std::vector<BYTE>> ip_address(const std::string& host) {
    auto text = windows::wide(host.starts_with("[") && host.ends_with("]") ? host.substr(1, host.size() - 2) : host);
    if (!text) return std::nullopt;
    BYTE v4[4], v6[16];
    if (::InetPtonW(AF_INET, text->c_str(), v4) == 1) return std::vector<BYTE>(v4, v4 + 4);
    if (::InetPtonW(AF_INET6, text->c_str(), v6) == 1) return std::vector<BYTE>(v6, v6 + 16);
    return std::nullopt;
  }

  // Whether the certificate's subject alternative names hold the IP address.
  static bool names_address(PCCERT_CONTEXT certificate, const std::vector<BYTE>& address) {
    const CERT_INFO* info = certificate->pCertInfo;
    PCERT_EXTENSION names = ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (names == nullptr) return false;
    CERT_ALT_NAME_INFO* decoded = nullptr;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, names->Value.pbData, names->Value.cbData,
                               CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size))
      return false;
    bool found = false;
    for (DWORD i = 0; i < decoded->cAltEntry && !found; ++i) {
      const CERT_ALT_NAME_ENTRY& entry = decoded->rgAltEntry[i];
      found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == address.size() &&
              std::equal(address.begin(), address.end(), entry.IPAddress.pbData);
    }
    ::LocalFree(decoded);
    return found;
  }

  // The extra root as a store, read once.
  std::expected<HCERTSTORE, std::string> extra_roots() {
    const std::lock_guard lock(roots_lock_);
    if (roots_ != nullptr) return roots_;
    auto path = windows::wide(options_.extra_ca_file);
    HCERTSTORE store = nullptr;
    if (path)
      ::CryptQueryObject(CERT_QUERY_OBJECT_FILE, path->c_str(), CERT_QUERY_CONTENT_FLAG_ALL, CERT_QUERY_FORMAT_FLAG_ALL,
                         0, nullptr, nullptr, nullptr, &store, nullptr, nullptr);
    if (store == nullptr)
      return std::unexpected("the extra trusted root " + options_.extra_ca_file +
                             " cannot be read: " + windows::last_error_text());
    roots_ = store;
    return roots_;
  }

  HttpClientOptions options_;
  std::mutex roots_lock_;
  HCERTSTORE roots_ = nullptr;
};

}  // namespace

std::unique_ptr<HttpClient> create_system_http_client(HttpClientOptions options) {
  return std::make_unique<WinHttpClient>(std::move(options));
}

}  // namespace tarvo::platform
