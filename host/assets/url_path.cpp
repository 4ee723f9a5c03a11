/*
 * Cuts a request address down to its path and turns that path into a decoded relative name.
 * path_below_origin leaves escapes untouched; normalize_request_path decodes them through
 * percent_decode_lossy, which passes its raw bytes to utf8_lossy.
 */
#include "assets/url_path.h"

#include "text/utf8.h"

namespace tarvo::assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string path_below_origin(std::string_view url, std::string_view origin) {
  // With neither mark present the search gives npos, and substr then keeps the whole address.
  url = url.substr(0, url.find_first_of("?#"));
  if (url.substr(0, origin.size()) != origin) return {};
  std::string_view rest = url.substr(origin.size());
  if (!rest.empty() && rest.front() != '/') return {};  // e.g. "tarvolink://apple/..."
  if (rest.empty()) return "/";
  return std::string(rest);
}

std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const text::Utf8Step step = text::utf8_step(in, i);
    if (step.valid) {
      out.append(in.substr(i, step.length));
    } else {
      out += kReplacement;  // one replacement for each maximal ill-formed subpart
    }
    i += step.length;
  }
  return out;
}

std::string percent_decode_lossy(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist, so "%4" at the end is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
      if (h >= 0 && l >= 0) {
        // For "%2F" this is 2 * 16 + 15 = 47, the code of '/'.
        bytes.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    bytes.push_back(s[i]);
  }
  // UTF-8 is checked after all escapes are decoded, because one character may span several:
  // "%C3%A9" is a single letter.
  return utf8_lossy(bytes);
}

std::string normalize_request_path(std::string_view path) {
  // This runs before decoding, so a final "%2F" is not taken for the trailing slash.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  // Checked after the leading '/' is gone: "//" comes down to nothing too.
  if (decoded.empty()) return "index.html";
  return decoded;
}

}  // namespace tarvo::assets
