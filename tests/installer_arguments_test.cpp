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

// Whatever the start arguments hold, the word after /ARGS holds nothing an NSIS installer reads as
// its own: no blank, quote or slash. What the installer decodes it into is checked under Wine with
// the real installer (tests/windows/self_update_test.cpp).
TEST(UpdateInstaller, StartArgumentsNeverBecomeInstallerSwitches) {
  const std::vector<std::pair<std::string, std::string>> words = {
      {"x\" /S \"y", "x%0022%0020%002FS%0020%0022y"},
      {"a\" /D=C:\\elsewhere", "a%0022%0020%002FD=C:%005Celsewhere"},
      {"/NCRC", "%002FNCRC"},
      {"100%", "100%0025"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "%00E9%D83D%DE00"},
      {"--window=Work\tSpace", "--window=Work%0009Space"},
  };
  for (const auto& [in, out] : words) EXPECT_EQ(nsis_word(in), out) << in;

  const std::vector<std::string> hostile = {"x\" /S \"y", "a\" /D=C:\\elsewhere", "\" /NCRC \"", "\\\" /S"};
  const std::string parameters = parameter_string(nsis_arguments(InstallMode::passive, hostile, {}));
  ASSERT_TRUE(parameters.starts_with("/P /R /UPDATE /ARGS ")) << parameters;
  const std::string word = parameters.substr(20);
  EXPECT_EQ(word.find_first_of(" \t\"/\\"), std::string::npos) << word;

  // The shell starts an installer as `"path" parameters`, of which NSIS keeps 1023 characters.
  EXPECT_EQ(nsis_command_line_length("C:\\T\\setup.exe", "/P /R /UPDATE /ARGS %00E9"), 14u + 3u + 25u);
  EXPECT_EQ(nsis_command_line_length("s.exe", "\xC3\xA9\xF0\x9F\x98\x80"), 5u + 3u + 3u);
}

TEST(UpdateInstaller, BuildsTheInstallerCommandLines) {
  EXPECT_EQ(parameter_string(nsis_arguments(InstallMode::passive, {}, {})), "/P /R /UPDATE /ARGS");
  EXPECT_EQ(parameter_string(nsis_arguments(InstallMode::passive, {"--x"}, {})), "/P /R /UPDATE /ARGS --x");
  // The start arguments are one word after /ARGS: quoted, joined, then written with "%" and a
  // UTF-16 unit's four digits for all but letters, digits and -_.=,+~@: (the replaced byte too).
  // The settings' own arguments follow it as they are.
  EXPECT_EQ(parameter_string(nsis_arguments(InstallMode::quiet, {"a b", std::string("\xff", 1)}, {"/D=C:\\x"})),
            "/S /R /UPDATE /ARGS %0022a%0020b%0022%0020%FFFD /D=C:\\x");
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
