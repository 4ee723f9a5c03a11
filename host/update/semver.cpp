#include "update/semver.h"

#include <algorithm>
#include <limits>

namespace tarvo::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::string describe(std::string_view text, std::size_t at) {
  if (at >= text.size()) return "unexpected end of input";
  return "unexpected character '" + std::string(1, text[at]) + "' at position " + std::to_string(at);
}

std::expected<std::uint64_t, std::string> number(std::string_view text, std::size_t& at, std::string_view what) {
  const std::size_t start = at;
  std::uint64_t value = 0;
  while (at < text.size() && is_digit(text[at])) {
    const auto digit = static_cast<std::uint64_t>(text[at] - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return std::unexpected("value of " + std::string(what) + " version number is too large");
    value = value * 10 + digit;
    ++at;
  }
  if (at == start)
    return std::unexpected(describe(text, at) + " while parsing " + std::string(what) + " version number");
  if (at - start > 1 && text[start] == '0')
    return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
  return value;
}

std::expected<std::vector<std::string>, std::string> identifiers(std::string_view text, std::size_t& at,
                                                                 bool pre_release) {
  const char* what = pre_release ? "pre-release identifier" : "build metadata";
  std::vector<std::string> out;
  while (true) {
    const std::size_t start = at;
    while (at < text.size() && is_ident_char(text[at])) ++at;
    const std::string_view ident = text.substr(start, at - start);
    if (ident.empty()) {
      if (at < text.size() && text[at] != '.' && text[at] != '+')
        return std::unexpected(describe(text, at) + " while parsing " + what);
      return std::unexpected(std::string("empty identifier segment in ") + what);
    }
    if (pre_release && ident.size() > 1 && ident.front() == '0' && all_digits(ident))
      return std::unexpected("invalid leading zero in pre-release identifier");
    out.emplace_back(ident);
    if (at < text.size() && text[at] == '.') {
      ++at;
      continue;
    }
    return out;
  }
}

// Identifiers of a pre-release or build part, left to right.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                         bool build) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const std::string& x = a[i];
    const std::string& y = b[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Compared by value without converting, so any length works; leading zeros only matter
      // for build identifiers, where the longer text is greater once the values are equal.
      const std::string_view xv = std::string_view(x).substr(std::min(x.find_first_not_of('0'), x.size()));
      const std::string_view yv = std::string_view(y).substr(std::min(y.find_first_not_of('0'), y.size()));
      if (auto c = xv.size() <=> yv.size(); c != 0) return c;
      if (auto c = xv.compare(yv) <=> 0; c != 0) return c;
      if (build) {
        if (auto c = x.size() <=> y.size(); c != 0) return c;
      }
      continue;
    }
    if (xn != yn) return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = x.compare(y) <=> 0; c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::string Version::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&out](char lead, const std::vector<std::string>& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      out += i == 0 ? lead : '.';
      out += parts[i];
    }
  };
  join('-', pre);
  join('+', build);
  return out;
}

std::expected<Version, std::string> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string, expected a semver version");
  Version v;
  std::size_t at = 0;
  const char* names[] = {"major", "minor", "patch"};
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = number(text, at, names[i]);
    if (!n) return std::unexpected(n.error());
    *parts[i] = *n;
    if (i < 2) {
      if (at >= text.size() || text[at] != '.')
        return std::unexpected(describe(text, at) + " after " + names[i] + " version number");
      ++at;
    }
  }
  if (at < text.size() && text[at] == '-') {
    ++at;
    auto pre = identifiers(text, at, true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
  }
  if (at < text.size() && text[at] == '+') {
    ++at;
    auto build = identifiers(text, at, false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
  }
  if (at < text.size()) return std::unexpected(describe(text, at) + " after the version");
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre, false); c != 0) return c;
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(a.build, b.build, true);
}

}  // namespace tarvo::update
