#include "platform/install_command.h"
#include "platform/memory/memory_install_command.h"
#include "platform/process.h"
#include "support/deb_testing.h"
#include "support/files_testing.h"
#include "support/portable_testing.h"
#include "update/deb_package.h"
#include "update/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

namespace tarvo::update {
namespace {

namespace fs = std::filesystem;
using testing_support::ar_member;
using testing_support::control_text;
using testing_support::deb_with_control_members;
using testing_support::make_deb;
using testing_support::tar_gz;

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
    archive_entry_set_pathname_utf8(entry, e.name.c_str());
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

class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() / ("tarvo-install-test-" + std::to_string(testing_support::process_id()) + "-" +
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
    out.push_back(e.path().lexically_relative(root).generic_string());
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
#ifndef _WIN32
  // Only this user may enter it, whatever the umask says.
  const mode_t old_mask = ::umask(0);
  auto open_mask = make_update_folder(temp.root(), "TarvoLink", "0.2.0");
  ::umask(old_mask);
  ASSERT_TRUE(open_mask);
  for (const fs::path& folder : {*a, *open_mask})
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
#endif
  EXPECT_EQ(installer_file_name("TarvoLink", "0.2.0", ".exe"), "TarvoLink-0.2.0-installer.exe");
  auto missing = make_update_folder(temp.root() / "no" / "such", "TarvoLink", "0.2.0");
#ifdef _WIN32
  EXPECT_TRUE(missing.error().ends_with(" (os error 3)")) << missing.error();  // the path was not found
#else
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
#endif
}

TEST(UpdateInstaller, ExtractsAZipAndFindsItsInstaller) {
  TempFolder temp;
  std::vector<ZipEntry> entries = {
      {"docs", "", "", true}, {"docs/readme.txt", "read me"}, {"TarvoLink_0.2.0_x64-setup.exe", "MZ setup"}};
  std::vector<std::string> extracted = {"TarvoLink_0.2.0_x64-setup.exe", "docs", "docs/readme.txt"};
#ifdef _WIN32
  // No symbolic link can be made here: an archive that holds one is refused with that reason.
  TempFolder links;
  EXPECT_EQ(extract_zip(make_zip({{"docs/link", "", "readme.txt"}}), links.inside()).error(),
            "the update archive was refused: its entry `docs/link` is a symbolic link, which cannot be made on this "
            "system; nothing of it was installed");
#else
  entries.push_back({"docs/link", "", "readme.txt"});
  extracted.insert(extracted.begin() + 2, "docs/link");
#endif
  ASSERT_TRUE(extract_zip(make_zip(entries), temp.inside()));
  EXPECT_EQ(listing(temp.inside()), extracted);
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
      {{{"C:/evil.txt", "x"}}, "`C:/evil.txt` holds a \":\""},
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
    // Where no symbolic link can be made, a link inside the folder is refused before a later entry
    // could go through it.
    const bool no_links = extracted.error().ends_with("cannot be made on this system; nothing of it was installed");
    EXPECT_TRUE(extracted.error().find(c.says) != std::string::npos || no_links) << extracted.error();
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

// Names that Windows takes for another drive (with or without a root: "C:..\\x" is relative to
// the current folder of drive C), a data stream or a device, and dots that Windows may read as
// "..". Each archive is refused before anything is written, inside the folder or wherever such a
// name leads: the leading entry that is fine on its own is not written either.
TEST(UpdateInstaller, RefusesNamesThatWindowsTakesForDrivesStreamsOrDevices) {
  constexpr char kEscape[] = "tarvo-zip-escape.txt";
  struct Case {
    std::string name;
    std::string says;
  };
  const std::string stream = "` holds a \":\", which names a drive or a data stream on Windows";
  const std::vector<Case> cases = {
      {std::string("C:..\\") + kEscape, stream},
      {std::string("c:..\\") + kEscape, stream},
      {std::string("Z:..\\") + kEscape, stream},
      {std::string("Z:") + kEscape, stream},
      {std::string("docs\\C:\\") + kEscape, stream},
      {"setup.exe:hidden", stream},
      {"NUL", "` names the Windows device `NUL`"},
      {"docs/con.txt", "` names the Windows device `con.txt`"},
      {"Com1.exe", "` names the Windows device `Com1.exe`"},
      {"bin\\lpt9 .log", "` names the Windows device `lpt9 .log`"},
      {"aux. .", "` names the Windows device `aux. .`"},
      {"COM\xC2\xB9.txt", "` names the Windows device `COM\xC2\xB9.txt`"},
      {"conout$", "` names the Windows device `conout$`"},
      {"a/.../setup.exe", "` climbs out with \"..\""},
      {".. \\setup.exe", "` climbs out with \"..\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Where the name leads when taken as it stands (on Windows, a drive's current folder).
    std::error_code ec;
    const fs::path astray = fs::absolute(fs::path(c.name), ec);
    fs::remove(astray, ec);
    TempFolder temp;
    auto extracted = extract_zip(make_zip({{"setup.exe", "MZ setup"}, {c.name, "escaped"}}), temp.inside());
    EXPECT_FALSE(extracted) << "extracted";
    // The reader gives a "\" of a name as "/".
    std::string read_as = c.name;
    std::replace(read_as.begin(), read_as.end(), '\\', '/');
    EXPECT_EQ(extracted ? "" : extracted.error(), "the update archive was refused: its entry `" + read_as + c.says +
                                                      ", outside the update's folder; nothing of it was installed");
    EXPECT_TRUE(fs::is_empty(temp.inside())) << listing(temp.inside()).size() << " entries written";
    EXPECT_FALSE(fs::exists(astray)) << astray.string();
    EXPECT_FALSE(fs::exists(temp.root() / kEscape));
    fs::remove(astray, ec);
  }
  // Names that only look close stay fine.
  TempFolder temp;
  ASSERT_TRUE(
      extract_zip(make_zip({{"console.exe", "x"}, {"COM10.txt", "x"}, {"nul-setup.exe", "MZ"}}), temp.inside()));
  EXPECT_EQ(listing(temp.inside()), (std::vector<std::string>{"COM10.txt", "console.exe", "nul-setup.exe"}));
}

OfferedUpdate offered() {
  OfferedUpdate u;
  u.version = "0.2.0";
  u.signature = "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZQo=";
  return u;
}

UpdateContext context(fs::path helper = "/usr/libexec/tarvolink/tarvolink-install-update") {
  UpdateContext c;
  c.product_name = "TarvoLink";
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
  // with their signature, which it checks again itself.
  EXPECT_EQ(installer.runs[0], (std::vector<std::string>{"pkexec", "/usr/libexec/tarvolink/tarvolink-install-update",
                                                         offered().signature}));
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

TEST(UpdateInstaller, ReadsTheControlFileAsThePackageToolDoes) {
  // The package tool unpacks the whole control archive and reads the file `control` that is left:
  // with two members of that name, the last. Each such archive, and each member name that climbs
  // out or starts at "/", is refused; a lone control file under any name that lands on `control`
  // is read.
  const std::string ours = control_text();
  const std::string other = control_text("bash", "9.0.0");
  const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::string>> refused = {
      {{{"./control", ours}, {"./control", other}}, "more than one control file (`./control` and `./control`)"},
      {{{"./control", ours}, {"control", other}}, "more than one control file (`./control` and `control`)"},
      {{{"control", ours}, {"./control", other}}, "more than one control file (`control` and `./control`)"},
      {{{"./control", ours}, {"././control", other}}, "more than one control file (`./control` and `././control`)"},
      {{{"./control", ours}, {".//control", other}}, "more than one control file (`./control` and `.//control`)"},
      {{{"./control", ours}, {"./md5sums", ""}, {"./control", other}}, "more than one control file"},
      {{{"./control", ours}, {"/control", other}}, "holds the member `/control`, an absolute path"},
      {{{"./control", ours}, {"/etc/cron.d/x", ""}}, "holds the member `/etc/cron.d/x`, an absolute path"},
      {{{"./control", ours}, {"x/../control", other}}, "holds the member `x/../control`, which climbs out with \"..\""},
      {{{"../control", ours}}, "holds the member `../control`, which climbs out with \"..\""},
      {{{"./control", ours}, {"./postinst/..", ""}}, "climbs out"},
  };
  platform::MemoryInstallCommand installer;
  for (const auto& [members, says] : refused) {
    SCOPED_TRACE(members.back().first);
    const std::string deb = deb_with_control_members(members);
    auto control = read_deb_control(deb);
    ASSERT_FALSE(control) << control->package;
    EXPECT_TRUE(control.error().starts_with("the update package was refused: its control archive ")) << control.error();
    EXPECT_NE(control.error().find(says), std::string::npos) << control.error();
    EXPECT_TRUE(control.error().ends_with("; nothing was installed")) << control.error();
    EXPECT_EQ(install_update(deb, offered(), installer, context()).error(), control.error());
  }
  EXPECT_TRUE(installer.runs.empty());
  for (const std::string name : {"control", "./control", "././control", ".//control"}) {
    auto control = read_deb_control(deb_with_control_members({{"./md5sums", ""}, {name, ours}, {"./postinst", ""}}));
    ASSERT_TRUE(control) << name << ": " << control.error();
    EXPECT_EQ(control->package, "tarvolink") << name;
  }
}

TEST(UpdateInstaller, RefusesTheInstalledVersionAndOlderOnes) {
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
      {"0.2.0", "0.1.3", ""},
      {"0.2.0", std::nullopt, ""},  // nothing installed: nothing to roll back
      {"1.0.0", "1.0.0-rc.1", ""},
      {"0.1.3", "0.1.3", "it is version `0.1.3`, not newer than the installed `0.1.3`"},
      {"0.1.2", "0.1.3", "it is version `0.1.2`, not newer than the installed `0.1.3`"},
      // A pre-release comes before its release, whatever the package tool's own order says.
      {"1.0.0-rc.1", "1.0.0", "it is version `1.0.0-rc.1`, not newer than the installed `1.0.0`"},
      {"9.0", "0.1.3", "its version `9.0` is not a semantic version ("},
      {"0.2.0", "1:0.1.3-1", "the installed version `1:0.1.3-1` cannot be ordered against it ("},
  };
  for (const auto& [version, installed, says] : cases) {
    auto checked = check_newer_than_installed(version, installed);
    if (says.empty()) {
      EXPECT_TRUE(checked) << version << " over " << installed.value_or("nothing") << ": " << checked.error();
      continue;
    }
    ASSERT_FALSE(checked) << version << " over " << installed.value_or("nothing");
    EXPECT_TRUE(checked.error().starts_with("the update package was refused: " + says)) << checked.error();
    EXPECT_TRUE(checked.error().ends_with("; nothing was installed")) << checked.error();
  }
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
#ifndef _WIN32
  // The system's command looks for the program as posix_spawnp would.
  auto command = platform::create_system_install_command("");
  EXPECT_EQ(command->missing_program({"sh"}), std::nullopt);
  EXPECT_EQ(command->missing_program({"tarvo-no-such-program"}), "tarvo-no-such-program");
  EXPECT_EQ(platform::create_system_install_command("/nonexistent/recorder")->missing_program({"sh"}),
            "/nonexistent/recorder");
#endif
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

// The installer's folder under `temporary`: the one folder made there.
fs::path only_folder_in(const fs::path& temporary) {
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(temporary)) folders.push_back(e.path());
  EXPECT_EQ(folders.size(), 1u);
  return folders.empty() ? fs::path() : folders.front();
}

TEST(UpdateInstaller, OnWindowsWritesTheInstallerAndHandsOverToIt) {
  TempFolder temp;
  testing_support::ScopedVariable tmpdir("TMPDIR", temp.inside().string());
  testing_support::ScopedVariable tmp("TMP", temp.inside().string());
  UpdateContext windows = context();
  windows.words = PlatformWords{"windows", "x86_64", "nsis"};
  windows.windows_folder = "C:\\Windows";
  windows.start_args = {"C:\\Program Files\\TarvoLink\\tarvolink.exe", "--x", "My App"};
  const OfferedUpdate update = offered();

  struct Case {
    std::string bytes;
    std::string installer;   // the file the installer is kept in, under the update's folder
    std::string program;     // "": the installer itself
    std::string parameters;  // with <installer> for its path
  };
  const std::string nsis = "MZ\x90\x00 setup";
  const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + " package";
  const std::vector<Case> cases = {
      {nsis, "TarvoLink-0.2.0-installer.exe", "", "/P /R /UPDATE /ARGS --x%0020%0022My%0020App%0022"},
      {msi, "TarvoLink-0.2.0-installer.msi", "C:\\Windows\\System32\\msiexec.exe",
       "/i \"<installer>\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--x \"\"My App\"\"\""},
      // The first installer at the archive's top, after it was unpacked whole.
      {make_zip({{"docs/", "", "", true}, {"docs/other.exe", "MZ"}, {"setup.msi", msi}, {"readme.txt", "r"}}),
       "setup.msi", "C:\\Windows\\System32\\msiexec.exe",
       "/i \"<installer>\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--x \"\"My App\"\"\""},
  };
  for (const Case& c : cases) {
    fs::remove_all(temp.inside());
    fs::create_directories(temp.inside());
    platform::MemoryInstallCommand installer;
    int cleanups = 0;
    ASSERT_TRUE(install_update(c.bytes, update, installer, windows, [&] {
      // The installer has started when the cleanup runs.
      EXPECT_EQ(installer.installers.size(), 1u);
      ++cleanups;
    }));
    EXPECT_EQ(cleanups, 1);
    const fs::path folder = only_folder_in(temp.inside());
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("TarvoLink-0\\.2\\.0-updater-[A-Za-z0-9]{6}")))
        << folder;
    const fs::path kept = folder / c.installer;
    EXPECT_EQ(testing_support::read_bytes(kept), c.bytes == nsis || c.bytes == msi ? c.bytes : msi);
    ASSERT_EQ(installer.installers.size(), 1u);
    EXPECT_EQ(installer.installers[0].first, c.program.empty() ? kept : fs::path(c.program));
    std::string parameters = c.parameters;
    if (auto at = parameters.find("<installer>"); at != std::string::npos) parameters.replace(at, 11, kept.string());
    EXPECT_EQ(installer.installers[0].second, parameters);
    EXPECT_TRUE(installer.runs.empty());
  }

  // When the shell cannot start it, the process stays as it was and says where the installer is.
  fs::remove_all(temp.inside());
  fs::create_directories(temp.inside());
  platform::MemoryInstallCommand installer;
  installer.start_error = "Access is denied. (os error 5)";
  bool cleaned = false;
  auto refused = install_update(nsis, update, installer, windows, [&] { cleaned = true; });
  ASSERT_FALSE(refused);
  const fs::path kept = only_folder_in(temp.inside()) / "TarvoLink-0.2.0-installer.exe";
  EXPECT_EQ(refused.error(),
            "The update's installer could not be started: Access is denied. (os error 5); it is kept at " +
                kept.string() +
                " and can be run from there. TarvoLink keeps running, and the update can be tried "
                "again");
  EXPECT_FALSE(cleaned);

  // Start arguments that would not reach the new copy whole, since NSIS cuts its command line short.
  fs::remove_all(temp.inside());
  fs::create_directories(temp.inside());
  UpdateContext long_arguments = windows;
  long_arguments.start_args.push_back(std::string(200, ' '));
  platform::MemoryInstallCommand unstarted;
  auto too_long = install_update(nsis, update, unstarted, long_arguments, [&] { cleaned = true; });
  ASSERT_FALSE(too_long);
  const fs::path kept_whole = only_folder_in(temp.inside()) / "TarvoLink-0.2.0-installer.exe";
  EXPECT_TRUE(
      too_long.error().starts_with("The update's installer was not started: TarvoLink's start arguments make "
                                   "its command line "))
      << too_long.error();
  EXPECT_TRUE(too_long.error().ends_with(" characters long, and it takes at most 1023; it is kept at " +
                                         kept_whole.string() +
                                         " and can be run from there. Start TarvoLink without those arguments to "
                                         "update it"))
      << too_long.error();
  EXPECT_TRUE(unstarted.installers.empty());
  EXPECT_FALSE(cleaned);

  // What Windows cannot start is refused before anything is written.
  fs::remove_all(temp.inside());
  fs::create_directories(temp.inside());
  for (const std::string& bytes : {make_deb(), std::string("%PDF-1.7\n")})
    EXPECT_EQ(install_update(bytes, update, installer, windows).error(), "invalid updater binary format");
  EXPECT_EQ(install_update(make_zip({{"setup/", "", "", true}, {"setup/setup.exe", "MZ"}}), update, installer, windows)
                .error(),
            "binary for the current target not found in the archive");
  EXPECT_EQ(install_update(make_zip({{"../evil.exe", "MZ"}}), update, installer, windows).error(),
            "the update archive was refused: its entry `../evil.exe` climbs out with \"..\", outside the update's "
            "folder; nothing of it was installed");
}

#ifndef _WIN32
// The POSIX system command and restart; Windows starts installers instead (tests/windows/).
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
#endif

}  // namespace
}  // namespace tarvo::update

namespace tarvo::platform {
namespace {

#ifndef _WIN32
TEST(Restart, StartsTheSameProgramWithTheSameArgumentsWithoutWaiting) {
  auto start = current_process_start();
  ASSERT_TRUE(start) << start.error();
  EXPECT_TRUE(start->executable.is_absolute());
  EXPECT_TRUE(std::filesystem::exists(start->executable));
  ASSERT_FALSE(start->arguments.empty());
  EXPECT_EQ(std::filesystem::path(start->arguments[0]).filename(), start->executable.filename());

  const auto out =
      std::filesystem::temp_directory_path() / ("tarvo-restart-" + std::to_string(testing_support::process_id()));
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
#endif

}  // namespace
}  // namespace tarvo::platform
