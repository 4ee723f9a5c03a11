/*
 * Answers a page URL with a file from a table of Brotli-compressed assets. The URL is cut down to
 * a path below the handler's origin, looked up under a few spellings and unpacked anew for each
 * request. Serving changes no state in the handler, and failures come back as plain-text 500
 * responses.
 */
#include "assets/asset_handler.h"

#include "assets/content_type.h"
#include "assets/url_path.h"

#include <brotli/decode.h>

#include <algorithm>

namespace tarvo::assets {

// Names match by exact case and the first match wins; the pointer goes into `headers`, so changing
// that list can invalidate it.
const std::string* Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

std::expected<std::string, std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::unexpected("out of memory");
  std::string out;
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = 0;
    // With no output space offered, the decoder keeps what it produced in its own buffer, to be
    // taken below. All input is given at once, so a request for more input ends the loop as a
    // failure.
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, nullptr, nullptr);
    std::size_t chunk = 0;
    const std::uint8_t* produced = BrotliDecoderTakeOutput(state, &chunk);
    out.append(reinterpret_cast<const char*>(produced), chunk);
  }
  // Bytes left after a complete stream also count as damage.
  const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  // The error code is read from the state, so this must come before the state is destroyed.
  const std::string error = ok ? std::string() : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::unexpected(error.empty() ? "truncated Brotli stream" : error);
  return out;
}

// The table is only viewed, so its entries must outlive the handler.
AssetHandler::AssetHandler(std::span<const Asset> table, std::string origin)
    : table_(table), origin_(std::move(origin)) {}

const Asset* AssetHandler::find(std::string_view key) const {
  // Binary search: the table must be sorted by path in byte order, or existing files are missed.
  auto it = std::lower_bound(table_.begin(), table_.end(), key,
                             [](const Asset& a, std::string_view k) { return a.path < k; });
  return it != table_.end() && it->path == key ? &*it : nullptr;
}

Response AssetHandler::serve(std::string_view url) const {
  Response response;
  // Added before the lookup so that the 500 responses carry it too.
  response.headers.emplace_back("Access-Control-Allow-Origin", origin_);

  const std::string path = normalize_request_path(path_below_origin(url, origin_));
  const Asset* asset = nullptr;
  // For "about" this tries "/about", "/about.html", then "/about/index.html".
  for (const std::string& candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"}) {
    asset = find(candidate);
    if (asset != nullptr) break;
  }
  // An unknown path gets the entry document instead of an error.
  if (asset == nullptr) asset = find("/index.html");
  if (asset == nullptr) {  // the build always packs the entry document; guard a broken table
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = "the page is missing from this build";
    return response;
  }

  auto body = brotli_decompress(asset->data, asset->size);
  if (!body) {
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = "damaged page file " + std::string(asset->path) + ": " + body.error();
    return response;
  }
  // No content security policy is configured, so an HTML body goes out unchanged and no
  // Content-Security-Policy header is added.
  response.headers.emplace_back("Content-Type", content_type_for(path, *body));
  // Moved only after the content type was chosen, which reads the body.
  response.body = std::move(*body);
  return response;
}

}  // namespace tarvo::assets
