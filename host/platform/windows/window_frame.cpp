#include "platform/windows/window_frame.h"

#include <algorithm>

namespace tarvo::platform::windows {

FramePart frame_part(int x, int y, int width, int height, int border, bool maximized) {
  if (maximized || x < 0 || y < 0 || x >= width || y >= height) return FramePart::client;
  const bool left = x < border, right = x >= width - border;
  const bool top = y < border, bottom = y >= height - border;
  if (top && left) return FramePart::top_left;
  if (top && right) return FramePart::top_right;
  if (bottom && left) return FramePart::bottom_left;
  if (bottom && right) return FramePart::bottom_right;
  if (left) return FramePart::left;
  if (right) return FramePart::right;
  if (top) return FramePart::top;
  if (bottom) return FramePart::bottom;
  return FramePart::client;
}

int at_dpi(int logical, unsigned dpi) {
  const long long scaled = static_cast<long long>(logical) * dpi;
  return static_cast<int>((scaled + (scaled >= 0 ? 48 : -48)) / 96);
}

Rect centred(const Rect& area, int width, int height) {
  const int left = area.left + std::max(0, (area.right - area.left - width) / 2);
  const int top = area.top + std::max(0, (area.bottom - area.top - height) / 2);
  return {.left = left, .top = top, .right = left + width, .bottom = top + height};
}

}  // namespace tarvo::platform::windows
