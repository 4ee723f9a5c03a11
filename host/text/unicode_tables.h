// Unicode properties the host needs, from tables generated at build time out of ICU's data
// (tools/unicode_tables.cpp), so that they read the same on every platform.
#pragma once

#include <optional>
#include <string_view>

namespace tarvo::text {

// A word character of regular expressions: alphabetic, a mark, a decimal digit, connector
// punctuation or a join control.
bool is_word_character(char32_t c);

// The full lower case of `c` (root locale) when it is ASCII text; nothing otherwise.
std::optional<std::string_view> ascii_lower_case(char32_t c);

}  // namespace tarvo::text
