// Downloading an offered update into one buffer in memory, with progress events for the page, and
// checking its signature. Nothing reaches the disk here: bytes leave this module only after the
// signature has held.
#pragma once

#include "bridge/handles.h"
#include "platform/http_client.h"
#include "update/check.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::update {

// An installer whose signature held, kept for `update_install`.
struct DownloadedUpdate : bridge::Resource {
  std::string bytes;
};

// Receives each progress event ({"event": "Started", "data": {"contentLength": n|null}}, then
// "Progress" with {"chunkLength": n} per piece, then "Finished" with no data), in order.
using ProgressSink = std::function<void(nlohmann::ordered_json event)>;

// "404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string status_line(int status);

// The Content-Length when present, visible ASCII and an unsigned decimal number.
std::optional<std::uint64_t> announced_length(const platform::HttpHeaders& headers);

// The call's own `headers` (every pair kept, in order; instead of the check's) and `timeout`.
struct DownloadRequest {
  std::optional<platform::HttpHeaders> headers;
  std::optional<std::chrono::milliseconds> timeout;
  static DownloadRequest read(bridge::ArgReader& in) {
    return {.headers = in.headers("headers", bridge::SameName::keep_both), .timeout = in.milliseconds("timeout")};
  }
};

// Downloads as the request asks and verifies the signature with the program's key. The result is
// the verified installer.
std::expected<std::string, std::string> download_update(platform::HttpClient& http, const UpdateContext& ctx,
                                                        const OfferedUpdate& update, const DownloadRequest& request,
                                                        const ProgressSink& progress, std::stop_token stop = {});

}  // namespace tarvo::update
