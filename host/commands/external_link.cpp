/*
 * Opens an address from the page in the desktop's default handler or in a listed program, once the
 * address has passed the prefix rule. Decoding the arguments comes first and turns `with` into a
 * program from the table or refuses the call. The direct call and the offered operation then meet
 * in `open_address`, which tests the address before the launcher sees it. No state is kept here;
 * the launcher is borrowed.
 */
#include "commands/external_link.h"

#include "text/unicode_tables.h"
#include "text/utf8.h"

#include <array>
#include <memory>
#include <utility>

namespace tarvo::commands {
namespace {

constexpr char kCommand[] = "open_external";

// Left is the lower-cased name looked up, right the program handed to the launcher. Keys must be
// lower-case ASCII, since `program_named` lowers its input before comparing; a key with a capital
// would never match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kPrograms = {{
    {"open", "open"},
    {"start", "start"},
    {"xdg-open", "xdg-open"},
    {"gio", "gio"},
    {"gnome-open", "gnome-open"},
    {"kde-open", "kde-open"},
    {"wslview", "wslview"},
    {"firefox", "firefox"},
    {"chrome", "google-chrome"},
    {"google chrome", "google-chrome"},
    {"chromium", "chromium"},
    {"safari", "safari"},
}};

// The characters of valid UTF-8 text one by one; nothing when the text is not valid UTF-8.
std::optional<std::u32string> code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size();) {
    const text::Utf8Step step = text::utf8_step(text, at);
    if (!step.valid) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[at]);
    // Masks the length bits off the lead byte: for C3 A9, length 2 keeps 0x1F, giving 3, and the
    // next byte adds six bits, (3 << 6) | 0x29 = 0xE9.
    char32_t c = step.length == 1 ? lead : lead & (0x7F >> step.length);
    for (std::size_t i = 1; i < step.length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    out += c;
    at += step.length;
  }
  return out;
}

}  // namespace

// The rule read plainly: one of the prefixes (case-sensitive), a word character, then at least one
// more character, which must not be a line feed. Nothing after that is examined.
bool is_allowed_address(std::string_view address) {
  auto text = code_points(address);
  if (!text) return false;
  for (const std::u32string_view prefix : {U"mailto:", U"tel:", U"http://", U"https://"}) {
    if (!std::u32string_view(*text).starts_with(prefix)) continue;
    const std::u32string_view rest = std::u32string_view(*text).substr(prefix.size());
    // Two characters are enough to decide, as the pattern's `\w+` can give back all but one:
    // "tel:12" passes, "tel:1" does not. No prefix is the start of another, so the first match
    // settles the answer.
    return rest.size() >= 2 && text::is_word_character(rest[0]) && rest[1] != U'\n';
  }
  return false;
}

std::optional<std::string> program_named(std::string_view name) {
  auto text = code_points(name);
  if (!text) return std::nullopt;
  // Every name in the table is ASCII: a character whose lower case is not ASCII matches none.
  std::string lower;
  for (const char32_t c : *text) {
    auto ascii = text::ascii_lower_case(c);
    if (!ascii) return std::nullopt;
    lower += *ascii;
  }
  for (const auto& [known, program] : kPrograms)
    if (lower == known) return std::string(program);
  return std::nullopt;
}

OpenExternalArgs OpenExternalArgs::read(bridge::ArgReader& in) {
  OpenExternalArgs args{.path = in.string("path"), .program = std::nullopt};
  if (auto name = in.optional_string("with")) {
    args.program = program_named(*name);
    // Without this refusal an unknown name would look like an absent `with`, and the address would
    // open in the default handler.
    if (!args.program) in.refuse("with", "unknown program " + *name);
  }
  return args;
}

std::expected<void, std::string> open_address(platform::Launcher& launcher, const OpenExternalArgs& args) {
  if (!is_allowed_address(args.path)) return std::unexpected(kAddressRefused);
  auto opened =
      args.program ? launcher.run_program(*args.program, args.path) : launcher.open_with_default_handler(args.path);
  if (!opened) return std::unexpected(kOpenFailedPrefix + platform::system_error_text(opened.error()));
  return {};
}

std::expected<void, std::string> open_external(platform::Launcher& launcher, const nlohmann::json& args) {
  auto decoded = bridge::decode<OpenExternalArgs>(args, kCommand);
  if (!decoded) return std::unexpected(decoded.error());
  return open_address(launcher, *decoded);
}

// The offer holds a reference to `launcher`, which must outlive it.
std::vector<bridge::Offer> external_link_operations(platform::Launcher& launcher) {
  return {bridge::declare<OpenExternalArgs>(
      kCommand, bridge::Kind::module_operation, bridge::Thread::workers,
      [&launcher](const bridge::Call&, const OpenExternalArgs& args, const bridge::Reply& reply) {
        auto opened = open_address(launcher, args);
        if (!opened) return reply.reject(opened.error());
        reply.resolve();
      })};
}

}  // namespace tarvo::commands
