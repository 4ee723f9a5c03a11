/*
 * Follows an update check from its parts to its result: URLs, settings, versions, dates and
 * manifests are read on their own first, then check_for_update runs against an in-memory HTTP
 * client with scripted replies. A check expands the endpoints of an UpdateContext, asks them in
 * order, compares the version it reads with the current one, and gives an OfferedUpdate, a null
 * offer or an error text. offer_update then stores an offer in a handle table and describes it as
 * JSON. The tests share only the constant and the small builders at the top. Many error texts are
 * compared word for word, so rewording a message means changing the tables here too.
 */
#include "bridge/handles.h"
#include "platform/memory/memory_http_client.h"
#include "update/check.h"
#include "update/manifest.h"
#include "update/platform_words.h"
#include "update/rfc3339.h"
#include "update/semver.h"
#include "update/settings.h"
#include "update/url.h"

#include <gtest/gtest.h>

namespace tarvo::update {
namespace {

using nlohmann::json;
using platform::MemoryHttpClient;
using platform::ScriptedReply;

// Both the default endpoint of linux_context and the address the single-endpoint tests script a
// reply for; the two must stay equal.
constexpr char kEndpoint[] = "https://updates.example/downloads/latest.json";

// The current version 0.1.3 is the yardstick of the checks below: a manifest with 0.1.4 is an
// update, one with 0.1.3 or 0.1.2 is not. No installer word is set, so tests that need one fill in
// words.installer themselves.
UpdateContext linux_context(std::vector<std::string> endpoints = {kEndpoint}) {
  UpdateContext ctx;
  ctx.settings.endpoints = std::move(endpoints);
  ctx.settings.pubkey = "key";
  ctx.current_version = "0.1.3";
  ctx.product_name = "TarvoLink";
  ctx.start_args = {"/opt/tarvolink/tarvolink"};
  ctx.executable = "/opt/tarvolink/tarvolink";
  ctx.words = PlatformWords{.os = "linux", .arch = "x86_64", .installer = std::nullopt};
  return ctx;
}

// The error, or `otherwise` when there is none.
template <class T>
std::string error_of(const std::expected<T, std::string>& result, std::string otherwise = "") {
  // Callers that expect a failure pass "" for `otherwise`, so an unexpected success shows up as an
  // empty text beside the wanted message instead of reading an error that is not there.
  return result ? otherwise : result.error();
}

// `extra` is pasted right before the closing brace, so it must begin with a comma. Nothing is
// escaped: a quote in `version` would break the JSON.
std::string manifest(std::string_view version, std::string_view extra = "") {
  return std::string(R"({"version":")") + std::string(version) +
         R"(","url":"https://updates.example/app.deb","signature":"c2ln")" + std::string(extra) + "}";
}

TEST(UpdateUrl, ParsesAndSerialisesLikeABrowser) {
  // The scheme and host are lowered, the default port 443 goes, dot segments are resolved
  // (/a/./b/../c gives /a/c) and outer blanks are trimmed. Braces are escaped in the path but stay
  // as they are in the query, so a placeholder can reach expand_endpoint in either form.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"https://Example.COM:443/a/./b/../c", "https://example.com/a/c"},
      {"https://h/update/{{target}}?v={{current_version}}",
       "https://h/update/%7B%7Btarget%7D%7D?v={{current_version}}"},
      {"HTTP://h:8080", "http://h:8080/"},
      {"  https://h/a b\n", "https://h/a%20b"},
      {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
  };
  for (const auto& [in, out] : good) {
    auto url = parse_url(in);
    ASSERT_TRUE(url) << in << ": " << url.error();
    EXPECT_EQ(url->href, out);
  }
  // Port 99999 is past 65535, the highest a URL can hold.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"/downloads/latest.json", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://h:99999/", "invalid port number"},
      {"https://a b/", "invalid domain character"},
  };
  for (const auto& [in, message] : bad) {
    auto url = parse_url(in);
    ASSERT_FALSE(url) << in;
    EXPECT_EQ(url.error(), message);
  }
}

TEST(UpdateSettings, AreCheckedAtStart) {
  // The keys are written in two styles on purpose of the test: "install-mode" with a hyphen here,
  // "installMode" in the failing table below. Both reach the same setting, or "silent" below could
  // not be reported.
  auto ok = parse_update_settings(json{{"endpoints", {kEndpoint}},
                                       {"pubkey", "k"},
                                       {"windows", {{"install-mode", "quiet"}, {"installerArgs", {"/D=x"}}}}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->install_mode, InstallMode::quiet);
  EXPECT_EQ(ok->installer_args, std::vector<std::string>{"/D=x"});
  // Only the public key is required. Leaving out the endpoints is accepted here and reported
  // later, by the check itself.
  auto defaults = parse_update_settings(json{{"pubkey", "k"}});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->install_mode, InstallMode::passive);
  // Plain http passes only with this flag; the table below has an http endpoint without it and
  // expects a refusal.
  EXPECT_TRUE(parse_update_settings(
      json{{"endpoints", {"http://h/x"}}, {"pubkey", "k"}, {"dangerous-insecure-transport-protocol", true}}));

  // Each row breaks one rule and leaves the rest of the settings valid, so the message can only
  // come from that rule.
  const std::vector<std::pair<json, std::string>> bad = {
      {json{{"endpoints", {kEndpoint}}}, "missing field `pubkey`"},
      {json{{"endpoints", {"not a url"}}, {"pubkey", "k"}}, "relative URL without a base"},
      {json{{"endpoints", {"http://updates.example/latest.json"}}, {"pubkey", "k"}},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {json{{"pubkey", "k"}, {"windows", {{"installMode", "silent"}}}},
       "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
  };
  for (const auto& [config, message] : bad) {
    auto s = parse_update_settings(config);
    ASSERT_FALSE(s) << config.dump();
    EXPECT_EQ(s.error(), message);
  }
}

TEST(UpdateEndpoint, ExpandsTheEightTextsWithTheEncodedVersion) {
  // The plus sign matters: left bare in a query, it is commonly read as a blank, so the version
  // must arrive as 0.1.3%2Bb7.
  const EndpointValues values{
      .current_version = "0.1.3+b7", .target = "linux", .arch = "x86_64", .bundle_type = "unknown"};
  // Parsing first turns the path placeholders into their %7B%7B form while the query keeps the
  // plain braces, so one address exercises both spellings of a placeholder.
  auto parsed = parse_url(
      "https://h/update/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}"
      "?v={{current_version}}&t={{target}}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(expand_endpoint(parsed->href, values),
            "https://h/update/linux/x86_64/0.1.3%2Bb7/unknown?v=0.1.3%2Bb7&t=linux");
  // Works byte by byte: the two bytes of one accented letter become two escapes, and control bytes
  // and the plus sign are escaped as well, while letters, digits, dots and hyphens pass through.
  // The length 12 counts the six characters up to the hyphen, four raw bytes and "+x".
  EXPECT_EQ(encode_version(std::string("1.0.0-\x01\x7f\xc3\xa9+x", 12)), "1.0.0-%01%7F%C3%A9%2Bx");
  EXPECT_EQ(encode_version("0.1.3"), "0.1.3");
}

TEST(UpdateVersion, ParsesWithTheParsersMessages) {
  auto v = parse_version("1.2.3-beta.1+b.007");
  ASSERT_TRUE(v) << v.error();
  // The text comes back as written. Leading zeros are allowed in the build part ("007") but not in
  // the numbers or in a numeric pre-release part, as "01.1.1" and "1.0.0-01" below show.
  EXPECT_EQ(v->text(), "1.2.3-beta.1+b.007");
  // The first entry is refused for its capital V, and the one with a trailing blank shows that the
  // parser trims nothing.
  for (const char* bad : {"V0.1.4", "0.1", "01.1.1", "1.0.0-01", "1.0.0-", "1.0.0+", "1.0.0 ", "1.0.0-a..b", ""}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

// Semantic Versioning leaves the build part out of precedence; here it takes part, so 0.1.3+b1
// ranks above 0.1.3 and can be offered as an update.
TEST(UpdateVersion, OrdersIncludingTheBuildPart) {
  // Each row: lower, higher.
  const std::vector<std::pair<const char*, const char*>> ascending = {
      {"0.1.3", "0.1.4"},        {"0.1.9", "0.1.10"},           {"0.9.9", "1.0.0"},
      {"0.1.3-beta.1", "0.1.3"}, {"0.1.3-alpha", "0.1.3-beta"}, {"0.1.3-2", "0.1.3-10"},
      {"0.1.3-9", "0.1.3-a"},    {"0.1.3-a", "0.1.3-a.1"},      {"0.1.3", "0.1.3+b1"},
      {"0.1.3+b1", "0.1.3+b2"},  {"0.1.3+2", "0.1.3+10"},       {"0.1.3+1", "0.1.3+01"},
      {"0.1.3+01", "0.1.3+2"},   {"0.1.3+9", "0.1.3+a"},
  };
  // Numeric parts compare as numbers (9 before 10) and rank below words (9 before a). In the build
  // part leading zeros only break ties: 1, then 01, then 2.
  for (const auto& [lo, hi] : ascending) {
    auto a = parse_version(lo), b = parse_version(hi);
    ASSERT_TRUE(a && b) << lo << " " << hi;
    EXPECT_TRUE(compare_versions(*a, *b) < 0) << lo << " < " << hi;
    // The reverse comparison catches an order that answers "less" for both directions, which the
    // first check alone would let through.
    EXPECT_TRUE(compare_versions(*b, *a) > 0) << hi << " > " << lo;
  }
  auto current = *parse_version("0.1.3");
  // With `false` only a higher version counts. With `true` a lower one such as 0.1.2 counts as
  // well, but the version already running still does not.
  EXPECT_TRUE(is_update(current, *parse_version("0.1.3+b1"), false));
  EXPECT_FALSE(is_update(current, *parse_version("0.1.3-beta.1"), false));
  EXPECT_TRUE(is_update(current, *parse_version("0.1.2"), true));
  EXPECT_FALSE(is_update(current, *parse_version("0.1.3"), true));
}

TEST(UpdateDate, ReadsAndWritesRfc3339) {
  // Writing normalises the text without moving the time: trailing zeros of the fraction go (.500
  // becomes .5), a small t or z or a blank separator takes the standard form, and +00:00 becomes
  // Z. Other offsets are kept, not converted to UTC.
  const std::vector<std::pair<const char*, const char*>> round = {
      {"2025-03-01T10:00:00.500+02:00", "2025-03-01T10:00:00.5+02:00"},
      {"2025-03-01T10:00:00Z", "2025-03-01T10:00:00Z"},
      {"2024-02-29t23:59:59.000000001z", "2024-02-29T23:59:59.000000001Z"},
      {"2025-03-01 10:00:00.120-05:30", "2025-03-01T10:00:00.12-05:30"},
      {"2025-03-01T10:00:00+00:00", "2025-03-01T10:00:00Z"},
  };
  for (const auto& [in, out] : round) {
    auto d = parse_rfc3339(in);
    ASSERT_TRUE(d) << in << ": " << d.error();
    EXPECT_EQ(format_rfc3339(*d), out);
  }
  // 2025 is not a leap year, so its 29 February is refused, while that of 2024 is read above. A
  // time without an offset and an offset with a one-digit hour are refused too.
  for (const char* bad : {"2025-03-01", "2025-02-29T10:00:00Z", "2025-03-01T24:00:00Z", "2025-03-01T10:00:00",
                          "2025-03-01T10:00:00+2:00", "2025-13-01T10:00:00Z", "2025-03-01T10:00:00Zx"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  // RFC 3339 has room for a four-digit year and an offset in whole minutes. 3601 seconds is one
  // hour and one second, so it has no written form.
  for (DateTime d : {DateTime{.year = 10000}, DateTime{.year = -1}, DateTime{.year = 2025, .offset_seconds = 3601}})
    EXPECT_EQ(format_rfc3339(d), std::unexpected<std::string>("Failed to format date"));
}

TEST(UpdateManifestReading, AcceptsBothShapesAndNamesWhatIsWrong) {
  // Runs both stages in order. The prefix marks a failure of the first, so the messages in the
  // table below, which have no prefix, must come from read_manifest; that includes the duplicate
  // fields, which the JSON stage lets through.
  auto read = [](std::string_view text) -> std::expected<UpdateManifest, std::string> {
    auto received = parse_manifest_body(text);
    if (!received) return std::unexpected("decoding: " + received.error());
    return read_manifest(*received);
  };
  // "name" stands in for "version", and repeated leading small v's are dropped: vv0.2.0 reads as
  // 0.2.0. Null notes and unknown fields do no harm.
  auto flat = read(R"({"name":"vv0.2.0","url":"https://h/a.deb","signature":"s","notes":null,"extra":[1]})");
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->version.text(), "0.2.0");
  // Once "platforms" is present the top-level url is not read, so the number 7 in its place is no
  // error.
  auto shaped =
      read(R"({"version":"0.2.0","url":7,"platforms":{"linux-x86_64":{"url":"https://h/a.deb","signature":"s"}}})");
  ASSERT_TRUE(shaped) << shaped.error();
  EXPECT_EQ(shaped->platforms->at("linux-x86_64").url, "https://h/a.deb");

  // As "name" and "version" are the same field, giving both counts as a duplicate even though
  // neither key is repeated. Errors inside "platforms" name the entry they come from, and one bad
  // entry spoils the manifest even if it is for another system.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"url":"https://h/a","signature":"s"})", "missing field `version`"},
      {R"({"version":"0.2.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":"https://h/a"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"0.2.0","version":"0.3.0","url":"https://h/a","signature":"s"})", "duplicate field `version`"},
      {R"({"version":"0.2.0","name":"0.3.0","url":"https://h/a","signature":"s"})", "duplicate field `version`"},
      {R"({"version":5,"url":"https://h/a","signature":"s"})", "invalid type: integer `5`, expected a string"},
      {R"({"version":"0.2.0","pub_date":"yesterday","url":"https://h/a","signature":"s"})",
       "invalid value for `pub_date`: invalid format of the date part"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/a","signature":"s"},"darwin-aarch64":{"url":"https://h/b"}}})",
       "missing field `signature` in the platform entry `darwin-aarch64`"},
      {R"({"version":"0.2.0","platforms":{"x":{"url":"a.deb","signature":"s"}}})",
       "invalid value for `url`: relative URL without a base in the platform entry `x`"},
  };
  for (const auto& [text, message] : bad) {
    auto m = read(text);
    ASSERT_FALSE(m) << text;
    EXPECT_EQ(m.error(), message);
  }
  // Only a small v is dropped; a capital V stays and fails as a version.
  EXPECT_FALSE(read(R"({"version":"V0.1.4","url":"https://h/a","signature":"s"})"));
  auto not_json = parse_manifest_body("<html>");
  ASSERT_FALSE(not_json);
  // Only the start is compared, as the rest depends on what the parser says of the text.
  EXPECT_TRUE(not_json.error().starts_with("error decoding response body: ")) << not_json.error();

  // A server's text is quoted, never passed on whole.
  auto huge_token = parse_manifest_body("[\"" + std::string(100000, 'a') + "\\x\"]");
  // The text fails at the escape \x, which JSON does not have, after a run of 100,000 letters; a
  // message quoting the token so far would be that long.
  ASSERT_FALSE(huge_token);
  // The limit is in bytes, and the closing ellipsis alone takes three of them in UTF-8.
  EXPECT_LE(huge_token.error().size(), 340u) << huge_token.error();
  EXPECT_TRUE(huge_token.error().ends_with("…")) << huge_token.error();

  // Depth is measured on the text before a document is built: the description and its JSON text
  // are made level by level.
  const auto nested = [](std::size_t depth) {
    // The outer object is a level of its own: nested(127) is 128 levels deep and still accepted,
    // nested(128) makes 129 and is refused.
    return R"({"version":"0.2.0","url":"https://h/a","signature":"s","extra":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  ASSERT_TRUE(parse_manifest_body(nested(127)));
  EXPECT_EQ(parse_manifest_body(nested(128)).error(),
            "error decoding response body: the document is nested more than 128 levels deep");
  // At this depth a reader that went down one call per level could run out of stack, so the
  // refusal has to come before such a descent.
  EXPECT_EQ(parse_manifest_body(nested(200000)).error(),
            "error decoding response body: the document is nested more than 128 levels deep");
}

TEST(UpdateCheck, TriesEndpointsInOrderByTheirRules) {
  const std::string a = "https://a.example/latest.json", b = "https://b.example/latest.json";
  const ScriptedReply valid = ScriptedReply::with(200, {manifest("0.1.4")});
  const ScriptedReply broken = ScriptedReply::failing("connection refused");
  // `first` and `second` are the replies of a and b. `offers` without a value means the check must
  // fail with a text starting with `fails`; `requests` shows whether the second endpoint was asked
  // at all.
  struct Case {
    const char* name;
    std::optional<ScriptedReply> first, second;
    std::optional<std::string> offers;  // the version offered, or "" for none
    std::string fails;
    std::size_t requests;
  };
  // A 204 or a manifest that can be read ends the search, even when its version is no newer. Other
  // statuses, transport failures, manifests lacking a field and oversized ones lead on to the
  // second endpoint; a body that is not JSON stops at once. A later 404 does not hide an earlier
  // error: "transport then 404" ends in "connection refused", while statuses alone give the
  // general message. The oversized bodies are a bracket and 2^20 blanks: 1,048,577 bytes, one more
  // than 1 MiB.
  const std::vector<Case> cases = {
      {"204 ends at once", ScriptedReply::with(204), valid, "", "", 1},
      {"404 then valid", ScriptedReply::with(404), valid, "0.1.4", "", 2},
      {"500 only", ScriptedReply::with(500), ScriptedReply::with(503), std::nullopt,
       "Could not fetch a valid release JSON from the remote", 2},
      {"transport then 404", broken, ScriptedReply::with(404), std::nullopt, "connection refused", 2},
      {"transport then valid", broken, valid, "0.1.4", "", 2},
      {"unreadable then 404", ScriptedReply::with(200, {R"({"url":"x"})"}), ScriptedReply::with(404), std::nullopt,
       "missing field `version`", 2},
      {"not JSON ends at once", ScriptedReply::with(200, {"<html>"}), valid, std::nullopt,
       "error decoding response body", 1},
      {"same version", ScriptedReply::with(200, {manifest("0.1.3")}), valid, "", "", 1},
      {"older version", ScriptedReply::with(200, {manifest("0.1.2")}), valid, "", "", 1},
      {"leading v", ScriptedReply::with(200, {manifest("v0.1.4")}), valid, "0.1.4", "", 1},
      {"larger than any manifest, then valid", ScriptedReply::with(200, {"[" + std::string(std::size_t{1} << 20, ' ')}),
       valid, "0.1.4", "", 2},
      {"larger than any manifest only", ScriptedReply::with(200, {"[" + std::string(std::size_t{1} << 20, ' ')}),
       ScriptedReply::with(404), std::nullopt,
       "the update server's release manifest is larger than 1 MiB, far more than a release needs "
       "(https://a.example/latest.json); it was not read",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case, so that requests() counts this case alone.
    MemoryHttpClient http;
    if (c.first) http.answer(a, *c.first);
    if (c.second) http.answer(b, *c.second);
    auto result = check_for_update(http, linux_context({a, b}), json::object());
    EXPECT_EQ(http.requests().size(), c.requests);
    if (c.offers) {
      ASSERT_TRUE(result) << result.error();
      // A successful check without an update holds a null pointer, written here as "".
      EXPECT_EQ(*result ? (*result)->version : "", *c.offers);
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(c.fails)) << result.error();
    }
  }
}

TEST(UpdateCheck, SendsItsArgumentsAndKeepsThemForTheDownload) {
  MemoryHttpClient http;
  // The reply is scripted for the expanded address, so the check finds it only if the placeholders
  // in both path and query were filled in.
  http.answer_json("https://h/linux/x86_64/0.1.3?v=0.1.3", manifest("0.1.4"));
  // Contexts hold endpoints in their serialised form, so the template goes through parse_url
  // first, which escapes the braces in its path.
  auto ctx =
      linux_context({parse_url("https://h/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}")->href});
  auto offered = check_for_update(
      http, ctx,
      json{{"headers", json::array({json::array({"X-A", "1"}), json::array({"x-a", "2"}), json::array({"X-B", "3"})})},
           {"timeout", 1500},
           {"proxy", "http://proxy.example:3128"}});
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(*offered);
  const auto requests = http.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Header names match in any case and a later value replaces an earlier one in place: X-A: 1
  // followed by x-a: 2 leaves one X-A, first in the list, with the value 2. The check then adds
  // its own Accept.
  const platform::HttpHeaders sent = {{"X-A", "2"}, {"X-B", "3"}, {"Accept", "application/json"}};
  EXPECT_EQ(requests[0].headers, sent);
  EXPECT_EQ(requests[0].timeout, std::chrono::milliseconds(1500));
  // The proxy is sent in serialised form, hence the slash that the argument did not have.
  EXPECT_EQ(requests[0].proxy, "http://proxy.example:3128/");
  // The offer keeps the caller's headers without the Accept added for the manifest, since a
  // download asks for another type of content.
  EXPECT_EQ((*offered)->headers, (platform::HttpHeaders{{"X-A", "2"}, {"X-B", "3"}}));
  EXPECT_EQ((*offered)->proxy, "http://proxy.example:3128/");
  // https all the way, redirects included, and a server that goes quiet is given up on.
  EXPECT_TRUE(requests[0].https_only);
  EXPECT_EQ(requests[0].stall_limit, std::chrono::seconds(60));
  // A copy is relaxed, so the failing calls below still run with the strict `ctx`.
  auto relaxed = ctx;
  relaxed.settings.insecure_transport = true;
  ASSERT_TRUE(check_for_update(http, relaxed, json::object()));
  EXPECT_FALSE(http.requests().back().https_only);

  // A line break in a value would end the header early and start another, so the value is refused.
  const std::vector<std::pair<json, std::string>> bad = {
      {json{{"headers", json::array({json::array({"bad name", "v"})})}}, "invalid HTTP header name"},
      {json{{"headers", json::array({json::array({"X", "a\nb"})})}}, "failed to parse header value"},
      {json{{"proxy", "::"}}, "relative URL without a base"},
  };
  for (const auto& [args, message] : bad) EXPECT_EQ(error_of(check_for_update(http, ctx, args), ""), message);
  EXPECT_EQ(error_of(check_for_update(http, linux_context({}), json::object()), ""),
            "Updater does not have any endpoints set.");
  auto rootless = linux_context();
  // A bare file name has no folder to take as the extract path, so the check fails although the
  // endpoint setting is in order.
  rootless.executable = "tarvolink";
  EXPECT_EQ(error_of(check_for_update(http, rootless, json::object()), ""),
            "Failed to determine updater package extract path.");
}

TEST(UpdateCheck, ChoosesThePlatformEntry) {
  // Builds a manifest from keys separated by single blanks. The address of each entry ends in its
  // key, so the address of an offer tells which entry was chosen.
  auto with_platforms = [](std::string_view keys) {
    std::string platforms;
    for (std::size_t start = 0; start < keys.size();) {
      std::size_t end = keys.find(' ', start);
      if (end == std::string_view::npos) end = keys.size();
      const std::string key(keys.substr(start, end - start));
      platforms +=
          (platforms.empty() ? "" : ",") + ("\"" + key + R"(":{"url":"https://h/)" + key + R"(","signature":"s"})");
      // Steps over the blank. After the last key `start` is one past the end of `keys`, which ends
      // the loop.
      start = end + 1;
    }
    return R"({"version":"0.2.0","platforms":{)" + platforms + "}}";
  };
  struct Case {
    std::string keys;
    std::optional<std::string> installer;
    json args;
    std::string url_or_error;
  };
  // Without a target the installer's own entry (linux-x86_64-deb) is tried first, then the plain
  // linux-x86_64; without an installer word only the plain one is. A target given by the caller is
  // looked up exactly as written, with no fallback, so "windows" fails even though a Linux entry
  // is there.
  const std::vector<Case> cases = {
      {"linux-x86_64 linux-x86_64-deb", "deb", json::object(), "https://h/linux-x86_64-deb"},
      {"linux-x86_64 linux-x86_64-deb", std::nullopt, json::object(), "https://h/linux-x86_64"},
      {"linux-x86_64", "deb", json::object(), "https://h/linux-x86_64"},
      {"darwin-aarch64", "deb", json::object(),
       R"(None of the fallback platforms `["linux-x86_64-deb", "linux-x86_64"]` were found in the response `platforms` object)"},
      {"darwin-aarch64", std::nullopt, json::object(),
       R"(None of the fallback platforms `["linux-x86_64"]` were found in the response `platforms` object)"},
      {"linux-x86_64 windows", "deb", json{{"target", "windows"}}, "https://h/windows"},
      {"linux-x86_64", "deb", json{{"target", "windows"}},
       "the platform `windows` was not found in the response `platforms` object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    MemoryHttpClient http;
    http.answer_json(kEndpoint, with_platforms(c.keys));
    auto ctx = linux_context();
    ctx.words.installer = c.installer;
    auto offered = check_for_update(http, ctx, c.args);
    // The expected text itself says which outcome is wanted: an address means an offer, anything
    // else an error.
    if (c.url_or_error.starts_with("https://")) {
      ASSERT_TRUE(offered && *offered) << error_of(offered, "no update");
      EXPECT_EQ((*offered)->download_url, c.url_or_error);
    } else {
      EXPECT_EQ(error_of(offered, ""), c.url_or_error);
    }
  }
}

TEST(UpdateCheck, DescribesTheOfferUnderANewHandle) {
  MemoryHttpClient http;
  http.answer_json(kEndpoint, manifest("0.2.0", R"(,"notes":"Fixes","pub_date":"2025-03-01T10:00:00.500+02:00")"));
  bridge::HandleTable handles;
  std::vector<std::uint32_t> rids;
  // Offers the same update twice, to show that each offer gets a handle of its own rather than the
  // first one again.
  for (int i = 0; i < 2; ++i) {
    auto offered = check_for_update(http, linux_context(), json::object());
    ASSERT_TRUE(offered && *offered);
    auto description = offer_update(handles, linux_context(), *offered);
    ASSERT_TRUE(description) << description.error();
    // The handle is noted and then set to 0 in the description, so that the rest can be compared
    // as one fixed text in both rounds.
    rids.push_back((*description)["rid"].get<std::uint32_t>());
    (*description)["rid"] = 0;
    // The date is rewritten (.5), while rawJson keeps the server's own text (.500). The outer keys
    // stand in a fixed order; those in rawJson are sorted by name, not in the order the server
    // sent.
    EXPECT_EQ(description->dump(),
              R"({"rid":0,"currentVersion":"0.1.3","version":"0.2.0","date":"2025-03-01T10:00:00.5+02:00",)"
              R"("body":"Fixes","rawJson":{"notes":"Fixes","pub_date":"2025-03-01T10:00:00.500+02:00",)"
              R"("signature":"c2ln","url":"https://updates.example/app.deb","version":"0.2.0"}})");
  }
  EXPECT_NE(rids[0], rids[1]);
  EXPECT_TRUE(handles.get<OfferedUpdate>(rids[0]));

  // A date with a five-digit year cannot be written, so the offer fails while it is being
  // described.
  auto far = std::make_shared<OfferedUpdate>();
  far->date = DateTime{.year = 10000};
  EXPECT_EQ(error_of(offer_update(handles, linux_context(), far), ""), "Failed to format date");
  // Still the two handles from the loop: the failed offer left none behind.
  EXPECT_EQ(handles.size(), 2u);
}

TEST(UpdatePlatformWords, InstallerWordFromTheStamp) {
  // The stamp must match exactly in capitals: "deb" gives no word, just like the unknown stamp.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"NSS", "nsis"},     {"MSI", "msi"},        {"DEB", "deb"},        {"RPM", "rpm"},
      {"APP", "appimage"}, {"UNK", std::nullopt}, {"deb", std::nullopt}, {"", std::nullopt}};
  for (const auto& [stamp, word] : cases) EXPECT_EQ(installer_word(stamp), word) << stamp;
  // The test program itself carries the unknown stamp, which is why running_platform gives no
  // installer word below.
  EXPECT_EQ(stamped_installer_letters(), "UNK");
  const PlatformWords words = running_platform();
#ifdef _WIN32
  EXPECT_EQ(words.os, "windows");
#else
  EXPECT_EQ(words.os, "linux");
#endif
  EXPECT_EQ(words.arch, "x86_64");
  EXPECT_EQ(words.installer, std::nullopt);
}

}  // namespace
}  // namespace tarvo::update
