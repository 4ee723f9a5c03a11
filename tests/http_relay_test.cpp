// The update helper's wire: frames cut anywhere in the stream, hostile bytes, and the helper's
// side of one exchange over a real socket, with a scripted client behind it.
#include "platform/posix/http_relay.h"
#include "platform/memory/memory_http_client.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tarvo::platform {
namespace {

using namespace std::chrono_literals;

// Feeds `bytes` one at a time and collects every frame.
std::vector<Frame> frames_of(std::string_view bytes) {
  FrameReader reader;
  std::vector<Frame> out;
  for (char c : bytes) {
    reader.feed(std::string_view(&c, 1));
    for (;;) {
      auto next = reader.next();
      EXPECT_TRUE(next) << next.error();
      if (!next || !*next) break;
      out.push_back(std::move(**next));
    }
  }
  EXPECT_TRUE(reader.empty());
  return out;
}

TEST(HttpRelay, RequestsAndHeadsComeThroughWhole) {
  struct Case {
    HttpRequest request;
    HttpClientOptions options;
  };
  const std::vector<Case> cases{
      {{"https://example.test/a", {}, std::nullopt, std::nullopt, false, std::nullopt, {}}, {"ua/1", ""}},
      {{"https://example.test/b?x=1",
        {{"Accept", "application/json"}, {"X-Twice", "a"}, {"X-Twice", ""}},
        1500ms,
        std::string("http://proxy.test:3128"),
        true,
        std::chrono::seconds(60),
        {}},
       {"ua/2", "/tmp/ca.pem"}},
      // An empty proxy is still a proxy (libcurl reads it as "none"), and a zero time limit is kept.
      {{"", {{"", ""}}, 0ms, std::string(), false, std::nullopt, {}}, {"", ""}},
  };
  for (const Case& c : cases) {
    const auto frames = frames_of(encode_frame(FrameKind::request, encode_request(c.request, c.options)));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, FrameKind::request);
    const auto back = decode_request(frames[0].payload);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->request.url, c.request.url);
    EXPECT_EQ(back->request.headers, c.request.headers);
    EXPECT_EQ(back->request.timeout, c.request.timeout);
    EXPECT_EQ(back->request.proxy, c.request.proxy);
    EXPECT_EQ(back->request.https_only, c.request.https_only);
    EXPECT_EQ(back->request.stall_limit, c.request.stall_limit);
    EXPECT_EQ(back->options.user_agent, c.options.user_agent);
    EXPECT_EQ(back->options.extra_ca_file, c.options.extra_ca_file);
  }

  const HttpHead head{302, {{"Location", "/b"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}};
  const std::string two =
      encode_frame(FrameKind::head, encode_head(head)) + encode_frame(FrameKind::body, std::string_view("x\0y", 3));
  const auto frames = frames_of(two);
  ASSERT_EQ(frames.size(), 2u);
  const auto back = decode_head(frames[0].payload);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->status, 302);
  EXPECT_EQ(back->headers, head.headers);
  EXPECT_EQ(frames[1].kind, FrameKind::body);
  EXPECT_EQ(frames[1].payload, std::string_view("x\0y", 3));
}

TEST(HttpRelay, RefusesBytesThatAreNoFrame) {
  for (const std::string& bytes : {std::string("Z\0\0\0\0", 5), std::string("B\x01\0\0\x01", 5)}) {
    FrameReader reader;
    reader.feed(bytes);
    EXPECT_FALSE(reader.next()) << "kind " << bytes[0];
  }

  const std::string request =
      encode_request({"https://a.test/", {{"A", "b"}}, 5ms, std::nullopt, false, std::nullopt, {}}, {"ua", ""});
  std::string huge_count;
  huge_count.append("\0\0\0\x0a", 4).append("1000000000");
  const std::vector<std::pair<std::string, std::string>> broken{
      {"cut short", request.substr(0, request.size() - 1)},
      {"trailing bytes", request + "x"},
      {"empty", ""},
  };
  for (const auto& [what, payload] : broken) EXPECT_FALSE(decode_request(payload)) << what;
  EXPECT_FALSE(decode_head("")) << "no status";
  EXPECT_FALSE(decode_head(encode_head({200, {}}) + "x")) << "trailing bytes";
  std::string status;
  status.append("\0\0\0\x03", 4).append("abc");
  EXPECT_FALSE(decode_head(status + huge_count)) << "a status that is no number";
  std::string ok_status;
  ok_status.append("\0\0\0\x03", 4).append("200");
  EXPECT_FALSE(decode_head(ok_status + huge_count)) << "more headers than the payload holds";
}

// The helper's side over a socket pair: `caller` plays the application.
struct HelperRun {
  int status = -1;
  std::vector<Frame> frames;
};

HelperRun run_helper(MemoryHttpClient& scripted, const HttpRequest& request, bool hang_up_after_request = false) {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  HelperRun run;
  std::thread helper([&] {
    run.status = serve_relayed_request(pair[1], pair[1], [&](HttpClientOptions) {
      // The factory hands out the scripted client; the helper owns what it gets.
      struct Borrowed : HttpClient {
        explicit Borrowed(HttpClient& c) : inner(c) {}
        std::expected<void, std::string> get(const HttpRequest& r, const HttpHandlers& h) override {
          return inner.get(r, h);
        }
        HttpClient& inner;
      };
      return std::make_unique<Borrowed>(scripted);
    });
  });
  const std::string bytes = encode_frame(FrameKind::request, encode_request(request, {"ua", ""}));
  EXPECT_EQ(::write(pair[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  if (hang_up_after_request) {
    ::close(pair[0]);
  } else {
    // Until the done or failed frame: the helper's end of the socket stays open after it.
    auto ended = [&] {
      return !run.frames.empty() &&
             (run.frames.back().kind == FrameKind::done || run.frames.back().kind == FrameKind::failed);
    };
    FrameReader reader;
    char buffer[4096];
    for (ssize_t n; !ended() && (n = ::read(pair[0], buffer, sizeof buffer)) > 0;) {
      reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      for (auto next = reader.next(); next && *next; next = reader.next()) run.frames.push_back(std::move(**next));
    }
    ::close(pair[0]);
  }
  helper.join();
  ::close(pair[1]);
  return run;
}

TEST(HttpRelay, HelperStreamsTheReplyInOrderAndEndsWithItsOutcome) {
  MemoryHttpClient scripted;
  scripted.answer("https://u.test/ok", ScriptedReply::with(200, {"ab", "", "cd"}, {{"Content-Length", "4"}}));
  ScriptedReply broken = ScriptedReply::with(200, {"ab"});
  broken.error = "connection reset";
  broken.error_after_body = true;
  scripted.answer("https://u.test/broken", broken);

  const HelperRun ok =
      run_helper(scripted, {"https://u.test/ok", {{"Accept", "*/*"}}, 2s, std::nullopt, false, std::nullopt, {}});
  EXPECT_EQ(ok.status, 0);
  std::string kinds, body;
  for (const Frame& f : ok.frames) {
    kinds += static_cast<char>(f.kind);
    if (f.kind == FrameKind::body) body += f.payload;
  }
  EXPECT_EQ(kinds.front(), 'H');
  EXPECT_EQ(kinds.back(), 'D');
  EXPECT_EQ(body, "abcd");
  EXPECT_EQ(decode_head(ok.frames[0].payload)->headers, (HttpHeaders{{"Content-Length", "4"}}));
  ASSERT_EQ(scripted.requests().size(), 1u);
  EXPECT_EQ(scripted.requests()[0].headers, (HttpHeaders{{"Accept", "*/*"}}));
  EXPECT_EQ(scripted.requests()[0].timeout, 2s);

  const HelperRun failed =
      run_helper(scripted, {"https://u.test/broken", {}, std::nullopt, std::nullopt, false, std::nullopt, {}});
  ASSERT_FALSE(failed.frames.empty());
  EXPECT_EQ(failed.frames.back().kind, FrameKind::failed);
  EXPECT_EQ(failed.frames.back().payload, "connection reset");
}

TEST(HttpRelay, HelperWhoseCallerHangsUpEndsQuietly) {
  MemoryHttpClient scripted;
  scripted.answer("https://u.test/big",
                  ScriptedReply::with(200, std::vector<std::string>(64, std::string(64 * 1024, 'x'))));
  // No SIGPIPE (it would end this test program), just a failed status.
  const HelperRun run =
      run_helper(scripted, {"https://u.test/big", {}, std::nullopt, std::nullopt, false, std::nullopt, {}}, true);
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace tarvo::platform
