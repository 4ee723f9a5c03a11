// Request addresses from the web engine: origin stripping, percent-decoding, path normalisation and
// the lookup in a small page table. Every address is answered with one of the table's files, and
// the decoded path is always valid UTF-8.
#include "support.h"

#include "assets/asset_handler.h"
#include "assets/url_path.h"
#include "text/utf8.h"

#include <brotli/encode.h>

#include <map>
#include <set>
#include <vector>

namespace {

using namespace tarvo;

constexpr char kOrigin[] = "tarvolink://app";

// The assets hold pointers into the strings of compressed, so those strings must stay where they
// are for as long as the assets are used.
struct Table {
  std::vector<std::string> paths, compressed;
  std::vector<assets::Asset> assets;
  std::set<std::string> bodies;
};

// Built on the first call and shared by all later inputs, so compression runs once per process.
// Returning the table keeps the pointers valid, since a moved vector hands over its storage
// without relocating its elements.
const Table& table() {
  static const Table t = [] {
    const std::map<std::string, std::string> files = {
        {"/index.html", "<!doctype html><div id=\"root\"></div>"},
        {"/assets/index-AbC12_xy.js", "(function(){})();"},
        {"/assets/index-Zq9-PLmn.css", "body{margin:0}"},
        {"/docs.html", "<p>docs</p>"},
        {"/guide/index.html", "<div>guide</div>"},
        {"/\xC3\xA9t\xC3\xA9.txt", "summer"},
    };
    Table out;
    for (const auto& [path, body] : files) {
      std::string packed(BrotliEncoderMaxCompressedSize(body.size()) + 16, '\0');
      // Goes in as the room available and comes back as the length written, to which the buffer is
      // then cut.
      std::size_t size = packed.size();
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, body.size(), reinterpret_cast<const std::uint8_t*>(body.data()),
                            &size, reinterpret_cast<std::uint8_t*>(packed.data()));
      packed.resize(size);
      out.paths.push_back(path);
      out.compressed.push_back(std::move(packed));
      out.bodies.insert(body);
    }
    // A separate pass, because push_back in the loop above can relocate the strings, and a short
    // string keeps its characters inside the object, so a pointer taken earlier would dangle.
    for (std::size_t i = 0; i < out.paths.size(); ++i)
      out.assets.push_back(
          {out.paths[i], reinterpret_cast<const unsigned char*>(out.compressed[i].data()), out.compressed[i].size()});
    return out;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url = fuzz::text_of(data, size);

  const std::string decoded = assets::percent_decode_lossy(url);
  FUZZ_CHECK(text::first_invalid_utf8(decoded) == std::string_view::npos);
  FUZZ_CHECK(decoded.size() <= url.size() * 3);  // at worst every byte becomes one U+FFFD

  const std::string below = assets::path_below_origin(url, kOrigin);
  FUZZ_CHECK(below.empty() || below.front() == '/');
  FUZZ_CHECK(below.find_first_of("?#") == std::string::npos);
  // Normalising has to give a non-empty path even when the address was of another origin and the
  // part below it is empty.
  const std::string path = assets::normalize_request_path(below);
  FUZZ_CHECK(!path.empty());
  FUZZ_CHECK(text::first_invalid_utf8(path) == std::string_view::npos);

  const assets::AssetHandler handler(table().assets, kOrigin);
  const assets::Response response = handler.serve(url);
  FUZZ_CHECK(response.status == 200);
  // Membership in the set of original texts also shows that the body was decompressed whole, with
  // nothing cut or added.
  FUZZ_CHECK(table().bodies.contains(response.body));
  FUZZ_CHECK(response.header("Content-Type") != nullptr);
  const std::string* allow = response.header("Access-Control-Allow-Origin");
  // The null test comes first, so a missing header fails the check and is not dereferenced.
  FUZZ_CHECK(allow != nullptr && *allow == kOrigin);
  // An address of another origin never reaches a file by name.
  if (below.empty()) FUZZ_CHECK(response.body == *table().bodies.find("<!doctype html><div id=\"root\"></div>"));
  return 0;
}
