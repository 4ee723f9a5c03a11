// The frameless window's geometry, without the system: which part of the window a point is on
// (the resize edges and corners the system frame would have had), and the sizes at a monitor's DPI.
#pragma once

namespace tarvo::platform::windows {

// Where a point of the window is, in the system's hit-test terms.
enum class FramePart { client, left, right, top, bottom, top_left, top_right, bottom_left, bottom_right };

// The part of a `width` × `height` window (physical pixels) at `x`, `y` (relative to its top left
// corner). Within `border` pixels of an edge the point resizes; corners take `border` along both
// edges. A maximised window has no resize zone.
FramePart frame_part(int x, int y, int width, int height, int border, bool maximized);

// A length in logical pixels at `dpi` (96 is 100 %), rounded to the nearest physical pixel.
int at_dpi(int logical, unsigned dpi);

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// A `width` × `height` window centred in `area` (a monitor's work area); when it is larger than
// the area it starts at the area's top left corner, so its top edge stays reachable.
Rect centred(const Rect& area, int width, int height);

}  // namespace tarvo::platform::windows
