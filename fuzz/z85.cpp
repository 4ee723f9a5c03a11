// Z85 encoding of the bridge token: five characters of the alphabet per four bytes, and the text
// decodes back to the same bytes; a length that is not a multiple of four is refused.
#include "support.h"

#include "bridge/z85.h"

#include <span>
#include <vector>

namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Written from the alphabet alone, independently of the encoder.
std::vector<std::uint8_t> decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 5 <= text.size(); i += 5) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 5; ++k) value = value * 85 + kAlphabet.find(text[i + k]);
    FUZZ_CHECK(value <= 0xFFFFFFFFu);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto whole = tarvo::bridge::z85_encode(bytes);
  FUZZ_CHECK(whole.has_value() == (size % 4 == 0));

  const auto usable = bytes.first(size - size % 4);
  const auto text = tarvo::bridge::z85_encode(usable);
  FUZZ_CHECK(text.has_value());
  FUZZ_CHECK(text->size() == usable.size() / 4 * 5);
  FUZZ_CHECK(text->find_first_not_of(kAlphabet) == std::string::npos);
  const std::vector<std::uint8_t> back = decode(*text);
  FUZZ_CHECK(std::equal(back.begin(), back.end(), usable.begin(), usable.end()));
  return 0;
}
