/*
 * Exercises the bridge in two layers: first the wire functions alone, text in and text or a
 * decoded value out, then a whole Bridge fed with messages. For the second layer, a test builds a
 * Bridge, offers it handlers, and passes JSON text from message() to Bridge::receive along with a
 * sender address. Results are judged from two sides: the answers reaching the callback, and what
 * the handlers recorded. Handlers must be offered before a message names them, since an unknown
 * command is answered with an error.
 */
#include "bridge/wire.h"
#include "bridge/bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::bridge {
namespace {

using nlohmann::json;

constexpr char kToken[] = "0123456789abcdefghij";
constexpr char kPage[] = "tarvolink://app/index.html";

// A get_key that records the calls reaching it.
struct HostCommands {
  // The handler keeps a pointer to this object, so the object must outlive its last call; tests
  // declare it before the Bridge, which is therefore destroyed first. A failed ASSERT_TRUE leaves
  // only this helper, not the calling test.
  void offer_to(Bridge& bridge) {
    ASSERT_TRUE(bridge.offer({declare<NoArgs>("get_key", Kind::host_command, Thread::host_command,
                                              [this](const Call& call, NoArgs, const Reply& reply) {
                                                seen.push_back(call);
                                                reply.resolve("stored");
                                              })}));
  }
  std::vector<Call> seen;
};

// deep(2) gives "[[]]": valid JSON whose length is twice its depth.
std::string deep(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string message(std::string_view cmd, const std::optional<std::string>& args, std::string_view token = kToken) {
  json m{{"cmd", cmd}, {"token", token}};
  if (args) m["args"] = *args;
  return m.dump();
}

TEST(Wire, EnvelopesThatAreNotTheScriptsAreRefused) {
  // Covers wrong shapes, missing, mistyped and extra keys, cut-off text and oversized input. The
  // NUL byte is appended as a std::string because building one from a plain literal would stop at
  // the NUL and lose it.
  const std::vector<std::string> refused = {
      "",
      "app_version",
      "[]",
      R"({"cmd":"app_version"})",
      R"({"token":"x"})",
      R"({"cmd":"app_version","token":5})",
      R"({"cmd":"app_version","token":"x","args":{}})",
      R"({"cmd":"app_version","token":"x","extra":"y"})",
      R"({"cmd":"app_version","token":"x")",
      R"({"cmd":"app_version","token":"x","args":"{}"})" + std::string(1, '\0'),
      R"({"cmd":"a\ud800","token":"x"})",
      "{\"cmd\":\"a\",\"token\":\"x\",\"args\":" + deep(100'000) + "}",
      "{\"cmd\":\"a\",\"token\":\"x\",\"args\":\"" + std::string(wire::kMaxMessageBytes, 'a') + "\"}",
  };
  for (const std::string& text : refused) EXPECT_FALSE(wire::decode_envelope(text)) << text.substr(0, 60);

  // Key order doesn't matter, and args comes back unescaped but still as text, not as a parsed
  // value.
  auto ok = wire::decode_envelope(R"({"token":"t","cmd":"get_key","args":"{\"a\":[1]}"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->token, "t");
  EXPECT_EQ(ok->command, "get_key");
  EXPECT_EQ(ok->args, R"({"a":[1]})");
  EXPECT_EQ(wire::decode_envelope(R"({"token":"t","cmd":"x"})")->args, std::nullopt);
}

TEST(Wire, ArgumentsAreDecodedWithALimitAndAPlainMessage) {
  EXPECT_EQ(wire::decode_args(R"({"key":"k"})").value(), json({{"key", "k"}}));
  // The limit itself is accepted: 128 levels dump to 256 characters, while one more level fails.
  EXPECT_EQ(wire::decode_args(deep(wire::kMaxArgsDepth)).value().dump().size(), 2u * wire::kMaxArgsDepth);
  EXPECT_EQ(wire::decode_args(deep(wire::kMaxArgsDepth + 1)).error(), "invalid args: nested more than 128 levels");
  EXPECT_EQ(wire::decode_args(deep(1'000'000)).error(), "invalid args: nested more than 128 levels");
  const std::string lone = wire::decode_args(R"({"key":"a\ud800b"})").error();
  EXPECT_TRUE(lone.starts_with("invalid args: ")) << lone;
  EXPECT_NE(lone.find("surrogate"), std::string::npos) << lone;
  EXPECT_EQ(lone.find("json.exception"), std::string::npos) << lone;
}

TEST(Wire, AnswersAndTemplates) {
  EXPECT_EQ(wire::encode_answer(Answer(json("0.1.3"))), R"({"ok":"0.1.3"})");
  EXPECT_EQ(wire::encode_answer(std::unexpected(json("no"))), R"({"err":"no"})");
  // A 0xff byte can't occur in UTF-8. It becomes U+FFFD, the three bytes EF BF BD, where a strict
  // dump would throw.
  EXPECT_EQ(wire::encode_answer(Answer(json(std::string("a\xff")))), "{\"ok\":\"a\xEF\xBF\xBD\"}");
  EXPECT_EQ(wire::fill_template("A B A", {{"A", wire::js_string("x\"</script>")}, {"B", "1"}}),
            R"("x\"</script>" 1 "x\"</script>")");
  const std::string script = wire::bridge_script("T=__TARVO_BRIDGE_TOKEN__;S=__TARVO_TRANSPORT__;", "t\"k", "main");
  EXPECT_EQ(script, R"(T="t\"k";S=__TARVO_TRANSPORT__;)");
  // A transport that holds a placeholder's name is filled in as it is, once.
  EXPECT_EQ(wire::with_transport(script, "(() => '__TARVO_TRANSPORT__')"),
            R"(T="t\"k";S=(() => '__TARVO_TRANSPORT__');)");
}

TEST(Wire, ChannelsTravelAsATaggedIdAndComeBackAsDeliverScripts) {
  EXPECT_EQ(wire::channel_id("__CHANNEL__:0"), 0u);
  // This is 2^64 - 1, the largest 64-bit id; the next number is refused below instead of wrapping
  // to 0.
  EXPECT_EQ(wire::channel_id("__CHANNEL__:18446744073709551615"), 18446744073709551615u);
  for (std::string_view text : {"", "__CHANNEL__:", "__CHANNEL__:-1", "__CHANNEL__:1x", "__CHANNEL__: 1",
                                "__CHANNEL__:18446744073709551616", "__channel__:1", "7"})
    EXPECT_EQ(wire::channel_id(text), std::nullopt) << text;
  // The payload goes in as raw JSON, not as a quoted string, and the last argument appears in the
  // script only when true.
  EXPECT_EQ(wire::deliver_script(7, 0, R"({"a":1})", false), R"(window.__TARVO__.deliver(7,0,{"a":1});)");
  EXPECT_EQ(wire::deliver_script(7, 3, "null", true), "window.__TARVO__.deliver(7,3,null,true);");
}

TEST(Wire, TheRelaysFramingCutsAtTheFirstLineEnd) {
  // The \\n inside the JSON is a backslash and a letter, so it isn't a line end. The real one
  // before "d" comes after the first cut and stays in the message.
  const auto sent = wire::unframe("tarvolink://app/index.html\n{\"a\":\"b\\nc\"}\nd");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->sender_uri, "tarvolink://app/index.html");
  EXPECT_EQ(sent->message, "{\"a\":\"b\\nc\"}\nd");
  EXPECT_EQ(wire::unframe("\n")->sender_uri, "");
  EXPECT_EQ(wire::unframe("no line end"), std::nullopt);
}

// What the page sees for each message: nothing at all, or one answer.
struct Outcome {
  int answers = 0;
  std::optional<Answer> last;
};

// The callback writes to a local by reference, so this suits only bridges that answer before
// receive returns. A deferred answer would reach a dead object.
Outcome receive(Bridge& bridge, const std::string& text, std::string_view sender = kPage) {
  Outcome out;
  bridge.receive(text, "main", sender, [&out](Answer a) {
    ++out.answers;
    out.last = std::move(a);
  });
  return out;
}

TEST(BridgeReceive, WrongTokensAndBrokenMessagesGetNoAnswerSoundOnesExactlyOne) {
  HostCommands host;
  Bridge bridge(kToken, "tarvolink://app");
  host.offer_to(bridge);
  // The third message has both a wrong token and over-deep arguments; silence shows that the token
  // decides before any argument error is reported.
  for (const std::string& dropped : {message("get_key", "{}", "x"), message("get_key", "{}", ""),
                                     message("get_key", deep(100'000), "x"), std::string("{\"cmd\":")}) {
    EXPECT_EQ(receive(bridge, dropped).answers, 0) << dropped.substr(0, 60);
  }
  EXPECT_TRUE(host.seen.empty());

  // No set_key was offered, yet the error concerns the arguments: they are decoded before the
  // command is looked up.
  const Outcome lone = receive(bridge, message("set_key", R"({"key":"\ud800"})"));
  ASSERT_EQ(lone.answers, 1);
  EXPECT_TRUE(lone.last->error().get<std::string>().starts_with("invalid args: "));
  const Outcome deep_args = receive(bridge, message("get_key", deep(1000)));
  ASSERT_EQ(deep_args.answers, 1);
  EXPECT_EQ(deep_args.last->error(), json("invalid args: nested more than 128 levels"));
  EXPECT_TRUE(host.seen.empty());

  const Outcome served = receive(bridge, message("get_key", std::nullopt));
  ASSERT_EQ(served.answers, 1);
  EXPECT_EQ(served.last->value(), json("stored"));
  // Arguments left out reach the handler as an empty object, not as null.
  EXPECT_EQ(host.seen.at(0).args, json::object());
}

TEST(BridgeReceive, TheOriginIsTheSendersNeverTheMessages) {
  HostCommands host;
  Bridge bridge(kToken, "tarvolink://app");
  host.offer_to(bridge);
  // The last two resemble the allowed origin as text only: one has a longer host, and in the other
  // "app" is user info before the host "evil". Comparing prefixes would let the first through.
  for (std::string_view sender : {"https://evil.example/index.html", "file:///etc/passwd", "about:blank",
                                  "tarvolink://app.evil/index.html", "tarvolink://app@evil/index.html"}) {
    const Outcome o = receive(bridge, message("get_key", R"({"origin":"tarvolink://app"})"), sender);
    ASSERT_EQ(o.answers, 1) << sender;
    EXPECT_EQ(o.last->error(), json("Command get_key not allowed by ACL")) << sender;
  }
  EXPECT_TRUE(host.seen.empty());
  // Host case and the fragment make no difference to the origin.
  EXPECT_EQ(receive(bridge, message("get_key", "{}"), "tarvolink://APP/index.html#x").last->value(), json("stored"));
}

TEST(BridgeReceive, HostCommandsRunThroughTheRunnerInArrivalOrder) {
  std::vector<std::string> ran;
  std::vector<std::function<void()>> queued;
  // The runner only stores each job, so the test chooses when handlers run and can look at the
  // state before that.
  Bridge bridge(kToken, "tarvolink://app",
                {.host_command = [&queued](std::function<void()> job) { queued.push_back(std::move(job)); },
                 .workers = {},
                 .update_workers = {}});
  // Offered in the opposite order to the sending below, so the final check can't pass by following
  // registration order.
  for (const char* name : {"get_key", "set_key"}) {
    ASSERT_TRUE(bridge.offer({declare<NoArgs>(name, Kind::host_command, Thread::host_command,
                                              [&ran](const Call& call, NoArgs, const Reply& reply) {
                                                ran.push_back(call.command);
                                                reply.resolve(call.command);
                                              })}));
  }
  // Sized up front because the callbacks index into it, some of them only once the queued jobs
  // run.
  std::vector<Outcome> outcomes(3);
  int at = 0;
  for (const char* name : {"set_key", "nope", "get_key"}) {
    // The index is copied into each callback, giving 0, 1 and 2; a reference to at would read 3 by
    // the time the jobs run.
    bridge.receive(message(name, "{}"), "main", kPage, [&outcomes, i = at++](Answer a) {
      ++outcomes[i].answers;
      outcomes[i].last = std::move(a);
    });
  }
  // Nothing ran on the receiving (UI) thread; an unknown name has nothing to wait for.
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(outcomes[1].last->error(), json("Command nope not found"));
  ASSERT_EQ(queued.size(), 2u);
  for (auto& job : queued) job();
  EXPECT_EQ(ran, (std::vector<std::string>{"set_key", "get_key"}));
  EXPECT_EQ(outcomes[0].last->value(), json("set_key"));
  EXPECT_EQ(outcomes[2].last->value(), json("get_key"));
  // Checked after the jobs have run, so a second, late answer to any message would show up as a
  // count of 2.
  for (const Outcome& o : outcomes) EXPECT_EQ(o.answers, 1);
}

}  // namespace
}  // namespace tarvo::bridge
