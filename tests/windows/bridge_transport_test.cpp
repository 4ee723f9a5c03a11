// The bridge's transport on WebView2 without the view: what reaches the bridge from the
// web-message channel, and what goes back to the page. Driven into the real bridge as the shell
// connects it, with a queue standing in for the UI thread.
#include "platform/windows/bridge_transport.h"

#include "bridge/bridge.h"
#include "bridge/origin.h"
#include "bridge/wire.h"
#include "platform/windows/wide.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <deque>

namespace tarvo::platform::windows {
namespace {

using bridge::Bridge;

constexpr char kOrigin[] = "http://tarvolink.localhost";
constexpr char kPage[] = "http://tarvolink.localhost/index.html";
constexpr char kToken[] = "0123456789abcdefghij";

std::string call(std::string_view id, std::string_view command, std::string_view token = kToken) {
  return std::string(id) + "\n" + nlohmann::json{{"cmd", command}, {"token", token}}.dump();
}

// The real bridge behind the endpoint, as app.cpp connects it; "get_key" answers on a worker, which
// runs only when the test says so.
class Transport : public ::testing::Test {
 protected:
  Transport()
      : bridge_(kToken, kOrigin,
                {.host_command = {},
                 .workers = [this](std::function<void()> job) { workers_.push_back(std::move(job)); },
                 .update_workers = {}}) {
    EXPECT_TRUE(bridge_.offer(
        {bridge::declare<bridge::NoArgs>("get_key", bridge::Kind::host_command, bridge::Thread::workers,
                                         [this](const bridge::Call&, bridge::NoArgs, const bridge::Reply& reply) {
                                           ++served_;
                                           reply.resolve("stored");
                                         })}));
    on_message_ = [this](std::string_view label, std::string_view sender, const std::string& message,
                         MessageReply reply) {
      bridge_.receive(message, std::string(label), sender, [reply = std::move(reply)](bridge::Answer answer) {
        reply(bridge::wire::encode_answer(answer));
      });
    };
    endpoint_ = std::make_shared<const BridgeEndpoint>(BridgeEndpoint{
        .window_label = "main",
        .scripts = {},
        .is_page_uri = [](std::string_view uri) { return bridge::origin_of(uri) == kOrigin; },
        .on_message = &on_message_,
        .post_to_ui = [this](std::function<void()> job) { ui_.push_back(std::move(job)); },
        .send_to_page = [this](const std::wstring& text) { sent_.push_back(narrow(text)); },
    });
  }

  void receive(std::string_view framed, std::string_view sender = kPage) {
    handle_page_message(endpoint_, sender, framed);
  }
  // Runs what the workers and then the UI thread have been given.
  void run_all() {
    while (!workers_.empty() || !ui_.empty()) {
      for (; !workers_.empty(); workers_.pop_front()) workers_.front()();
      for (; !ui_.empty(); ui_.pop_front()) ui_.front()();
    }
  }

  Bridge bridge_;
  MessageHandler on_message_;
  std::shared_ptr<const BridgeEndpoint> endpoint_;
  std::deque<std::function<void()>> workers_, ui_;
  std::vector<std::string> sent_;
  int served_ = 0;
};

TEST_F(Transport, ASoundCallIsAnsweredExactlyOnceOnTheUiThreadInTheOrderOfTheAnswers) {
  receive(call("1", "get_key"));
  receive(call("2", "get_key"));
  receive(call("3", "no_such_command"));
  // The unknown command is answered at once, but only through the UI thread.
  EXPECT_TRUE(sent_.empty());
  ASSERT_EQ(ui_.size(), 1u);
  run_all();
  EXPECT_EQ(served_, 2);
  EXPECT_EQ(sent_, (std::vector<std::string>{"3\n{\"err\":\"Command no_such_command not found\"}",
                                             "1\n{\"ok\":\"stored\"}", "2\n{\"ok\":\"stored\"}"}));
}

TEST_F(Transport, WhatTheScriptWouldNotSendOrAnotherDocumentSentIsNeverAnswered) {
  const std::string sound = call("1", "get_key");
  for (std::string_view sender : {"https://evil.example/index.html", "http://tarvolink.localhost.evil.example/",
                                  "https://tarvolink.localhost/index.html", "about:blank", ""}) {
    receive(sound, sender);
  }
  for (const std::string& framed : {call("1", "get_key", "wrong token"), call("", "get_key"), call("x1", "get_key"),
                                    call("12345678901234567", "get_key"), call("-1", "get_key"), std::string("1"),
                                    std::string("no line end"), std::string("1\n{\"cmd\":")}) {
    receive(framed);
  }
  run_all();
  EXPECT_EQ(served_, 0);
  EXPECT_TRUE(sent_.empty());

  receive(call("1234567890123456", "get_key"));  // sixteen digits: the longest id
  run_all();
  EXPECT_EQ(sent_, (std::vector<std::string>{"1234567890123456\n{\"ok\":\"stored\"}"}));
}

TEST(TransportFraming, TheMessageIsEverythingAfterTheFirstLineEnd) {
  const auto framed = unframe_call("42\n{\"a\":\"b\\nc\"}\nd");
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->id, "42");
  EXPECT_EQ(framed->message, "{\"a\":\"b\\nc\"}\nd");
  EXPECT_EQ(unframe_call("7\n")->message, "");
}

}  // namespace
}  // namespace tarvo::platform::windows
