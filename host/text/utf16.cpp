/*
 * Converts text between UTF-8 and UTF-16 little-endian, one character at a time. Going out,
 * utf8_step checks each sequence before code_point decodes it and put_unit writes one or two
 * units. Coming back, surrogate pairs are joined into a code point, which put_utf8 writes as one
 * to four bytes. Malformed input ends either conversion rather than being replaced.
 */
#include "text/utf16.h"

#include "text/utf8.h"

namespace tarvo::text {
namespace {

void put_unit(std::vector<std::uint8_t>& out, std::uint32_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

// The code point of a well-formed UTF-8 sequence.
std::uint32_t code_point(std::string_view sequence) {
  // Indexed by the sequence length, 1 to 4, to keep the payload bits of the lead byte. E2 82 AC
  // goes 0x02, 0x82, 0x20AC.
  static constexpr std::uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  std::uint32_t cp = static_cast<unsigned char>(sequence[0]) & kLeadMask[sequence.size()];
  for (char c : sequence.substr(1)) cp = (cp << 6) | (static_cast<unsigned char>(c) & 0x3Fu);
  return cp;
}

void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool utf8_to_utf16le(std::string_view text, std::vector<std::uint8_t>& out) {
  // Two bytes per input byte is enough: one to three UTF-8 bytes become one unit, four become two.
  out.reserve(out.size() + 2 * text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = utf8_step(text, at);
    if (!step.valid) return false;
    std::uint32_t cp = code_point(text.substr(at, step.length));
    if (cp < 0x10000) {
      put_unit(out, cp);
    } else {
      // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200 and gives the pair D83D DE00.
      cp -= 0x10000;
      put_unit(out, 0xD800 + (cp >> 10));
      put_unit(out, 0xDC00 + (cp & 0x3FF));
    }
    at += step.length;
  }
  return true;
}

std::optional<std::string> utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string text;
  text.reserve(bytes.size() / 2 * 3);  // no UTF-16 code unit takes more than 3 UTF-8 bytes
  auto unit_at = [&](std::size_t i) { return static_cast<std::uint32_t>(bytes[i] | (bytes[i + 1] << 8)); };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t cp = unit_at(i);
    // A low surrogate met here has no high one before it, since a proper pair is consumed whole
    // below.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // Also keeps unit_at from reading past the end.
      if (i + 2 >= bytes.size()) return std::nullopt;
      const std::uint32_t low = unit_at(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    put_utf8(text, cp);
  }
  return text;
}

}  // namespace tarvo::text
