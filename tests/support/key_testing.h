// Helpers shared by the key vault's unit and integration tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>

namespace tarvo::testing_support {

constexpr char kTarget[] = "tarvo-key.tarvolink-desktop";
constexpr char kKeyChar[] = "\xF0\x9F\x94\x91";  // U+1F511, two UTF-16 code units
constexpr char kTooLong[] = "Attribute 'password' is longer than platform limit of 2560 chars";
constexpr char kBadEncoding[] = "Password cannot be UTF-8 encoded";

inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Compares keys without ever printing them: a failure names lengths and where they differ.
inline ::testing::AssertionResult same_key(const std::expected<std::string, std::string>& got,
                                           const std::string& want) {
  if (!got) return ::testing::AssertionFailure() << "failed with \"" << got.error() << "\"";
  if (*got == want) return ::testing::AssertionSuccess();
  auto diff = std::ranges::mismatch(*got, want);
  return ::testing::AssertionFailure() << "got " << got->size() << " bytes, want " << want.size()
                                       << "; first difference at byte " << (diff.in1 - got->begin());
}

}  // namespace tarvo::testing_support
