// What the tests of the system HTTP clients (libcurl on Linux, WinHTTP on Windows) share: a
// request with the given parts, and a fetch that records what the handlers saw.
#pragma once

#include "platform/http_client.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::testing_support {

struct FetchOutcome {
  std::expected<void, std::string> result;
  int heads = 0;
  platform::HttpHead head;
  std::vector<std::string> pieces;
  std::string body() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
};

// A request with the given parts (designated initialisers would leave the rest unnamed).
inline platform::HttpRequest request_to(std::string url, platform::HttpHeaders headers = {},
                                        std::optional<std::chrono::milliseconds> timeout = {},
                                        std::optional<std::string> proxy = {}) {
  return {std::move(url), std::move(headers), timeout, std::move(proxy), false, std::nullopt, {}};
}

// `request` through `client`; the body handler stops the transfer after `stop_after_pieces`
// pieces when that is not negative.
inline FetchOutcome fetch(platform::HttpClient& client, const platform::HttpRequest& request,
                          int stop_after_pieces = -1) {
  FetchOutcome o;
  platform::HttpHandlers handlers{.on_head =
                                      [&](const platform::HttpHead& h) {
                                        ++o.heads;
                                        o.head = h;
                                        return true;
                                      },
                                  .on_body =
                                      [&](std::string_view piece) {
                                        o.pieces.emplace_back(piece);
                                        return stop_after_pieces < 0 ||
                                               static_cast<int>(o.pieces.size()) < stop_after_pieces;
                                      }};
  o.result = client.get(request, handlers);
  return o;
}

// The value of the header `name` (any case), or "<none>".
inline std::string header_of(const platform::HttpHead& head, std::string_view name) {
  for (const auto& [n, v] : head.headers)
    if (std::ranges::equal(n, name, [](char a, char b) { return std::tolower(a) == std::tolower(b); })) return v;
  return "<none>";
}

}  // namespace tarvo::testing_support
