#include "platform/linux/render_path.h"

#include "platform/process.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdlib>
#include <string>
#include <utility>

namespace tarvo::platform {
namespace {

bool has_extension(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const std::size_t end = list.find(' ');
    if (list.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

// What the software path writes into the environment before the engine starts (compositing is
// the views' own setting, see apply_render_path).
const std::array<std::pair<const char*, const char*>, 2> kSoftwareEngineEnvironment{{
    {"GDK_GL", "disable"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
}};

// The render node names no device: with neither compositing nor DMA buffers the web process
// allocates no GPU buffers, and naming one spares the UI process a GL display opened only to find
// it. Not under Wayland: there a named render node sends the engine down a path on which it scales
// the page by the output's physical DPI (1.6x on a 157 DPI panel, nothing at all on an output that
// reports no size), so CSS pixels stop being the compositor's logical pixels.
constexpr std::pair<const char*, const char*> kNoRenderNode{"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"};

// Whether GDK will open a Wayland display: it tries the backends of GDK_BACKEND in order (all
// built-in ones, Wayland first, when unset) and reaches a compositor through WAYLAND_DISPLAY.
bool may_open_wayland(const char* gdk_backend, const char* wayland_display) {
  if (wayland_display == nullptr || *wayland_display == '\0') return false;
  if (gdk_backend == nullptr || *gdk_backend == '\0' || std::string_view(gdk_backend) == "*") return true;
  std::string_view list = gdk_backend;
  while (!list.empty()) {
    const std::size_t end = list.find(',');
    const std::string_view name = list.substr(0, end);
    if (name == "wayland" || name == "*") return true;
    if (name == "x11") return false;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::optional<RenderPath> render_path_override(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string_view v = value;
  if (v == "gpu") return RenderPath::engine_default;
  if (v == "software") return RenderPath::software;
  return std::nullopt;
}

bool is_hardware_device(std::string_view device_extensions) {
  if (has_extension(device_extensions, "EGL_MESA_device_software")) return false;
  return has_extension(device_extensions, "EGL_EXT_device_drm") ||
         has_extension(device_extensions, "EGL_EXT_device_drm_render_node") ||
         has_extension(device_extensions, "EGL_NV_device_cuda");
}

std::optional<bool> probe_gpu() {
  // Client extensions need no display, so nothing here opens one or loads a driver.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client == nullptr) return false;  // no EGL implementation: no GL at all
  if (!has_extension(client, "EGL_EXT_device_enumeration") && !has_extension(client, "EGL_EXT_device_base"))
    return std::nullopt;
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto device_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || device_string == nullptr) return std::nullopt;
  std::array<EGLDeviceEXT, 16> devices{};
  EGLint count = 0;
  if (query_devices(static_cast<EGLint>(devices.size()), devices.data(), &count) != EGL_TRUE) return std::nullopt;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = device_string(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    if (extensions != nullptr && is_hardware_device(extensions)) return true;
  }
  return false;
}

RenderPath chosen_render_path() {
  static const RenderPath path = [] {
    if (auto forced = render_path_override(std::getenv("TARVOLINK_RENDERING"))) return *forced;
    return probe_gpu().value_or(true) ? RenderPath::engine_default : RenderPath::software;
  }();
  return path;
}

void prepare_engine_for_render_path() {
  if (chosen_render_path() != RenderPath::software) return;
  for (const auto& [name, value] : kSoftwareEngineEnvironment) set_engine_variable(name, value);
  if (!may_open_wayland(std::getenv("GDK_BACKEND"), std::getenv("WAYLAND_DISPLAY")))
    set_engine_variable(kNoRenderNode.first, kNoRenderNode.second);
}

void apply_render_path(WebKitWebView* view) {
  if (chosen_render_path() != RenderPath::software) return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace tarvo::platform
