/*
 * Builds the list of window and application operations, each a handler on the UI thread that
 * resolves or rejects its reply. The helpers `on_ui` and `on_labelled_window` fix the thread and
 * the shape shared by the window buttons. Handlers keep references to the shell, the handle table
 * and the exit request, so these must outlive the returned offers. Exit and restart also leave a
 * flag in the exit request that outlasts the event loop.
 */
#include "commands/shell_operations.h"

#include <string>
#include <utility>

namespace tarvo::commands {
namespace {

using bridge::Call;
using bridge::Kind;
using bridge::NoArgs;
using bridge::Reply;
using bridge::Thread;

struct LabelArgs {
  std::string label;  // the window acted on
  static LabelArgs read(bridge::ArgReader& in) { return {.label = in.string("label")}; }
};

struct ExitArgs {
  std::optional<std::int32_t> code;  // 0 when not given
  static ExitArgs read(bridge::ArgReader& in) { return {.code = in.optional_i32("code")}; }
};

struct ResourceArgs {
  std::uint32_t rid;
  static ResourceArgs read(bridge::ArgReader& in) { return {.rid = in.u32("rid")}; }
};

template <typename Args, typename Serve>
bridge::Offer on_ui(std::string_view name, Serve serve) {
  return bridge::declare<Args>(name, Kind::module_operation, Thread::ui, std::move(serve));
}

// A window operation on the window named by the argument `label`.
bridge::Offer on_labelled_window(std::string_view name, platform::Shell& shell,
                                 std::expected<void, std::string> (platform::Shell::*action)(std::string_view)) {
  // `action` is a pointer to a `Shell` member function, so one handler body serves minimize,
  // toggle and close. The label comes from the page's arguments and may name another window than
  // the calling one.
  return on_ui<LabelArgs>(name, [&shell, action](const Call&, const LabelArgs& args, const Reply& reply) {
    if (auto done = (shell.*action)(args.label); !done) return reply.reject(done.error());
    reply.resolve();
  });
}

}  // namespace

std::vector<bridge::Offer> shell_operations(platform::Shell& shell, bridge::HandleTable& handles,
                                            const Settings& settings, ExitRequest& exit) {
  // The version is captured by value, so its handler keeps no reference to `settings`.
  return {
      on_ui<NoArgs>("app_version",
                    [version = settings.version](const Call&, NoArgs, const Reply& reply) { reply.resolve(version); }),
      // Process control: the loop ends once the call is answered.
      on_ui<ExitArgs>("app_exit",
                      [&shell, &exit](const Call&, const ExitArgs& args, const Reply& reply) {
                        reply.resolve();
                        // Cleared explicitly, because an `app_restart` served just before would
                        // have left it set.
                        exit.restart = false;
                        shell.quit(args.code.value_or(0));
                      }),
      on_ui<NoArgs>("app_restart",
                    [&shell, &exit](const Call&, NoArgs, const Reply& reply) {
                      reply.resolve();
                      exit.restart = true;
                      shell.quit(0);
                    }),
      on_ui<ResourceArgs>("resource_close",
                          [&handles](const Call&, const ResourceArgs& args, const Reply& reply) {
                            // An id the table cannot close is an error for the page, e.g.
                            // "resource id 7 is invalid", not a silent success.
                            if (!handles.close(args.rid))
                              return reply.reject("resource id " + std::to_string(args.rid) + " is invalid");
                            reply.resolve();
                          }),
      on_labelled_window("window_minimize", shell, &platform::Shell::minimize),
      on_labelled_window("window_toggle_maximize", shell, &platform::Shell::toggle_maximize),
      on_labelled_window("window_close", shell, &platform::Shell::close),
      // These two act on the calling window.
      on_ui<NoArgs>("window_start_dragging",
                    [&shell](const Call& call, NoArgs, const Reply& reply) {
                      if (auto done = shell.start_dragging(call.window_label); !done) return reply.reject(done.error());
                      reply.resolve();
                    }),
      on_ui<NoArgs>("window_drag_toggle_maximize",
                    [&shell](const Call& call, NoArgs, const Reply& reply) {
                      auto resizable = shell.is_resizable(call.window_label);
                      if (!resizable) return reply.reject(resizable.error());
                      // A window that cannot be resized is left alone and the call still succeeds;
                      // only a failed query or a failed toggle rejects it.
                      if (*resizable) {
                        if (auto done = shell.toggle_maximize(call.window_label); !done)
                          return reply.reject(done.error());
                      }
                      reply.resolve();
                    }),
  };
}

}  // namespace tarvo::commands
