// Answers the web view's requests for the application origin from the embedded asset table.
#pragma once

#include "assets/asset_table.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::assets {

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* header(std::string_view name) const;
};

// Decompresses one Brotli body.
std::expected<std::string, std::string> brotli_decompress(const unsigned char* data, std::size_t size);

class AssetHandler {
 public:
  // `table` must stay alive and be sorted by path; it must hold "/index.html".
  AssetHandler(std::span<const Asset> table, std::string origin);

  // Serves one request for `url` (absolute address). Every address is answered: an unknown path
  // gets the entry document. Keeps no state between requests.
  Response serve(std::string_view url) const;

  const Asset* find(std::string_view key) const;

 private:
  std::span<const Asset> table_;
  std::string origin_;
};

}  // namespace tarvo::assets
