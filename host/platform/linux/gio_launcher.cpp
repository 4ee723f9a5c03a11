// The launcher on Linux: the scheme's handler through GIO (the user's mimeapps.list choice, else
// the system's), a named program through g_spawn with an argument vector. No shell is ever run,
// so nothing in an address is interpreted.
#include "platform/launcher.h"
#include "platform/process.h"

#include "platform/linux/glib_ptr.h"

#include <gio/gio.h>

#include <cerrno>
#include <utility>

namespace tarvo::platform {
namespace {

struct ErrnoFor {
  int glib_code;
  int errno_code;
};

// g_spawn reports the errno of the failed fork or exec as its own codes.
constexpr ErrnoFor kSpawnErrno[] = {
    {G_SPAWN_ERROR_FORK, EAGAIN},     {G_SPAWN_ERROR_READ, EIO},
    {G_SPAWN_ERROR_CHDIR, ENOENT},    {G_SPAWN_ERROR_ACCES, EACCES},
    {G_SPAWN_ERROR_PERM, EPERM},      {G_SPAWN_ERROR_TOO_BIG, E2BIG},
    {G_SPAWN_ERROR_NOEXEC, ENOEXEC},  {G_SPAWN_ERROR_NAMETOOLONG, ENAMETOOLONG},
    {G_SPAWN_ERROR_NOENT, ENOENT},    {G_SPAWN_ERROR_NOMEM, ENOMEM},
    {G_SPAWN_ERROR_NOTDIR, ENOTDIR},  {G_SPAWN_ERROR_LOOP, ELOOP},
    {G_SPAWN_ERROR_TXTBUSY, ETXTBSY}, {G_SPAWN_ERROR_IO, EIO},
    {G_SPAWN_ERROR_NFILE, ENFILE},    {G_SPAWN_ERROR_MFILE, EMFILE},
    {G_SPAWN_ERROR_INVAL, EINVAL},    {G_SPAWN_ERROR_ISDIR, EISDIR},
    {G_SPAWN_ERROR_LIBBAD, ELIBBAD},
};

// The closest errno for GIO's own codes, for the number in the message.
constexpr ErrnoFor kIoErrno[] = {
    {G_IO_ERROR_NOT_FOUND, ENOENT},         {G_IO_ERROR_EXISTS, EEXIST},
    {G_IO_ERROR_IS_DIRECTORY, EISDIR},      {G_IO_ERROR_NOT_DIRECTORY, ENOTDIR},
    {G_IO_ERROR_PERMISSION_DENIED, EACCES}, {G_IO_ERROR_INVALID_ARGUMENT, EINVAL},
    {G_IO_ERROR_NOT_SUPPORTED, EOPNOTSUPP}, {G_IO_ERROR_TIMED_OUT, ETIMEDOUT},
    {G_IO_ERROR_NO_SPACE, ENOSPC},          {G_IO_ERROR_TOO_MANY_OPEN_FILES, EMFILE},
};

template <std::size_t N>
int errno_for(const ErrnoFor (&table)[N], int glib_code) {
  for (const auto& entry : table)
    if (entry.glib_code == glib_code) return entry.errno_code;
  return 0;
}

// A spawn failure with a known errno reads like any other system error ("No such file or
// directory (os error 2)"). Anything else keeps GLib's own message, with the nearest errno as its
// number, or EIO when there is none.
SystemError from_gerror(GError* raw) {
  const glib::Error owned(raw);
  const GError* error = owned.get();
  SystemError out;
  if (error == nullptr) {
    out = errno_error(EIO);
  } else if (error->domain == G_SPAWN_ERROR && errno_for(kSpawnErrno, error->code) != 0) {
    out = errno_error(errno_for(kSpawnErrno, error->code));
  } else {
    int code = error->domain == G_IO_ERROR ? errno_for(kIoErrno, error->code) : 0;
    out = SystemError{code != 0 ? code : EIO, error->message};
  }
  return out;
}

class GioLauncher final : public Launcher {
 public:
  std::expected<void, SystemError> open_with_default_handler(const std::string& address) override {
    // A NUL would cut the address short on its way to C: refuse instead of opening a shorter one.
    if (address.find('\0') != std::string::npos) return std::unexpected(errno_error(EINVAL));
    GError* error = nullptr;
    const glib::Object<GAppLaunchContext> context(g_app_launch_context_new());
    for (const std::string& name : engine_variables()) g_app_launch_context_unsetenv(context.get(), name.c_str());
    const bool launched = g_app_info_launch_default_for_uri(address.c_str(), context.get(), &error);
    if (!launched) return std::unexpected(from_gerror(error));
    return {};
  }

  std::expected<void, SystemError> run_program(const std::string& program, const std::string& address) override {
    if (program.find('\0') != std::string::npos || address.find('\0') != std::string::npos)
      return std::unexpected(errno_error(EINVAL));
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(address.c_str()), nullptr};
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib forks twice, so the program never lingers as a zombie.
    ProgramEnvironment environment;
    if (!g_spawn_async(nullptr, argv, environment.get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error))
      return std::unexpected(from_gerror(error));
    return {};
  }
};

}  // namespace

std::unique_ptr<Launcher> create_system_launcher() { return std::make_unique<GioLauncher>(); }

}  // namespace tarvo::platform
