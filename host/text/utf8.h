// UTF-8 checking shared by the modules that take text from outside.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::text {

// One step through UTF-8 text at byte `at` (< text.size()): a whole well-formed character
// (`valid`), or the maximal ill-formed subpart there, which is never empty.
struct Utf8Step {
  std::size_t length;
  bool valid;
};
Utf8Step utf8_step(std::string_view text, std::size_t at);

// Where the first ill-formed sequence starts, or npos when `text` is well-formed UTF-8.
std::size_t first_invalid_utf8(std::string_view text);

// The text with every maximal ill-formed subpart replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace tarvo::text
