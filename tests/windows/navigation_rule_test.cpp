// Where the browser view's top document and its frames may go.
#include "platform/windows/navigation_rule.h"

#include <gtest/gtest.h>

namespace tarvo::platform::windows {
namespace {

TEST(NavigationRule, OnlyTheApplicationsOriginsLoadAndTheUsersOtherLinksGoOutside) {
  const std::vector<std::string> origins{"http://tarvolink.localhost"};
  struct Case {
    const char* uri;
    bool user;
    Navigation expected;
  };
  const Case cases[] = {
      {"http://tarvolink.localhost/index.html", false, Navigation::allow},
      {"http://TarvoLink.localhost/#/status", true, Navigation::allow},
      {"https://tarvolink.localhost/", false, Navigation::refuse},  // another scheme is another origin
      {"http://tarvolink.localhost:8080/", false, Navigation::refuse},
      {"http://tarvolink.localhost.evil.example/", true, Navigation::open_outside},
      {"https://tarvo.example/docs", true, Navigation::open_outside},
      {"https://tarvo.example/docs", false, Navigation::refuse},
      {"about:blank", false, Navigation::refuse},
      {"data:text/html,<p>x</p>", true, Navigation::open_outside},
      {"", false, Navigation::refuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(navigation_for(c.uri, c.user, origins), c.expected);
  }
  EXPECT_EQ(navigation_for("about:blank", false, {"null"}), Navigation::refuse);
}

TEST(NavigationRule, FramesFollowTheSameRuleAndMayBeEmpty) {
  const std::vector<std::string> origins{"http://tarvolink.localhost"};
  EXPECT_EQ(frame_navigation_for("about:blank", false, origins), Navigation::allow);
  EXPECT_EQ(frame_navigation_for("about:srcdoc", false, origins), Navigation::allow);
  EXPECT_EQ(frame_navigation_for("http://tarvolink.localhost/x", false, origins), Navigation::allow);
  EXPECT_EQ(frame_navigation_for("https://evil.example/", false, origins), Navigation::refuse);
  EXPECT_EQ(frame_navigation_for("https://tarvo.example/docs", true, origins), Navigation::open_outside);
  EXPECT_EQ(frame_navigation_for("about:blank#x", false, origins), Navigation::refuse);
}

TEST(NavigationRule, NewWindowsNeverOpenInTheProgram) {
  EXPECT_EQ(new_window_for("http://tarvolink.localhost/"), Navigation::open_outside);
  EXPECT_EQ(new_window_for("https://tarvo.example/"), Navigation::open_outside);
  EXPECT_EQ(new_window_for(""), Navigation::refuse);
}

}  // namespace
}  // namespace tarvo::platform::windows
