/*
 * Runs add_to_claude against real files in a temporary folder and checks how it merges a
 * "tarvolink" server entry, holding a key, into a JSON configuration file. The fixture points an
 * in-memory folder lookup at that tree; a test seeds the file with existing(), calls run(), then
 * compares the answer, the file's bytes, its permission bits and the names left in its folder.
 * Refusals and failed writes must leave the old bytes and no temporary file. The POSIX-only tests
 * fork children to act as another user, under a size limit or until killed. The last test reaches
 * the same code through the bridge.
 */
#include "commands/assistant_registration.h"

#include "platform/memory/memory_credential_store.h"
#include "platform/memory/memory_known_folders.h"
#include "support/assistant_config_testing.h"
#include "support/files_testing.h"
#include "support/portable_testing.h"

#include <gtest/gtest.h>

#include <chrono>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tarvo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::MemoryKnownFolders;
using testing_support::names_in;
using testing_support::read_bytes;
using testing_support::write_bytes;

using testing_support::kFreshDocument;

// The server entry as it appears at the usual depth, for expected documents.
std::string entry(const std::string& key_json, const std::string& indent = "    ") {
  // key_json goes in verbatim, so callers pass finished JSON text with its quotes and escapes,
  // such as "\"k\"". The members stand in name order, as the written file has them, and the text
  // ends without a comma or newline, so the caller adds whatever follows.
  return indent + "\"tarvolink\": {\n" + indent + "  \"args\": [\n" + indent + "    \"-y\",\n" + indent +
         "    \"tarvolink-mcp\"\n" + indent + "  ],\n" + indent + "  \"command\": \"npx\",\n" + indent +
         "  \"env\": {\n" + indent + "    \"TARVO_KEY\": " + key_json + "\n" + indent + "  }\n" + indent + "}";
}

// The ten lines of entry() inside two pairs of braces make fourteen lines, with no newline at the
// end.
std::string servers_only(const std::string& key_json) {
  return "{\n  \"mcpServers\": {\n" + entry(key_json) + "\n  }\n}";
}

// Checks the file's permission bits. Windows keeps none: a new file takes its folder's access
// list, which the Windows layer's own tests look at (tests/windows/).
void expect_mode([[maybe_unused]] const fs::path& path, [[maybe_unused]] unsigned mode) {
#ifndef _WIN32
  // lstat reads the path itself: for a symbolic link it would give the link's own bits, not its
  // target's.
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // The mask drops the file type but keeps the set-uid, set-gid and sticky bits, so a stray one of
  // these fails the comparison too.
  EXPECT_EQ(st.st_mode & 07777, mode) << path;
#endif
}

// SetUp creates root alone. A test that does not call existing() therefore starts with both the
// configuration folder and "Claude" missing, which is how the creation of folders is tested.
class AddToClaude : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testing_support::make_temp_folder("tarvo-claude-");
    // Reachable by the unprivileged child of the permission tests.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    config = root / "config";
    folder = config / "Claude";
    file = folder / "claude_desktop_config.json";
    folders.set_app_config_folder(config);
  }
  void TearDown() override {
    // The error_code overloads keep the clean-up from throwing when a test has already removed or
    // replaced part of the tree.
    std::error_code ignored;
    // Some tests take write permission away from a folder, and remove_all could not empty it then.
    // The body runs before the iterator steps into the folder it has just returned, so the
    // permissions are back in time. Links are skipped because fs::permissions follows them and
    // would change the target.
    for (const auto& e : fs::recursive_directory_iterator(root, ignored))
      if (e.is_directory(ignored) && !e.is_symlink(ignored)) fs::permissions(e.path(), fs::perms::owner_all, ignored);
    fs::remove_all(root, ignored);
  }

  // An existing configuration file with `bytes`, in a folder others may enter.
  void existing(std::string_view bytes, fs::perms file_mode = fs::perms::owner_read | fs::perms::owner_write) {
    // Does nothing for folders that are there already, so table-driven tests can call existing()
    // once per case to seed the file afresh.
    fs::create_directories(folder);
    fs::permissions(config, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    write_bytes(file, bytes);
    // Comes after the write, so that a mode such as none cannot stop a new file from being filled.
    fs::permissions(file, file_mode);
  }

  // The value is the message for success and the error is the message for refusal; both are
  // compared word for word.
  std::expected<std::string, std::string> run(std::string_view key) { return add_to_claude(folders, key); }

  std::string added() const { return "Added to " + file.string() + " - restart Claude Desktop."; }
  // Wraps reasons that concern the file found in place. Errors from the writing side, such as
  // "Permission denied (os error 13)", come back bare, and so does "mcpServers is not an object",
  // so tests compare those without this helper.
  std::string refused(const std::string& reason) const {
    return "Cannot update " + file.string() + ": " + reason + "; fix or remove the file and try again";
  }

  fs::path root, config, folder, file;
  MemoryKnownFolders folders;
};

TEST_F(AddToClaude, WritesTheFourteenLineDocumentAndCreatesPrivateFolders) {
  auto answer = run("tk_1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, added());
  EXPECT_EQ(read_bytes(file), kFreshDocument);
  expect_mode(file, 0600u);    // it holds the key
  expect_mode(folder, 0700u);  // created, with the missing configuration folder above it
  // An exact set of names, so a temporary file left beside the document would fail here.
  EXPECT_EQ(names_in(folder), std::set<std::string>{"claude_desktop_config.json"});

  // The same key again writes the same bytes; another key replaces the entry's key.
  ASSERT_TRUE(run("tk_1"));
  EXPECT_EQ(read_bytes(file), kFreshDocument);
  ASSERT_TRUE(run("tk_2"));
  EXPECT_EQ(read_bytes(file), servers_only("\"tk_2\""));
}

TEST_F(AddToClaude, MergesIntoTheExistingDocument) {
  // `before` seeds the file and `after` is the complete expected text, so spacing and member order
  // are tested along with the content.
  struct Case {
    const char* name;
    std::string before;
    std::string key;
    std::string after;
  };
  const Case cases[] = {
      {"empty file", "", "tk_1", kFreshDocument},
      {"white space only", " \t\r\n\n  ", "tk_1", kFreshDocument},
      {"empty object", "{}", "tk_1", kFreshDocument},
      {"empty key", "", "", servers_only("\"\"")},
      {"other members keep their content, everything sorted by name",
       R"({"zeta": {"z": [1, "two"], "a": null}, "mcpServers": {"alpha": {"command": "a", "args": []}}})", "k",
       "{\n  \"mcpServers\": {\n    \"alpha\": {\n      \"args\": [],\n      \"command\": \"a\"\n    },\n" +
           entry("\"k\"") +
           "\n  },\n  \"zeta\": {\n    \"a\": null,\n    \"z\": [\n      1,\n      \"two\"\n    ]\n  }\n}"},
      {"names sort by their UTF-8 bytes", R"({"é": 1, "a": 2, "_": 3, "Z": 4, "B": 5, "mcpServers": {}})", "k",
       "{\n  \"B\": 5,\n  \"Z\": 4,\n  \"_\": 3,\n  \"a\": 2,\n  \"mcpServers\": {\n" + entry("\"k\"") +
           "\n  },\n  \"\xC3\xA9\": 1\n}"},
      {"an earlier entry is replaced whole",
       R"({"mcpServers": {"tarvolink": {"command": "node", "args": ["x"], "env": {"TARVO_KEY": "old", "DEBUG": "1"}, "cwd": "/tmp"}}})",
       "new", servers_only("\"new\"")},
      {"an earlier entry that was no object", R"({"mcpServers": {"tarvolink": 7}})", "k", servers_only("\"k\"")},
      {"keys are escaped only where JSON requires", "",
       std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f") + "\xD0\xBA\xF0\x9F\x94\x91",
       servers_only(R"("q\"b\\s/\b\t\n\f\r\u0001\u001f)"
                    "\x7f\xD0\xBA\xF0\x9F\x94\x91\"")},
      {"escapes in the file are rewritten in the same form",
       R"({"s\u00e9\/": "\u0041\ud83d\udd11\u0000\u007f", "mcpServers": {}})", "k",
       "{\n  \"mcpServers\": {\n" + entry("\"k\"") + "\n  },\n  \"s\xC3\xA9/\": \"A\xF0\x9F\x94\x91\\u0000\x7f\"\n}"},
      {"numbers keep their value and kind",
       R"({"mcpServers": {}, "n": [0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615,
           18446744073709551616, -9223372036854775809, 1.0, 0.1, -2.5E+3, 1e15, 1e16, 1e21, 0.00001, 0.000001, 1.5e-7,
           123456.789, -0.0, 5e-324, 1.7976931348623157e308, 0.30000000000000004]})",
       "k",
       "{\n  \"mcpServers\": {\n" + entry("\"k\"") +
           "\n  },\n  \"n\": [\n    0,\n    -1,\n    9223372036854775807,\n    -9223372036854775808,\n"
           "    18446744073709551615,\n    1.8446744073709552e19,\n    -9.223372036854776e18,\n    1.0,\n    0.1,\n"
           "    -2500.0,\n    1000000000000000.0,\n    1e16,\n    1e21,\n    0.00001,\n    1e-6,\n    1.5e-7,\n"
           "    123456.789,\n    -0.0,\n    5e-324,\n    1.7976931348623157e308,\n    0.30000000000000004\n  ]\n}"},
      {"empty and nested values", R"({"mcpServers": {"e": {}}, "a": [{}, [], [[]], {"x": {}}], "t": true, "f": false})",
       "k",
       "{\n  \"a\": [\n    {},\n    [],\n    [\n      []\n    ],\n    {\n      \"x\": {}\n    }\n  ],\n"
       "  \"f\": false,\n  \"mcpServers\": {\n    \"e\": {},\n" +
           entry("\"k\"") + "\n  },\n  \"t\": true\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    existing(c.before);
    auto answer = run(c.key);
    // Reading the value of a failed answer would be an error, so a refusal ends the test here; the
    // EXPECT lines below let the later cases run.
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(read_bytes(file), c.after);
    EXPECT_EQ(names_in(folder), std::set<std::string>{"claude_desktop_config.json"});
  }
}

TEST(ConfigText, ReadsBackAsTheSameDocument) {
  // Covers an escaped control character, a negative and a fractional number, null inside an array,
  // and a member whose name and value are both empty.
  const json document = json::parse(R"({"b": [1, -2, 3.25, "x\u0001y", {"c": null}], "a": {"": ""}})");
  const std::string text = config_text(document);
  EXPECT_EQ(json::parse(text), document);
  // The text stops at the closing brace, without a newline; the exact comparisons in the other
  // tests rely on that.
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(config_text(json::object()), "{}");
}

TEST_F(AddToClaude, RefusesAFileItCannotTakeAsAnObjectAndLeavesItAlone) {
  // `exact` marks the answers that come without the "Cannot update" wrapping of refused().
  struct Case {
    std::string bytes;
    std::string answer;  // a reason inside the refusal, or an exact answer
    bool exact = false;
  };
  // Offsets count bytes from 0: {"a": " takes bytes 0 to 6, so the first bad byte is at 7. Columns
  // count characters from 1: in the row with two "é" the closing brace is character 11, although
  // it is byte 13. A file that just stops is reported one past its end, so six characters give
  // column 7. Rows with a NUL pass their length to std::string, which would otherwise stop at the
  // NUL; the first one is 8 + 1 + 8 = 17 bytes.
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", "it begins with a byte-order mark"},
      {"{\"a\": \"\xFF\"}", "it is not valid UTF-8 (bad byte at offset 7)"},
      {"{\"a\": \"\xC0\xAF\"}", "it is not valid UTF-8 (bad byte at offset 7)"},      // overlong "/"
      {"{\"a\": \"\xED\xA0\x80\"}", "it is not valid UTF-8 (bad byte at offset 7)"},  // a surrogate
      {"{\"a\": \"\xE2\x82\"}", "it is not valid UTF-8 (bad byte at offset 7)"},      // cut short
      {"{\n  \"a\": 1,\n  x\n}", "it is not valid JSON (syntax error at line 3, column 3)"},
      {"{\"\xC3\xA9\xC3\xA9\": tru}", "it is not valid JSON (syntax error at line 1, column 11)"},
      {"{\"a\": 1,}", "it is not valid JSON (syntax error at line 1, column 9)"},
      {"{\"a\": 1} {}", "it is not valid JSON (syntax error at line 1, column 10)"},
      {std::string("{\"a\": 1}\0{\"b\": 2}", 17), "it holds a NUL byte at offset 8"},
      {std::string("{\"a\": \"x\0y\"}", 12), "it holds a NUL byte at offset 8"},
      {"// settings\n{}", "it is not valid JSON (syntax error at line 1, column 1)"},
      {"{\"a\": ", "it is not valid JSON (syntax error at line 1, column 7)"},
      {"{\"a\": 1e400}", "it holds a number too large to keep"},
      {std::string(600, '[') + std::string(600, ']'), "it is nested more than 512 levels deep"},
      {"[]", "its top level is an array, not a JSON object"},
      {"\"text\"", "its top level is a string, not a JSON object"},
      {"42", "its top level is a number, not a JSON object"},
      {"true", "its top level is a boolean, not a JSON object"},
      {"null", "its top level is null, not a JSON object"},
      {R"({"mcpServers": ["tarvolink"]})", "mcpServers is not an object", true},
      {R"({"mcpServers": "x"})", "mcpServers is not an object", true},
      {R"({"mcpServers": null})", "mcpServers is not an object", true},
      {R"({"mcpServers": 0})", "mcpServers is not an object", true},
      {R"({"mcpServers": false})", "mcpServers is not an object", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Group read makes the mode 0640. A successful write would leave 0600, so the mode check below
    // also notices a file that was rewritten with the same bytes.
    existing(c.bytes, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto answer = run("tk_1");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.exact ? c.answer : refused(c.answer));
    EXPECT_EQ(read_bytes(file), c.bytes);
    expect_mode(file, 0640u);
    EXPECT_EQ(names_in(folder), std::set<std::string>{"claude_desktop_config.json"});
  }
}

#ifndef _WIN32
// The POSIX file layer's own cases: pipes, permission bits, other users, failing writes, killed
// writers and symbolic links. The Windows layer's are in tests/windows/.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  // A mode masked with 07777 is at most 4095, so this value cannot be mistaken for a real one.
  if (::lstat(path.c_str(), &st) != 0) return 0xFFFFFFFF;
  return st.st_mode & 07777;
}

// Serves as both the user id and the group id of the child.
constexpr uid_t kNobody = 65534;

enum class As { nobody, self };

// Runs `body` in a forked child and returns what it answered: its error text, or "ok: " and its
// answer. As::nobody runs it as the unprivileged user "nobody" when the tests run as root (root
// ignores permission bits). `prepare` runs in the child first.
std::string answer_in_child(const std::function<std::expected<std::string, std::string>()>& body, As as = As::nobody,
                            const std::function<void()>& prepare = {}) {
  // A forked child has its own copy of memory, so its answer must travel through a pipe. For the
  // same reason, limits and signal settings made by `prepare` end with the child and do not touch
  // later tests.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // Groups go first and the user last, because a process that has given up root may no longer
    // change its groups. When the tests do not run as root the child keeps the current user.
    if (as == As::nobody && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(3);
    // Runs after the change of user, so it has just the rights that `body` will have.
    if (prepare) prepare();
    auto r = body();
    // The "ok: " prefix keeps an unexpected success from looking like an error text.
    const std::string text = r ? "ok: " + *r : r.error();
    // _exit skips the destructors and exit handlers copied from the parent, so the child does not
    // finish the parent's test run a second time.
    if (::write(pipe_fds[1], text.data(), text.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // read returns 0 once no write end is open, which is why the parent closes its own copy first;
  // otherwise this loop would wait forever. Reading comes before waitpid so that a child filling
  // the pipe is not left blocked.
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The number is the raw wait status, not the exit code: on Linux, exit code 3 from the failed
  // change of user shows as 768.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed with status " + std::to_string(status);
  return out;
}

TEST_F(AddToClaude, RefusesWhatIsNoRegularFile) {
  // Makes a folder at the path of the configuration file itself.
  fs::create_directories(file);
  auto answer = run("k");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), refused("it could not be read (Is a directory (os error 21))"));
  EXPECT_TRUE(fs::is_directory(file));

  fs::remove(file);
  // Opening a pipe for reading normally waits for a writer, so a mistake here would show as a
  // hanging test and not as a failed one.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);  // a pipe with no writer must not hold the command
  answer = run("k");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), refused("it could not be read (not a regular file)"));
  EXPECT_TRUE(fs::is_fifo(file));
}

TEST_F(AddToClaude, AnUnreadableFileIsRefusedAndKept) {
  // The folders above stay open to others, so the refusal in the child comes from the file's own
  // bits and not from the path to it.
  existing(R"({"secret": 1})", fs::perms::none);
  const std::string answer = answer_in_child([&] { return run("k"); });
  EXPECT_EQ(answer, refused("it could not be read (Permission denied (os error 13))"));
  EXPECT_EQ(read_bytes(file), R"({"secret": 1})");
}

TEST_F(AddToClaude, FailuresToWriteKeepTheOldFileAndLeaveNoTemporaryFile) {
  const std::string before = R"({"mcpServers": {"alpha": {}}, "keep": "me"})";
  // Mode 0644 lets the unprivileged child read the document, so that the failure comes from the
  // writing side.
  const auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  const auto dir_mode = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;

  // A folder nobody may write to.
  existing(before, readable);
  // Mode 0555: the folder can be listed and entered, but no file can be created or replaced in it.
  fs::permissions(folder, dir_mode);
  EXPECT_EQ(answer_in_child([&] { return run("k"); }), "Permission denied (os error 13)");
  EXPECT_EQ(read_bytes(file), before);
  EXPECT_EQ(names_in(folder), std::set<std::string>{"claude_desktop_config.json"});
  fs::permissions(folder, fs::perms::owner_all);

  // A write that fails part-way: the file-size limit lets the first bytes through.
  existing(before, readable);
  const std::string in_limit = answer_in_child([&] { return run("k"); }, As::self,
                                               [] {
                                                 ::signal(SIGXFSZ, SIG_IGN);
                                                 // Going past the limit normally kills the process
                                                 // with SIGXFSZ. With the signal ignored, write fails
                                                 // with error 27 instead. The merged document is
                                                 // longer than 100 bytes, so the limit is met
                                                 // part-way. It applies to files and not to pipes, so
                                                 // the answer still reaches the parent.
                                                 const rlimit limit{100, 100};
                                                 ::setrlimit(RLIMIT_FSIZE, &limit);
                                               });
  EXPECT_EQ(in_limit, "File too large (os error 27)");
  EXPECT_EQ(read_bytes(file), before);
  EXPECT_EQ(names_in(folder), std::set<std::string>{"claude_desktop_config.json"});

  // A "Claude" that is a file: the folder cannot be created.
  fs::remove_all(folder);
  write_bytes(folder, "not a folder");
  auto answer = run("k");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "File exists (os error 17)");
  EXPECT_EQ(read_bytes(folder), "not a folder");
}

TEST_F(AddToClaude, AFailedRenameLeavesNoTemporaryFile) {
  // Without root the child would own the file it replaces, and the sticky rule would not stop it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file owned by another user";
  // In a sticky folder only a file's owner may replace it: the unprivileged child can write its
  // temporary file there but cannot rename it over root's file.
  const std::string before = R"({"mcpServers": {}})";
  // Mode 0666 makes sure that the file's own bits are not what refuses the child.
  const auto everyone_writes = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
  existing(before, everyone_writes);
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  // Error 1 is the answer of the sticky rule at the rename; missing permission bits would give
  // error 13.
  EXPECT_EQ(answer_in_child([&] { return run("k"); }), "Operation not permitted (os error 1)");
  EXPECT_EQ(read_bytes(file), before);
  EXPECT_EQ(names_in(folder), std::set<std::string>{"claude_desktop_config.json"});
}

TEST_F(AddToClaude, AnExistingFileKeepsItsOwnerBitsAndLosesEveryOtherOne) {
  // Once the key is in it, the file is its owner's alone.
  for (const auto& [before, after] :
       {std::pair{0644u, 0600u}, {0640u, 0600u}, {0666u, 0600u}, {0600u, 0600u}, {0755u, 0700u}, {04600u, 0600u}}) {
    // Starts each round from a plain file. The expected mode is the old one masked with 0700: 0755
    // gives 0700, and 04600 gives 0600 because the set-uid bit goes too.
    existing("{}");
    ::chmod(file.c_str(), before);
    auto answer = run("k");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(mode_of(file), after) << std::oct << before;
    EXPECT_EQ(read_bytes(file), servers_only("\"k\""));
  }
}

TEST_F(AddToClaude, AFileItsOwnerMadeReadOnlyIsLeftAlone) {
  const std::string before = R"({"theme": "dark"})";
  // None of these modes has the owner's write bit. Replacing a file by rename needs permission on
  // the folder alone, and root passes permission checks anyway, so this answer depends on the
  // file's mode being looked at.
  for (const unsigned mode : {0444u, 0400u, 0040u}) {
    existing(before);
    ::chmod(file.c_str(), mode);
    auto answer = run("k");
    ASSERT_FALSE(answer) << std::oct << mode;
    EXPECT_EQ(answer.error(), "Permission denied (os error 13)");
    EXPECT_EQ(read_bytes(file), before);
    EXPECT_EQ(mode_of(file), mode);
    EXPECT_EQ(names_in(folder), std::set<std::string>{"claude_desktop_config.json"});
  }
}

TEST_F(AddToClaude, WritersKilledPartWayLeaveTheDocumentWholeAndNoTemporaryFiles) {
  // A big document keeps each write busy long enough to be cut short.
  std::string big = R"({"padding": ")" + std::string(1 << 20, 'x') + R"("})";
  existing(big);
  const auto started = std::chrono::steady_clock::now();
  // An undisturbed first write gives the time that the kills below are scaled to, and puts the
  // entry with the key "k" in place.
  ASSERT_TRUE(run("k"));
  const auto one_write =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  // From here on `big` is the merged document, whose size is what the rounds compare with.
  big = read_bytes(file);
  // What an earlier version of the app left behind when it was killed.
  write_bytes(folder / ".claude_desktop_config.json.Ab12Cd", "{");
  // "notours" has seven characters where our temporary names have six, so the clean-up must leave
  // this file alone.
  write_bytes(folder / ".claude_desktop_config.json.notours", "kept");
  // Round r waits (r + 1) / 4 of a measured write: a quarter of one in round 0 and three whole
  // ones in round 11.
  for (int round = 0; round < 12; ++round) {
    const pid_t pid = ::fork();
    // Must hold before the kill below: with a pid of -1, kill would signal all processes the user
    // may signal.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Never returns, so the child cannot run on into the rest of the test; SIGKILL ends it.
      for (;;) (void)run("k" + std::to_string(round));
    }
    // Kills land anywhere in the first three writes of the child.
    ::usleep(static_cast<useconds_t>(one_write.count() * (round + 1) / 4));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // A whole document has the size it had with key "k", or that size plus the digits of the
    // round: one byte more for "k3", two for "k10". A torn write would have some other size.
    const std::string now = read_bytes(file);
    EXPECT_TRUE(now.size() == big.size() || now.size() == big.size() + std::to_string(round).size())
        << "round " << round << ": " << now.size() << " bytes";
    auto names = names_in(folder);
    names.erase(".claude_desktop_config.json.Ab12Cd");  // gone once a write got that far
    // A kill between linking the finished temporary under its name and the rename leaves that one
    // file of ours; the next write removes it.
    std::erase_if(names, [](const std::string& name) {
      return std::regex_match(name, std::regex(R"(\.claude_desktop_config\.json\.[A-Za-z0-9]{6})"));
    });
    EXPECT_EQ(names, (std::set<std::string>{"claude_desktop_config.json", ".claude_desktop_config.json.notours"}))
        << "round " << round;
  }
  // One write that is left to finish must clear whatever the killed ones left.
  ASSERT_TRUE(run("k"));
  EXPECT_EQ(names_in(folder),
            (std::set<std::string>{"claude_desktop_config.json", ".claude_desktop_config.json.notours"}));
}

TEST_F(AddToClaude, WritesThroughASymbolicLinkAndRefusesADanglingOne) {
  const fs::path real = root / "dotfiles" / "claude.json";
  fs::create_directories(real.parent_path());
  write_bytes(real, R"({"theme": "dark"})");
  ::chmod(real.c_str(), 0640);
  fs::create_directories(folder);
  fs::create_symlink(real, file);

  auto answer = run("k");
  ASSERT_TRUE(answer) << answer.error();
  // The message names the link, which is the path the user knows, and not the file behind it.
  EXPECT_EQ(*answer, added());
  // A rename onto the link's own path would have replaced it with a plain file, so the write has
  // to be made beside the target.
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(read_bytes(real), "{\n  \"mcpServers\": {\n" + entry("\"k\"") + "\n  },\n  \"theme\": \"dark\"\n}");
  EXPECT_EQ(mode_of(real), 0600u);
  EXPECT_EQ(names_in(real.parent_path()), std::set<std::string>{"claude.json"});

  fs::remove(real);
  answer = run("k");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), refused("it is a symbolic link to nowhere (No such file or directory (os error 2))"));
  EXPECT_TRUE(fs::is_symlink(file));
  // Writing through a dangling link could have created its target; the refusal must not.
  EXPECT_FALSE(fs::exists(real));
}

#endif

TEST_F(AddToClaude, WithoutAConfigurationFolderNothingIsWritten) {
  folders.set_app_config_folder(std::nullopt);
  auto answer = run("k");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "could not find the config directory");
  // Not even a folder may appear, although root itself is writable.
  EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(AddToClaude, TheOfferedCommandDecodesTheKey) {
  constexpr char kToken[] = "0123456789abcdefghij";
  bridge::Bridge bridge(kToken, "tarvolink://app");
  ASSERT_TRUE(bridge.offer(assistant_registration_operations(folders)));
  // Two layers: the optional tells whether the callback ran at all, and the Answer inside it holds
  // a value or an error. The callback writes to a local variable, so the operation must answer
  // before dispatch returns, as it does here without a runner for its thread.
  auto call = [&](json args) {
    std::optional<bridge::Answer> answer;
    bridge.dispatch(bridge::Call{.command = "add_to_claude",
                                 .args = std::move(args),
                                 .window_label = "main",
                                 .origin = "tarvolink://app",
                                 .token = kToken},
                    [&answer](bridge::Answer a) { answer = std::move(a); });
    return answer;
  };

  auto missing = call(json::object());
  ASSERT_TRUE(missing && !*missing);
  EXPECT_EQ(missing->error(),
            "invalid args `key` for command `add_to_claude`: command add_to_claude missing required key key");
  auto null_key = call(json{{"key", nullptr}});
  ASSERT_TRUE(null_key && !*null_key);
  EXPECT_EQ(null_key->error(), "invalid args `key` for command `add_to_claude`: invalid type: null, expected a string");
  // The configuration folder is still missing, which shows that both calls were refused before any
  // file work began.
  EXPECT_FALSE(fs::exists(config));

  auto done = call(json{{"key", "tk_1"}});
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(**done, added());
  EXPECT_EQ(read_bytes(file), kFreshDocument);
}

}  // namespace
}  // namespace tarvo::commands
