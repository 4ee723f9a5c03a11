// The allowed-address rule and the `with` table of open_external. The whole input is tried as an
// address and as a program name; then, split at its first tab, as the `path` and `with` arguments.
// The rule is checked against a plain reading of it: a prefix, one word character, then at least
// one character that is not a line feed; only valid UTF-8 passes, and the launcher hears of an
// address once, only when it passes.
#include "support.h"

#include "commands/external_link.h"
#include "platform/memory/memory_launcher.h"
#include "text/utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

namespace {

using namespace tarvo;

bool word_character(UChar32 c) {
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
         type == U_COMBINING_SPACING_MARK || type == U_DECIMAL_DIGIT_NUMBER || type == U_CONNECTOR_PUNCTUATION ||
         u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL);
}

bool rule_allows(std::string_view address) {
  if (text::first_invalid_utf8(address) != std::string_view::npos) return false;
  for (const std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!address.starts_with(prefix)) continue;
    const std::string_view rest = address.substr(prefix.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(rest.data());
    const auto length = static_cast<std::int32_t>(rest.size());
    std::int32_t at = 0;
    if (at >= length) return false;
    UChar32 first;
    U8_NEXT(s, at, length, first);
    if (!word_character(first) || at >= length) return false;
    return rest[static_cast<std::size_t>(at)] != '\n';
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  FUZZ_CHECK(commands::is_allowed_address(input) == rule_allows(input));

  const auto program = commands::program_named(input);
  if (program) FUZZ_CHECK(text::first_invalid_utf8(input) == std::string_view::npos);

  // The whole operation with a JSON argument object: the launcher is asked once exactly when the
  // address passes and the program name, if any, is known.
  const std::size_t split = input.find('\t');
  nlohmann::json args = nlohmann::json::object();
  const std::string_view path = split == std::string_view::npos ? input : input.substr(0, split);
  args["path"] = std::string(path);
  if (split != std::string_view::npos) args["with"] = std::string(input.substr(split + 1));
  platform::MemoryLauncher launcher;
  const auto opened = commands::open_external(launcher, args);
  const bool known_program = split == std::string_view::npos || commands::program_named(input.substr(split + 1));
  const bool should_open = known_program && commands::is_allowed_address(path);
  FUZZ_CHECK(opened.has_value() == should_open);
  FUZZ_CHECK(launcher.requests().size() == (should_open ? 1u : 0u));
  if (should_open) FUZZ_CHECK(launcher.requests().front().address == path);
  return 0;
}
