// The WinHTTP client against the demo update server over real TLS on loopback
// (tests/windows/with-update-server starts it): Wine's WinHTTP, its TLS and its certificate store
// trust the system's roots, and development builds add the server's test CA. The server's fault
// controls play the wrong host name, redirects, stalls and piecewise bodies; its CONNECT proxy
// shows that the proxy argument is used.
#include "build_config.h"
#include "platform/http_client.h"
#include "support/http_testing.h"
#include "windows/update_server_control.h"

#include <windows.h>
#include <winhttp.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvo::platform {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Outcome = testing_support::FetchOutcome;
using testing_support::control;
using testing_support::env;
using testing_support::header_of;

constexpr char kUserAgent[] = "tarvolink-updater/0.1.3";

class WinHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("TARVO_UPDATE_SERVER").empty()) GTEST_SKIP() << "run through tests/windows/with-update-server";
    ASSERT_TRUE(control("/_control/reset", json::object()).is_object());
  }

  static std::unique_ptr<HttpClient> client(std::string ca_file = build::kUpdateExtraCaFile) {
    return create_system_http_client({.user_agent = kUserAgent, .extra_ca_file = std::move(ca_file)});
  }

  static HttpRequest at(std::string url, HttpHeaders headers = {},
                        std::optional<std::chrono::milliseconds> timeout = {}, std::optional<std::string> proxy = {}) {
    if (url.starts_with("/")) url = env("TARVO_UPDATE_SERVER") + url;
    return testing_support::request_to(std::move(url), std::move(headers), timeout, std::move(proxy));
  }

  static Outcome get(HttpClient& c, const HttpRequest& request, int stop_after_pieces = -1) {
    return testing_support::fetch(c, request, stop_after_pieces);
  }

  static json requests() { return control("/_control/requests")["requests"]; }
};

TEST_F(WinHttpClientTest, FetchesOverVerifiedTlsWithExactlyTheGivenHeaders) {
  auto c = client();
  const Outcome o =
      get(*c, at("/downloads/latest.json", {{"Accept", "application/json"}, {"X-Twice", "a"}, {"X-Twice", "b"}}));
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.heads, 1);
  EXPECT_EQ(o.head.status, 200);
  EXPECT_EQ(header_of(o.head, "content-type"), "application/json");
  EXPECT_EQ(json::parse(o.body())["version"], "0.2.0");
  const json sent = requests().at(0);
  EXPECT_EQ(sent["userAgent"], kUserAgent);
  EXPECT_EQ(sent["accept"], "application/json");
  EXPECT_EQ(sent["acceptEncoding"], nullptr) << "no compressed replies are asked for";
  EXPECT_EQ(sent["headers"]["x-twice"], "a, b");
}

// The system resumes a cached TLS session without showing the certificate again, so each of
// these runs in a process of its own, with the server's certificate chosen before the process
// starts (TARVO_UPDATE_CERTIFICATE, cmake/windows-tests.cmake). Not a byte of the request reaches
// the server: every connection that carried any was a control call's.
std::string expect_refused(const std::string& ca_file, std::optional<std::string> proxy = {}) {
  auto c = create_system_http_client({.user_agent = kUserAgent, .extra_ca_file = ca_file});
  HttpRequest request;
  request.url = env("TARVO_UPDATE_SERVER") + "/downloads/latest.json";
  request.proxy = std::move(proxy);
  int heads = 0;
  const auto result = c->get(request, {.on_head =
                                           [&heads](const HttpHead&) {
                                             ++heads;
                                             return true;
                                           },
                                       .on_body = [](std::string_view) { return true; }});
  EXPECT_FALSE(result);
  if (result) return {};
  EXPECT_EQ(heads, 0) << result.error();
  const json asked = control("/_control/requests")["requests"];
  EXPECT_TRUE(std::ranges::all_of(asked, [](const json& r) { return r["method"] == "CONNECT"; }))
      << "nothing is asked of an unverified server: " << control("/_control/requests").dump() << " "
      << control("/_control/connections").dump();
  for (const json& connection : control("/_control/connections")["connections"]) {
    const std::string start = connection["start"];
    EXPECT_TRUE(connection["bytes"] == 0 || start.starts_with("GET /_control/") || start.starts_with("POST /_control/"))
        << connection.dump();
  }
  return result.error();
}

TEST(WinHttpClientRefusal, RefusesACertificateForAnotherHostName) {
  if (env("TARVO_UPDATE_CERTIFICATE") != "other-host") GTEST_SKIP() << "needs TARVO_UPDATE_CERTIFICATE=other-host";
  expect_refused(build::kUpdateExtraCaFile);
}

// With the extra root, the chain is the client's to judge, and it judges it before sending:
// directly and through the proxy.
void expect_nothing_sent() {
  for (const std::optional<std::string>& proxy :
       {std::optional<std::string>(), std::optional(env("TARVO_UPDATE_PROXY"))}) {
    SCOPED_TRACE(proxy.value_or("no proxy"));
    EXPECT_EQ(expect_refused(build::kUpdateExtraCaFile, proxy),
              "the server's certificate is not trusted for this address (" + env("TARVO_UPDATE_SERVER") +
                  "/downloads/latest.json)");
  }
}

TEST(WinHttpClientRefusal, SendsNothingToAServerOfAnotherCa) {
  if (env("TARVO_UPDATE_CERTIFICATE") != "unknown-ca") GTEST_SKIP() << "needs TARVO_UPDATE_CERTIFICATE=unknown-ca";
  expect_nothing_sent();
}

TEST(WinHttpClientRefusal, SendsNothingToASelfSignedServer) {
  if (env("TARVO_UPDATE_CERTIFICATE") != "self-signed") GTEST_SKIP() << "needs TARVO_UPDATE_CERTIFICATE=self-signed";
  expect_nothing_sent();
}

TEST(WinHttpClientRefusal, RefusesACaThatIsNotTrusted) {
  if (env("TARVO_UPDATE_SERVER").empty()) GTEST_SKIP() << "run through tests/windows/with-update-server";
  expect_refused("");
}

TEST_F(WinHttpClientTest, FollowsRedirectsWithinTheRules) {
  const std::string server = env("TARVO_UPDATE_SERVER");
  control("/_control/fail", {{"path", "/a"}, {"status", 301}, {"location", "/b"}});
  control("/_control/fail", {{"path", "/b"}, {"status", 302}, {"location", server + "/downloads/latest.json"}});
  auto c = client();
  Outcome o = get(*c, at("/a", {{"Accept", "application/json"}}));
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.heads, 1);
  EXPECT_EQ(o.head.status, 200);
  EXPECT_EQ(json::parse(o.body())["version"], "0.2.0");
  const json log = requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2]["url"], "/downloads/latest.json");
  EXPECT_EQ(log[2]["accept"], "application/json");

  // Eleven redirects are one too many; a step to plain http breaks an https-only request.
  control("/_control/reset", json::object());
  control("/_control/fail", {{"path", "/loop"}, {"status", 302}, {"location", "/loop"}});
  o = get(*c, at("/loop"));
  ASSERT_FALSE(o.result);
  EXPECT_EQ(requests().size(), 11u);
  control("/_control/reset", json::object());
  control("/_control/fail", {{"path", "/down"}, {"status", 302}, {"location", "http://127.0.0.1:9/x"}});
  HttpRequest https_only = at("/down");
  https_only.https_only = true;
  o = get(*c, https_only);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error(),
            "the update server sent TarvoLink to an address without https, which updates never use "
            "(http://127.0.0.1:9/x)");
  EXPECT_EQ(o.heads, 0);
  control("/_control/fail", {{"path", "/file"}, {"status", 302}, {"location", "file:///C:/windows/win.ini"}});
  o = get(*c, at("/file"));
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.heads, 0);
}

TEST_F(WinHttpClientTest, DeliversTheBodyPieceByPieceAsItArrives) {
  const json release = control("/_control/release", {{"payload", "exe"}, {"size", 300}, {"shape", "flat"}});
  const std::string url = release["payloadUrl"];
  const std::string path = url.substr(env("TARVO_UPDATE_SERVER").size());
  auto c = client();
  control("/_control/fail", {{"path", path}, {"pieces", 3}, {"pieceDelayMs", 300}});
  Outcome o = get(*c, at(url));
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(header_of(o.head, "content-length"), "300");
  EXPECT_EQ(o.pieces.size(), 3u);
  EXPECT_EQ(o.body().size(), 300u);
  EXPECT_TRUE(o.body().starts_with("MZ"));

  // A handler that stops the exchange is not a failure, and the rest is not waited for.
  control("/_control/fail", {{"path", path}, {"pieces", 3}, {"pieceDelayMs", 1500}});
  const auto start = std::chrono::steady_clock::now();
  o = get(*c, at(url), 1);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.pieces.size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);

  // A body cut short is an error, not a shorter file: all at once, and in pieces.
  for (const json& cut : {json{{"path", path}, {"truncateAt", 120}},
                          json{{"path", path}, {"truncateAt", 120}, {"pieces", 2}, {"pieceDelayMs", 200}}}) {
    SCOPED_TRACE(cut.dump());
    control("/_control/fail", cut);
    o = get(*c, at(url));
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), "the connection ended after 120 of the body's 300 bytes (" + url + ")");
    EXPECT_EQ(o.body().size(), 120u);
  }
}

TEST_F(WinHttpClientTest, GivesUpAtTheTimeLimitBodyIncluded) {
  auto c = client();
  // Table: the stall before the head, then a body that trickles in past the limit.
  const json rules[] = {
      {{"path", "/downloads/latest.json"}, {"delayMs", 4000}},
      {{"path", "/downloads/latest.json"}, {"pieces", 4}, {"pieceDelayMs", 400}},
  };
  for (const json& rule : rules) {
    SCOPED_TRACE(rule.dump());
    control("/_control/fail", rule);
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = get(*c, at("/downloads/latest.json", {}, 500ms));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(),
              "the time limit of the request ran out (" + env("TARVO_UPDATE_SERVER") + "/downloads/latest.json)");
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 3s);
  }
  // Without a limit the slow body is simply waited for.
  const Outcome o = get(*c, at("/downloads/latest.json"));
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.pieces.size(), 4u);
}

TEST_F(WinHttpClientTest, GivesUpOnAServerThatGoesQuietButWaitsForOneThatKeepsSending) {
  auto c = client();
  // Table: quiet before the head, quiet in the middle of the body. Neither has a time limit.
  const json rules[] = {
      {{"path", "/downloads/latest.json"}, {"delayMs", 4000}},
      {{"path", "/downloads/latest.json"}, {"pieces", 2}, {"pieceDelayMs", 4000}},
  };
  for (const json& rule : rules) {
    SCOPED_TRACE(rule.dump());
    control("/_control/reset", json::object());
    control("/_control/fail", rule);
    HttpRequest request = at("/downloads/latest.json");
    request.stall_limit = 1s;
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = get(*c, request);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), "the server sent nothing for 1 seconds, so the transfer was ended (" +
                                    env("TARVO_UPDATE_SERVER") + "/downloads/latest.json)");
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 3s);
  }
  // A body that keeps coming, if slowly, is taken whole: each piece starts the stall limit afresh.
  control("/_control/reset", json::object());
  control("/_control/fail", {{"path", "/downloads/latest.json"}, {"pieces", 4}, {"pieceDelayMs", 600}});
  HttpRequest request = at("/downloads/latest.json");
  request.stall_limit = 1s;
  Outcome o = get(*c, request);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.pieces.size(), 4u);

  // A trickle is no better than silence: a byte every 2.4 s keeps within a stall limit of 3 s, but
  // is under a byte a second over it.
  const json release = control("/_control/release", {{"payload", "exe"}, {"size", 300}, {"shape", "flat"}});
  const std::string url = release["payloadUrl"];
  control("/_control/fail",
          {{"path", url.substr(env("TARVO_UPDATE_SERVER").size())}, {"pieces", 300}, {"pieceDelayMs", 2400}});
  request = at(url);
  request.stall_limit = 3s;
  const auto start = std::chrono::steady_clock::now();
  o = get(*c, request);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error(),
            "the server sent less than a byte a second for 3 seconds, so the transfer was ended (" + url + ")");
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 8s);
}

TEST_F(WinHttpClientTest, EndsSoonOnceStopIsRequestedEvenWhileTheServerStalls) {
  auto c = client();
  // Table: stalled before the head, stalled in the middle of the body.
  const json rules[] = {
      {{"path", "/downloads/latest.json"}, {"delayMs", 8000}},
      {{"path", "/downloads/latest.json"}, {"pieces", 2}, {"pieceDelayMs", 8000}},
  };
  for (const json& rule : rules) {
    SCOPED_TRACE(rule.dump());
    control("/_control/fail", rule);
    std::stop_source stop;
    HttpRequest request = at("/downloads/latest.json");
    request.stop = stop.get_token();
    std::jthread stopper([&stop] {
      std::this_thread::sleep_for(300ms);
      stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = get(*c, request);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), "the request was stopped because the application is ending (" +
                                    env("TARVO_UPDATE_SERVER") + "/downloads/latest.json)");
    EXPECT_LT(took, 2500ms);
  }

  // Already stopped: nothing is sent.
  control("/_control/reset", json::object());
  std::stop_source stopped;
  stopped.request_stop();
  HttpRequest request = at("/downloads/latest.json");
  request.stop = stopped.get_token();
  const Outcome o = get(*c, request);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error(), "the request was stopped because the application is ending");
  EXPECT_EQ(requests().size(), 0u);
}

TEST_F(WinHttpClientTest, GoesThroughTheGivenProxy) {
  auto c = client();
  Outcome o = get(*c, at("/downloads/latest.json", {}, {}, env("TARVO_UPDATE_PROXY")));
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.head.status, 200);
  // With the extra root, the client's own handshake ahead of WinHTTP's goes through the proxy too.
  const std::size_t tunnels = std::string_view(build::kUpdateExtraCaFile).empty() ? 1 : 2;
  const json log = requests();
  ASSERT_EQ(log.size(), tunnels + 1) << log.dump();
  for (std::size_t i = 0; i < tunnels; ++i) {
    EXPECT_EQ(log[i]["method"], "CONNECT");
    EXPECT_EQ(log[i]["url"], env("TARVO_UPDATE_SERVER").substr(std::string("https://").size()));
  }
  // Wine's WinHTTP asks in absolute form inside the tunnel, which HTTP/1.1 servers must accept.
  const std::string asked = log[tunnels]["url"];
  EXPECT_TRUE(asked == "/downloads/latest.json" || asked == env("TARVO_UPDATE_SERVER") + "/downloads/latest.json")
      << asked;

  // A proxy that is not there fails the request instead of being passed by.
  o = get(*c, at("/downloads/latest.json", {}, {}, "http://127.0.0.1:9"));
  ASSERT_FALSE(o.result);
  EXPECT_EQ(requests().size(), tunnels + 1);
}

}  // namespace
}  // namespace tarvo::platform
