#include "update/installer_arguments.h"

#include "text/utf16.h"
#include "text/utf8.h"

#include <cstdint>

namespace tarvo::update {
namespace {

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::string quote_for_nsis(std::string_view argument) {
  const bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string nsis_word(std::string_view text) {
  std::vector<std::uint8_t> units;
  text::utf8_to_utf16le(text::to_valid_utf8(text), units);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
    const unsigned unit = units[i] | (unsigned{units[i + 1]} << 8);
    const bool plain =
        (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || (unit >= '0' && unit <= '9') ||
        (unit < 0x80 && std::string_view("-_.=,+~@:").find(static_cast<char>(unit)) != std::string_view::npos);
    if (plain) {
      out += static_cast<char>(unit);
    } else {
      out += '%';
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
    }
  }
  return out;
}

std::size_t nsis_command_line_length(const std::filesystem::path& installer, std::string_view parameters) {
  std::vector<std::uint8_t> units;
  text::utf8_to_utf16le(text::to_valid_utf8(parameters), units);
  return installer.u16string().size() + 3 + units.size() / 2;
}

std::string escape_for_msi(std::string_view argument) {
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string escaped;
  for (char c : argument) escaped += c == '"' ? std::string("\"\"\"\"") : std::string(1, c);
  const std::size_t equals = escaped.find('=');
  if (escaped.starts_with('-') && equals != std::string::npos)
    return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
  return "\"\"" + escaped + "\"\"";
}

std::vector<std::string> nsis_arguments(InstallMode mode, const std::vector<std::string>& start_args,
                                        const std::vector<std::string>& installer_args) {
  std::vector<std::string> out;
  if (mode == InstallMode::quiet) out = {"/S", "/R"};
  if (mode == InstallMode::passive) out = {"/P", "/R"};
  out.push_back("/UPDATE");
  out.push_back("/ARGS");
  std::vector<std::string> quoted;
  quoted.reserve(start_args.size());
  for (const std::string& a : start_args) quoted.push_back(quote_for_nsis(text::to_valid_utf8(a)));
  if (!quoted.empty()) out.push_back(nsis_word(parameter_string(quoted)));
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  return out;
}

std::vector<std::string> msi_arguments(const std::filesystem::path& package, InstallMode mode,
                                       const std::vector<std::string>& start_args,
                                       const std::vector<std::string>& installer_args) {
  std::vector<std::string> out = {"/i", in_quotes(package.string())};
  out.push_back(mode == InstallMode::basic_ui ? "/qb+" : mode == InstallMode::quiet ? "/quiet" : "/passive");
  out.push_back("/promptrestart");
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  out.push_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> escaped;
  escaped.reserve(start_args.size());
  for (const std::string& a : start_args) escaped.push_back(escape_for_msi(text::to_valid_utf8(a)));
  out.push_back("LAUNCHAPPARGS=" + in_quotes(parameter_string(escaped)));
  return out;
}

std::string msi_program(const std::optional<std::string>& system_root) {
  if (!system_root) return "msiexec.exe";
  return *system_root + "\\System32\\msiexec.exe";
}

std::string parameter_string(const std::vector<std::string>& arguments) {
  std::string out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i) out += ' ';
    out += arguments[i];
  }
  return out;
}

}  // namespace tarvo::update
