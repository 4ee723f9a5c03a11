// Helpers shared by the key vault's unit and integration tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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

// Keys that must come back exactly as they were stored, with the size of their UTF-16 blob.
struct RoundTripKey {
  const char* name;
  std::string key;
  std::size_t blob_size;
};
inline std::vector<RoundTripKey> round_trip_keys() {
  return {
      {"empty", "", 0},
      {"blanks kept", " key with blanks ", 34},
      {"tab and newline kept", "\tkey\n", 10},
      {"inner NUL", std::string("a\0b", 3), 6},
      {"non-ASCII", "cl\xC3\xA9-\xD0\xBA\xD0\xBB-\xE9\x8D\xB5-" + std::string(kKeyChar), 2 * 11},
      {"1280 ASCII", std::string(1280, 'k'), 2560},
      {"640 astral", repeat(kKeyChar, 640), 2560},
      {"1278 ASCII and one astral", std::string(1278, 'k') + kKeyChar, 2560},
  };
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
