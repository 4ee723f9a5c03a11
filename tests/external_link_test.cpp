/*
 * Checks how addresses and program names given to open_external are accepted, refused and handed
 * on, using a launcher held in memory instead of a real one. The first two tests look at the
 * pieces on their own: the address rule through is_allowed_address, then the decoding of the
 * `with` argument into a program name. The remaining ones send whole JSON argument objects through
 * open_external and compare both the returned error and the requests the launcher recorded. Error
 * texts are compared in full, so a change of wording or punctuation in them fails here.
 */
#include "commands/external_link.h"

#include "platform/memory/memory_launcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::commands {
namespace {

using nlohmann::json;
using platform::MemoryLauncher;
using Request = MemoryLauncher::Request;

// The adjacent literals join into one string, and each doubled backslash stands for one, so the
// expected message shows the rule as \w+.
constexpr char kRefused[] =
    "Scoped command argument at position 0 was found, but failed regex validation "
    "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";

TEST(AllowedAddress, TheRuleAndItsEdges) {
  struct Case {
    std::string address;
    bool allowed;
    const char* why;
  };
  // Several literals are split right after a hex escape because such an escape takes in all hex
  // digits that follow: "\xBF" directly followed by "a" would be read as the one escape \xBFa.
  // Keep the split when adding a row whose next character is 0-9 or a-f.
  const Case cases[] = {
      {"https://tarvo.dev/dashboard", true, "the dashboard"},
      {"http://ab", true, "two letters after the prefix"},
      {"https://ab", true, "two letters after the prefix"},
      {"https://a", false, "one letter and nothing else"},
      {"https://-a", false, "a hyphen is no word character"},
      {"https://a-", true, "only the first character after the prefix must be a word character"},
      {"HTTPS://ab", false, "prefixes are case-sensitive"},
      {"Https://ab", false, "prefixes are case-sensitive"},
      {"mailto:ab", true, "mail address"},
      {"mailto:a", false, "mail address with one letter"},
      {"MAILTO:ab", false, "prefixes are case-sensitive"},
      {"tel:12", true, "two digits"},
      {"tel:+4912345", false, "a plus sign is no word character"},
      {"tel:1", false, "one digit"},
      {"https://a\nb", false, "a line feed as the second character"},
      {"https://ab\n", true, "a line feed as the third character is not examined"},
      {"https://\nab", false, "a line feed as the first character"},
      {"https://a\rb", true, "only the line feed is refused as the second character"},
      {"https://a\xC2\x85", true, "NEL is no line feed"},
      {"https://a\xE2\x80\xA8", true, "U+2028 is no line feed"},
      {"https://a\xE2\x80\xA9", true, "U+2029 is no line feed"},
      {"https://_a", true, "low line: connector punctuation"},
      {"https://\xE2\x80\xBF"
       "a",
       true, "U+203F undertie: connector punctuation"},
      {"https://\xC3\xA9t\xC3\xA9", true, "a Latin letter with an accent"},
      {"https://\xE6\x97\xA5\xE6\x9C\xAC", true, "Han letters"},
      {"https://\xD0\xBA\xD1\x96", true, "Cyrillic letters"},
      {"https://\xD9\xA3\xD9\xA4", true, "Arabic-Indic digits"},
      {"tel:\xD9\xA1\xD9\xA2", true, "Arabic-Indic digits in a telephone number"},
      {"https://\xE0\xA5\xA7"
       "2",
       true, "a Devanagari digit"},
      {"https://\xCC\x81"
       "a",
       true, "a combining mark first"},
      {"https://\xE2\x80\x8D"
       "a",
       true, "zero width joiner: a join control"},
      {"https://\xE2\x80\x8C"
       "a",
       true, "zero width non-joiner: a join control"},
      {"https://\xE2\x85\xAB"
       "a",
       true, "Roman numeral twelve: a letter number, alphabetic"},
      {"https://\xC2\xB2"
       "a",
       false, "superscript two: a number, but not a decimal digit"},
      {"https://\xE2\x81\xA0"
       "a",
       false, "word joiner: a format character, not a join control"},
      {"https://\xF0\x9F\x94\x91"
       "a",
       false, "an emoji"},
      {"https://\xE2\x82\xAC"
       "a",
       false, "a currency sign"},
      {"https://a\xFF", false, "not valid UTF-8"},
      {"ftp://ab", false, "another scheme"},
      {"file:///etc/passwd", false, "a file address"},
      {"javascript:alert(1)", false, "a script address"},
      {"data:text/html,ab", false, "a data address"},
      {"/home/user/report.pdf", false, "a plain path"},
      {"C:\\Windows", false, "a plain path"},
      {" https://ab", false, "the rule is tied to the start"},
      {"xhttps://ab", false, "the rule is tied to the start"},
      {"https:/ab", false, "one slash"},
      {"https://", false, "nothing after the prefix"},
      {"", false, "empty"},
  };
  // The address is printed as JSON so that line feeds and other control characters show up as
  // escapes. The replace handler is needed for the row with the byte \xFF, since the default one
  // throws on invalid UTF-8 and would hide the real failure.
  for (const Case& c : cases)
    EXPECT_EQ(is_allowed_address(c.address), c.allowed)
        << c.why << ": " << json(c.address).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The names looked up are not the program names returned: "Google Chrome" and "chrome" both give
// "google-chrome", while "google-chrome" itself is unknown.
TEST(OpenExternalWith, NamesAreLowerCasedAndLookedUp) {
  struct Case {
    json with;
    std::optional<std::string> program;  // nothing: no program
    std::string error;                   // after the argument prefix
  };
  // An empty `error` marks a row that must decode, so the null row expects success with no
  // program. Unknown names come back in the message as they were typed, neither lower-cased nor
  // trimmed: " firefox" gives two spaces after "program", one from the message and one from the
  // name.
  const Case cases[] = {
      {"Google Chrome", "google-chrome", ""},
      {"chrome", "google-chrome", ""},
      {"CHROME", "google-chrome", ""},
      {"FIREFOX", "firefox", ""},
      {"xdg-open", "xdg-open", ""},
      {"Gio", "gio", ""},
      {"wslview", "wslview", ""},
      {"\xE2\x84\xAA"
       "de-open",
       "kde-open", ""},  // KELVIN SIGN lower-cases to "k"
      {nullptr, std::nullopt, ""},
      {"google-chrome", std::nullopt, "unknown program google-chrome"},
      {"Netscape Navigator", std::nullopt, "unknown program Netscape Navigator"},
      {" firefox", std::nullopt, "unknown program  firefox"},
      {"\xEF\xBC\xA6IREFOX", std::nullopt, "unknown program \xEF\xBC\xA6IREFOX"},  // a full-width F stays full-width
      {"", std::nullopt, "unknown program "},
      {5, std::nullopt, "invalid type: integer `5`, expected a string"},
      {true, std::nullopt, "invalid type: boolean `true`, expected a string"},
      {json::array(), std::nullopt, "invalid type: sequence, expected a string"},
      {json::object(), std::nullopt, "invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.with.dump());
    // The path is a fixed valid string, so a failure here can come only from `with`.
    auto got = bridge::decode<OpenExternalArgs>(json{{"path", "https://ab"}, {"with", c.with}}, "open_external");
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->program, c.program);
    } else {
      // Asserted first because error() is meaningful only when decoding failed; a failed assertion
      // also ends the test, so later rows are not run.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "invalid args `with` for command `open_external`: " + c.error);
    }
  }
  // A missing `with` key must give the same result as an explicit null.
  auto absent = bridge::decode<OpenExternalArgs>(json{{"path", "https://ab"}}, "open_external");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->program, std::nullopt);
}

TEST(OpenExternal, HandsTheAddressToTheLauncherOnce) {
  MemoryLauncher launcher;
  ASSERT_TRUE(open_external(launcher, json{{"path", "https://tarvo.dev/dashboard"}}));
  // A null `with` is accepted and leads to the same kind of request as a missing one, with an
  // empty program name.
  ASSERT_TRUE(open_external(launcher, json{{"path", "mailto:team@tarvo.dev"}, {"with", nullptr}}));
  // An address is one argument, whatever it holds.
  const std::string odd = "https://ab/?q=1&r=$(rm -rf ~);'x' \"y\"";
  // The spaces, quotes and shell characters must arrive unchanged, since the recorded address is
  // compared with the whole of `odd`.
  ASSERT_TRUE(open_external(launcher, json{{"path", odd}, {"with", "Google Chrome"}}));
  // Comparing the whole list checks count and order as well as content: an address handed over
  // twice would make it longer than three. An empty first field means that no program was named.
  EXPECT_EQ(launcher.requests(),
            (std::vector<Request>{
                {"", "https://tarvo.dev/dashboard"}, {"", "mailto:team@tarvo.dev"}, {"google-chrome", odd}}));
}

TEST(OpenExternal, RefusalsOpenNothing) {
  struct Case {
    json args;
    std::string error;
  };
  // The rows also fix which error wins when two arguments are wrong. In the second row "firefox"
  // is a known program, so it is the one-letter address that causes the refusal.
  const Case cases[] = {
      {json{{"path", "file:///etc/passwd"}}, kRefused},
      {json{{"path", "https://a"}, {"with", "firefox"}}, kRefused},
      {json::object(),
       "invalid args `path` for command `open_external`: command open_external missing required key path"},
      {json{{"path", nullptr}},
       "invalid args `path` for command `open_external`: invalid type: null, expected a string"},
      // `path` is decoded before `with`, and both before the address is tested.
      {json{{"path", 7}, {"with", "netscape"}},
       "invalid args `path` for command `open_external`: invalid type: integer `7`, expected a string"},
      {json{{"path", "ftp://ab"}, {"with", "netscape"}},
       "invalid args `with` for command `open_external`: unknown program netscape"},
  };
  // One launcher serves all rows, so the single check after the loop covers them together: a
  // request made by any of them would still be in the list.
  MemoryLauncher launcher;
  for (const Case& c : cases) {
    auto r = open_external(launcher, c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error(), c.error) << c.args.dump();
  }
  EXPECT_TRUE(launcher.requests().empty());
}

// The returned text is built from the launcher's error: a fixed prefix, the system message, then
// the code in brackets, so code 2 ends as "(os error 2)".
TEST(OpenExternal, ALauncherFailureIsTheSystemText) {
  MemoryLauncher launcher;
  launcher.fail_every({2, "No such file or directory"});
  auto named = open_external(launcher, json{{"path", "https://ab"}, {"with", "chromium"}});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), "Scoped shell IO error: No such file or directory (os error 2)");
  // Replaces the failure set above, as the second call must report 95 and not 2.
  launcher.fail_every({95, "No application is registered as handling this file"});
  auto by_default = open_external(launcher, json{{"path", "tel:12"}});
  ASSERT_FALSE(by_default);
  EXPECT_EQ(by_default.error(),
            "Scoped shell IO error: No application is registered as handling this file (os error 95)");
  // Requests are recorded even when they fail. Exactly two entries for two calls shows that a
  // failed program is neither tried again nor replaced by the default one.
  EXPECT_EQ(launcher.requests(), (std::vector<Request>{{"chromium", "https://ab"}, {"", "tel:12"}}));
}

}  // namespace
}  // namespace tarvo::commands
