#include "platform/install_command.h"
#include "platform/memory/memory_install_command.h"
#include "platform/process.h"
#include "update/deb_package.h"
#include "update/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace tarvo::update {
namespace {

namespace fs = std::filesystem;

struct ZipEntry {
  std::string name;
  std::string contents;   // for files
  std::string link = "";  // for symbolic links
  bool folder = false;
};

std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string buffer(1 << 20, '\0');
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const ZipEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (e.folder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (!e.link.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.contents.size()));
    }
    archive_write_header(writer, entry);
    if (!e.contents.empty()) archive_write_data(writer, e.contents.data(), e.contents.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  buffer.resize(used);
  return buffer;
}

// A small Debian package's leading bytes: the ar magic and its first member header.
std::string deb_bytes(std::string_view first_member = "debian-binary   ") {
  std::string header(first_member);
  header.resize(16, ' ');
  header += "0           0     0     100644  4         `\n";
  return "!<arch>\n" + header + "2.0\n";
}

// A real Debian package, built here: an ar archive of debian-binary, a gzipped control archive
// with a control file of these fields, and an empty data archive.
std::string tar_gz(const std::string& name, const std::string& contents) {
  std::string buffer(1 << 16, '\0');
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_ustar(writer);
  archive_write_add_filter_gzip(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  if (!name.empty()) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(contents.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, contents.data(), contents.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  buffer.resize(used);
  return buffer;
}

std::string ar_member(std::string name, const std::string& data) {
  name.resize(16, ' ');
  std::string size = std::to_string(data.size());
  size.resize(10, ' ');
  std::string out = name + "0           0     0     100644  " + size + "`\n" + data;
  if (data.size() % 2) out += '\n';
  return out;
}

std::string make_deb(const std::string& package = "tarvolink", const std::string& version = "0.2.0",
                     const std::string& architecture = "amd64", const std::string& extra = "") {
  const std::string control = "Package: " + package + "\nVersion: " + version + "\nArchitecture: " + architecture +
                              "\nMaintainer: m <m@tarvo.invalid>\nDescription: d\n long text\n" + extra;
  return "!<arch>\n" + ar_member("debian-binary", "2.0\n") + ar_member("control.tar.gz", tar_gz("./control", control)) +
         ar_member("data.tar.gz", tar_gz("", ""));
}

class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() / ("tarvo-install-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_ / "inside");
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& root() const { return path_; }
  fs::path inside() const { return path_ / "inside"; }

 private:
  fs::path path_;
};

std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(e.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UpdateInstaller, RecognisesPackagesByTheirFirstBytes) {
  const std::vector<std::pair<std::string, std::optional<PayloadKind>>> cases = {
      {std::string("PK\x03\x04rest", 8), PayloadKind::zip},
      {std::string("PK\x05\x06", 4), PayloadKind::zip},
      {std::string("PK\x07\x08", 4), PayloadKind::zip},
      {std::string("PK00PK\x03\x04", 8), PayloadKind::zip},
      {std::string("PK00PK\x03", 7), std::nullopt},
      {"MZ", PayloadKind::nsis},
      {"MZ\x90", PayloadKind::nsis},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), PayloadKind::msi},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {deb_bytes(), PayloadKind::deb},
      {deb_bytes("debian-binary/"), PayloadKind::deb},
      {deb_bytes("control.tar.xz"), std::nullopt},
      {"!<arch>\n", std::nullopt},
      {"%PDF-1.7\n", std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(recognise_payload(bytes), kind) << bytes;
}

TEST(UpdateInstaller, MakesAFreshFolderNamedForTheVersion) {
  TempFolder temp;
  auto a = make_update_folder(temp.root(), "TarvoLink", "0.2.0");
  auto b = make_update_folder(temp.root(), "TarvoLink", "0.2.0");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(std::regex_match(a->filename().string(), std::regex("TarvoLink-0\\.2\\.0-updater-[A-Za-z0-9]{6}"))) << *a;
  EXPECT_TRUE(fs::is_directory(*a));
  // Only this user may enter it, whatever the umask says.
  const mode_t old_mask = ::umask(0);
  auto open_mask = make_update_folder(temp.root(), "TarvoLink", "0.2.0");
  ::umask(old_mask);
  ASSERT_TRUE(open_mask);
  for (const fs::path& folder : {*a, *open_mask})
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  EXPECT_EQ(installer_file_name("TarvoLink", "0.2.0", ".exe"), "TarvoLink-0.2.0-installer.exe");
  auto missing = make_update_folder(temp.root() / "no" / "such", "TarvoLink", "0.2.0");
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(UpdateInstaller, ExtractsAZipAndFindsItsInstaller) {
  TempFolder temp;
  const std::string zip = make_zip({{"docs", "", "", true},
                                    {"docs/readme.txt", "read me"},
                                    {"TarvoLink_0.2.0_x64-setup.exe", "MZ setup"},
                                    {"docs/link", "", "readme.txt"}});
  ASSERT_TRUE(extract_zip(zip, temp.inside()));
  EXPECT_EQ(listing(temp.inside()),
            (std::vector<std::string>{"TarvoLink_0.2.0_x64-setup.exe", "docs", "docs/link", "docs/readme.txt"}));
  auto found = find_installer(temp.inside());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->first, InstallerKind::nsis);
  EXPECT_EQ(found->second.filename(), "TarvoLink_0.2.0_x64-setup.exe");

  TempFolder nested;
  ASSERT_TRUE(extract_zip(make_zip({{"bundle/setup.exe", "MZ"}}), nested.inside()));
  EXPECT_EQ(find_installer(nested.inside()).error(), "binary for the current target not found in the archive");

  auto damaged = extract_zip(std::string("PK\x03\x04", 4) + std::string(40, 'x'), nested.inside());
  ASSERT_FALSE(damaged);
  EXPECT_FALSE(damaged.error().empty());
}

TEST(UpdateInstaller, NeverWritesOutsideTheFolder) {
  struct Case {
    std::vector<ZipEntry> entries;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{{"../evil.txt", "x"}}, "`../evil.txt` climbs out with \"..\""},
      {{{"ok/../../evil.txt", "x"}}, "climbs out"},
      {{{"..\\evil.txt", "x"}}, "climbs out"},
      {{{"/tmp/evil.txt", "x"}}, "`/tmp/evil.txt` is an absolute path"},
      {{{"C:/evil.txt", "x"}}, "is an absolute path"},
      {{{"up", "", "../"}}, "`up` is a link that points to `../`"},
      {{{"deep/up", "", "../../evil.txt"}}, "is a link that points to"},
      {{{"etc", "", "/etc"}}, "is a link that points to `/etc`"},
      {{{"here", "", "."}, {"here/../../evil.txt", "x"}}, "climbs out"},
      {{{"here", "", "."}, {"here/evil.txt", "x"}}, "`here/evil.txt` is written through a link"},
      // Inside by its text, outside once "b/c" is a link to "b" itself; in either order.
      {{{"b", "", "", true}, {"b/c", "", "."}, {"a", "", "b/c/../.."}}, "`a` is a link that points to `b/c/../..`"},
      {{{"a", "", "b/c/../.."}, {"b", "", "", true}, {"b/c", "", "."}}, "`a` is a link that points to `b/c/../..`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.back().name);
    TempFolder temp;
    auto extracted = extract_zip(make_zip(c.entries), temp.inside());
    ASSERT_FALSE(extracted);
    EXPECT_NE(extracted.error().find(c.says), std::string::npos) << extracted.error();
    EXPECT_TRUE(extracted.error().starts_with("the update archive was refused: ")) << extracted.error();
    EXPECT_FALSE(fs::exists(temp.root() / "evil.txt"));
    EXPECT_FALSE(fs::exists(fs::path("/tmp/evil.txt")));
    const fs::path inside = fs::canonical(temp.inside());
    for (const auto& e : fs::recursive_directory_iterator(inside)) {
      if (!e.is_symlink()) continue;
      const fs::path rest = fs::weakly_canonical(e.path()).lexically_relative(inside);
      EXPECT_TRUE(rest.empty() || *rest.begin() != "..") << e.path() << " leads out of the folder";
    }
  }
}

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

OfferedUpdate offered() {
  OfferedUpdate u;
  u.product_name = "TarvoLink";
  u.version = "0.2.0";
  return u;
}

UpdateContext context(fs::path helper = "/usr/libexec/tarvolink/tarvolink-install-update") {
  UpdateContext c;
  c.words = PlatformWords{"linux", "x86_64", "deb"};
  c.package_name = "tarvolink";
  c.install_helper = std::move(helper);
  return c;
}

TEST(UpdateInstaller, HandsTheVerifiedPackageToTheInstallStepOnItsStandardInput) {
  platform::MemoryInstallCommand installer;
  const std::string package = make_deb();
  ASSERT_TRUE(install_update(package, offered(), installer, context()));
  ASSERT_EQ(installer.runs.size(), 1u);
  // No file of the user's stands between the check and root: the bytes go to the install step,
  // with their digest to check again.
  EXPECT_EQ(installer.runs[0], (std::vector<std::string>{"pkexec", "/usr/libexec/tarvolink/tarvolink-install-update",
                                                         sha256_hex(package)}));
  EXPECT_EQ(installer.inputs[0], package);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  installer.outcome = platform::CommandOutcome{100, false, "Reading package lists...\nE: Could not get lock\n"};
  EXPECT_EQ(install_update(package, offered(), installer, context()).error(),
            "Installing the update failed: `pkexec apt-get install` ended with exit status 100: E: Could not get "
            "lock; TarvoLink keeps running, and the update can be tried again");
  installer.start_error = "No such file or directory (os error 2)";
  EXPECT_EQ(install_update(package, offered(), installer, context()).error(),
            "The update could not be installed: No such file or directory (os error 2)");
}

TEST(UpdateInstaller, RefusesAPackageThatIsNotThisApplicationAtTheOfferedVersion) {
  platform::MemoryInstallCommand installer;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {make_deb("bash"),
       "the update package was refused: it is the package `bash`, not `tarvolink`; nothing was installed"},
      {make_deb("tarvolink", "0.1.0"),
       "the update package was refused: it is version `0.1.0`, not `0.2.0`; nothing was installed"},
      {make_deb("tarvolink", "0.2.0", "arm64"),
       "the update package was refused: it is built for `arm64`, not `amd64`; nothing was installed"},
      {"!<arch>\n" + ar_member("debian-binary", "2.0\n") + ar_member("data.tar.gz", tar_gz("", "")),
       "the update package was refused: it has no control archive; nothing was installed"},
      {"!<arch>\n" + ar_member("debian-binary", "2.0\n") + ar_member("control.tar.gz", tar_gz("./md5sums", "")),
       "the update package was refused: it has no control file; nothing was installed"},
  };
  for (const auto& [bytes, message] : cases)
    EXPECT_EQ(install_update(bytes, offered(), installer, context()).error(), message);
  // Fields after a multi-line one are read too, and the first paragraph alone counts.
  auto control = read_deb_control(make_deb("tarvolink", "0.2.0", "amd64", "Conflicts: bash\n\nPackage: other\n"));
  ASSERT_TRUE(control) << control.error();
  EXPECT_EQ(control->package, "tarvolink");
  EXPECT_TRUE(installer.runs.empty());
}

TEST(UpdateInstaller, KnowsBeforeDownloadingWhenTheInstallStepCannotRun) {
  platform::MemoryInstallCommand installer;
  EXPECT_EQ(install_step_missing(installer, "/usr/libexec/tarvolink/tarvolink-install-update"), std::nullopt);
  installer.missing = true;
  EXPECT_EQ(install_step_missing(installer, "/usr/libexec/tarvolink/tarvolink-install-update"),
            "Updates are installed with `pkexec`, which asks for the administrator's password, and it is not installed "
            "on this system; install it (on Debian and Ubuntu: sudo apt install pkexec) and try again. Nothing was "
            "downloaded");
  installer.missing = false;
  EXPECT_EQ(install_step_missing(installer, ""),
            "TarvoLink's install step (tarvolink-install-update) is missing from this installation; reinstall "
            "TarvoLink and try again. Nothing was downloaded");
  // The system's command looks for the program as posix_spawnp would.
  auto command = platform::create_system_install_command("");
  EXPECT_EQ(command->missing_program({"sh"}), std::nullopt);
  EXPECT_EQ(command->missing_program({"tarvo-no-such-program"}), "tarvo-no-such-program");
  EXPECT_EQ(platform::create_system_install_command("/nonexistent/recorder")->missing_program({"sh"}),
            "/nonexistent/recorder");
}

TEST(UpdateInstaller, RefusesWhatCannotBeInstalledHere) {
  platform::MemoryInstallCommand installer;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MZ\x90\x00", "This update is a Windows installer (NSIS) and cannot be installed on Linux"},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "This update is a Windows installer (MSI)"},
      {make_zip({{"setup.msi", "x"}}), "This update is a Windows installer (MSI)"},
      {make_zip({{"readme.txt", "x"}}), "binary for the current target not found in the archive"},
      {"%PDF-1.7\n", "invalid updater binary format"},
  };
  for (const auto& [bytes, message] : cases) {
    auto installed = install_update(bytes, offered(), installer, context());
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(message)) << installed.error();
  }
  EXPECT_TRUE(installer.runs.empty());
  // A zip is judged by its directory: nothing of it reaches the disk, however large it unpacks.
  const std::string huge = make_zip({{"setup.exe", std::string(std::size_t{64} << 20, 'x')}});
  ASSERT_LT(huge.size(), std::size_t{1} << 20);
  EXPECT_TRUE(install_update(huge, offered(), installer, context())
                  .error()
                  .starts_with("This update is a Windows installer (NSIS)"));
  EXPECT_EQ(installer_in_zip(make_zip({{"setup/", "", "", true}, {"setup/setup.exe", "MZ"}})).error(),
            "binary for the current target not found in the archive");
}

TEST(UpdateInstaller, TheSystemCommandReportsHowItEnded) {
  auto command = platform::create_system_install_command("");
  auto ended = command->run({"sh", "-c", "echo one >&2; echo 'E: two' >&2; echo out; exit 3"});
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(ended->exit_status, 3);
  EXPECT_FALSE(ended->signalled);
  EXPECT_EQ(ended->stderr_text, "one\nE: two\n");
  auto killed = command->run({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(killed);
  EXPECT_TRUE(killed->signalled);
  EXPECT_EQ(killed->exit_status, 15);
  EXPECT_EQ(command->run({"/nonexistent/pkexec"}).error(), "No such file or directory (os error 2)");

  // A recording program gets the whole intended command as its arguments.
  auto recorded = platform::create_system_install_command("sh")->run({"-c", "echo \"$0 $1\" >&2", "pkexec", "apt-get"});
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->stderr_text, "pkexec apt-get\n");
}

}  // namespace
}  // namespace tarvo::update

namespace tarvo::platform {
namespace {

TEST(Restart, StartsTheSameProgramWithTheSameArgumentsWithoutWaiting) {
  auto start = current_process_start();
  ASSERT_TRUE(start) << start.error();
  EXPECT_TRUE(start->executable.is_absolute());
  EXPECT_TRUE(std::filesystem::exists(start->executable));
  ASSERT_FALSE(start->arguments.empty());
  EXPECT_EQ(std::filesystem::path(start->arguments[0]).filename(), start->executable.filename());

  const auto out = std::filesystem::temp_directory_path() / ("tarvo-restart-" + std::to_string(::getpid()));
  std::filesystem::remove(out);
  ASSERT_TRUE(start_detached("/bin/sh", {"-c", "echo \"$0|$1\" > \"$1\"", "a b", out.string()}));
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "a b|" + out.string());
  std::filesystem::remove(out);
  EXPECT_EQ(start_detached("/nonexistent/tarvolink", {}).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarvo::platform
