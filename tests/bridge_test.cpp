#include "bridge/bridge.h"
#include "bridge/args.h"
#include "bridge/handles.h"
#include "bridge/origin.h"
#include "bridge/permissions.h"
#include "bridge/worker_pool.h"
#include "bridge/z85.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tarvo::bridge {
namespace {

using nlohmann::json;

constexpr char kOrigin[] = "tarvolink://app";
constexpr char kToken[] = "0123456789abcdefghij";

TEST(Z85, EncodesTheReferenceVectorAndTokensAreFresh) {
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  EXPECT_FALSE(z85_encode(std::span(hello, 3)));

  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto token = new_bridge_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 20u);
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Permissions, HoldsNinetyNineDistinctModuleOperations) {
  const auto granted = granted_operations();
  EXPECT_EQ(granted.size(), 99u);
  EXPECT_EQ(std::set<std::string_view>(granted.begin(), granted.end()).size(), 99u);
  for (std::string_view op : granted) {
    EXPECT_TRUE(is_module_operation(op)) << op;
    EXPECT_TRUE(is_granted(op, "main")) << op;
    EXPECT_FALSE(is_granted(op, "other")) << op;
  }
  for (std::string_view host : {"get_key", "set_key", "delete_key", "add_to_claude", "Get_Key"})
    EXPECT_FALSE(is_module_operation(host)) << host;
  for (std::string_view refused :
       {"window_maximize", "window_set_size", "window_create", "webview_create", "tray_new"}) {
    EXPECT_TRUE(is_module_operation(refused)) << refused;
    EXPECT_FALSE(is_granted(refused, "main")) << refused;
  }
}

TEST(Args, StringArgumentMessages) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "command set_key missing required key key"},
      {json{{"other", "x"}}, "command set_key missing required key key"},
      {json{{"key", nullptr}}, "invalid type: null, expected a string"},
      {json{{"key", 5}}, "invalid type: integer `5`, expected a string"},
      {json{{"key", -7}}, "invalid type: integer `-7`, expected a string"},
      {json{{"key", 1.5}}, "invalid type: floating point `1.5`, expected a string"},
      {json::parse(R"({"key": 2.0})"), "invalid type: floating point `2.0`, expected a string"},
      {json::parse(R"({"key": 1e21})"), "invalid type: floating point `1000000000000000000000.0`, expected a string"},
      {json{{"key", true}}, "invalid type: boolean `true`, expected a string"},
      {json{{"key", json::array({1})}}, "invalid type: sequence, expected a string"},
      {json{{"key", json::object()}}, "invalid type: map, expected a string"},
  };
  for (const auto& [args, detail] : cases) {
    auto r = string_arg(args, "key", "set_key");
    ASSERT_FALSE(r) << args.dump();
    EXPECT_EQ(r.error(), "invalid args `key` for command `set_key`: " + detail);
  }
  EXPECT_EQ(string_arg(json{{"key", " k "}, {"extra", 1}}, "key", "set_key").value(), " k ");
}

TEST(Args, I32ArgumentsInRangeOrTheirMessage) {
  const std::string prefix = "invalid args `code` for command `app_exit`: ";
  const std::vector<std::pair<json, std::string>> refused = {
      {json{{"code", 2147483648ULL}}, "invalid value: integer `2147483648`, expected i32"},
      {json{{"code", -2147483649LL}}, "invalid value: integer `-2147483649`, expected i32"},
      {json{{"code", 18446744073709551615ULL}}, "invalid value: integer `18446744073709551615`, expected i32"},
      {json{{"code", 1.0}}, "invalid type: floating point `1.0`, expected i32"},
      {json{{"code", "3"}}, "invalid type: string \"3\", expected i32"},
      {json{{"code", nullptr}}, "invalid type: null, expected i32"},
  };
  for (const auto& [args, detail] : refused)
    EXPECT_EQ(optional_i32_arg(args, "code", "app_exit").error(), prefix + detail);
  EXPECT_EQ(optional_i32_arg(json{{"code", 2147483647}}, "code", "app_exit").value(), 2147483647);
  EXPECT_EQ(optional_i32_arg(json{{"code", -2147483648LL}}, "code", "app_exit").value(), INT32_MIN);
  EXPECT_EQ(optional_i32_arg(json::object(), "code", "app_exit").value(), std::nullopt);
}

TEST(Origin, OfAddresses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tarvolink://app/index.html", "tarvolink://app"},
      {"tarvolink://app", "tarvolink://app"},
      {"TarvoLink://APP/x?y#z", "tarvolink://app"},
      {"http://127.0.0.1:1420/", "http://127.0.0.1:1420"},
      {"https://user:pw@evil.example/path", "https://evil.example"},
      {"about:blank", "null"},
      {"data:text/html,<p>x</p>", "null"},
      {"", "null"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

// Host commands that record what reached them.
struct FakeHostCommands {
  void offer_to(Bridge& bridge) {
    bridge.offer("get_key", [this](const Call& call, const Reply& reply) {
      calls.push_back(call.command);
      reply.resolve("stored");
    });
    bridge.offer("set_key", [this](const Call& call, const Reply& reply) {
      calls.push_back(call.command);
      auto key = string_arg(call.args, "key", call.command);
      if (!key) return reply.reject(key.error());
      reply.resolve();
    });
  }
  std::vector<std::string> calls;
};

struct Outcome {
  int answers = 0;
  Answer last;
};

Outcome dispatch(Bridge& bridge, Call call) {
  Outcome out;
  bridge.dispatch(call, [&out](Answer a) {
    ++out.answers;
    out.last = std::move(a);
  });
  return out;
}

TEST(Bridge, RoutesAndRefusesCalls) {
  FakeHostCommands host;
  Bridge bridge(kToken, kOrigin);
  host.offer_to(bridge);
  bridge.offer("app_version", [](const Call&, const Reply& reply) { reply.resolve("0.1.3"); });

  struct Case {
    std::string command;
    json args;
    std::string origin;
    std::string window;
    std::optional<json> resolves;  // otherwise rejects with `rejects`
    std::string rejects;
  };
  const std::vector<Case> cases = {
      {"app_version", json::object(), kOrigin, "main", json("0.1.3"), ""},
      {"get_key", json{{"ignored", 1}}, kOrigin, "main", json("stored"), ""},
      {"set_key", json{{"key", "k"}}, kOrigin, "main", json(nullptr), ""},
      {"set_key", json::object(), kOrigin, "main", std::nullopt,
       "invalid args `key` for command `set_key`: command set_key missing required key key"},
      {"Get_Key", json::object(), kOrigin, "main", std::nullopt, "Command Get_Key not found"},
      {"window_set_size", json::object(), kOrigin, "main", std::nullopt, "Command window_set_size not allowed by ACL"},
      {"window_maximize", json::object(), kOrigin, "main", std::nullopt, "Command window_maximize not allowed by ACL"},
      {"app_version", json::object(), "https://evil.example", "main", std::nullopt,
       "Command app_version not allowed by ACL"},
      {"get_key", json::object(), "null", "main", std::nullopt, "Command get_key not allowed by ACL"},
      {"app_version", json::object(), kOrigin, "second", std::nullopt, "Command app_version not allowed by ACL"},
      // Granted, but not offered by this shell.
      {"tray_set_title", json::object(), kOrigin, "main", std::nullopt, "Command tray_set_title not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.origin);
    const Outcome out = dispatch(bridge, Call{c.command, c.args, c.window, c.origin, kToken});
    ASSERT_EQ(out.answers, 1);
    if (c.resolves) {
      ASSERT_TRUE(out.last) << out.last.error();
      EXPECT_EQ(*out.last, *c.resolves);
    } else {
      ASSERT_FALSE(out.last);
      EXPECT_EQ(out.last.error(), json(c.rejects));
    }
  }
  // A refused host command never reaches the handler.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"get_key", "set_key", "set_key"}));
}

TEST(Bridge, WrongTokenGetsNoAnswer) {
  FakeHostCommands host;
  Bridge bridge(kToken, kOrigin);
  host.offer_to(bridge);
  for (std::string token : {"", "0123456789abcdefghiJ", "0123456789abcdefghij0", "x"}) {
    EXPECT_EQ(dispatch(bridge, Call{"get_key", json::object(), "main", kOrigin, token}).answers, 0) << token;
  }
  EXPECT_TRUE(host.calls.empty());
}

// A count-down latch on a mutex and a condition variable. std::latch waits on the atomic wait of
// libstdc++, whose fallback where there is no futex (mingw-w64's GCC 12) can miss a wake-up.
class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  void count_down() {
    {
      const std::lock_guard lock(mutex_);
      --count_;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return count_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_;
};

TEST(Bridge, LateAnswersFromWorkersArriveOnceEachInAnyOrder) {
  FakeHostCommands host;
  Bridge bridge(kToken, kOrigin);
  host.offer_to(bridge);
  WorkerPool pool(2);
  Latch release(1);
  bridge.offer("update_check", [&](const Call& call, const Reply& reply) {
    const int n = call.args.value("n", 0);
    pool.post([&release, reply, n] {
      if (n == 0) release.wait();  // the first call finishes last
      reply.resolve(n);
      reply.resolve(-1);  // a second answer is ignored
    });
  });
  std::mutex m;
  std::vector<int> order;
  Latch done(2);
  Latch second_answered(1);
  for (int n : {0, 1}) {
    bridge.dispatch(Call{"update_check", json{{"n", n}}, "main", kOrigin, kToken}, [&](Answer a) {
      std::lock_guard lock(m);
      order.push_back(a->get<int>());
      if (a->get<int>() == 1) second_answered.count_down();
      done.count_down();
    });
  }
  second_answered.wait();
  release.count_down();
  done.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<int>{1, 0}));
}

struct Counted : Resource {
  explicit Counted(std::atomic<int>& counter) : live(counter) { ++live; }
  ~Counted() override { --live; }
  std::atomic<int>& live;
};

TEST(HandleTable, IsSafeAcrossThreadsAndReleasesEverything) {
  HandleTable table;
  std::atomic<int> live{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        const auto rid = table.add(std::make_shared<Counted>(live));
        if (i % 2 == 0) {
          EXPECT_TRUE(table.close(rid));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(table.size(), 1000u);
  EXPECT_EQ(live.load(), 1000);
  const auto rid = table.add(std::make_shared<Counted>(live));
  EXPECT_NE(table.get<Counted>(rid), nullptr);
  EXPECT_TRUE(table.close(rid));
  EXPECT_FALSE(table.close(rid));
  EXPECT_EQ(table.get<Counted>(rid), nullptr);
  table.clear();
  EXPECT_EQ(live.load(), 0);
}

}  // namespace
}  // namespace tarvo::bridge
