// The allowed-address rule and the program names, built from tables generated out of ICU's data,
// against ICU itself: its regex engine with the rule as written, and its full lower-casing.
#include "commands/external_link.h"
#include "text/unicode_tables.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::commands {
namespace {

TEST(AllowedAddressAgainstIcu, EveryCodePointReadsAsIcusRegexReadsIt) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(kAllowedAddressPattern), UREGEX_UNIX_LINES, where, status));
  ASSERT_TRUE(U_SUCCESS(status));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
  ASSERT_TRUE(U_SUCCESS(status));
  int differences = 0;
  auto compare = [&](const icu::UnicodeString& text, UChar32 c) {
    matcher->reset(text);
    const bool icu_allows = matcher->find(status);
    std::string address;
    text.toUTF8String(address);
    if (U_FAILURE(status) || is_allowed_address(address) != icu_allows) {
      ++differences;
      ADD_FAILURE() << "U+" << std::hex << c << " in " << address << ": ICU " << (icu_allows ? "allows" : "refuses");
    }
  };
  // Every character first after the prefix, where \w decides.
  for (UChar32 c = 0; c <= 0x10FFFF && differences < 10; ++c)
    if (!U_IS_SURROGATE(c)) compare(icu::UnicodeString(u"https://").append(c).append(u'x'), c);
  // Second, where only the line feed is refused: the other line ends and a few others.
  for (const UChar32 c : {0x0A, 0x0D, 0x0B, 0x0C, 0x85, 0x2028, 0x2029, 0x00, 0x20, 0x10FFFF})
    compare(icu::UnicodeString(u"tel:1").append(c), c);
}

TEST(ProgramNamesAgainstIcu, LowerCasingIsUnicodes) {
  // The table holds exactly the characters whose full lower case (ICU, root locale) is ASCII.
  int differences = 0;
  for (UChar32 c = 0; c <= 0x10FFFF && differences < 10; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    std::string lower;
    icu::UnicodeString(c).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    const bool ascii = std::ranges::all_of(lower, [](char b) { return static_cast<unsigned char>(b) < 0x80; });
    const auto table = text::ascii_lower_case(static_cast<char32_t>(c));
    if (table != (ascii ? std::optional<std::string_view>(lower) : std::nullopt)) {
      ++differences;
      ADD_FAILURE() << "U+" << std::hex << c << ": ICU lower-cases it to " << lower;
    }
  }
  EXPECT_EQ(program_named("Google Chrome"), "google-chrome");
  EXPECT_EQ(program_named("\xE2\x84\xAA"
                          "de-open"),
            "kde-open");                                     // KELVIN SIGN lower-cases to k
  EXPECT_EQ(program_named("F\xC4\xB0REFOX"), std::nullopt);  // capital I with dot: i and a combining dot
}

}  // namespace
}  // namespace tarvo::commands
