#include "platform/install_command.h"

#include "platform/process.h"
#include "platform/system_error.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tarvo::platform {
namespace {

class PosixInstallCommand : public InstallCommand {
 public:
  explicit PosixInstallCommand(std::string recorder) : recorder_(std::move(recorder)) {}

  std::expected<CommandOutcome, std::string> run(const std::vector<std::string>& command) override {
    std::vector<std::string> argv_text;
    if (!recorder_.empty()) argv_text.push_back(recorder_);
    argv_text.insert(argv_text.end(), command.begin(), command.end());
    if (argv_text.empty()) return std::unexpected(errno_text(EINVAL));
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    pid_t pid = 0;
    ProgramEnvironment environment;
    const int rc = posix_spawnp(&pid, argv_text.front().c_str(), &actions, nullptr, argv.data(), environment.get());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
      ::close(pipe_fds[0]);
      return std::unexpected(errno_text(rc));
    }

    CommandOutcome outcome;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      outcome.stderr_text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
    if (WIFSIGNALED(status)) {
      outcome.signalled = true;
      outcome.exit_status = WTERMSIG(status);
    } else {
      outcome.exit_status = WEXITSTATUS(status);
    }
    return outcome;
  }

 private:
  std::string recorder_;
};

}  // namespace

std::unique_ptr<InstallCommand> create_system_install_command(std::string recorder) {
  return std::make_unique<PosixInstallCommand>(std::move(recorder));
}

}  // namespace tarvo::platform
