// minisign signature checking for update packages: the public key and the signature are each the
// standard Base64 encoding of the file's text (LF or CR LF line ends). Both algorithms are
// accepted: "Ed" signs the file itself, "ED" its BLAKE2b-512 digest. The global signature over
// the signature and the trusted comment must hold as well.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarvo::update {

// Nothing when `data` carries a good signature by the key; otherwise the reason.
std::expected<void, std::string> verify_minisign(std::string_view data, std::string_view pubkey_base64,
                                                 std::string_view signature_base64);

// Standard Base64 with "=" padding; the error names the first offending symbol.
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace tarvo::update
