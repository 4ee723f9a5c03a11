/*
 * Assembles the update service's start-up context from the settings, the process start and the
 * running platform, checking the endpoints before anything else is looked up.
 */
#include "update_context.h"

#include "build_config.h"
#include "update/platform_words.h"
#include "update/settings.h"

namespace tarvo {

std::expected<update::UpdateContext, std::string> read_update_context(const Settings& settings,
                                                                      const platform::ProcessStart& process) {
  auto read = update::update_settings(settings.updater.endpoints, settings.updater.public_key);
  if (!read) return std::unexpected(read.error());
  return update::UpdateContext{
      .settings = std::move(*read),
      .current_version = settings.version,
      .product_name = settings.product_name,
      .start_args = process.arguments,
      .executable = process.executable,
      .words = update::running_platform(),
      .package_name = build::kPackageName,
      .install_helper = platform::find_helper_program("tarvolink-install-update"),
      .windows_folder = platform::windows_folder(),
  };
}

}  // namespace tarvo
