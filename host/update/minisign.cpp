#include "update/minisign.h"

#include "text/utf8.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace tarvo::update {
namespace {

constexpr char kInvalidEncoding[] = "Invalid encoding in minisign data";
constexpr char kUnsupported[] = "This signature algorithm is not supported by this implementation";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Both texts are refused in the same words when they are not UTF-8: the undecodable text is named,
// and the way on is the signature file's contents, which is what a faulty manifest most often
// gets wrong.
std::expected<std::string, std::string> decoded_text(std::string_view base64, std::string_view what) {
  auto bytes = decode_base64(base64);
  if (!bytes) return std::unexpected(bytes.error());
  if (text::first_invalid_utf8(*bytes) != std::string_view::npos)
    return std::unexpected("invalid utf-8 in the decoded " + std::string(what) + " `" + text::to_valid_utf8(*bytes) +
                           "`: the signature must be the contents of the signature file");
  return std::move(*bytes);
}

bool known_algorithm(std::string_view bytes) { return bytes.starts_with("Ed") || bytes.starts_with("ED"); }

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (sodium_init() < 0) return std::unexpected("the cryptography library could not start");
  // The library takes some bytes above 0x7F for symbols of the alphabet, so it only gets the text
  // before the first of them; that byte is then the first offending symbol.
  const std::string_view ascii = text.substr(
      0, static_cast<std::size_t>(
             std::ranges::find_if(text, [](char c) { return static_cast<unsigned char>(c) > 0x7F; }) - text.begin()));
  std::string out(ascii.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), ascii.data(), ascii.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    const std::size_t offset = end == nullptr ? 0 : static_cast<std::size_t>(end - text.data());
    if (offset < text.size())
      return std::unexpected("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[offset])) +
                             ", offset " + std::to_string(offset) + ".");
    return std::unexpected("Invalid padding");
  }
  out.resize(length);
  return out;
}

std::expected<void, std::string> verify_minisign(std::string_view data, std::string_view pubkey_base64,
                                                 std::string_view signature_base64) {
  if (sodium_init() < 0) return std::unexpected("the cryptography library could not start");
  auto key_text = decoded_text(pubkey_base64, "public key");
  if (!key_text) return std::unexpected(key_text.error());
  auto sig_text = decoded_text(signature_base64, "signature");
  if (!sig_text) return std::unexpected(sig_text.error());

  const auto key_lines = lines_of(*key_text);
  if (key_lines.size() < 2) return std::unexpected(kInvalidEncoding);
  auto key = decode_base64(key_lines[1]);
  if (!key || key->size() != 42) return std::unexpected(kInvalidEncoding);
  if (!known_algorithm(*key)) return std::unexpected(kUnsupported);

  const auto sig_lines = lines_of(*sig_text);
  if (sig_lines.size() < 4) return std::unexpected(kInvalidEncoding);
  auto signature = decode_base64(sig_lines[1]);
  auto global = decode_base64(sig_lines[3]);
  if (!signature || signature->size() != 74 || !global || global->size() != 64 ||
      !sig_lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(kInvalidEncoding);
  if (!known_algorithm(*signature)) return std::unexpected(kUnsupported);

  if (std::memcmp(key->data() + 2, signature->data() + 2, 8) != 0)
    return std::unexpected("The signature was created with a different key than the one provided");

  const auto* public_key = reinterpret_cast<const unsigned char*>(key->data() + 10);
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(signature->data() + 10);
  bool valid = false;
  if ((*signature)[1] == 'D') {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    valid = crypto_sign_verify_detached(sig_bytes, digest.data(), digest.size(), public_key) == 0;
  } else {
    valid = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                        public_key) == 0;
  }
  if (valid) {
    std::string signed_comment(signature->substr(10, 64));
    signed_comment += sig_lines[2].substr(kTrustedPrefix.size());
    valid = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                        reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                        signed_comment.size(), public_key) == 0;
  }
  if (!valid) return std::unexpected("The signature verification failed");
  return {};
}

}  // namespace tarvo::update
