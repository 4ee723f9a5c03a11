// The rendering path on this machine's real EGL: how device extension lists and the user's
// override are read, and what the probe finds where the machine plainly has no GPU.
#include "platform/linux/render_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::platform {
namespace {

TEST(RenderPath, OverrideTakesOnlyTheTwoDocumentedWords) {
  const struct {
    const char* value;
    std::optional<RenderPath> path;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"gpu", RenderPath::engine_default},
      {"software", RenderPath::software},
      {"GPU", std::nullopt},
      {"software ", std::nullopt},
      {"1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(render_path_override(c.value), c.path) << (c.value ? c.value : "(unset)");
}

TEST(RenderPath, HardwareDevicesAreThoseWithADrmNodeOrAVendorDeviceButNotMesasSoftwareOne) {
  const struct {
    const char* extensions;
    bool hardware;
  } cases[] = {
      {"EGL_EXT_device_drm EGL_EXT_device_drm_render_node", true},  // Mesa, a GPU
      {"EGL_NV_device_cuda EGL_EXT_device_drm", true},              // NVIDIA's own EGL
      {"EGL_EXT_device_drm_render_node", true},
      {"EGL_MESA_device_software", false},  // llvmpipe, softpipe
      {"EGL_MESA_device_software EGL_EXT_device_drm", false},
      {"", false},
      {"EGL_EXT_device_drmX EGL_XEGL_NV_device_cuda", false},  // names match whole
  };
  for (const auto& c : cases) EXPECT_EQ(is_hardware_device(c.extensions), c.hardware) << c.extensions;
}

// Without a DRM render node no device can render in hardware, so the probe must say so (on a
// machine with one it may go either way, depending on the drivers).
TEST(RenderPath, ProbeFindsNoGpuWithoutARenderNode) {
  bool render_node = false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    render_node = render_node || entry.path().filename().string().starts_with("renderD");
  if (render_node) GTEST_SKIP() << "this machine has a DRM render node";
  EXPECT_EQ(probe_gpu(), std::optional<bool>(false));
}

}  // namespace
}  // namespace tarvo::platform
