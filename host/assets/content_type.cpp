/*
 * Picks the content type for a served file from its body and its path. content_type_for normally
 * tries sniff_content_type first, which checks two container layouts, then the signature table,
 * then HTML openers, and stops at the first match. When nothing is recognised, the text after the
 * path's last dot is looked up, with HTML as the fallback. The functions share only constant
 * tables, and no body byte is read without a length check first.
 */
#include "assets/content_type.h"

#include <array>
#include <cctype>
#include <utility>

namespace tarvo::assets {
namespace {

// substr clamps the count to what is left, so an `s` shorter than the prefix compares unequal
// instead of reading past its end.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Only `s` is upper-cased, so the prefix must be given in upper case or its letters can't match.
bool iequals_prefix(std::string_view s, std::string_view upper_prefix) {
  if (s.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != upper_prefix[i]) return false;
  return true;
}

bool is_html_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Markup openers after which a space or '>' must follow to count as HTML.
constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};

bool looks_like_html(std::string_view body) {
  std::size_t i = 0;
  while (i < body.size() && is_html_whitespace(body[i])) ++i;
  const std::string_view rest = body.substr(i);
  for (std::string_view tag : kHtmlTags) {
    // A short tag may match the start of a longer one: "<body>" passes "<B", fails on the
    // following 'o', and is accepted later by "<BODY".
    if (!iequals_prefix(rest, tag)) continue;
    // A body that ends right after the tag has no terminator to check, so it does not count as
    // HTML.
    if (rest.size() == tag.size()) continue;
    const char next = rest[tag.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

struct Magic {
  std::string_view prefix;
  std::string_view type;
};

// Signatures containing a zero byte carry an explicit length of 4, since a plain literal would end
// at the first zero.
constexpr std::array<Magic, 14> kMagic = {{
    {"\x89PNG\r\n\x1a\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"BM", "image/bmp"},
    {std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
    {"%PDF-", "application/pdf"},
    {"PK\x03\x04", "application/zip"},
    {"\x1F\x8B\x08", "application/gzip"},
    {std::string_view("\x00"
                      "asm",
                      4),
     "application/wasm"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
    {"OTTO", "font/otf"},
    {"<?xml", "text/xml"},
}};

}  // namespace

std::optional<std::string_view> sniff_content_type(std::string_view body) {
  // Bytes 4 to 7 are skipped, as they hold the RIFF size. The length check comes first because
  // substr throws when its start lies beyond the end.
  if (body.size() >= 12 && starts_with(body, "RIFF") && body.substr(8, 4) == "WEBP") return "image/webp";
  if (body.size() >= 12 && body.substr(4, 4) == "ftyp") return "video/mp4";
  for (const Magic& m : kMagic)
    if (starts_with(body, m.prefix)) return m.type;
  if (looks_like_html(body)) return "text/html";
  return std::nullopt;
}

std::string_view content_type_for_extension(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTable = {{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  const std::size_t dot = path.rfind('.');
  // Without a dot the whole path is the key, so "js" gives text/javascript. The comparison is
  // case-sensitive: "a.CSS" falls through to text/html.
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const auto& [e, type] : kTable)
    if (e == ext) return type;
  return "text/html";
}

std::string content_type_for(std::string_view requested_path, std::string_view body) {
  // An SVG file may open with "<?xml", which sniffing would report as text/xml, so the name
  // decides here.
  const bool svg = requested_path.size() >= 4 && requested_path.substr(requested_path.size() - 4) == ".svg";
  if (!svg) {
    if (auto sniffed = sniff_content_type(body); sniffed && *sniffed != "text/plain") return std::string(*sniffed);
  }
  return std::string(content_type_for_extension(requested_path));
}

}  // namespace tarvo::assets
