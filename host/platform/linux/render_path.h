// How the web engine draws the window, chosen once per process from what the machine has.
//
// WebKit composites the page with OpenGL by default. Without a GPU that OpenGL is Mesa's software
// rasteriser (llvmpipe or softpipe): it adds about 200 ms before the first styled frame and some
// 100 MiB to the web process, and redraws the whole composited scene in software whenever anything
// on the page moves. Drawing without compositing is then cheaper on every count, so views are set
// to never accelerate when no hardware renderer is found, and keep the engine's default otherwise.
//
// The probe lists the EGL devices (no display connection, no driver loaded, no context made): a
// device with a DRM node or a vendor's own device that Mesa does not mark as software counts as a
// GPU. No EGL at all counts as no GPU; an EGL that cannot list its devices leaves the engine's
// default. A GPU that the drivers cannot use still counts as a GPU: for such machines, and to
// compare the two paths, TARVOLINK_RENDERING=software or =gpu forces either path; any other
// value is ignored.
#pragma once

#include <optional>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace tarvo::platform {

enum class RenderPath {
  engine_default,  // composited, as the engine decides (a GPU draws)
  software,        // never composited (the CPU draws)
};

/** The path TARVOLINK_RENDERING asks for: "gpu" or "software"; nullopt for anything else. */
std::optional<RenderPath> render_path_override(const char* value);

/** Whether an EGL device with these device extensions is a hardware renderer. */
bool is_hardware_device(std::string_view device_extensions);

/** Lists the EGL devices: true when one is a GPU, false when none is (or there is no EGL),
    nullopt when EGL cannot tell. */
std::optional<bool> probe_gpu();

/** The override if given, else the probe's answer; probes at most once per process. */
RenderPath chosen_render_path();

/** For the software path, tells GTK and the engine before they start (the UI process and the
    processes it spawns read the environment) not to use GL, not to hand frames over as DMA
    buffers, and (where GDK will not open a Wayland display) not to look for a render node: without
    these the UI process brings up GL, loading the software rasteriser and LLVM (about 20 MiB), only
    to learn what a software path never uses. A value the user has set stays. Call before GTK or WebKit starts, while no
   other thread reads the environment. */
void prepare_engine_for_render_path();

/** Sets the view's hardware-acceleration policy for the chosen path. */
void apply_render_path(WebKitWebView* view);

}  // namespace tarvo::platform
