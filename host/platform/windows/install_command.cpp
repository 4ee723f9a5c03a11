// Windows installs an update by starting its installer, not through a package tool: a command of
// that kind has nothing to run here and says so.
#include "platform/install_command.h"

namespace tarvo::platform {
namespace {

class NoPackageTool final : public InstallCommand {
 public:
  std::expected<CommandOutcome, std::string> run(const std::vector<std::string>& argv, std::string_view) override {
    return std::unexpected("this system has no package tool to run " + (argv.empty() ? std::string() : argv.front()) +
                           "; install the update with its Windows installer");
  }
  std::optional<std::string> missing_program(const std::vector<std::string>& argv) override {
    if (argv.empty()) return std::string();
    return argv.front();
  }
};

}  // namespace

std::unique_ptr<InstallCommand> create_system_install_command(std::string) { return std::make_unique<NoPackageTool>(); }

}  // namespace tarvo::platform
