// The frameless window's geometry: resize zones, sizes at a monitor's DPI, the start position.
#include "platform/windows/window_frame.h"

#include <gtest/gtest.h>

namespace tarvo::platform::windows {
namespace {

TEST(WindowFrame, EdgesAndCornersResizeOnlyWhileNotMaximised) {
  struct Case {
    int x, y;
    FramePart part;
  };
  // A 1200 × 800 window with an 8-pixel zone.
  const Case cases[] = {
      {600, 400, FramePart::client},        {0, 400, FramePart::left},       {7, 400, FramePart::left},
      {8, 400, FramePart::client},          {1199, 400, FramePart::right},   {1192, 400, FramePart::right},
      {1191, 400, FramePart::client},       {600, 0, FramePart::top},        {600, 799, FramePart::bottom},
      {0, 0, FramePart::top_left},          {1199, 0, FramePart::top_right}, {0, 799, FramePart::bottom_left},
      {1199, 799, FramePart::bottom_right}, {7, 7, FramePart::top_left},     {1200, 400, FramePart::client},
      {-1, 400, FramePart::client},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(frame_part(c.x, c.y, 1200, 800, 8, false), c.part);
    EXPECT_EQ(frame_part(c.x, c.y, 1200, 800, 8, true), FramePart::client);
  }
}

TEST(WindowFrame, LogicalSizesScaleWithTheMonitorsDpi) {
  EXPECT_EQ(at_dpi(1200, 96), 1200);
  EXPECT_EQ(at_dpi(1200, 144), 1800);
  EXPECT_EQ(at_dpi(900, 120), 1125);
  EXPECT_EQ(at_dpi(600, 168), 1050);
  EXPECT_EQ(at_dpi(5, 120), 6);  // 6.25
  EXPECT_EQ(at_dpi(3, 112), 4);  // 3.5 rounds up
}

TEST(WindowFrame, TheWindowStartsCentredInTheWorkAreaOrAtItsCorner) {
  const Rect area{.left = 1920, .top = 40, .right = 3840, .bottom = 1080};
  const Rect placed = centred(area, 1200, 800);
  EXPECT_EQ(placed.left, 1920 + 360);
  EXPECT_EQ(placed.top, 40 + 120);
  EXPECT_EQ(placed.right - placed.left, 1200);
  EXPECT_EQ(placed.bottom - placed.top, 800);
  const Rect larger = centred({.left = 0, .top = 0, .right = 1024, .bottom = 700}, 1800, 1200);
  EXPECT_EQ(larger.left, 0);
  EXPECT_EQ(larger.top, 0);
}

}  // namespace
}  // namespace tarvo::platform::windows
