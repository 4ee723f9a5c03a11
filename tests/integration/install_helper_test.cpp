// The update's install step as it runs: the real tarvolink-install-update of this build, fed a
// package on its standard input and its signature as its argument. Development builds run a
// stand-in package tool (dev/update/package-tool) that tells on standard error what it was
// handed, and a stand-in for the package database (dev/update/package-query) that answers that
// tarvolink 0.1.3 is installed. Packages are built here and signed with the minisign command line
// by the development key that this build trusts, or by a key of the test's own.
#include "platform/install_command.h"
#include "support/deb_testing.h"
#include "support/files_testing.h"
#include "update/installer.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

namespace tarvo::update {
namespace {

namespace fs = std::filesystem;
using testing_support::ar_member;
using testing_support::control_text;
using testing_support::deb_with_control_members;
using testing_support::make_deb;

constexpr char kHelper[] = TARVO_INSTALL_HELPER;
const fs::path kDemoKey = fs::path(TARVO_SOURCE_DIR) / "dev/update/keys/demo.key";

std::expected<platform::CommandOutcome, std::string> run(std::vector<std::string> args, std::string_view input = {}) {
  return platform::create_system_install_command("")->run(args, input);
}

std::expected<platform::CommandOutcome, std::string> run_helper(std::vector<std::string> args, std::string_view input) {
  args.insert(args.begin(), kHelper);
  return run(args, input);
}

class Scratch {
 public:
  explicit Scratch(const std::string& name)
      : path_(fs::temp_directory_path() / ("tarvo-install-step-" + std::to_string(::getpid()) + "-" + name)) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Scratch() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The Base64 of the minisign signature file of `bytes` by the secret key `key`, as an update
// manifest carries it.
std::string signature_of(const std::string& bytes, const fs::path& key = kDemoKey) {
  Scratch scratch("sign");
  const fs::path file = scratch.path() / "package.deb";
  testing_support::write_bytes(file, bytes);
  auto signed_it = run({"minisign", "-S", "-s", key.string(), "-m", file.string(), "-x", file.string() + ".minisig"});
  EXPECT_TRUE(signed_it && signed_it->exit_status == 0) << (signed_it ? signed_it->stderr_text : signed_it.error());
  const std::string text = testing_support::read_bytes(file.string() + ".minisig");
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

TEST(InstallStep, InstallsExactlyTheSignedBytesFromAFolderOfItsOwn) {
  const std::string package = make_deb("tarvolink", "0.2.0");
  auto ran = run_helper({signature_of(package)}, package);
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
  EXPECT_FALSE(fs::exists(m[1].str())) << "the private copy is removed afterwards";
}

TEST(InstallStep, ChecksEverythingItselfAndNeverStartsThePackageToolForAnythingElse) {
  const std::string package = make_deb("tarvolink", "0.2.0");
  const std::string signature = signature_of(package);
  Scratch keys("keys");
  const fs::path other_key = keys.path() / "other.key";
  auto made = run({"minisign", "-G", "-f", "-W", "-p", (keys.path() / "other.pub").string(), "-s", other_key.string()});
  ASSERT_TRUE(made && made->exit_status == 0) << (made ? made->stderr_text : made.error());
  auto signed_deb = [](const std::string& bytes) { return std::pair(signature_of(bytes), bytes); };
  const std::string refused = "; nothing was installed\n";

  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string input;
    std::string says;  // how standard error ends
  };
  const auto [bash_signature, bash] = signed_deb(make_deb("bash", "0.2.0"));
  const auto [arm_signature, arm] = signed_deb(make_deb("tarvolink", "0.2.0", "arm64"));
  const auto [same_signature, same] = signed_deb(make_deb("tarvolink", "0.1.3"));
  const auto [old_signature, old] = signed_deb(make_deb("tarvolink", "0.1.2"));
  const auto [twice_signature, twice] =
      signed_deb(deb_with_control_members({{"./control", control_text()}, {"control", control_text("bash", "0.2.0")}}));
  const std::vector<Case> cases = {
      // The interface before signatures: the package's digest as the argument.
      {"digest only", {sha256_hex(package)}, package, "the package's signature does not hold: "},
      {"other bytes than the signed ones", {signature}, package + "swapped", "the package's signature does not hold: "},
      {"nothing on standard input", {signature}, "", "the package's signature does not hold: "},
      {"signed by another key", {signature_of(package, other_key)}, package, "the package's signature does not hold: "},
      {"another program", {bash_signature}, bash, "it is the package `bash`, not `tarvolink`" + refused},
      {"another machine", {arm_signature}, arm, "it is built for `arm64`, not `amd64`" + refused},
      {"the installed version",
       {same_signature},
       same,
       "it is version `0.1.3`, not newer than the installed `0.1.3`" + refused},
      {"an older version",
       {old_signature},
       old,
       "it is version `0.1.2`, not newer than the installed `0.1.3`" + refused},
      {"two control files",
       {twice_signature},
       twice,
       "its control archive holds more than one control file (`./control` and `control`)" + refused},
      {"no signature", {}, package, "the package on standard input\n"},
      {"a path besides", {signature, "/tmp/other.deb"}, package, "the package on standard input\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ran = run_helper(c.args, c.input);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_status, 2) << ran->stderr_text;
    EXPECT_TRUE(ran->stderr_text.starts_with("tarvolink-install-update: ")) << ran->stderr_text;
    EXPECT_NE(ran->stderr_text.find(c.says), std::string::npos) << ran->stderr_text;
    EXPECT_TRUE(ran->stderr_text.ends_with("\n") && ran->stderr_text.find('\n') == ran->stderr_text.size() - 1)
        << "one line: " << ran->stderr_text;
    EXPECT_EQ(ran->stderr_text.find("args:"), std::string::npos) << "the package tool never ran";
  }

  // The package tool's failure is passed on.
  const std::string failing = package + ar_member("zz-note", "package-tool:fail");
  auto ran = run_helper({signature_of(failing)}, failing);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_status, 100) << ran->stderr_text;
  EXPECT_TRUE(ran->stderr_text.ends_with("E: the stand-in package tool was told to fail\n")) << ran->stderr_text;
}

}  // namespace
}  // namespace tarvo::update
