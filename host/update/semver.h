// Semantic versions (major.minor.patch, optional pre-release and build parts) and the update
// order. Unlike plain precedence, the build part orders too: no build part is lower than any,
// and numeric build identifiers with leading zeros compare by value, then by length.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build identifiers

  std::string text() const;  // canonical form, no leading "v"
};

// Parses exactly one version; the message says where it went wrong.
std::expected<Version, std::string> parse_version(std::string_view text);

// The full order, build part included. Equal only when every part is the same text.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace tarvo::update
