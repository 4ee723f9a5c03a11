/*
 * Tests how page files are served: which file answers an address, how escapes are decoded and
 * which content type is sent. A fixture compresses a handful of files with Brotli into a table
 * like the embedded one, and the address cases run against it. The embedded table gets its own
 * test, as does a damaged body. Path decoding and type detection are also called directly, which
 * helps to tell a fault in them from one in the handler.
 */
#include "assets/asset_handler.h"
#include "assets/content_type.h"
#include "assets/url_path.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tarvo::assets {
namespace {

constexpr char kOrigin[] = "tarvolink://app";
// The explicit length covers the eight bytes of the PNG signature. The text after it is no image
// data; type detection is expected to manage with the signature.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

// A small page table built the way the packer builds the real one.
class FixtureTable {
 public:
  explicit FixtureTable(std::map<std::string, std::string> files) {
    for (auto& [path, body] : files) {
      std::string out(BrotliEncoderMaxCompressedSize(body.size()) + 16, '\0');
      // `size` goes in as the buffer's capacity and comes back as the compressed length, so the
      // buffer is cut down to it afterwards.
      std::size_t size = out.size();
      EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, body.size(),
                                        reinterpret_cast<const uint8_t*>(body.data()), &size,
                                        reinterpret_cast<uint8_t*>(out.data())));
      out.resize(size);
      paths_.push_back(path);
      compressed_.push_back(std::move(out));
    }
    // The views are taken only once both vectors are complete. Growing a vector moves its strings,
    // and a short string keeps its characters inside the object, so a view taken earlier could be
    // left dangling.
    for (std::size_t i = 0; i < paths_.size(); ++i)
      assets_.push_back(
          {paths_[i], reinterpret_cast<const unsigned char*>(compressed_[i].data()), compressed_[i].size()});
  }
  std::span<const Asset> table() const { return assets_; }

 private:
  std::vector<std::string> paths_, compressed_;  // std::map iteration keeps them sorted
  // These entries point into the two vectors above. A copied table would still refer to the
  // strings of its source, so it is handed out by reference.
  std::vector<Asset> assets_;
};

const FixtureTable& fixture() {
  // Built on first use and kept until the program ends, so a handler may hold the span for as long
  // as it likes.
  static const FixtureTable t({
      {"/index.html", "<!doctype html>\n<html lang=\"en\"><body><div id=\"root\"></div></body></html>"},
      {"/assets/index-AbC12_xy.js", "(function(){console.log('page')})();"},
      {"/assets/index-Zq9-PLmn.css", "/*! theme */body{margin:0}"},
      {"/docs.html", "<p>docs page</p>"},
      {"/guide/index.html", "<div>guide</div>"},
      {"/img.png", kPng},
      {"/notes.txt", "just text"},
  });
  return t;
}

struct Case {
  std::string url;
  std::string body_of;  // which fixture file answers
  std::string type;
};

TEST(AssetHandler, MapsRequestAddressesToFilesAndTypes) {
  const AssetHandler handler(fixture().table(), kOrigin);
  const std::vector<Case> cases = {
      {"tarvolink://app", "/index.html", "text/html"},
      {"tarvolink://app/", "/index.html", "text/html"},
      {"tarvolink://app/index.html", "/index.html", "text/html"},
      {"tarvolink://app/index", "/index.html", "text/html"},
      {"tarvolink://app/assets/index-AbC12_xy.js", "/assets/index-AbC12_xy.js", "text/javascript"},
      {"tarvolink://app/assets/index-AbC12_xy.js?x=1", "/assets/index-AbC12_xy.js", "text/javascript"},
      {"tarvolink://app/assets/index-AbC12_xy.js#top?x", "/assets/index-AbC12_xy.js", "text/javascript"},
      {"tarvolink://app/assets/index-Zq9-PLmn.css", "/assets/index-Zq9-PLmn.css", "text/css"},
      {"tarvolink://app/assets/index%2DZq9-PLmn.css", "/assets/index-Zq9-PLmn.css", "text/css"},
      {"tarvolink://app/assets/index-Zq9-PLmn.css/", "/assets/index-Zq9-PLmn.css", "text/css"},
      // Unknown paths get the entry document, typed by its HTML body.
      {"tarvolink://app/settings", "/index.html", "text/html"},
      {"tarvolink://app/assets/", "/index.html", "text/html"},
      {"tarvolink://app/favicon.ico", "/index.html", "text/html"},
      {"tarvolink://app/data.json", "/index.html", "text/html"},
      {"tarvolink://app/%FF%FE", "/index.html", "text/html"},
      {"tarvolink://app/assets/index-AbC12_xy.JS", "/index.html", "text/html"},
      // ".html" and "/index.html" are tried before the fallback.
      {"tarvolink://app/docs", "/docs.html", "text/html"},
      {"tarvolink://app/guide", "/guide/index.html", "text/html"},
      {"tarvolink://app/guide/", "/guide/index.html", "text/html"},
      // The requested name decides when the body is not recognised: ".svg" skips sniffing.
      {"tarvolink://app/logo.svg", "/index.html", "image/svg+xml"},
      {"tarvolink://app/notes.txt", "/notes.txt", "text/plain"},
      {"tarvolink://app/img.png", "/img.png", "image/png"},
      // Other origins never reach a file of the page by name.
      {"https://evil.example/assets/index-AbC12_xy.js", "/index.html", "text/html"},
      {"tarvolink://apple/assets/index-AbC12_xy.js", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    // Adds the address to any failure message, since one loop runs all the cases.
    SCOPED_TRACE(c.url);
    const Response r = handler.serve(c.url);
    // The expected body is read from the same table, not written out again. The assertion stops a
    // mistyped `body_of` before the pointer is used.
    const Asset* expected = handler.find(c.body_of);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, *brotli_decompress(expected->data, expected->size));
    ASSERT_NE(r.header("Content-Type"), nullptr);
    EXPECT_EQ(*r.header("Content-Type"), c.type);
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), kOrigin);
    // No policy header may appear on these replies; a handler that starts to send one fails here.
    EXPECT_EQ(r.header("Content-Security-Policy"), nullptr);
  }
}

TEST(AssetHandler, EmbeddedPageHasItsThreeFilesWithWorkingTypes) {
  const auto table = embedded_assets();
  ASSERT_EQ(table.size(), 3u);
  ASSERT_TRUE(std::is_sorted(table.begin(), table.end(), [](auto& a, auto& b) { return a.path < b.path; }));
  const AssetHandler handler(table, kOrigin);
  const Response index = handler.serve("tarvolink://app/");
  EXPECT_EQ(*index.header("Content-Type"), "text/html");
  int scripts = 0, styles = 0;
  for (const Asset& a : table) {
    const std::string_view p = a.path;
    if (p == "/index.html") continue;
    ASSERT_TRUE(p.starts_with("/assets/index-")) << p;
    // "/assets/index-" is 14 characters long, so the hash runs from offset 14 to the first dot. In
    // "/assets/index-AbC12_xy.js" the dot is at 22, which leaves the eight characters "AbC12_xy".
    const std::string_view hash = p.substr(14, p.find('.') - 14);
    EXPECT_EQ(hash.size(), 8u) << p;
    // The entry document refers to each file by exactly its key.
    EXPECT_NE(index.body.find("\"" + std::string(p) + "\""), std::string::npos) << p;
    // The origin has no closing slash and the path starts with one, so they join directly. The
    // header belongs to a temporary response, so its text is copied into a string before that
    // response is gone.
    const std::string type = *handler.serve(std::string(kOrigin) + std::string(p)).header("Content-Type");
    if (p.ends_with(".js")) {
      ++scripts;
      EXPECT_EQ(type, "text/javascript");
    }
    if (p.ends_with(".css")) {
      ++styles;
      EXPECT_EQ(type, "text/css");
    }
  }
  // The table size alone would also allow two scripts and no stylesheet; these counts rule that
  // out.
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
}

TEST(AssetHandler, DamagedBodyIsAnErrorNotACrash) {
  const unsigned char junk[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
  const Asset table[] = {{"/index.html", junk, sizeof junk}};
  const AssetHandler handler(table, kOrigin);
  // The entry document is also what unknown paths fall back to, so when it cannot be decompressed
  // there is nothing else to serve. The handler has to report this through the status, still with
  // the origin header.
  const Response r = handler.serve("tarvolink://app/");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
}

TEST(UrlPath, InvalidUtf8BecomesReplacementCharacters) {
  // The number of replacement characters matters. "%E2%82" is the valid start of a longer sequence
  // and gives one. In "%ED%A0%80" the second byte may not follow the first, so each of the three
  // bytes gives its own. After the bad byte in "%C3%28" the "(" survives.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"%41%62", "Ab"},
      {"%e2%82%ac", "\xE2\x82\xAC"},         // a whole euro sign
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},  // outside the BMP
      {"%C3%28", "\xEF\xBF\xBD("},
      {"%E2%82", "\xEF\xBF\xBD"},                             // truncated: one replacement
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
      {"%zz%4", "%zz%4"},                                     // malformed escapes stay
      {"a%2Fb", "a/b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_lossy(in), out) << in;
}

TEST(UrlPath, NormalisedPathsAreNeverEmpty) {
  // One slash is taken off each end before decoding, and an empty result becomes "index.html".
  // "//" therefore ends up empty, while "/%2F" leaves "%2F", which decodes to a "/" that is kept.
  // "/a//" loses only one of its closing slashes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "index.html"}, {"/", "index.html"}, {"//", "index.html"}, {"/%2F", "/"},
      {"/a/", "a"},       {"/a//", "a/"},      {"/%2Fa", "/a"},      {"/docs%2F", "docs/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_request_path(in), out) << in;
}

TEST(ContentType, SniffsKnownFormatsAndFallsBackToTheName) {
  // A recognised signature beats an unknown extension, but ".svg" beats even a PNG signature, as
  // the next line shows.
  EXPECT_EQ(content_type_for("x.bin", kPng), "image/png");
  EXPECT_EQ(content_type_for("x.svg", kPng), "image/svg+xml");
  EXPECT_EQ(content_type_for("x.CSS", "a{}"), "text/html");  // names compare case-sensitively
  EXPECT_EQ(content_type_for("noext", "a{}"), "text/html");
  EXPECT_EQ(content_type_for("x.mjs", "export{}"), "text/javascript");
  EXPECT_EQ(content_type_for("x.jsonld", "{}"), "application/ld+json");
  // The explicit length is needed because the data starts with a zero byte; without it the string
  // would be empty.
  EXPECT_EQ(content_type_for("x.ico", std::string("\0\0\1\0", 4)), "image/vnd.microsoft.icon");
  // White space before the tag is skipped, and the HTML found there outweighs the ".js" name.
  EXPECT_EQ(content_type_for("x.js", "  \n<script>x</script>"), "text/html");
  EXPECT_EQ(content_type_for("x.js", "<a"), "text/javascript");  // a tag needs a space or '>' after it
}

}  // namespace
}  // namespace tarvo::assets
