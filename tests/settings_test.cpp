#include "settings.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Settings, CompiledValuesBuildTheRecord) {
  auto s = build_settings(compiled_build_values());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->product_name, "TarvoLink");
  EXPECT_EQ(s->version, "0.1.3");
  EXPECT_EQ(s->package_name, "tarvolink-desktop");
  EXPECT_EQ(s->package_description, "TarvoLink desktop - the API marketplace client");
  ASSERT_EQ(s->windows.size(), 1u);
  const WindowSettings& w = s->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "TarvoLink");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1200, 800));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(900, 600));
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.shadow && w.resizable && w.visible && w.focus && w.autofill);
  EXPECT_FALSE(w.maximized || w.zoom_hotkeys);
  ASSERT_EQ(s->updater.endpoints.size(), 1u);
  EXPECT_TRUE(s->updater.endpoints[0].ends_with("/downloads/latest.json"));
  EXPECT_EQ(s->updater.public_key.size(), 152u);
}

TEST(Settings, BadBuildValuesAreRefusedWithAReason) {
  struct Case {
    void (*spoil)(BuildValues&);
    const char* says;
  };
  const Case cases[] = {
      {[](BuildValues& v) { v.identifier = "tarvolink"; }, "identifier"},
      {[](BuildValues& v) { v.scheme = "Tarvo Link"; }, "scheme"},
      {[](BuildValues& v) { v.update_public_key = "short"; }, "public key"},
      {[](BuildValues& v) { v.update_public_key = std::string(151, 'A') + "!"; }, "public key"},
  };
  for (const Case& c : cases) {
    BuildValues v = compiled_build_values();
    c.spoil(v);
    auto s = build_settings(v);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find(c.says), std::string::npos) << s.error();
  }
}

}  // namespace
}  // namespace tarvo
