// How the desktop tells this program's windows apart and what picture it shows for them.
//
// apply_program_identity() runs once GTK is initialised and before the first window exists. The
// program then names itself after the application identifier: the X11 WM_CLASS of every window
// (both parts) and the Wayland app id are the identifier, which is also the name of the desktop
// entry and of the icon the package installs, so a dock or task bar matches the running window to
// its entry. The windows take the icon of that name from the icon theme when the theme has one,
// else the logo rendered into the executable at build time (16 to 256 pixels), so a copy run from
// a build tree still shows the logo.
#pragma once

#include <cstddef>
#include <string>

namespace tarvo::platform {

void apply_program_identity(const std::string& identifier);

// The logo as PNG files, smallest first; defined in a file generated at build time.
struct EmbeddedPng {
  const unsigned char* data;
  std::size_t size;
};
extern const EmbeddedPng kWindowIconPngs[];
extern const std::size_t kWindowIconPngCount;

}  // namespace tarvo::platform
