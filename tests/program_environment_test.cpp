// Programs started by the application get its environment without what it set for the engine.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tarvo::platform {
namespace {

std::string lookup(char** environment, const std::string& name) {
  for (char** entry = environment; *entry != nullptr; ++entry)
    if (std::string(*entry).starts_with(name + "=")) return std::string(*entry).substr(name.size() + 1);
  return "<unset>";
}

TEST(ProgramEnvironment, LeavesOutTheEngineVariablesAndKeepsTheUsers) {
  ::unsetenv("TARVO_TEST_ENGINE_ONLY");
  ::setenv("TARVO_TEST_USER_SET", "mine", 1);
  set_engine_variable("TARVO_TEST_ENGINE_ONLY", "1");
  set_engine_variable("TARVO_TEST_USER_SET", "engine");  // the user's value stays, and so is passed on

  EXPECT_STREQ(std::getenv("TARVO_TEST_ENGINE_ONLY"), "1") << "the engine's processes inherit it";
  EXPECT_STREQ(std::getenv("TARVO_TEST_USER_SET"), "mine");
  ProgramEnvironment environment;
  EXPECT_EQ(lookup(environment.get(), "TARVO_TEST_ENGINE_ONLY"), "<unset>");
  EXPECT_EQ(lookup(environment.get(), "TARVO_TEST_USER_SET"), "mine");
  EXPECT_EQ(lookup(environment.get(), "PATH"), std::getenv("PATH"));
}

TEST(ProcessHardening, KeepsTheProcessAndEveryProgramItStartsOutOfCoreDumps) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
  if (limit.rlim_max == 0) GTEST_SKIP() << "core files are off for this test run already (hard limit 0)";
  // In a child of its own: the setting cannot be undone for the test program. The child allows
  // core files first (the soft limit up to the hard one), then asks a program it starts (a shell,
  // through exec) what limits it got.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    rlimit allowed = limit;
    allowed.rlim_cur = allowed.rlim_max;
    const bool before = ::setrlimit(RLIMIT_CORE, &allowed) == 0 && ::prctl(PR_GET_DUMPABLE) == 1;
    const bool kept = keep_out_of_core_dumps().has_value();
    if (!before || !kept || ::prctl(PR_GET_DUMPABLE) != 0) std::_Exit(1);
    ::dup2(out[1], STDOUT_FILENO);
    ::execl("/bin/sh", "sh", "-c", "echo \"$(ulimit -S -c) $(ulimit -H -c)\"", static_cast<char*>(nullptr));
    std::_Exit(2);
  }
  ::close(out[1]);
  std::string told;
  char buffer[64];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) told.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(told, "0 0\n") << "the started program's core file limits, soft and hard";
}

}  // namespace
}  // namespace tarvo::platform
