#include "platform/install_command.h"

#include "platform/process.h"
#include "platform/system_error.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace tarvo::platform {
namespace {

// True when `program` names an executable file: as a path when it holds a "/", else on PATH (or
// the default search path when PATH is unset), as posix_spawnp would find it.
bool can_start(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  while (true) {
    const std::size_t end = dirs.find(':');
    std::string candidate(dirs.substr(0, end));
    if (candidate.empty()) candidate = ".";
    candidate += '/';
    candidate += program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (end == std::string_view::npos) return false;
    dirs.remove_prefix(end + 1);
  }
}

// Hands `input` to the child's standard input, then closes it. A child that stops reading (it
// ended, or refused what it got) ends the writing quietly: its exit status tells what happened.
// The standard input is a socket so that a reader that has gone fails the send instead of raising
// SIGPIPE in the application.
void feed(int fd, std::string_view input) {
  while (!input.empty()) {
    const ssize_t n = ::send(fd, input.data(), input.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

class PosixInstallCommand : public InstallCommand {
 public:
  explicit PosixInstallCommand(std::string recorder) : recorder_(std::move(recorder)) {}

  std::optional<std::string> missing_program(const std::vector<std::string>& command) override {
    const std::string& program = !recorder_.empty() ? recorder_ : command.empty() ? std::string() : command.front();
    if (can_start(program)) return std::nullopt;
    return program;
  }

  std::expected<CommandOutcome, std::string> run(const std::vector<std::string>& command,
                                                 std::string_view input) override {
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
    int input_fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input_fds) != 0) {
      const int error = errno;
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      return std::unexpected(errno_text(error));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    pid_t pid = 0;
    ProgramEnvironment environment;
    const int rc = posix_spawnp(&pid, argv_text.front().c_str(), &actions, nullptr, argv.data(), environment.get());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    ::close(input_fds[0]);
    if (rc != 0) {
      ::close(pipe_fds[0]);
      ::close(input_fds[1]);
      return std::unexpected(errno_text(rc));
    }
    // The writer runs beside the reader of standard error, so neither side can fill its pipe and
    // wait for the other. It ends before the child is reaped.
    std::jthread writer(feed, input_fds[1], input);

    CommandOutcome outcome;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      outcome.stderr_text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    writer.join();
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

  std::expected<void, std::string> start_installer(const std::filesystem::path& program, const std::string&,
                                                   const std::function<void()>&) override {
    return std::unexpected("the installer " + program.string() + " is a Windows program and cannot run here");
  }

 private:
  std::string recorder_;
};

}  // namespace

std::unique_ptr<InstallCommand> create_system_install_command(std::string recorder) {
  return std::make_unique<PosixInstallCommand>(std::move(recorder));
}

}  // namespace tarvo::platform
