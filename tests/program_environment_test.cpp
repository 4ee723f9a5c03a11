// Programs started by the application get its environment without what it set for the engine.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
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

TEST(ProcessHardening, KeepsTheProcessOutOfCoreDumps) {
  // In a child of its own: the setting cannot be undone for the test program.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool before = ::prctl(PR_GET_DUMPABLE) == 1;
    const bool kept = keep_out_of_core_dumps().has_value();
    std::_Exit(before && kept && ::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tarvo::platform
