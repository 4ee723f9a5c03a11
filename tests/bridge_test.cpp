/*
 * Tests the way from a page's call to its answer: a call must carry the right token, then pass the
 * check of origin, window and permission, then name an offered operation, whose declared thread
 * decodes the arguments and runs the handler. Most Bridge tests offer small fake operations,
 * dispatch calls built by hand and count the answers as well as reading them, since a missing or
 * doubled answer is an error of its own. The remaining tests take the parts singly: token
 * encoding, the permission set, argument decoding, origins and the table of shared handles.
 */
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
// Twenty characters, the length new_bridge_token gives. WrongTokenGetsNoAnswer uses near misses of
// this text, so the two must be changed together.
constexpr char kToken[] = "0123456789abcdefghij";

TEST(Z85, EncodesTheReferenceVectorAndTokensAreFresh) {
  // Z85 turns each 4 bytes into 5 characters, so these 8 bytes give the 10 of "HelloWorld".
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  // Three bytes do not fill a group of four, and the encoder gives no value instead of padding
  // them.
  EXPECT_FALSE(z85_encode(std::span(hello, 3)));

  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto token = new_bridge_token();
    ASSERT_TRUE(token);
    // Twenty characters stand for 16 bytes, by the same 4 to 5 ratio.
    EXPECT_EQ(token->size(), 20u);
    seen.insert(*token);
  }
  // The set drops repeats, so 50 entries mean that no token came twice.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Permissions, HoldsNinetyNineDistinctModuleOperations) {
  const auto granted = granted_operations();
  EXPECT_EQ(granted.size(), 99u);
  // A set of the same size shows that no name is listed twice, which the count above alone would
  // not reveal.
  EXPECT_EQ(std::set<std::string_view>(granted.begin(), granted.end()).size(), 99u);
  for (std::string_view op : granted) {
    EXPECT_TRUE(is_module_operation(op)) << op;
    EXPECT_TRUE(is_granted(op, "main")) << op;
    // A grant belongs to the window as well as the name: the same operation is refused to another
    // window.
    EXPECT_FALSE(is_granted(op, "other")) << op;
  }
  for (std::string_view host : {"get_key", "set_key", "delete_key", "add_to_claude", "Get_Key"})
    EXPECT_FALSE(is_module_operation(host)) << host;
  for (std::string_view refused :
       {"window_maximize", "window_set_size", "window_create", "webview_create", "tray_new"}) {
    // The kind of a name and its grant are separate questions. These names read as module
    // operations although they are not in the granted list.
    EXPECT_TRUE(is_module_operation(refused)) << refused;
    EXPECT_FALSE(is_granted(refused, "main")) << refused;
  }
}

// The first wrong argument's message when `read` reads `args` of the call `command`.
template <typename Read>
std::optional<std::string> refusal(const json& args, std::string_view command, Read read) {
  // The reader keeps a reference-like view of one call: wrong arguments do not throw but are
  // noted, and error() gives the first one after `read` is done.
  ArgReader in(args, command);
  read(in);
  return in.error();
}

// Every text the decoder refuses an argument with, as the page sees it.
TEST(Args, TheMessagesThePageSees) {
  // Pairs a read with the argument name its message should carry, so the table below can leave out
  // the common prefix.
  struct Reader {
    std::string name;  // of the argument refused
    std::function<void(ArgReader&)> read;
  };
  const Reader string{"key", [](ArgReader& in) { in.string("key"); }};
  const Reader optional_string{"with", [](ArgReader& in) { in.optional_string("with"); }};
  const Reader u32{"rid", [](ArgReader& in) { in.u32("rid"); }};
  const Reader resource_id{"rid", [](ArgReader& in) { in.resource_id("rid"); }};
  const Reader i32{"code", [](ArgReader& in) { in.optional_i32("code"); }};
  const Reader flag{"allowDowngrades", [](ArgReader& in) { in.flag("allowDowngrades"); }};
  const Reader millis{"timeout", [](ArgReader& in) { in.milliseconds("timeout"); }};
  const Reader channel{"onEvent", [](ArgReader& in) { in.channel("onEvent"); }};
  // The headers argument also takes a rule for repeated names; it plays no part in these refusals.
  const Reader headers{"headers", [](ArgReader& in) { in.headers("headers", SameName::replace); }};
  // The first wrong argument is the one reported.
  const auto path_then_with = [](ArgReader& in) {
    // Reads go on after a failure. Without "path" both lines complain, and the message about
    // "path" must win; with it, the refusal of "with" is the first.
    in.string("path");
    in.refuse("with", "unknown program x");
  };
  struct Case {
    Reader reader;
    json args;
    std::string message;  // after "invalid args `<name>` for command `c`: ", unless it starts with '='
  };
  // The numeric rows sit just outside the ranges: 4294967296 is one more than a u32 holds,
  // 2147483648 one more than an i32, and -2147483649 one less. The same 4294967296 is an "invalid
  // value" for a u32 but an "invalid type" for a resource id, so the two readers are not
  // interchangeable. A float is refused even when it is whole, as 1.0 is for a resource id. An
  // array in place of the argument object counts as having no keys.
  const std::vector<Case> cases = {
      {string, json::object(), "command c missing required key key"},
      {string, json{{"other", "x"}}, "command c missing required key key"},
      {string, json::array(), "command c missing required key key"},
      {string, json{{"key", nullptr}}, "invalid type: null, expected a string"},
      {string, json{{"key", 5}}, "invalid type: integer `5`, expected a string"},
      {string, json{{"key", -7}}, "invalid type: integer `-7`, expected a string"},
      {string, json{{"key", 1.5}}, "invalid type: floating point `1.5`, expected a string"},
      {string, json::parse(R"({"key": 2.0})"), "invalid type: floating point `2.0`, expected a string"},
      {string, json::parse(R"({"key": 1e21})"),
       "invalid type: floating point `1000000000000000000000.0`, expected a string"},
      {string, json{{"key", true}}, "invalid type: boolean `true`, expected a string"},
      {string, json{{"key", json::array({1})}}, "invalid type: sequence, expected a string"},
      {string, json{{"key", json::object()}}, "invalid type: map, expected a string"},
      {optional_string, json{{"with", 5}}, "invalid type: integer `5`, expected a string"},
      {u32, json::object(), "command c missing required key rid"},
      {u32, json{{"rid", -1}}, "invalid value: integer `-1`, expected u32"},
      {u32, json{{"rid", 4294967296ULL}}, "invalid value: integer `4294967296`, expected u32"},
      {u32, json{{"rid", "1"}}, "invalid type: string \"1\", expected u32"},
      {u32, json{{"rid", nullptr}}, "invalid type: null, expected u32"},
      {resource_id, json::object(), "command c missing required key rid"},
      {resource_id, json{{"rid", -1}}, "invalid type: integer `-1`, expected a resource id"},
      {resource_id, json{{"rid", 4294967296ULL}}, "invalid type: integer `4294967296`, expected a resource id"},
      {resource_id, json{{"rid", 1.0}}, "invalid type: floating point `1.0`, expected a resource id"},
      {i32, json{{"code", 2147483648ULL}}, "invalid value: integer `2147483648`, expected i32"},
      {i32, json{{"code", -2147483649LL}}, "invalid value: integer `-2147483649`, expected i32"},
      {i32, json{{"code", 18446744073709551615ULL}}, "invalid value: integer `18446744073709551615`, expected i32"},
      {i32, json{{"code", 1.0}}, "invalid type: floating point `1.0`, expected i32"},
      {i32, json{{"code", "3"}}, "invalid type: string \"3\", expected i32"},
      {i32, json{{"code", nullptr}}, "invalid type: null, expected i32"},
      {flag, json{{"allowDowngrades", 1}}, "invalid type: integer `1`, expected a boolean"},
      {millis, json{{"timeout", -1}}, "invalid type: integer `-1`, expected a whole number of milliseconds"},
      {millis, json{{"timeout", 9223372036854775808ULL}},
       "invalid type: integer `9223372036854775808`, expected a whole number of milliseconds"},
      {millis, json{{"timeout", 0.5}}, "invalid type: floating point `0.5`, expected a whole number of milliseconds"},
      {channel, json::object(), "command c missing required key onEvent"},
      {channel, json{{"onEvent", nullptr}}, "invalid type: null, expected a channel"},
      {channel, json{{"onEvent", "__CHANNEL__:"}}, "invalid type: string \"__CHANNEL__:\", expected a channel"},
      {channel, json{{"onEvent", "__CHANNEL__:1x"}}, "invalid type: string \"__CHANNEL__:1x\", expected a channel"},
      {channel, json{{"onEvent", 3}}, "invalid type: integer `3`, expected a channel"},
      {headers, json{{"headers", json::object()}}, "invalid type: map, expected a sequence"},
      {headers, json{{"headers", json::array({json::array({"a"})})}},
       "invalid type: sequence, expected a pair of strings: a header name and its value"},
      {headers, json{{"headers", json::array({json::array({"a b", "1"})})}}, "=invalid HTTP header name"},
      {headers, json{{"headers", json::array({json::array({"a", "1\n"})})}}, "=failed to parse header value"},
      {{"path", path_then_with}, json::object(), "command c missing required key path"},
      {{"with", path_then_with}, json{{"path", "p"}}, "unknown program x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const std::optional<std::string> got = refusal(c.args, "c", c.reader.read);
    // Stops before the text is read, since an accepted argument leaves nothing to compare.
    ASSERT_TRUE(got);
    // A leading '=' marks a message that is complete as it stands; the sign is cut off and no
    // prefix is added.
    EXPECT_EQ(*got, c.message.starts_with('=') ? c.message.substr(1)
                                               : "invalid args `" + c.reader.name + "` for command `c`: " + c.message);
  }
}

TEST(Args, DecodesWhatIsRight) {
  struct Record {
    std::string key;
    std::optional<std::string> with;
    std::uint32_t rid = 0;
    std::optional<std::int32_t> code;
    bool flag = false;
    std::optional<std::chrono::milliseconds> timeout;
    std::uint64_t channel = 0;
    std::optional<HeaderList> headers;
    // decode<Record> finds this function by its name, so an argument type needs a static read that
    // takes an ArgReader.
    static Record read(ArgReader& in) {
      // The initialisers in braces run from top to bottom, so the order of the members also
      // decides which wrong argument would be reported first.
      return {.key = in.string("key"),
              .with = in.optional_string("with"),
              .rid = in.resource_id("rid"),
              .code = in.optional_i32("code"),
              .flag = in.flag("flag"),
              .timeout = in.milliseconds("timeout"),
              .channel = in.channel("onEvent"),
              .headers = in.headers("headers", SameName::replace)};
    }
  };
  // Takes the limits that must still pass: 4294967295 is the largest u32, -2147483648 the smallest
  // i32 and 18446744073709551615 the largest 64-bit channel number. The unknown member "extra" is
  // ignored.
  auto full = decode<Record>(
      json{{"key", " k "},
           {"extra", 1},
           {"with", nullptr},
           {"rid", 4294967295U},
           {"code", -2147483648LL},
           {"flag", true},
           {"timeout", 0},
           {"onEvent", "__CHANNEL__:18446744073709551615"},
           {"headers", json::array({json::array({"A", "1"}), json::array({"a", "2"}), json::array({"B", "\t"})})}},
      "c");
  ASSERT_TRUE(full) << full.error();
  // The spaces around the key are kept; decoding does not trim.
  EXPECT_EQ(full->key, " k ");
  // A null counts as absent for an optional string, unlike for the optional i32 tested below.
  EXPECT_EQ(full->with, std::nullopt);
  EXPECT_EQ(full->rid, 4294967295U);
  EXPECT_EQ(full->code, INT32_MIN);
  EXPECT_TRUE(full->flag);
  // A timeout of 0 is a value that was given, and differs from the absent one further down.
  EXPECT_EQ(full->timeout, std::chrono::milliseconds(0));
  EXPECT_EQ(full->channel, 18446744073709551615ULL);
  // Header names are compared without regard to case. "A": "1" followed by "a": "2" leaves one
  // entry, with the first spelling and the last value. A tab is accepted as a value.
  EXPECT_EQ(full->headers, (HeaderList{{"A", "2"}, {"B", "\t"}}));

  auto least = decode<Record>(json{{"key", ""}, {"rid", 0}, {"code", nullptr}, {"onEvent", "__CHANNEL__:0"}}, "c");
  ASSERT_FALSE(least);  // null is a wrong i32, not an absent one
  // The same call without "code" succeeds, which shows that the null was what spoiled the one
  // before.
  auto absent = decode<Record>(json{{"key", ""}, {"rid", 0}, {"onEvent", "__CHANNEL__:0"}}, "c");
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(absent->code, std::nullopt);
  EXPECT_FALSE(absent->flag);
  EXPECT_EQ(absent->timeout, std::nullopt);
  EXPECT_EQ(absent->headers, std::nullopt);

  // json::array is spelled out because the JSON library reads a plain braced list of pairs that
  // start with a string as an object.
  const json twice{{"headers", json::array({json::array({"A", "1"}), json::array({"a", "2"})})}};
  ArgReader keep_both(twice, "c");
  // With keep_both the same two headers stay apart, each in its own spelling and in the order
  // given.
  EXPECT_EQ(keep_both.headers("headers", SameName::keep_both), (HeaderList{{"A", "1"}, {"a", "2"}}));
}

TEST(Origin, OfAddresses) {
  // Scheme and host come out in lower case, the port stays, and the user name, password, path,
  // query and fragment go. Addresses without a host, and the empty one, give the text "null",
  // which is a string to compare and not a missing value.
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

// The smallest argument type with one required member; leaving out "key" is how the Bridge tests
// provoke a decoding error.
struct KeyArgs {
  std::string key;
  static KeyArgs read(ArgReader& in) { return {.key = in.string("key")}; }
};

// Host commands that record what reached them.
struct FakeHostCommands {
  // The handlers keep `this`, so the object has to outlive their use by the bridge; the tests
  // declare it first for that reason.
  void offer_to(Bridge& bridge) {
    ASSERT_TRUE(bridge.offer({
        declare<NoArgs>("get_key", Kind::host_command, Thread::host_command,
                        [this](const Call& call, NoArgs, const Reply& reply) {
                          calls.push_back(call.command);
                          reply.resolve("stored");
                        }),
        // The arguments are decoded before the command runs: a refused call never reaches it.
        declare<KeyArgs>("set_key", Kind::host_command, Thread::host_command,
                         [this](const Call& call, const KeyArgs&, const Reply& reply) {
                           // Recorded when the handler runs, so a call refused earlier leaves no
                           // trace in `calls`.
                           calls.push_back(call.command);
                           // Without a value the page gets null, as the "set_key" row in the
                           // routing test expects.
                           reply.resolve();
                         }),
    }));
  }
  std::vector<std::string> calls;
};

// Builds an operation that takes no arguments and gives the same answer each time. The handler
// holds its own copy of the answer, so the caller's may go away.
Offer answering(std::string name, Kind kind, Thread thread, json answer) {
  return declare<NoArgs>(std::move(name), kind, thread,
                         [answer](const Call&, NoArgs, const Reply& reply) { reply.resolve(answer); });
}

struct Outcome {
  // Starts at 0, so a call that is dropped silently can be told from one that was refused with a
  // message.
  int answers = 0;
  Answer last;
};

// The callback writes to a local variable, so this helper suits operations that answer before
// dispatch returns; the tests with threads use callbacks of their own.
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
  ASSERT_TRUE(bridge.offer({answering("app_version", Kind::module_operation, Thread::ui, "0.1.3")}));

  struct Case {
    std::string command;
    json args;
    std::string origin;
    std::string window;
    // Absent means a refusal is expected. A present null is a real answer, which is why this is an
    // optional and not a bare json.
    std::optional<json> resolves;  // otherwise rejects with `rejects`
    std::string rejects;
  };
  // The rows show which check comes first. "window_set_size" is not offered either, yet it answers
  // "not allowed", so permission is checked before the name is looked up. "tray_set_title" is
  // permitted and so gets as far as "not found". "Get_Key" does not read as a module operation and
  // matches no offered name, because names are compared with their case. A foreign origin or
  // window is refused even for an operation that exists.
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
    // Call takes the window before the origin, the reverse of Case. Both are strings, so swapping
    // them would still compile.
    const Outcome out = dispatch(bridge, Call{c.command, c.args, c.window, c.origin, kToken});
    ASSERT_EQ(out.answers, 1);
    if (c.resolves) {
      ASSERT_TRUE(out.last) << out.last.error();
      EXPECT_EQ(*out.last, *c.resolves);
    } else {
      ASSERT_FALSE(out.last);
      // Errors reach the page as JSON, so the expected text is wrapped as a JSON string before it
      // is compared.
      EXPECT_EQ(out.last.error(), json(c.rejects));
    }
  }
  // A refused host command never reaches the handler.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"get_key", "set_key"}));
}

TEST(Bridge, WrongTokenGetsNoAnswer) {
  FakeHostCommands host;
  Bridge bridge(kToken, kOrigin);
  host.offer_to(bridge);
  // An empty token, one that differs in the case of its last letter, one with an extra character
  // and a short one. The second and third would pass a comparison that ignored case or looked at
  // the first twenty characters alone.
  for (std::string token : {"", "0123456789abcdefghiJ", "0123456789abcdefghij0", "x"}) {
    // Zero answers, not a rejection: a caller without the token learns nothing about the command.
    EXPECT_EQ(dispatch(bridge, Call{"get_key", json::object(), "main", kOrigin, token}).answers, 0) << token;
  }
  EXPECT_TRUE(host.calls.empty());
}

TEST(Bridge, RefusesANameOfferedTwiceOrOfAKindThePermissionSetReadsOtherwise) {
  Bridge bridge(kToken, kOrigin);
  // The thread and the answer do not matter here, since the list is judged by names and kinds.
  const auto offer = [](std::string name, Kind kind) { return answering(std::move(name), kind, Thread::ui, 1); };
  struct Case {
    std::vector<Offer> offers;
    std::string error;
  };
  std::vector<Case> cases;
  // Covers a repeat inside one list. The next two have a name whose prefix contradicts the
  // declared kind: "open_" marks a module operation, and "save_file" has none of the prefixes.
  cases.push_back({{offer("get_key", Kind::host_command), offer("get_key", Kind::host_command)},
                   "the operation get_key is offered twice"});
  cases.push_back({{offer("app_version", Kind::module_operation), offer("open_vault", Kind::host_command)},
                   "the operation open_vault is offered as a host command, but the permission set reads its name as "
                   "a module operation (module operations, and only they, start with one of window_, webview_, "
                   "app_, event_, image_, menu_, tray_, path_, resource_, update_, open_)"});
  cases.push_back({{offer("save_file", Kind::module_operation)},
                   "the operation save_file is offered as a module operation, but the permission set reads its "
                   "name as a host command (module operations, and only they, start with one of window_, webview_, "
                   "app_, event_, image_, menu_, tray_, path_, resource_, update_, open_)"});
  // The reference is not const because the offers are moved out of the case; the error text stays
  // for the comparison.
  for (Case& c : cases) {
    auto offered = bridge.offer(std::move(c.offers));
    ASSERT_FALSE(offered);
    EXPECT_EQ(offered.error(), c.error);
  }
  // A refused list offers nothing of itself.
  for (const char* name : {"get_key", "app_version"})
    EXPECT_EQ(dispatch(bridge, Call{name, json::object(), "main", kOrigin, kToken}).last.error(),
              json(not_found_message(name)));

  // A name offered before cannot be offered again.
  ASSERT_TRUE(bridge.offer({offer("get_key", Kind::host_command)}));
  // This time the name clashes with an earlier list and not with its own. The operation accepted
  // first must go on answering, as the next line checks.
  EXPECT_EQ(bridge.offer({offer("get_key", Kind::host_command)}).error(), "the operation get_key is offered twice");
  EXPECT_EQ(*dispatch(bridge, Call{"get_key", json::object(), "main", kOrigin, kToken}).last, json(1));
}

TEST(Bridge, EachOperationRunsOnTheThreadItDeclares) {
  // Jobs are kept here with the name of their thread and not run, so the test can look at the
  // state between dispatch and execution.
  std::vector<std::pair<std::string, std::function<void()>>> posted;
  const auto runner = [&posted](std::string thread) {
    // The name is copied into the inner function, because the parameter is gone by the time a job
    // is posted.
    return [&posted, thread](std::function<void()> job) { posted.emplace_back(thread, std::move(job)); };
  };
  // No runner is given for the UI thread: its operations run inside dispatch itself.
  Bridge bridge(kToken, kOrigin,
                {.host_command = runner("host_command"),
                 .workers = runner("workers"),
                 .update_workers = runner("update_workers")});
  std::vector<std::string> ran;
  // The handler notes the command before it replies, so `ran` gives the order in which handlers
  // really started.
  const auto recording = [&ran](std::string name, Kind kind, Thread thread) {
    return declare<KeyArgs>(std::move(name), kind, thread,
                            [&ran](const Call& call, const KeyArgs&, const Reply& reply) {
                              ran.push_back(call.command);
                              reply.resolve(call.command);
                            });
  };
  ASSERT_TRUE(bridge.offer({recording("app_version", Kind::module_operation, Thread::ui),
                            recording("get_key", Kind::host_command, Thread::host_command),
                            recording("open_external", Kind::module_operation, Thread::workers),
                            recording("update_check", Kind::module_operation, Thread::update_workers)}));
  // One slot for each call: 0 to 4 for the loop and 5 for the later one. The size is fixed
  // beforehand because the callbacks write by index.
  std::vector<std::optional<Answer>> answers(6);
  const auto call = [&](std::size_t i, const char* name, json args) {
    bridge.dispatch(Call{name, std::move(args), "main", kOrigin, kToken}, [&answers, i](Answer a) { answers[i] = a; });
  };
  std::size_t at = 0;
  for (const char* name : {"app_version", "get_key", "open_external", "update_check", "update_download"})
    call(at++, name, json{{"key", "k"}});
  // The UI thread's runs at once; the others wait on their threads; refused calls post nothing.
  EXPECT_EQ(ran, std::vector<std::string>{"app_version"});
  // Five calls give three jobs: "app_version" has already run, and "update_download" was refused
  // because it is not offered.
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].first, "host_command");
  EXPECT_EQ(posted[1].first, "workers");
  EXPECT_EQ(posted[2].first, "update_workers");
  EXPECT_EQ(answers[4]->error(), json("Command update_download not found"));

  // The arguments are decoded on the operation's thread too.
  call(5, "get_key", json::object());
  // The call lacks its key, yet no answer is there and a fourth job is waiting. Had dispatch
  // decoded the arguments, the refusal would have arrived at once.
  EXPECT_FALSE(answers[5]);
  ASSERT_EQ(posted.size(), 4u);
  // Runs the jobs on this thread in the order they were posted, which makes the final contents of
  // `ran` predictable.
  for (auto& [thread, job] : posted) job();
  EXPECT_EQ(answers[1]->value(), json("get_key"));
  EXPECT_EQ(answers[3]->value(), json("update_check"));
  EXPECT_EQ(answers[5]->error(),
            json("invalid args `key` for command `get_key`: command get_key missing required key key"));
  // "get_key" is listed once although two of its jobs ran: the one without a key was refused
  // before its handler.
  EXPECT_EQ(ran, (std::vector<std::string>{"app_version", "get_key", "open_external", "update_check"}));
}

// A count-down latch on a mutex and a condition variable. std::latch waits on the atomic wait of
// libstdc++, whose fallback where there is no futex (mingw-w64's GCC 12) can miss a wake-up.
class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  void count_down() {
    {
      // The count changes under the mutex, so a waiter cannot test the old count and then fall
      // asleep after the notification has passed.
      const std::lock_guard lock(mutex_);
      --count_;
    }
    // The lock is released by now, so a woken thread does not run straight into it.
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping and after each wake-up, so a count that reached zero
    // earlier returns at once and a spurious wake-up goes back to waiting.
    changed_.wait(lock, [this] { return count_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_;
};

TEST(Bridge, LateAnswersFromWorkersArriveOnceEachInAnyOrder) {
  // Two threads are needed: the first call holds one until it is released, and the second call
  // must finish on the other in the meantime.
  WorkerPool pool(2);
  Bridge bridge(
      kToken, kOrigin,
      {.host_command = {}, .workers = [&pool](auto job) { pool.post(std::move(job)); }, .update_workers = {}});
  Latch release(1);
  struct Numbered {
    int n;
    // A call without "n" would count as 0 and so would wait for the release.
    static Numbered read(ArgReader& in) { return {.n = in.optional_i32("n").value_or(0)}; }
  };
  ASSERT_TRUE(bridge.offer({declare<Numbered>("update_check", Kind::module_operation, Thread::workers,
                                              [&release](const Call&, Numbered args, const Reply& reply) {
                                                if (args.n == 0) release.wait();  // the first call finishes last
                                                reply.resolve(args.n);
                                                reply.resolve(-1);  // a second answer is ignored
                                              })}));
  // Guards `order`, which the callbacks fill from the worker threads.
  std::mutex m;
  std::vector<int> order;
  // One count for each call, so the wait below ends when both answers have been recorded.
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
  // The release waits until the second call's answer is in, which fixes the order as 1 and then 0
  // without relying on timing.
  second_answered.wait();
  release.count_down();
  done.wait();
  // `done` counts just the first two answers. The pause gives a wrongly delivered -1 time to
  // arrive and spoil the comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<int>{1, 0}));
}

// Counts its own living objects, which shows whether the table has really let go of a resource and
// not merely forgotten its number.
struct Counted : Resource {
  explicit Counted(std::atomic<int>& counter) : live(counter) { ++live; }
  ~Counted() override { --live; }
  // Refers to the test's counter, so that counter must exist until the last object is gone.
  std::atomic<int>& live;
};

TEST(HandleTable, IsSafeAcrossThreadsAndReleasesEverything) {
  HandleTable table;
  std::atomic<int> live{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread adds 500 and closes those with an even i, so 250 stay; four threads leave
      // 1000. A lost update or a number given out twice would upset the count or a close.
      for (int i = 0; i < 500; ++i) {
        const auto rid = table.add(std::make_shared<Counted>(live));
        if (i % 2 == 0) {
          EXPECT_TRUE(table.close(rid));
        }
      }
    });
  }
  // The totals mean something only after all four threads have finished.
  for (auto& t : threads) t.join();
  EXPECT_EQ(table.size(), 1000u);
  EXPECT_EQ(live.load(), 1000);
  const auto rid = table.add(std::make_shared<Counted>(live));
  // The pointer is dropped at the end of this line, so it does not keep the object alive past the
  // close.
  EXPECT_NE(table.get<Counted>(rid), nullptr);
  EXPECT_TRUE(table.close(rid));
  // A number that has been closed is refused the second time, and get below no longer finds it.
  EXPECT_FALSE(table.close(rid));
  EXPECT_EQ(table.get<Counted>(rid), nullptr);
  // The counter is declared after the table and so is destroyed before it; emptying the table here
  // keeps the objects from touching a counter that is gone.
  table.clear();
  EXPECT_EQ(live.load(), 0);
}

}  // namespace
}  // namespace tarvo::bridge
