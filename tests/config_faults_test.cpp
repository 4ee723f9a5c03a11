// The assistant's configuration file under faults: a full disk at every size the new text could be
// cut at, a read-only file system, and the writing process killed at random moments. Each test
// prints its figure ("tried N, lost M, crashed K"); a lost file is one that is neither the old nor
// the new document whole, or a temporary file left behind by a write that reported its failure.
#include "commands/assistant_registration.h"
#include "platform/memory/memory_known_folders.h"
#include "support/files_testing.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <thread>

namespace tarvo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::names_in;
using testing_support::read_bytes;
using testing_support::write_bytes;

// A document another program might have written: `members` members of mixed kinds.
std::string someone_elses_document(int members) {
  json document = json::object();
  for (int i = 0; i < members; ++i) {
    const std::string name = "member" + std::to_string(i);
    switch (i % 4) {
      case 0: document[name] = "text \xC3\xA9\xF0\x9F\x94\x91 " + std::to_string(i); break;
      case 1: document[name] = json{{"n", i}, {"x", i * 0.5}, {"list", json::array({true, nullptr, -i})}}; break;
      case 2: document[name] = json::array({std::string(40, 'a'), i}); break;
      default: document[name] = json::object(); break;
    }
  }
  document["mcpServers"] = json{{"other", json{{"command", "other-server"}}}};
  return config_text(document);
}

// How a forked child ended: its exit code, or the signal that ended it (as a negative number).
int child_outcome(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Exit codes of the children below.
constexpr int kWrote = 0, kRefusedAsExpected = 1, kOtherAnswer = 2, kNoNamespace = 3;

class ConfigUnderFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // A memory file system where there is one: a kill does not lose what the page cache holds, so
    // only the order of the steps matters here, and fsync on a busy disk would make 200 kills slow.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "tarvo-faults-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    folder = root / kClaudeFolderName;
    file = folder / kClaudeConfigFileName;
    fs::create_directories(folder);
    folders.set_app_config_folder(root);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Runs add_to_claude in a forked child after `prepare`; the child exits with kWrote, with
  // kRefusedAsExpected when the answer contains `expected_error`, else kOtherAnswer.
  int add_in_child(std::string_view key, const std::string& expected_error, const std::function<bool()>& prepare) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!prepare()) ::_exit(kNoNamespace);
      auto answer = add_to_claude(folders, key);
      if (answer) ::_exit(kWrote);
      ::_exit(answer.error().find(expected_error) != std::string::npos ? kRefusedAsExpected : kOtherAnswer);
    }
    return child_outcome(pid);
  }

  std::string expected_text(const std::string& before, std::string_view key) {
    json document = *parse_config(before);
    EXPECT_TRUE(put_server_entry(document, key));
    return config_text(document);
  }

  fs::path root, folder, file;
  platform::MemoryKnownFolders folders;
};

TEST_F(ConfigUnderFaults, AFullDiskAtEverySizeKeepsTheOldDocument) {
  const std::string before = someone_elses_document(40);
  const std::string after = expected_text(before, "tk_full");
  std::vector<std::size_t> limits;
  for (std::size_t limit = 0; limit <= after.size() + 64; limit += after.size() / 60) limits.push_back(limit);
  for (std::size_t limit : {after.size() - 1, after.size(), std::size_t{1}}) limits.push_back(limit);

  int lost = 0, crashed = 0;
  for (const std::size_t limit : limits) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    write_bytes(file, before);
    const int outcome = add_in_child("tk_full", "File too large (os error 27)", [limit] {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit cap{limit, limit};
      return ::setrlimit(RLIMIT_FSIZE, &cap) == 0;
    });
    if (outcome < 0) ++crashed;
    const bool fits = limit >= after.size();
    const std::string now = read_bytes(file);
    const bool whole = fits ? outcome == kWrote && now == after : outcome == kRefusedAsExpected && now == before;
    if (!whole || names_in(folder) != std::set<std::string>{kClaudeConfigFileName}) ++lost;
    EXPECT_TRUE(whole) << "outcome " << outcome;
  }
  std::printf("full disk: tried %zu, lost %d, crashed %d\n", limits.size(), lost, crashed);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(crashed, 0);
}

// The folder (or, when the file is still to be made, the folder above it) on a read-only file
// system: a read-only bind mount in a mount namespace of the child's own, so that it holds for
// root too.
TEST_F(ConfigUnderFaults, AReadOnlyFileSystemKeepsEveryDocument) {
  const std::vector<std::string> documents = {"", "{}", someone_elses_document(3), someone_elses_document(200),
                                              R"({"mcpServers": {"tarvolink": {"env": {"TARVO_KEY": "old"}}}})"};
  int tried = 0, lost = 0, crashed = 0;
  for (const bool file_exists : {true, false}) {
    for (const std::string& before : documents) {
      SCOPED_TRACE(std::string(file_exists ? "file" : "no file") + " with " + std::to_string(before.size()) + " bytes");
      fs::remove_all(folder);
      if (file_exists) {
        fs::create_directories(folder);
        write_bytes(file, before);
      }
      const fs::path read_only = file_exists ? folder : root;
      const int outcome = add_in_child("tk_ro", "Read-only file system (os error 30)", [&read_only] {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount(read_only.c_str(), read_only.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, read_only.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
      });
      if (outcome == kNoNamespace) GTEST_SKIP() << "no mount namespace here (needs root or user namespaces)";
      ++tried;
      if (outcome < 0) ++crashed;
      const bool kept = file_exists ? read_bytes(file) == before && names_in(folder).size() == 1 : !fs::exists(folder);
      if (outcome != kRefusedAsExpected || !kept) ++lost;
      EXPECT_EQ(outcome, kRefusedAsExpected);
      EXPECT_TRUE(kept);
    }
  }
  std::printf("read-only file system: tried %d, lost %d, crashed %d\n", tried, lost, crashed);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(crashed, 0);
}

// A process that writes the file over and over, killed at a random moment 200 times: the file is
// always one of the two documents, byte for byte.
TEST_F(ConfigUnderFaults, KilledAtRandomMomentsTheFileIsAlwaysOneWholeDocument) {
  const std::string before = someone_elses_document(40);
  write_bytes(file, before);
  const std::string with_a = expected_text(before, "tk_a"), with_b = expected_text(before, "tk_b");

  // How long one write takes here, so that the kills land before, inside and after writes.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(add_to_claude(folders, i % 2 ? "tk_a" : "tk_b"));
  const auto one_write = std::max<std::chrono::microseconds>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started) / 4,
      std::chrono::microseconds(200));

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, one_write.count() * 3);
  constexpr int kTries = 200;
  int lost = 0, left_temporary = 0, changed = 0;
  std::string last = before;
  for (int i = 0; i < kTries; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int n = 0;; ++n) (void)add_to_claude(folders, n % 2 ? "tk_a" : "tk_b");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(child_outcome(pid), -SIGKILL);
    const std::string now = read_bytes(file);
    if (now != with_a && now != with_b && now != before) ++lost;
    if (now != last) ++changed;
    last = now;
    for (const std::string& name : names_in(folder)) {
      if (name == kClaudeConfigFileName) continue;
      ++left_temporary;  // a write cut off by the kill cannot clean up after itself
      fs::remove(folder / name);
    }
  }
  std::printf(
      "SIGKILL during writes: tried %d, lost %d (%d kills inside a write, %d after a write that changed "
      "the file)\n",
      kTries, lost, left_temporary, changed);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(parse_config(read_bytes(file)).has_value(), true);
}

}  // namespace
}  // namespace tarvo::commands
