#include "update/installer_arguments.h"

#include <gtest/gtest.h>

namespace tarvo::update {
namespace {

TEST(UpdateInstaller, QuotesStartArgumentsForBothInstallers) {
  const std::vector<std::pair<std::string, std::string>> nsis = {
      {"--x", "--x"},
      {"", "\"\""},
      {"C:\\My Files\\", "\"C:\\My Files\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "a\\\\\\\"b"},
      {"/flag", "\"/flag\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\path\\", "C:\\path\\"},
  };
  for (const auto& [in, out] : nsis) EXPECT_EQ(quote_for_nsis(in), out) << in;

  const std::vector<std::pair<std::string, std::string>> msi = {
      {"--x", "--x"},
      {"", "\"\"\"\""},
      {"--name=My App", "--name=\"\"My App\"\""},
      {"My App", "\"\"My App\"\""},
      {"say \"hi\"", "\"\"say \"\"\"\"hi\"\"\"\"\"\""},
      {"-a=\"b\"", "-a=\"\"\"\"\"\"b\"\"\"\"\"\""},
      {"x=1 2", "\"\"x=1 2\"\""},
  };
  for (const auto& [in, out] : msi) EXPECT_EQ(escape_for_msi(in), out) << in;
}

TEST(UpdateInstaller, BuildsTheInstallerCommandLines) {
  EXPECT_EQ(parameter_string(nsis_arguments(InstallMode::passive, {}, {})), "/P /R /UPDATE /ARGS");
  EXPECT_EQ(parameter_string(nsis_arguments(InstallMode::passive, {"--x"}, {})), "/P /R /UPDATE /ARGS --x");
  EXPECT_EQ(parameter_string(nsis_arguments(InstallMode::quiet, {"a b", std::string("\xff", 1)}, {"/D=C:\\x"})),
            "/S /R /UPDATE /ARGS \"a b\" \xEF\xBF\xBD /D=C:\\x");
  EXPECT_EQ(parameter_string(nsis_arguments(InstallMode::basic_ui, {}, {})), "/UPDATE /ARGS");
  EXPECT_EQ(msi_arguments("C:\\Temp\\TarvoLink-0.2.0-installer.msi", InstallMode::passive, {"--x"}, {}),
            (std::vector<std::string>{"/i", "\"C:\\Temp\\TarvoLink-0.2.0-installer.msi\"", "/passive", "/promptrestart",
                                      "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"--x\""}));
  EXPECT_EQ(msi_arguments("p.msi", InstallMode::basic_ui, {"My App", ""}, {"ALLUSERS=1"}),
            (std::vector<std::string>{"/i", "\"p.msi\"", "/qb+", "/promptrestart", "ALLUSERS=1", "AUTOLAUNCHAPP=True",
                                      "LAUNCHAPPARGS=\"\"\"My App\"\" \"\"\"\"\""}));
  EXPECT_EQ(msi_arguments("p.msi", InstallMode::quiet, {}, {})[2], "/quiet");
  EXPECT_EQ(msi_program("C:\\Windows"), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msi_program(std::nullopt), "msiexec.exe");
}

}  // namespace
}  // namespace tarvo::update
