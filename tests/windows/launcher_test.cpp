// Links handed to the program registered for their scheme, in the Wine prefix the tests run in
// (throw-away, made by scripts/with-wine-prefix): the test registers a stand-in that records the
// arguments it gets as the handler of http and https.
#include "platform/launcher.h"
#include "commands/external_link.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "windows/recording.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::commands {
namespace {

using testing_support::Recording;
using testing_support::register_stand_in;

class Links : public ::testing::Test {
 protected:
  void SetUp() override { register_stand_in(); }
  std::unique_ptr<platform::Launcher> launcher = platform::create_system_launcher();
};

TEST_F(Links, AnAddressReachesTheSchemesHandlerAsOneArgument) {
  struct Case {
    const char* address;
    const char* handed_over;
  };
  const Case cases[] = {
      {"https://tarvo.example/dashboard", "https://tarvo.example/dashboard"},
      {"http://x.example/a b?q=1&r=%20", "http://x.example/a b?q=1&r=%20"},
      {"https://\xC3\xA9t\xC3\xA9.example/\xE2\x82\xAC", "https://\xC3\xA9t\xC3\xA9.example/\xE2\x82\xAC"},
      // A quote would end the handler's quoted argument and make the rest its options; trailing
      // backslashes would escape the closing quote.
      {"https://x.example/\" --evil-flag \"", "https://x.example/%22 --evil-flag %22"},
      {"https://x.example/a\\\\", "https://x.example/a%5C%5C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Recording recording;
    auto opened = open_external(*launcher, nlohmann::json{{"path", c.address}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(recording.wait_for_one(), std::vector<std::string>{c.handed_over});
  }
}

TEST_F(Links, NoCommandInterpreterReadsTheAddress) {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path marker = std::filesystem::path(temp) / L"tarvo-link-ran.txt";
  std::filesystem::remove(marker);
  const std::u8string spelled = marker.u8string();
  const std::string address =
      "https://x.example/&echo ran>" + std::string(spelled.begin(), spelled.end()) + "|cmd /c echo ran";
  Recording recording;
  ASSERT_TRUE(open_external(*launcher, nlohmann::json{{"path", address}}));
  EXPECT_EQ(recording.wait_for_one(), std::vector<std::string>{address});
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Links, AProgramThatCannotBeFoundIsTheSystemsError) {
  auto failed = open_external(*launcher, nlohmann::json{{"path", "https://x.example/"}, {"with", "Firefox"}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(kOpenFailedPrefix)) << failed.error();
  EXPECT_TRUE(failed.error().ends_with(" (os error 2)")) << failed.error();
}

}  // namespace
}  // namespace tarvo::commands
