#include "update/download.h"

#include "platform/memory_hint.h"

#include "update/limits.h"
#include "update/minisign.h"

#include <new>

namespace tarvo::update {
namespace {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

nlohmann::ordered_json event(std::string_view name, std::optional<nlohmann::ordered_json> data = std::nullopt) {
  nlohmann::ordered_json e = nlohmann::ordered_json::object();
  e["event"] = name;
  if (data) e["data"] = std::move(*data);
  return e;
}

}  // namespace

std::string status_line(int status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

std::optional<std::uint64_t> announced_length(const platform::HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (!iequal(name, "Content-Length")) continue;
    if (value.empty() || value.size() > 20) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
      n = n * 10 + digit;
    }
    return n;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> download_update(platform::HttpClient& http, const UpdateContext& ctx,
                                                        const OfferedUpdate& offered, const DownloadRequest& request,
                                                        const ProgressSink& progress, std::stop_token stop) {
  platform::HttpHeaders headers = request.headers.value_or(offered.headers);
  if (!bridge::has_header(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");

  int status = 0;
  std::optional<std::uint64_t> length;
  std::string buffer;
  bool started = false;
  bool out_of_memory = false;
  bool too_large = false;
  platform::HttpHandlers handlers{
      .on_head =
          [&](const platform::HttpHead& head) {
            status = head.status;
            if (status < 200 || status > 299) return false;
            length = announced_length(head.headers);
            if (length && *length > kMaxPayloadBytes) {
              too_large = true;
              return false;
            }
            // One buffer, sized once from an honest Content-Length. A size the machine cannot hold
            // is not reserved: the download then fails when the bytes really arrive.
            if (length) {
              try {
                buffer.reserve(static_cast<std::size_t>(*length));
                platform::prefer_large_pages(buffer.data(), buffer.capacity());
              } catch (const std::exception&) {
                buffer = {};  // left to grow as the bytes come
              }
            }
            return true;
          },
      .on_body =
          [&](std::string_view piece) {
            if (!started) {
              started = true;
              progress(event("Started",
                             nlohmann::ordered_json{{"contentLength", length ? nlohmann::ordered_json(*length)
                                                                             : nlohmann::ordered_json(nullptr)}}));
            }
            if (piece.size() > kMaxPayloadBytes - buffer.size()) {
              too_large = true;
              return false;
            }
            progress(event("Progress", nlohmann::ordered_json{{"chunkLength", piece.size()}}));
            try {
              buffer.append(piece);
            } catch (const std::bad_alloc&) {
              out_of_memory = true;
              return false;
            } catch (const std::length_error&) {
              out_of_memory = true;
              return false;
            }
            return true;
          },
  };
  auto sent = http.get(
      platform::HttpRequest{
          .url = offered.download_url,
          .headers = std::move(headers),
          .timeout = request.timeout,
          .proxy = offered.proxy,
          .https_only = !ctx.settings.insecure_transport,  // the payload's address and its redirects too
          .stall_limit = kStallLimit,
          .stop = std::move(stop),
      },
      handlers);
  if (too_large)
    return std::unexpected("the update is larger than " + std::to_string(kMaxPayloadBytes >> 20) +
                           " MiB, more than any TarvoLink installer, so it was not downloaded; download TarvoLink "
                           "from its web site instead");
  if (out_of_memory)
    return std::unexpected(
        "the update is larger than the memory available to download it; close other programs and try again");
  if (!sent) return std::unexpected(sent.error());
  if (status < 200 || status > 299)
    return std::unexpected("`Download request failed with status: " + status_line(status) + "`");
  progress(event("Finished"));

  if (auto verified = verify_minisign(buffer, ctx.settings.pubkey, offered.signature); !verified)
    return std::unexpected(verified.error());
  return buffer;
}

}  // namespace tarvo::update
