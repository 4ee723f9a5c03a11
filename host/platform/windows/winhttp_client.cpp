// The update service's HTTP client on Windows: WinHTTP, with the system's proxy settings and
// certificate store. Redirects are followed here rather than by WinHTTP, so that each step is
// checked (http and https only, https only when asked, at most 10). A watchdog ends the exchange
// at its time limit or when the application is ending, also while a server stalls.
#include "platform/http_client.h"

#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"
#include "update/url.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarvo::platform {
namespace {

constexpr int kMaxRedirects = 10;
constexpr DWORD kReadSize = 256 * 1024;
constexpr std::string_view kStoppedMessage = "the request was stopped because the application is ending";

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

// Ends the exchange from outside once its time is up or the application is ending: closing the
// request handle makes the call that waits on it return with an error.
class Watchdog {
 public:
  Watchdog(std::optional<std::chrono::milliseconds> limit, std::stop_token stop)
      : deadline_(limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max()),
        stop_callback_(stop, [this] { trip(Why::stopped); }) {
    if (limit) thread_ = std::jthread([this](std::stop_token) { wait(); });
  }
  ~Watchdog() {
    {
      const std::lock_guard lock(lock_);
      done_ = true;
    }
    changed_.notify_all();
  }

  enum class Why { none, timed_out, stopped };

  // The request whose handle a trip closes; nullptr once the exchange is past it. Returns false when
  // the watchdog already tripped.
  bool watch(HINTERNET request) {
    const std::lock_guard lock(lock_);
    request_ = request;
    return why_ == Why::none;
  }
  // Takes the handle back; true when the watchdog closed it.
  bool release() {
    const std::lock_guard lock(lock_);
    request_ = nullptr;
    return why_ != Why::none;
  }
  Why why() {
    const std::lock_guard lock(lock_);
    if (why_ == Why::none && std::chrono::steady_clock::now() >= deadline_) return Why::timed_out;
    return why_;
  }
  // What is left of the time limit; nothing without one.
  std::optional<std::chrono::milliseconds> left() const {
    if (deadline_ == std::chrono::steady_clock::time_point::max()) return std::nullopt;
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline_ - std::chrono::steady_clock::now()));
  }

 private:
  void wait() {
    std::unique_lock lock(lock_);
    if (changed_.wait_until(lock, deadline_, [this] { return done_ || why_ != Why::none; })) return;
    lock.unlock();
    trip(Why::timed_out);
  }
  void trip(Why why) {
    const std::lock_guard lock(lock_);
    if (why_ != Why::none || done_) return;
    why_ = why;
    if (request_ != nullptr) ::WinHttpCloseHandle(request_);
    request_ = nullptr;
  }

  std::chrono::steady_clock::time_point deadline_;
  std::mutex lock_;
  std::condition_variable changed_;
  HINTERNET request_ = nullptr;
  bool done_ = false;
  Why why_ = Why::none;
  std::stop_callback<std::function<void()>> stop_callback_;
  std::jthread thread_;
};

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  std::expected<void, std::string> get(const HttpRequest& request, const HttpHandlers& handlers) override {
    for (const auto& [name, value] : request.headers)
      if (!header_safe(name) || !header_safe(value) || name.empty())
        return std::unexpected("a request header holds a line break or has no name: " + name);
    if (request.stop.stop_requested()) return std::unexpected(std::string(kStoppedMessage));

    Watchdog watchdog(request.timeout, request.stop);
    auto parsed = update::parse_url(request.url);
    if (!parsed) return std::unexpected(parsed.error() + " (" + request.url + ")");
    update::Url url = std::move(*parsed);
    for (int redirects = 0;; ++redirects) {
      if (url.scheme != "http" && url.scheme != "https")
        return std::unexpected("only http and https addresses are fetched (" + url.href + ")");
      if (request.https_only && url.scheme != "https")
        return std::unexpected("this request is made over https only, and " + url.href + " is not");
      std::optional<std::string> location;
      auto step = exchange(url, request, handlers, watchdog, location);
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
                                            const HttpHandlers& handlers, Watchdog& watchdog,
                                            std::optional<std::string>& location) {
    auto failed = [&url, &watchdog](DWORD code) -> std::unexpected<std::string> {
      switch (watchdog.why()) {
        case Watchdog::Why::stopped: return std::unexpected(std::string(kStoppedMessage));
        case Watchdog::Why::timed_out:
          return std::unexpected("the time limit of the request ran out (" + url.href + ")");
        case Watchdog::Why::none: break;
      }
      if (code == ERROR_WINHTTP_TIMEOUT)
        return std::unexpected("the server sent nothing for too long (" + url.href + ")");
      return std::unexpected(winhttp_error_text(code) + " (" + url.href + ")");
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
      session.handle =
          ::WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy_name->c_str(), L"<local>", 0);
    } else {
      session.handle = ::WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0);
      if (session.handle == nullptr)
        session.handle = ::WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (session.handle == nullptr) return failed(::GetLastError());
    // The stall limit is the longest wait for any byte; without one a read waits as long as the
    // connection lives. Resolving, connecting and sending keep their own limits.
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
    Internet exchange{::WinHttpOpenRequest(connection.handle, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0)};
    if (exchange.handle == nullptr) return failed(::GetLastError());
    // No connection is reused across requests, so that a changed server certificate always counts.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
    ::WinHttpSetOption(exchange.handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    const bool extra_root = secure && !options_.extra_ca_file.empty();
    if (extra_root) {
      // The extra root is checked below, once the server has shown its chain; only the unknown
      // root is let through here. Host names and dates are still checked by WinHTTP.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      ::WinHttpSetOption(exchange.handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    std::wstring header_lines;
    for (const auto& [name, value] : request.headers) {
      auto line = windows::wide(name + ": " + value + "\r\n");
      if (!line) return std::unexpected("a request header is not valid UTF-8: " + name);
      header_lines += *line;
    }
    if (!header_lines.empty() &&
        !::WinHttpAddRequestHeaders(exchange.handle, header_lines.c_str(), static_cast<DWORD>(header_lines.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD))
      return failed(::GetLastError());

    if (!watchdog.watch(exchange.handle)) return failed(ERROR_WINHTTP_OPERATION_CANCELLED);
    struct Unwatch {
      Watchdog& watchdog;
      Internet& exchange;
      ~Unwatch() {
        if (watchdog.release()) exchange.handle = nullptr;  // closed by the watchdog
      }
    } unwatch{watchdog, exchange};

    // Each wait is bounded by what is left of the time limit and by the stall limit, so that a
    // stalled server ends the exchange even where closing the handle does not wake the waiting call.
    auto bound_waits = [&] {
      std::optional<std::chrono::milliseconds> wait;
      if (request.stall_limit) wait = std::chrono::duration_cast<std::chrono::milliseconds>(*request.stall_limit);
      if (auto left = watchdog.left()) wait = wait ? std::min(*wait, *left) : *left;
      if (!wait) return;
      DWORD ms = static_cast<DWORD>(std::max<std::int64_t>(1, wait->count()));
      ::WinHttpSetOption(exchange.handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
      ::WinHttpSetOption(exchange.handle, WINHTTP_OPTION_SEND_TIMEOUT, &ms, sizeof ms);
      ::WinHttpSetOption(exchange.handle, WINHTTP_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms);
      ::WinHttpSetOption(exchange.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
    };
    bound_waits();
    if (!::WinHttpSendRequest(exchange.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return failed(::GetLastError());
    if (secure) {
      if (auto trusted = check_server(exchange.handle, url); !trusted) return std::unexpected(trusted.error());
    }
    if (!::WinHttpReceiveResponse(exchange.handle, nullptr)) return failed(::GetLastError());

    HttpHead head;
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(exchange.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return failed(::GetLastError());
    head.status = static_cast<int>(status);
    if (auto headers = raw_headers(exchange.handle); headers) head.headers = std::move(*headers);
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      for (const auto& [name, value] : head.headers)
        if (_stricmp(name.c_str(), "location") == 0) {
          location = value;
          return {};
        }
    }
    if (handlers.on_head && !handlers.on_head(head)) return {};

    std::string piece(kReadSize, '\0');
    for (;;) {
      DWORD available = 0, got = 0;
      bound_waits();
      // Whatever has arrived, as soon as something has: a piece is not held back to fill the buffer.
      if (!::WinHttpQueryDataAvailable(exchange.handle, &available)) return failed(::GetLastError());
      if (available == 0) return {};
      if (!::WinHttpReadData(exchange.handle, piece.data(), std::min(available, kReadSize), &got))
        return failed(::GetLastError());
      if (got == 0) return {};
      if (handlers.on_body && !handlers.on_body(std::string_view(piece.data(), got))) return {};
    }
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

  // The server's certificate, checked again here whatever WinHTTP checked: its chain must be trusted
  // by the system, or (development builds) end at the extra root with nothing else wrong with it,
  // and it must name the host. An address given as an IP must be one of the certificate's IP
  // addresses; a host name is checked by the system's SSL policy.
  std::expected<void, std::string> check_server(HINTERNET exchange, const update::Url& url) {
    PCCERT_CONTEXT server = nullptr;
    DWORD size = sizeof server;
    if (!::WinHttpQueryOption(exchange, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || server == nullptr)
      return std::unexpected(winhttp_error_text(::GetLastError()) + " (" + url.href + ")");
    HCERTSTORE roots = nullptr;
    if (!options_.extra_ca_file.empty()) {
      auto extra = extra_roots();
      if (!extra) {
        ::CertFreeCertificateContext(server);
        return std::unexpected(extra.error());
      }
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
    ::CertFreeCertificateContext(server);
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
