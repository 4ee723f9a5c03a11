// The update's install step as it runs: the real tarvolink-install-update of this build, fed a
// package on its standard input. Development builds run a stand-in package tool
// (dev/update/package-tool) that tells on standard error what it was handed.
#include "platform/install_command.h"
#include "update/installer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

namespace tarvo::update {
namespace {

constexpr char kHelper[] = TARVO_INSTALL_HELPER;

std::expected<platform::CommandOutcome, std::string> run_helper(std::vector<std::string> args, std::string_view input) {
  args.insert(args.begin(), kHelper);
  return platform::create_system_install_command("")->run(args, input);
}

TEST(InstallStep, InstallsExactlyTheVerifiedBytesFromAFolderOfItsOwn) {
  const std::string package = "!<arch>\nthe verified package\n";
  auto ran = run_helper({sha256_hex(package)}, package);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(ran->exit_status, 0) << ran->stderr_text;
  std::smatch m;
  const std::string uid = std::to_string(::geteuid());
  ASSERT_TRUE(
      std::regex_search(ran->stderr_text, m,
                        std::regex("args: install -y --no-remove --reinstall (/tmp/tarvolink-install-[A-Za-z0-9]{6})/"
                                   "update\\.deb\nfile: 600 " +
                                   uid + "\nfolder: 700 " + uid + "\nsha256: ([0-9a-f]{64})\n")))
      << ran->stderr_text;
  EXPECT_EQ(m[2].str(), sha256_hex(package));
  EXPECT_FALSE(std::filesystem::exists(m[1].str())) << "the private copy is removed afterwards";
}

TEST(InstallStep, RefusesOtherBytesAndPassesThePackageToolsFailureOn) {
  const std::string package = "!<arch>\nthe verified package\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string stderr_ends;
  };
  const std::vector<Case> cases = {
      {{sha256_hex(package)},
       package + "swapped",
       2,
       "the package handed over is not the one the application verified; nothing was installed\n"},
      {{sha256_hex(package)},
       "",
       2,
       "the package handed over is not the one the application verified; nothing was installed\n"},
      {{"not-a-digest"}, package, 2, "usage: tarvolink-install-update <sha256 of the package>\n"},
      {{sha256_hex(package), "/tmp/other.deb"},
       package,
       2,
       "usage: tarvolink-install-update <sha256 of the package>\n"},
      {{sha256_hex("package-tool:fail")}, "package-tool:fail", 100, "E: the stand-in package tool was told to fail\n"},
  };
  for (const Case& c : cases) {
    auto ran = run_helper(c.args, c.input);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_status, c.status) << ran->stderr_text;
    EXPECT_TRUE(ran->stderr_text.ends_with(c.stderr_ends)) << ran->stderr_text;
    if (c.status == 2) {
      EXPECT_EQ(ran->stderr_text.find("args:"), std::string::npos) << "the package tool never ran";
    }
  }
}

}  // namespace
}  // namespace tarvo::update
