// The command lines that start a Windows installer: the NSIS setup program's arguments, msiexec's
// arguments for an MSI package, and the start arguments carried through either to the new copy.
#pragma once

#include "update/settings.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::update {

// One start argument quoted for an NSIS installer's command line.
std::string quote_for_nsis(std::string_view argument);
// `text` as one word that an NSIS installer cannot take for a switch of its own, whatever it holds.
// The installer reads its whole command line for /S, /NCRC and /D= before its script runs, word by
// word, with no regard for a backslash before a quote, so a start argument such as `x" /S "y` would
// make it silent and `a" /D=C:\elsewhere` move it. So each UTF-16 unit of `text` other than a letter,
// a digit or one of -_.=,+~@: is written as "%" and four upper-case hexadecimal digits: the word
// holds no blank, quote, slash or backslash. packaging/windows/tarvolink.nsi decodes it.
std::string nsis_word(std::string_view text);
// How many UTF-16 units the command line `"installer" parameters` takes, the form in which the
// shell starts it. An NSIS installer keeps at most kNsisCommandLineLimit of them.
std::size_t nsis_command_line_length(const std::filesystem::path& installer, std::string_view parameters);
// NSIS's longest text (1024 units, its end included), which holds its own command line.
inline constexpr std::size_t kNsisCommandLineLimit = 1023;

// One start argument escaped for the MSI property LAUNCHAPPARGS.
std::string escape_for_msi(std::string_view argument);

// The installer's arguments. `start_args` come without the program path. For NSIS they are quoted
// for a command line, joined by single spaces and handed over as one nsis_word after /ARGS, which
// the installer decodes into the command line of the copy it starts again.
std::vector<std::string> nsis_arguments(InstallMode mode, const std::vector<std::string>& start_args,
                                        const std::vector<std::string>& installer_args);
std::vector<std::string> msi_arguments(const std::filesystem::path& package, InstallMode mode,
                                       const std::vector<std::string>& start_args,
                                       const std::vector<std::string>& installer_args);
// <Windows folder>\System32\msiexec.exe (the folder SYSTEMROOT names), or msiexec.exe without one.
std::string msi_program(const std::optional<std::string>& system_root);
// The arguments joined by single spaces.
std::string parameter_string(const std::vector<std::string>& arguments);

}  // namespace tarvo::update
