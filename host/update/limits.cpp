#include "update/limits.h"

#include "text/utf8.h"

namespace tarvo::update {

std::string short_quote(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text::to_valid_utf8(text);
  std::size_t end = max_bytes;
  // Back to the start of a UTF-8 sequence, so the cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text::to_valid_utf8(text.substr(0, end)) + "…";
}

}  // namespace tarvo::update
