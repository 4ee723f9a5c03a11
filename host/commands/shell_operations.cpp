#include "commands/shell_operations.h"

#include "bridge/args.h"

#include <string>
#include <utility>

namespace tarvo::commands {
namespace {

using bridge::Call;
using bridge::Reply;

// A window operation on the window named by the argument `label`.
bridge::Operation on_labelled_window(platform::Shell& shell,
                                     std::expected<void, std::string> (platform::Shell::*action)(std::string_view)) {
  return [&shell, action](const Call& call, const Reply& reply) {
    auto label = bridge::string_arg(call.args, "label", call.command);
    if (!label) return reply.reject(label.error());
    if (auto done = (shell.*action)(*label); !done) return reply.reject(done.error());
    reply.resolve();
  };
}

}  // namespace

void offer_shell_operations(bridge::Bridge& bridge, platform::Shell& shell, const Settings& settings) {
  std::pair<const char*, bridge::Operation> operations[] = {
      {"app_version", [version = settings.version](const Call&, const Reply& reply) { reply.resolve(version); }},
      {"app_exit",
       [&shell](const Call& call, const Reply& reply) {
         auto code = bridge::optional_i32_arg(call.args, "code", call.command);
         if (!code) return reply.reject(code.error());
         reply.resolve();
         shell.quit(code->value_or(0));
       }},
      {"resource_close",
       [&bridge](const Call& call, const Reply& reply) {
         auto rid = bridge::u32_arg(call.args, "rid", call.command);
         if (!rid) return reply.reject(rid.error());
         if (!bridge.handles().close(*rid)) return reply.reject("resource id " + std::to_string(*rid) + " is invalid");
         reply.resolve();
       }},
      {"window_minimize", on_labelled_window(shell, &platform::Shell::minimize)},
      {"window_toggle_maximize", on_labelled_window(shell, &platform::Shell::toggle_maximize)},
      {"window_close", on_labelled_window(shell, &platform::Shell::close)},
      // These two act on the calling window.
      {"window_start_dragging",
       [&shell](const Call& call, const Reply& reply) {
         if (auto done = shell.start_dragging(call.window_label); !done) return reply.reject(done.error());
         reply.resolve();
       }},
      {"window_drag_toggle_maximize",
       [&shell](const Call& call, const Reply& reply) {
         auto resizable = shell.is_resizable(call.window_label);
         if (!resizable) return reply.reject(resizable.error());
         if (*resizable) {
           if (auto done = shell.toggle_maximize(call.window_label); !done) return reply.reject(done.error());
         }
         reply.resolve();
       }},
  };
  for (auto& [name, operation] : operations) bridge.offer(name, std::move(operation));
}

}  // namespace tarvo::commands
