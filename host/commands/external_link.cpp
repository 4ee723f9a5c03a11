#include "commands/external_link.h"

#include "bridge/args.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <utility>

namespace tarvo::commands {
namespace {

constexpr char kCommand[] = "open_external";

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

// The compiled rule, shared by all threads (a pattern is immutable; each match gets its own
// matcher). UREGEX_UNIX_LINES makes the line feed the only line terminator, so `.` refuses exactly
// U+000A and accepts CR, NEL, U+2028 and U+2029 like any other character.
const icu::RegexPattern* allowed_address_pattern() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(kAllowedAddressPattern), UREGEX_UNIX_LINES, where, status));
    if (U_FAILURE(status)) compiled.reset();
    return compiled;
  }();
  return pattern.get();
}

// The text as UTF-16, or nothing when it is not valid UTF-8 (ICU would silently put U+FFFD in).
std::optional<icu::UnicodeString> utf16_of(std::string_view text) {
  icu::UnicodeString out =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string back;
  out.toUTF8String(back);
  if (back != text) return std::nullopt;
  return out;
}

}  // namespace

bool is_allowed_address(std::string_view address) {
  const icu::RegexPattern* pattern = allowed_address_pattern();
  if (pattern == nullptr) return false;
  auto text = utf16_of(address);
  if (!text) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(*text, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

std::optional<std::string> program_named(std::string_view name) {
  auto text = utf16_of(name);
  if (!text) return std::nullopt;
  std::string lower;
  text->toLower(icu::Locale::getRoot()).toUTF8String(lower);
  for (const auto& [known, program] : kPrograms)
    if (lower == known) return std::string(program);
  return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> with_arg(const nlohmann::json& args) {
  auto name = bridge::optional_string_arg(args, "with", kCommand);
  if (!name || !*name) return name;
  auto program = program_named(**name);
  if (!program)
    return std::unexpected(std::string("invalid args `with` for command `") + kCommand + "`: unknown program " +
                           **name);
  return program;
}

std::expected<void, std::string> open_external(platform::Launcher& launcher, const nlohmann::json& args) {
  auto path = bridge::string_arg(args, "path", kCommand);
  if (!path) return std::unexpected(path.error());
  auto program = with_arg(args);
  if (!program) return std::unexpected(program.error());
  if (!is_allowed_address(*path)) return std::unexpected(kAddressRefused);
  auto opened = *program ? launcher.run_program(**program, *path) : launcher.open_with_default_handler(*path);
  if (!opened) return std::unexpected(kOpenFailedPrefix + platform::system_error_text(opened.error()));
  return {};
}

void offer_open_external(bridge::Bridge& bridge, platform::Launcher& launcher, bridge::WorkerPool& workers) {
  // The launcher may wait on the desktop (a program that starts slowly): never on the UI thread.
  bridge.offer(kCommand, [&workers, &launcher](const bridge::Call& call, const bridge::Reply& reply) {
    workers.post([&launcher, args = call.args, reply] {
      auto opened = open_external(launcher, args);
      if (!opened) return reply.reject(opened.error());
      reply.resolve();
    });
  });
}

}  // namespace tarvo::commands
