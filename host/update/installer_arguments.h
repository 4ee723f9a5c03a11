// The command lines that start a Windows installer: the NSIS setup program's arguments, msiexec's
// arguments for an MSI package, and the start arguments carried through either to the new copy.
#pragma once

#include "update/settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::update {

// One start argument quoted for an NSIS installer's command line.
std::string quote_for_nsis(std::string_view argument);
// One start argument escaped for the MSI property LAUNCHAPPARGS.
std::string escape_for_msi(std::string_view argument);

// The installer's arguments. `start_args` come without the program path.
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
