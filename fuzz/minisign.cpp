// minisign texts as an update server may send them, checked against a fixed key and signatures made
// by the minisign tool. The first byte chooses what the rest of the input replaces:
//   0  the payload: the real signatures hold for exactly the real payload;
//   1  the signature file (by the key): it is accepted only when its signature, trusted comment and
//      global signature lines are those of a real one; the untrusted comment and lines after the
//      fourth may be anything;
//   2  the public key file: it is accepted only when its key line carries the real key and id;
//   3  anything: payload, key argument and signature argument, split at the first two NUL bytes,
//      given as they are and as Base64 of themselves; no crash, and no acceptance of the fixed
//      payload unless the real key is given.
// Any text that decodes as Base64 is the canonical encoding of what it decodes to.
#include "support.h"

#include "update/minisign.h"

#include <sodium.h>

#include <array>
#include <vector>

namespace {

using namespace tarvo;

constexpr std::string_view kPayload = "TarvoLink update payload\n";
constexpr std::string_view kKeyFile =
    "untrusted comment: minisign public key 3C109C66E6C744AA\n"
    "RWSqRMfmZpwQPKyAhkVDsgfgJqF/KYQ8MVCshggkmY4MvAvOwkb2vIrh\n";
// The two ways minisign signs: the file itself ("Ed") and its BLAKE2b digest ("ED").
constexpr std::array<std::string_view, 2> kSignatureFiles = {
    "untrusted comment: signature from minisign secret key\n"
    "RWSqRMfmZpwQPJfrZSxSDiMS3SZMC+4kCqqH0HkC7CYnOWth4tARTltBCu2N9GNgbfuWp6mkq0okPmz4AyX8/Crgim/g7TqQiws=\n"
    "trusted comment: timestamp:1765000000\tfile:payload.bin\n"
    "G5iAWXznn1fKadTc6Pl7S7fWRlEe4waeIG83RtLKrqWEnqzTlYv9pVq3gk8JHW9TIz5SUrxxIFtBPuOjKo8SBA==\n",
    "untrusted comment: signature from minisign secret key\n"
    "RUSqRMfmZpwQPG3/YwD32cWhk5t607lgo0+F1mGOf22MHUL5QyH0//Kg+/A4ZzJpzYnncAANIx18toKGvDIMFqUvW7w1TW7waQI=\n"
    "trusted comment: timestamp:1765000000\tfile:payload.bin\tprehashed\n"
    "OZQecvWb4Lc5fuDF7RJnAhA71EDFyNh6H4rDV/qkM6b3w8Xn7Dxnzh5SrKwRidFfQnD9OCgGgZSSsD1cdPUTBA==\n",
};

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Lines as a minisign file has them: split at LF, a CR before it dropped. Kept apart from the
// checker's own splitting, so that the property does not lean on what it checks.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool verifies(std::string_view payload, std::string_view key_file, std::string_view signature_file) {
  return update::verify_minisign(payload, base64(key_file), base64(signature_file)).has_value();
}

void check_canonical_base64(std::string_view text) {
  if (auto decoded = update::decode_base64(text)) {
    FUZZ_CHECK(base64(*decoded) == text);
  } else {
    FUZZ_CHECK(!decoded.error().empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::text_of(data + 1, size - 1);
  check_canonical_base64(rest);

  switch (data[0] % 4) {
    case 0:
      for (std::string_view signature : kSignatureFiles)
        FUZZ_CHECK(verifies(rest, kKeyFile, signature) == (rest == kPayload));
      break;
    case 1: {
      if (!verifies(kPayload, kKeyFile, rest)) break;
      const auto given = lines_of(rest);
      bool matches_one = false;
      for (std::string_view signature : kSignatureFiles) {
        const auto real = lines_of(signature);
        matches_one = matches_one || (given[1] == real[1] && given[2] == real[2] && given[3] == real[3]);
      }
      FUZZ_CHECK(matches_one);
      break;
    }
    case 2: {
      bool accepted = false;
      for (std::string_view signature : kSignatureFiles) accepted = accepted || verifies(kPayload, rest, signature);
      if (!accepted) break;
      // Bytes 2 to 10 are the key's id, 10 to 42 the key itself; the first two only name the
      // algorithm.
      const auto given = update::decode_base64(lines_of(rest)[1]);
      const auto real = update::decode_base64(lines_of(kKeyFile)[1]);
      FUZZ_CHECK(given.has_value() && real.has_value() && given->size() == 42);
      FUZZ_CHECK(given->substr(2) == real->substr(2));
      break;
    }
    default: {
      const std::size_t first = rest.find('\0');
      const std::size_t second = first == std::string_view::npos ? first : rest.find('\0', first + 1);
      const std::string_view payload = rest.substr(0, first);
      const std::string_view key =
          first == std::string_view::npos ? std::string_view() : rest.substr(first + 1, second - first - 1);
      const std::string_view signature =
          second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
      (void)update::verify_minisign(payload, key, signature);
      const bool accepted = verifies(payload, key, signature);
      if (accepted && payload == kPayload) {
        const auto given = update::decode_base64(lines_of(key)[1]);
        const auto real = update::decode_base64(lines_of(kKeyFile)[1]);
        FUZZ_CHECK(given.has_value() && real.has_value() && given->substr(2) == real->substr(2));
      }
      break;
    }
  }
  return 0;
}
