// The system HTTP client (the update helper tarvolink-http, driven through its relay) against the
// demo update server (dev/update/server.mjs) over real TLS on loopback: the server's test CA is the one development
// builds trust, and its fault controls play the wrong host name, redirects, stalls, broken and piecewise bodies; its
// CONNECT proxy shows that the proxy argument is used.
#include "build_config.h"
#include "platform/http_client.h"
#include "platform/posix/http_relay.h"
#include "support/http_testing.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Outcome = testing_support::FetchOutcome;
using testing_support::header_of;

constexpr char kUserAgent[] = "tarvolink-updater/0.1.3";

// One demo update server (and its proxy) for the whole file, on free ports.
class UpdateServer {
 public:
  UpdateServer() {
    const std::string script = std::string(TARVO_SOURCE_DIR) + "/dev/update/server.mjs";
    const std::string tls_dir = fs::path(build::kUpdateExtraCaFile).parent_path().string();
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    // The server ends when its standard input closes, that is when this process ends, however.
    const char* argv[] = {"node",          script.c_str(),      "--port", "0", "--proxy-port", "0", "--tls-dir",
                          tls_dir.c_str(), "--exit-with-stdin", nullptr};
    const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    stdin_ = in[1];
    if (spawned != 0) {
      pid_ = 0;
      ::close(out[0]);
      return;
    }
    out_ = ::fdopen(out[0], "r");
    char line[512];
    while ((url_.empty() || proxy_.empty()) && std::fgets(line, sizeof line, out_)) {
      std::string text(line);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      if (text.starts_with("update server listening on ")) url_ = text.substr(27);
      if (text.starts_with("update proxy listening on ")) proxy_ = text.substr(26);
    }
  }
  ~UpdateServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
    if (stdin_ >= 0) ::close(stdin_);
  }
  const std::string& url() const { return url_; }
  const std::string& proxy() const { return proxy_; }

  // A control call (POST with a JSON body, or GET); the reply's JSON.
  json control(const std::string& route, const json& body = nullptr) const {
    CURL* e = curl_easy_init();
    std::string reply;
    const std::string target = url_ + route;
    const std::string text = body.dump();
    curl_easy_setopt(e, CURLOPT_URL, target.c_str());
    curl_easy_setopt(e, CURLOPT_CAINFO, build::kUpdateExtraCaFile);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);  // the control route works under either certificate
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    if (!body.is_null()) curl_easy_setopt(e, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
          static_cast<std::string*>(u)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply);
    curl_easy_perform(e);
    curl_easy_cleanup(e);
    return json::parse(reply, nullptr, false);
  }

 private:
  pid_t pid_ = 0;
  FILE* out_ = nullptr;
  int stdin_ = -1;
  std::string url_, proxy_;
};

UpdateServer* server = nullptr;

class CurlHttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new UpdateServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(server->url().empty()) << "the demo update server did not start";
    server->control("/_control/reset", json::object());
  }

  std::unique_ptr<HttpClient> client(std::string ca_file = build::kUpdateExtraCaFile) {
    return create_system_http_client({.user_agent = kUserAgent, .extra_ca_file = std::move(ca_file)});
  }

  Outcome get(HttpClient& c, HttpRequest request, int stop_after_pieces = -1) {
    if (request.url.starts_with("/")) request.url = server->url() + request.url;
    return testing_support::fetch(c, request, stop_after_pieces);
  }

  static HttpRequest at(std::string url, HttpHeaders headers = {},
                        std::optional<std::chrono::milliseconds> timeout = {}, std::optional<std::string> proxy = {}) {
    return testing_support::request_to(std::move(url), std::move(headers), timeout, std::move(proxy));
  }

  json requests() { return server->control("/_control/requests")["requests"]; }
};

// Update helpers this test program has started that are still there, reaped or not (a zombie
// keeps its name).
int helpers_running() {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;) {
      std::string name;
      std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> name;
      if (name == "tarvolink-http") ++count;
    }
  }
  return count;
}

TEST_F(CurlHttpClientTest, FetchesOverVerifiedTlsWithExactlyTheGivenHeaders) {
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

  // Without an Accept of the caller's, none is added.
  ASSERT_TRUE(get(*c, at("/downloads/latest.json")).result);
  EXPECT_EQ(requests().at(1)["accept"], nullptr);
}

TEST_F(CurlHttpClientTest, RefusesServersItCannotVerify) {
  // Each case: how the client is made, what the server shows, and a word of curl's message.
  struct Case {
    const char* name;
    std::string ca_file;
    const char* certificate;
  } cases[] = {
      {"a certificate for another host name", build::kUpdateExtraCaFile, "other-host"},
      {"a CA that is not trusted (system roots only)", "", "default"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    server->control("/_control/tls", {{"certificate", k.certificate}});
    auto c = client(k.ca_file);
    const Outcome o = get(*c, at("/downloads/latest.json"));
    ASSERT_FALSE(o.result);
    EXPECT_NE(o.result.error().find("SSL"), std::string::npos) << o.result.error();
    EXPECT_EQ(o.heads, 0);
    EXPECT_TRUE(o.pieces.empty());
  }
}

TEST_F(CurlHttpClientTest, FollowsRedirectsAndReportsOnlyTheFinalHead) {
  server->control("/_control/fail", {{"path", "/a"}, {"status", 301}, {"location", "/b"}});
  server->control("/_control/fail",
                  {{"path", "/b"}, {"status", 302}, {"location", server->url() + "/downloads/latest.json"}});
  auto c = client();
  const Outcome o = get(*c, at("/a", {{"Accept", "application/json"}}));
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.heads, 1);
  EXPECT_EQ(o.head.status, 200);
  EXPECT_EQ(header_of(o.head, "location"), "<none>");
  EXPECT_EQ(json::parse(o.body())["version"], "0.2.0");
  const json log = requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2]["url"], "/downloads/latest.json");
  EXPECT_EQ(log[2]["userAgent"], kUserAgent);
}

TEST_F(CurlHttpClientTest, HandsOverAnErrorStatusWithItsBody) {
  server->control("/_control/fail", {{"path", "/downloads/latest.json"}, {"status", 404}});
  auto c = client();
  const Outcome o = get(*c, at("/downloads/latest.json"));
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.head.status, 404);
  EXPECT_NE(o.body().find("Injected status 404"), std::string::npos);
}

TEST_F(CurlHttpClientTest, DeliversTheBodyPieceByPieceAsItArrives) {
  const json release = server->control("/_control/release", {{"payload", "exe"}, {"size", 300}, {"shape", "flat"}});
  const std::string url = release["payloadUrl"];
  const std::string path = url.substr(server->url().size());
  auto c = client();

  server->control("/_control/fail", {{"path", path}, {"pieces", 3}, {"pieceDelayMs", 150}});
  Outcome o = get(*c, at(url));
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(header_of(o.head, "content-length"), "300");
  EXPECT_EQ(o.pieces,
            (std::vector<std::string>{o.body().substr(0, 100), o.body().substr(100, 100), o.body().substr(200)}));
  EXPECT_TRUE(o.body().starts_with("MZ"));

  server->control("/_control/fail", {{"path", path}, {"noContentLength", true}});
  o = get(*c, at(url));
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(header_of(o.head, "content-length"), "<none>");
  EXPECT_EQ(o.body().size(), 300u);

  // A handler that stops the exchange is not a failure, and the helper does not linger.
  server->control("/_control/fail", {{"path", path}, {"pieces", 3}, {"pieceDelayMs", 1000}});
  const auto start = std::chrono::steady_clock::now();
  o = get(*c, at(url), 1);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.pieces.size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms) << "the rest of the body was waited for";
  EXPECT_EQ(helpers_running(), 0);

  server->control("/_control/fail", {{"path", path}, {"truncateAt", 120}});
  o = get(*c, at(url));
  ASSERT_FALSE(o.result);
  EXPECT_NE(o.result.error().find("partial"), std::string::npos) << o.result.error();
  EXPECT_EQ(o.body().size(), 120u);
}

TEST_F(CurlHttpClientTest, GivesUpAtTheTimeLimitBodyIncluded) {
  auto c = client();
  // Table: the stall before the head, then a body that trickles in past the limit.
  const json rules[] = {
      {{"path", "/downloads/latest.json"}, {"delayMs", 4000}},
      {{"path", "/downloads/latest.json"}, {"pieces", 4}, {"pieceDelayMs", 400}},
  };
  for (const json& rule : rules) {
    SCOPED_TRACE(rule.dump());
    server->control("/_control/fail", rule);
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = get(*c, at("/downloads/latest.json", {}, 500ms));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(o.result);
    EXPECT_NE(o.result.error().find("Timeout"), std::string::npos) << o.result.error();
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 3s);
  }
  // Without a limit the slow body is simply waited for.
  const Outcome o = get(*c, at("/downloads/latest.json"));
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.pieces.size(), 4u);
}

TEST_F(CurlHttpClientTest, GivesUpOnAServerThatGoesQuietButWaitsForOneThatKeepsSending) {
  auto c = client();
  // Table: quiet before the head, quiet in the middle of the body. Neither has an overall time
  // limit.
  const json rules[] = {
      {{"path", "/downloads/latest.json"}, {"delayMs", 6000}},
      {{"path", "/downloads/latest.json"}, {"pieces", 2}, {"pieceDelayMs", 6000}},
  };
  for (const json& rule : rules) {
    SCOPED_TRACE(rule.dump());
    server->control("/_control/reset", json::object());
    server->control("/_control/fail", rule);
    HttpRequest request = at("/downloads/latest.json");
    request.stall_limit = 2s;
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = get(*c, request);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(o.result);
    EXPECT_TRUE(o.result.error().starts_with("the server sent nothing for 2 seconds, so the transfer was ended ("))
        << o.result.error();
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 5s);
  }
  // A body that keeps coming, if slowly, is taken whole.
  server->control("/_control/reset", json::object());
  server->control("/_control/fail", {{"path", "/downloads/latest.json"}, {"pieces", 4}, {"pieceDelayMs", 700}});
  HttpRequest request = at("/downloads/latest.json");
  request.stall_limit = 2s;
  const Outcome o = get(*c, request);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.pieces.size(), 4u);
}

TEST_F(CurlHttpClientTest, HttpsOnlyRefusesPlainHttpAddressesAndRedirects) {
  const std::string plain = "http://127.0.0.1:" + server->url().substr(server->url().rfind(':') + 1) + "/x";
  server->control("/_control/fail", {{"path", "/a"}, {"status", 302}, {"location", plain}});
  auto c = client();
  for (const std::string& url : {server->url() + "/a", plain}) {
    SCOPED_TRACE(url);
    HttpRequest request = at(url);
    request.https_only = true;
    const Outcome o = get(*c, request);
    ASSERT_FALSE(o.result);
    EXPECT_TRUE(o.result.error().starts_with(
        "the update server sent TarvoLink to an address without https, which updates never use ("))
        << o.result.error();
    EXPECT_EQ(o.heads, 0);
  }
  EXPECT_EQ(requests().size(), 1u) << "only the https address was asked";
}

TEST_F(CurlHttpClientTest, EndsSoonOnceStopIsRequestedEvenWhileTheServerStalls) {
  server->control("/_control/fail", {{"path", "/downloads/latest.json"}, {"delayMs", 8000}});
  auto c = client();
  std::stop_source stop;
  HttpRequest request = at(server->url() + "/downloads/latest.json");
  request.stop = stop.get_token();
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = get(*c, request);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(o.result);
  EXPECT_NE(o.result.error().find("the application is ending"), std::string::npos) << o.result.error();
  EXPECT_LT(took, 2500ms);

  // Already stopped: nothing is sent.
  const std::size_t sent = requests().size();
  EXPECT_FALSE(get(*c, request).result);
  EXPECT_EQ(requests().size(), sent);
}

TEST_F(CurlHttpClientTest, GoesThroughTheGivenProxy) {
  auto c = client();
  Outcome o = get(*c, at("/downloads/latest.json", {}, {}, server->proxy()));
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.head.status, 200);
  const json log = requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["method"], "CONNECT");
  EXPECT_EQ(log[0]["url"], server->url().substr(std::string("https://").size()));
  EXPECT_EQ(log[1]["url"], "/downloads/latest.json");

  // A proxy that is not there fails the request instead of being passed by.
  o = get(*c, at("/downloads/latest.json", {}, {}, "http://127.0.0.1:9"));
  ASSERT_FALSE(o.result);
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(CurlHttpClientTest, SaysWhatWentWrongWhenTheHelperIsMissingOrSilent) {
  const std::vector<std::pair<fs::path, std::string>> cases{
      {"", "the HTTP helper tarvolink-http is missing from the installation"},
      {"/nonexistent/tarvolink-http", "the HTTP helper /nonexistent/tarvolink-http could not be started"},
      {"/bin/true", "the HTTP helper ended without an answer: it exited with status 0"},
  };
  for (const auto& [helper, message] : cases) {
    auto c = create_relay_http_client(helper, {.user_agent = kUserAgent, .extra_ca_file = build::kUpdateExtraCaFile});
    const Outcome o = get(*c, at("/downloads/latest.json"));
    ASSERT_FALSE(o.result) << helper;
    EXPECT_TRUE(o.result.error().starts_with(message)) << o.result.error();
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(CurlHttpClientTest, TheHelperTakesNoOtherDescriptorOfTheCaller) {
  // A descriptor without close-on-exec, as a library of the caller's might leave one.
  constexpr int kStray = 200;
  ASSERT_EQ(::dup2(STDERR_FILENO, kStray), kStray);
  const fs::path dir = fs::temp_directory_path() / ("tarvo-helper-fds-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path script = dir / "helper", list = dir / "fds";
  std::ofstream(script) << "#!/bin/sh\nls /proc/$$/fd > '" << list.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  auto c = create_relay_http_client(script, {.user_agent = kUserAgent, .extra_ca_file = ""});
  EXPECT_FALSE(get(*c, at("/downloads/latest.json")).result);
  ::close(kStray);
  std::ifstream in(list);
  std::vector<std::string> fds;
  for (std::string fd; in >> fd;) fds.push_back(fd);
  fs::remove_all(dir);
  ASSERT_FALSE(fds.empty()) << "the stand-in helper did not run";
  EXPECT_EQ(std::ranges::count(fds, std::to_string(kStray)), 0);
  EXPECT_EQ(std::ranges::count(fds, "0") + std::ranges::count(fds, "1") + std::ranges::count(fds, "2"), 3);
}

TEST_F(CurlHttpClientTest, RefusesHeadersThatWouldStartAnotherHeader) {
  auto c = client();
  for (const HttpHeaders& headers : {HttpHeaders{{"X-A", "1\r\nX-Injected: 1"}}, HttpHeaders{{"X-A\nX-B", "1"}}}) {
    const Outcome o = get(*c, at("/downloads/latest.json", headers));
    ASSERT_FALSE(o.result);
  }
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace tarvo::platform
