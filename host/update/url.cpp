/*
 * Turns text into a canonical absolute URL in one pass over scheme, authority, path, query and
 * fragment. A view of the remaining text shrinks from the front as each part is taken, and the
 * part is appended to the output at once, so the steps cannot change places. A small table of
 * special schemes decides whether an authority is required, whether a backslash counts as a slash,
 * which port is dropped and how the query is encoded. The first part that cannot be accepted ends
 * the parse with a message.
 */
#include "update/url.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tarvo::update {
namespace {

struct Special {
  std::string_view scheme;
  std::optional<std::uint16_t> default_port;
};
constexpr std::array<Special, 6> kSpecial = {
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", std::nullopt}}};

// The pointer refers to the constant table and stays valid for the whole run. Null means an
// ordinary scheme.
const Special* special_scheme(std::string_view scheme) {
  for (const Special& s : kSpecial)
    if (s.scheme == scheme) return &s;
  return nullptr;
}

// These helpers know ASCII only and do not depend on the locale. Unlike the `<cctype>` functions,
// they are also defined for negative `char` values.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

enum class Part { path, query, special_query, fragment, userinfo };

// No set contains '%', so existing escapes pass through: "%20" stays "%20" and does not become
// "%2520". Bytes outside ASCII are encoded one by one, so a UTF-8 "é" becomes "%C3%A9".
bool must_encode(unsigned char c, Part part) {
  if (c < 0x20 || c >= 0x7F) return true;
  switch (part) {
    case Part::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Part::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Part::special_query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case Part::path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case Part::userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}' ||
             c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
             c == '^' || c == '|';
  }
  return false;
}

void append_encoded(std::string& out, std::string_view text, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (must_encode(c, part)) {
      out += '%';
      // High half first, then low: '{' is 0x7B and gives "%7B".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

bool forbidden_host_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  // '%' is in the list, so a percent-encoded host is refused, not decoded.
  static constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Here `special` means that a host is required; the caller passes false for `file` even though
// that scheme is in the table.
std::expected<std::string, std::string> parse_host(std::string_view host, bool special) {
  if (host.empty()) {
    if (special) return std::unexpected("empty host");
    return std::string();
  }
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 3) return std::unexpected("invalid IPv6 address");
    for (char c : host.substr(1, host.size() - 2))
      if (!is_digit(c) && (lower(c) < 'a' || lower(c) > 'f') && c != ':' && c != '.')
        return std::unexpected("invalid IPv6 address");
    // The brackets stay in the result and only letter case changes: "[2001:DB8::1]" becomes
    // "[2001:db8::1]".
    std::string out(host);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
  }
  std::string out;
  for (char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return std::unexpected("invalid international domain name");
    if (forbidden_host_char(c)) return std::unexpected("invalid domain character");
    out += lower(ch);
  }
  return out;
}

// Removes "." and ".." segments, as a browser does.
std::string normalise_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 1;  // after the leading "/"
  bool trailing_slash = false;
  // The test is `<=` so that a closing slash yields one last empty segment. For "/a/" the second
  // round starts at 3, the size of the path, and the output is "/a/" again; with `<` the slash
  // would be lost.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    const bool last = end == path.size();
    if (seg == "." || seg == "%2e" || seg == "%2E") {
      trailing_slash = last;
    } else if (seg == ".." || seg == ".%2e" || seg == ".%2E" || seg == "%2e." || seg == "%2E." || seg == "%2e%2e" ||
               seg == "%2E%2E" || seg == "%2e%2E" || seg == "%2E%2e") {
      // At the root there is nothing to remove, so "/../x" gives "/x". As the last segment it
      // leaves a slash behind: "/a/b/.." gives "/a/".
      if (!segments.empty()) segments.pop_back();
      trailing_slash = last;
    } else {
      segments.push_back(seg);
      trailing_slash = false;
    }
    start = end + 1;
  }
  std::string out;
  for (std::string_view seg : segments) {
    out += '/';
    out += seg;
  }
  if (trailing_slash || out.empty()) out += '/';
  return out;
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  std::size_t at = 0;
  if (text.empty() || !is_alpha(text[0])) return std::unexpected("relative URL without a base");
  while (at < text.size() &&
         (is_alpha(text[at]) || is_digit(text[at]) || text[at] == '+' || text[at] == '-' || text[at] == '.'))
    ++at;
  // The scheme must run straight up to a colon. "example.com/x" stops at the slash and is refused,
  // while "host:8080" is read as a URL whose scheme is "host".
  if (at == text.size() || text[at] != ':') return std::unexpected("relative URL without a base");

  Url url;
  url.scheme = text.substr(0, at);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), lower);
  ++at;
  const Special* special = special_scheme(url.scheme);
  // `rest` and the views cut from it point into `text`, which must not change from here on.
  std::string_view rest = std::string_view(text).substr(at);
  auto is_slash = [special](char c) { return c == '/' || (special != nullptr && c == '\\'); };

  std::string out = url.scheme + ":";
  const bool has_authority = special != nullptr || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
  if (has_authority) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);

    std::string userinfo;
    // The last '@' divides user info from host, so "a@b@host" gives the user info "a%40b" and the
    // host "host".
    if (const std::size_t at_sign = authority.rfind('@'); at_sign != std::string_view::npos) {
      append_encoded(userinfo, authority.substr(0, at_sign), Part::userinfo);
      authority.remove_prefix(at_sign + 1);
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // A colon inside brackets belongs to the address. "[::1]:8080" is split at its last colon, but
    // "[::1]" has no port because its last colon comes before the bracket.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      host_text = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
    auto host = parse_host(host_text, special != nullptr && url.scheme != "file");
    if (!host) return std::unexpected(host.error());
    url.host = *host;
    if (port_text && !port_text->empty()) {
      unsigned long value = 0;
      for (char c : *port_text) {
        if (!is_digit(c)) return std::unexpected("invalid port number");
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Testing after each digit keeps a long number from overflowing: the value never exceeds
        // 655359 before it is refused.
        if (value > 65535) return std::unexpected("invalid port number");
      }
      // ":443" is dropped for https but kept for http. Without a special scheme there is no
      // default, so a given port is kept.
      if (special == nullptr || special->default_port != value) url.port = static_cast<std::uint16_t>(value);
    }
    if (url.host.empty() && (!userinfo.empty() || url.port)) return std::unexpected("empty host");
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  }

  std::size_t path_end = 0;
  while (path_end < rest.size() && rest[path_end] != '?' && rest[path_end] != '#') ++path_end;
  std::string path(rest.substr(0, path_end));
  rest.remove_prefix(path_end);
  // Only the path is converted; backslashes in the query and fragment stay.
  if (special != nullptr) std::replace(path.begin(), path.end(), '\\', '/');
  if (has_authority && special == nullptr && path.empty()) {
    // "socks5://host:1080" keeps its empty path.
  } else if (has_authority || (!path.empty() && path.front() == '/')) {
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    std::string encoded;
    append_encoded(encoded, path, Part::path);
    // Encoding leaves '.', '/' and '%' alone, so doing it first neither creates nor hides a dot
    // segment.
    out += normalise_path(encoded);
  } else {
    append_encoded(out, path, Part::fragment);  // an opaque path
  }

  if (!rest.empty() && rest.front() == '?') {
    std::size_t end = rest.find('#');
    if (end == std::string_view::npos) end = rest.size();
    out += '?';
    append_encoded(out, rest.substr(1, end - 1), special != nullptr ? Part::special_query : Part::query);
    rest.remove_prefix(end);
  }
  if (!rest.empty() && rest.front() == '#') {
    out += '#';
    append_encoded(out, rest.substr(1), Part::fragment);
  }
  url.href = std::move(out);
  return url;
}

}  // namespace tarvo::update
