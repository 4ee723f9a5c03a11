/*
 * Tests how an update is fetched and accepted: minisign signatures first, then downloads over an
 * in-memory HTTP client, then the same work called by name through a bridge. A download reports
 * its progress as events while pieces arrive, and its bytes are handed over only if the signature
 * holds. The plain tests go through download(), which decodes arguments and collects events;
 * UpdateOperations adds handles, a worker pool and the scripts sent to the window. Almost all of
 * it rests on payload.bin and the signature files made for it, so changing that payload means
 * signing it again.
 */
#include "bridge/bridge.h"
#include "bridge/worker_pool.h"
#include "platform/memory/memory_http_client.h"
#include "platform/memory/memory_install_command.h"
#include "update/download.h"
#include "update/minisign.h"
#include "update/service.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace tarvo::update {
namespace {

using nlohmann::json;
using platform::MemoryHttpClient;
using platform::ScriptedReply;

// Read as binary so that line ends stay as signed. A missing file gives an empty string, which
// shows up only later, as a failed check.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TARVO_TEST_FIXTURES) + "/minisign/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string base64(std::string_view bytes) {
  // The length macro counts the terminating NUL that sodium_bin2base64 writes: three bytes need
  // four characters and the NUL, so five. The resize below cuts it off again.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string replace(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so turning "\n" into "\r\n" does not find its own
  // line feed again. `from` must not be empty, or with a non-empty `to` the loop would never end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The signature file with the algorithm bytes of its second line replaced.
std::string with_algorithm(const std::string& sig_file, std::string_view algorithm) {
  const std::size_t start = sig_file.find('\n') + 1;
  const std::size_t end = sig_file.find('\n', start);
  // The second line must be valid base64, as the decoded value is taken without a check; the
  // fixtures meet this, files with CRLF would not.
  std::string bytes = *decode_base64(sig_file.substr(start, end - start));
  // Puts in two bytes for two, so the rest of the signature keeps its place and only the algorithm
  // differs.
  bytes.replace(0, 2, algorithm);
  return sig_file.substr(0, start) + base64(bytes) + sig_file.substr(end);
}

TEST(UpdateSignature, ChecksRealMinisignOutput) {
  const std::string payload = fixture("payload.bin");
  const std::string key = fixture("signer.pub");
  const std::string prehashed = fixture("prehashed.minisig");
  const std::string legacy = fixture("legacy.minisig");
  std::string flipped = payload;
  // Flips a single bit and keeps the length, so nothing but the signature can notice the change.
  flipped[3] ^= 0x01;
  constexpr char kFailed[] = "The signature verification failed";
  struct Case {
    const char* name;
    std::string data, key_file, sig_file;
    std::string result;  // "" for a good signature, else the message's start
  };
  // ED signs a hash of the data and Ed the data itself; both must pass. The trusted comment is
  // signed as well, so one added character in it fails the check with the data intact. A signature
  // by another key is told apart from a bad one and has its own message, whichever of the two
  // files is exchanged.
  const std::vector<Case> cases = {
      {"good ED", payload, key, prehashed, ""},
      {"good Ed", payload, key, legacy, ""},
      {"CRLF files", payload, replace(key, "\n", "\r\n"), replace(prehashed, "\n", "\r\n"), ""},
      {"flipped byte, ED", flipped, key, prehashed, kFailed},
      {"flipped byte, Ed", flipped, key, legacy, kFailed},
      {"edited trusted comment", payload, key, replace(prehashed, "prehashed\n", "prehashed!\n"), kFailed},
      {"other key", payload, key, fixture("other-key.minisig"),
       "The signature was created with a different key than the one provided"},
      {"other key file", payload, fixture("other.pub"), legacy,
       "The signature was created with a different key than the one provided"},
      {"unknown algorithm", payload, key, with_algorithm(prehashed, "EX"),
       "This signature algorithm is not supported by this implementation"},
      {"two lines only", payload, key, prehashed.substr(0, prehashed.find("trusted comment")),
       "Invalid encoding in minisign data"},
      {"no trusted comment prefix", payload, key, replace(prehashed, "trusted comment: ", "comment: "),
       "Invalid encoding in minisign data"},
      {"short key line", payload, key.substr(0, key.size() - 10) + "\n", prehashed,
       "Invalid encoding in minisign data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Key and signature travel as the base64 of the whole file, comment lines included, although
    // the files hold base64 lines themselves.
    auto verified = verify_minisign(c.data, base64(c.key_file), base64(c.sig_file));
    if (c.result.empty()) {
      EXPECT_TRUE(verified) << verified.error();
    } else {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error(), c.result);
    }
  }

  // The character * has the code 42, and the offset counts from zero.
  auto not_base64 = verify_minisign(payload, base64(key), "not*base64");
  ASSERT_FALSE(not_base64);
  EXPECT_EQ(not_base64.error(), "Invalid symbol 42, offset 3.");
  // Each byte that is not UTF-8 appears in the message as U+FFFD, so the error text is valid UTF-8
  // itself.
  auto not_utf8 = verify_minisign(payload, base64(key), base64("untrusted comment: \xff\xfe\n"));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(),
            "invalid utf-8 in the decoded signature `untrusted comment: \xEF\xBF\xBD\xEF\xBF\xBD\n`: the signature "
            "must be the contents of the signature file");
  // \xc3 opens a two-byte character that never ends; it becomes one replacement character.
  auto key_not_utf8 = verify_minisign(payload, base64("\xc3"), base64(prehashed));
  ASSERT_FALSE(key_not_utf8);
  EXPECT_EQ(key_not_utf8.error(),
            "invalid utf-8 in the decoded public key `\xEF\xBF\xBD`: the signature must be the contents of the "
            "signature file");
}

// The program's side of every download here: its version, and the key the fixtures are signed with.
UpdateContext signer_context() {
  // Has no endpoints and no install helper: a download needs neither, and UpdateOperations adds
  // the helper for installing.
  UpdateContext ctx;
  ctx.current_version = "0.1.3";
  ctx.product_name = "TarvoLink";
  ctx.settings.pubkey = base64(fixture("signer.pub"));
  ctx.words = {.os = "linux", .arch = "x86_64", .installer = std::nullopt};
  return ctx;
}

// The signature fits payload.bin only, so the body a test scripts decides whether the download is
// accepted. The header and the proxy are there to be seen again in the request.
OfferedUpdate offered_payload(std::string url = "https://h/app.deb") {
  OfferedUpdate u;
  u.version = "0.2.0";
  u.download_url = std::move(url);
  u.signature = base64(fixture("prehashed.minisig"));
  u.headers = {{"X-Check", "1"}};
  u.proxy = "http://proxy:3128/";
  return u;
}

// Events are kept as JSON text in the order they came, also when the download fails, so a test can
// see how far it got.
struct Downloaded {
  std::expected<std::string, std::string> result;
  std::vector<std::string> events;
};

Downloaded download(MemoryHttpClient& http, const OfferedUpdate& update, const json& args = json::object(),
                    const UpdateContext& ctx = signer_context()) {
  Downloaded out;
  // Arguments are decoded the way the bridge does it. If that fails, the error becomes the result,
  // with no request and no events.
  auto request = bridge::decode<DownloadRequest>(args, "update_download");
  if (!request) {
    out.result = std::unexpected(request.error());
    return out;
  }
  out.result = download_update(http, ctx, update, *request,
                               [&out](nlohmann::ordered_json e) { out.events.push_back(e.dump()); });
  return out;
}

TEST(UpdateSignature, Base64NamesTheFirstSymbolOutsideItsAlphabet) {
  // Bytes are reported as unsigned values (\xb1 is 177) and the first bad one wins: in the fourth
  // row * at offset 2 hides the byte after it. A byte behind the padding counts too, at offset 8.
  // The last row has good symbols only but lacks its "=".
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"QUJD\xb1", "Invalid symbol 177, offset 4."},
      {"0\xb1\xb1\xb1", "Invalid symbol 177, offset 1."},
      {"QUJDRA==\xff", "Invalid symbol 255, offset 8."},
      {"QU*\x80", "Invalid symbol 42, offset 2."},
      {"QUJ", "Invalid padding"},
  };
  for (const auto& [text, message] : bad) {
    auto decoded = decode_base64(text);
    ASSERT_FALSE(decoded) << text << " decoded to " << decoded->size() << " bytes";
    EXPECT_EQ(decoded.error(), message);
  }
  EXPECT_EQ(decode_base64("QUJDRA=="), "ABCD");
}

TEST(UpdateDownload, ReportsProgressExactly) {
  const std::string payload = fixture("payload.bin");
  // Cuts the payload into 10 bytes, 10 bytes and the rest; substr would throw if the fixture were
  // shorter than 20 bytes.
  const std::string a = payload.substr(0, 10), b = payload.substr(10, 10), c = payload.substr(20);
  const std::string length = std::to_string(payload.size());
  struct Case {
    const char* name;
    platform::HttpHeaders headers;
    std::vector<std::string> pieces;
    std::vector<std::string> events;
  };
  const std::string started = R"({"event":"Started","data":{"contentLength":)";
  const std::string progress = R"({"event":"Progress","data":{"chunkLength":)";
  const std::string finished = R"({"event":"Finished"})";
  // The length header is found in any case. A value with a sign is not taken as a number, so the
  // total is reported as null, as if there were no header, and the download goes on.
  const std::vector<Case> cases = {
      {"three pieces",
       {{"content-length", length}},
       {a, b, c},
       {started + length + "}}", progress + "10}}", progress + "10}}", progress + std::to_string(c.size()) + "}}",
        finished}},
      {"no length", {}, {payload}, {started + "null}}", progress + length + "}}", finished}},
      {"length not a number",
       {{"Content-Length", "+25"}},
       {payload},
       {started + "null}}", progress + length + "}}", finished}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MemoryHttpClient http;
    http.answer("https://h/app.deb", ScriptedReply::with(200, tc.pieces, tc.headers));
    auto got = download(http, offered_payload());
    ASSERT_TRUE(got.result) << got.result.error();
    // The pieces must join to the very bytes that were signed, however the transfer cut them up.
    EXPECT_EQ(*got.result, payload);
    EXPECT_EQ(got.events, tc.events);
  }

  MemoryHttpClient http;
  http.answer("https://h/empty", ScriptedReply::with(200));
  auto empty = download(http, offered_payload("https://h/empty"));
  // Started comes with the first piece, so an empty body gives Finished alone. Finished means that
  // the transfer ended, not that the update was accepted: the signature still fails here.
  EXPECT_EQ(empty.events, std::vector<std::string>{finished});
  EXPECT_EQ(empty.result.error(), "The signature verification failed");
}

TEST(UpdateDownload, FailsWithTheMessagesOfEachStage) {
  MemoryHttpClient http;
  http.answer("https://h/404", ScriptedReply::with(404, {"not here"}));
  http.answer("https://h/599", ScriptedReply::with(599));
  // Hands over a piece before failing, so the error arrives in the middle of a body that had begun
  // well.
  auto broken = ScriptedReply::with(200, {"partial"});
  broken.error = "error decoding response body: connection reset";
  broken.error_after_body = true;
  http.answer("https://h/broken", broken);
  http.answer("https://h/other", ScriptedReply::with(200, {fixture("payload.bin") + "x"}));

  // The status is judged first, then the transfer, then the signature. The last address serves the
  // signed payload with one extra byte, which only the signature check can find.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/404", "`Download request failed with status: 404 Not Found`"},
      {"https://h/599", "`Download request failed with status: 599 <unknown status code>`"},
      {"https://h/broken", "error decoding response body: connection reset"},
      {"https://h/other", "The signature verification failed"},
  };
  for (const auto& [url, message] : cases) {
    auto got = download(http, offered_payload(url));
    ASSERT_FALSE(got.result) << url;
    EXPECT_EQ(got.result.error(), message);
    // The error page has a body of its own, but it is not part of an update and must not show up
    // as progress.
    if (url.ends_with("404")) {
      EXPECT_TRUE(got.events.empty());
    }
  }
  // The reason text comes from a table of the program's own, which writes this one without the
  // usual hyphen.
  EXPECT_EQ(status_line(203), "203 Non Authoritative Information");
}

TEST(UpdateDownload, HeadersReplaceTheChecksAndRepeatsAreKept) {
  MemoryHttpClient http;
  http.answer("https://h/app.deb", ScriptedReply::with(200, {fixture("payload.bin")}));
  // The first download brings no headers and so uses those kept in the offer; the second, below,
  // brings its own.
  ASSERT_TRUE(download(http, offered_payload()).result);
  auto args = json{
      {"headers", json::array({json::array({"X-A", "1"}), json::array({"x-a", "2"}), json::array({"accept", "*/*"})})},
      {"timeout", 5000}};
  ASSERT_TRUE(download(http, offered_payload(), args).result);
  const auto requests = http.requests();
  // Without headers of its own, a download sends those of the check and adds an Accept for binary
  // data.
  EXPECT_EQ(requests[0].headers, (platform::HttpHeaders{{"X-Check", "1"}, {"Accept", "application/octet-stream"}}));
  EXPECT_EQ(requests[0].proxy, "http://proxy:3128/");
  // No timeout argument means no limit on the whole transfer; the stall limit checked below still
  // applies.
  EXPECT_EQ(requests[0].timeout, std::nullopt);
  // The caller's headers replace the offer's as a whole, so X-Check is gone. Unlike in the check,
  // repeated names are both sent, and an accept in any case keeps the default one from being
  // added.
  EXPECT_EQ(requests[1].headers, (platform::HttpHeaders{{"X-A", "1"}, {"x-a", "2"}, {"accept", "*/*"}}));
  EXPECT_EQ(requests[1].timeout, std::chrono::milliseconds(5000));
  auto bad = download(http, offered_payload(), json{{"headers", json::array({json::array({"a b", "1"})})}});
  EXPECT_EQ(bad.result.error(), "invalid HTTP header name");
  // https all the way unless the settings relax it, and a server that goes quiet is given up on.
  EXPECT_TRUE(requests[0].https_only);
  EXPECT_EQ(requests[0].stall_limit, std::chrono::seconds(60));
  UpdateContext relaxed = signer_context();
  relaxed.settings.insecure_transport = true;
  // The setting is read from the context at each download, so the same offer can be fetched under
  // either rule.
  ASSERT_TRUE(download(http, offered_payload(), json::object(), relaxed).result);
  EXPECT_FALSE(http.requests().back().https_only);
}

TEST(UpdateDownload, RefusesAnUpdateLargerThanAnyInstaller) {
  // The announced length is 512 MiB and one byte, 536,870,913: the smallest size that must be
  // refused.
  MemoryHttpClient http;
  // Announced: refused before a byte of the body is taken.
  http.answer(
      "https://h/app.deb",
      ScriptedReply::with(200, {"never read"}, {{"Content-Length", std::to_string((std::uint64_t{512} << 20) + 1)}}));
  const std::string message =
      "the update is larger than 512 MiB, more than any TarvoLink installer, so it was not downloaded; download "
      "TarvoLink from its web site instead";
  auto announced = download(http, offered_payload());
  EXPECT_EQ(announced.result.error(), message);
  // No Started event either: the window never hears of a download that is refused from its header.
  EXPECT_TRUE(announced.events.empty());
  // Not announced: the transfer ends at the piece that would pass the limit.
  ScriptedReply endless_body = ScriptedReply::with(200, {std::string(std::size_t{1} << 20, 'x')});
  // Repeats the 1 MiB piece up to 1000 times, well past the limit, without holding such a body in
  // memory.
  endless_body.rounds = 1000;
  http.answer("https://h/app.deb", endless_body);
  auto endless = download(http, offered_payload());
  EXPECT_EQ(endless.result.error(), message);
  // 512 pieces of 1 MiB fill the limit exactly and are taken; the 513th would pass it and ends the
  // transfer. With Started that makes 513 events.
  EXPECT_EQ(endless.events.size(), 1u + 512u) << "Started, then one Progress per piece taken";
}

// The operations on a real bridge, with scripted HTTP and a recorded installation command.
class UpdateOperations : public ::testing::Test {
 protected:
  // The folder name holds the run's seed and the test's name. It can be the same in the next run,
  // so anything left from an aborted one is removed first.
  void SetUp() override {
    temp_ = std::filesystem::temp_directory_path() /
            ("tarvo-update-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(temp_);
    std::filesystem::create_directories(temp_);
    // The operations must be registered before the first call, and they share the bridge's own
    // handle table, so handles added by keep() are visible to them.
    ASSERT_TRUE(bridge_.offer(update_operations(services_, bridge_.handles())));
  }
  void TearDown() override { std::filesystem::remove_all(temp_); }

  // Makes the asynchronous dispatch look like a plain call: it waits until the answer is set, and
  // would wait forever if none came. The key and origin must equal those bridge_ is built with.
  // "main" is the window label that the recorded scripts start with.
  bridge::Answer call(const std::string& command, json args) {
    std::promise<bridge::Answer> answer;
    bridge_.dispatch(bridge::Call{command, std::move(args), "main", "tarvolink://app", "0123456789abcdefghij"},
                     [&answer](bridge::Answer a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
  }

  // Stands in for an earlier check: the offer is put straight into the handle table and the handle
  // is what the commands take as "rid".
  std::uint32_t keep(OfferedUpdate update) {
    return bridge_.handles().add(std::make_shared<OfferedUpdate>(std::move(update)));
  }

  std::vector<std::string> files_written() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(temp_))
      if (!e.is_directory()) out.push_back(e.path().lexically_relative(temp_).string());
    return out;
  }

  // Must stay above services_, which takes its stop token while it is being constructed.
  std::stop_source ending_;
  // Update jobs are passed on to workers_, which is constructed later; this works because the
  // function is only called once a command is dispatched.
  bridge::Bridge bridge_{"0123456789abcdefghij",
                         "tarvolink://app",
                         {.host_command = {}, .workers = {}, .update_workers = [this](std::function<void()> job) {
                            workers_.post(std::move(job));
                          }}};
  MemoryHttpClient http_;
  platform::MemoryInstallCommand installer_;
  // Scripts can be recorded from the pool's thread, so additions to scripts_ are made under this
  // lock.
  std::mutex scripts_mutex_;
  std::vector<std::string> scripts_;
  UpdateServices services_{
      .http = http_,
      .installer = installer_,
      .context =
          [] {
            UpdateContext ctx = signer_context();
            ctx.install_helper = "/usr/libexec/tarvolink/tarvolink-install-update";
            return ctx;
          }(),
      .run_script =
          [this](std::string label, std::string script) {
            std::lock_guard lock(scripts_mutex_);
            scripts_.push_back(label + ": " + script);
          },
      .stop = ending_.get_token(),
  };
  std::filesystem::path temp_;
  // Declared last and so destroyed first, before the client, the services and the bridge that its
  // jobs use. One thread means that the jobs run one after another.
  bridge::WorkerPool workers_{1};
};

TEST_F(UpdateOperations, DownloadKeepsTheVerifiedBytesAndEndsTheChannel) {
  http_.answer("https://h/app.deb", ScriptedReply::with(200, {fixture("payload.bin")}));
  const std::uint32_t rid = keep(offered_payload());
  for (int round = 0; round < 2; ++round) {  // the same offer can be downloaded again
    auto answer = call("update_download", json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
    ASSERT_TRUE(answer) << answer.error();
    // The answer is a handle of its own for the bytes, separate from the handle of the offer,
    // which stays valid for the next round.
    auto kept = bridge_.handles().get<DownloadedUpdate>(answer->get<std::uint32_t>());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->bytes, fixture("payload.bin"));
  }
  // Four scripts a round: Started, Progress, Finished and the end of the channel, so eight for two
  // rounds.
  ASSERT_EQ(scripts_.size(), 8u);
  // The 7 is the channel number out of "__CHANNEL__:7", and the 0 counts the messages of that
  // channel from zero.
  EXPECT_EQ(scripts_[0], R"(main: window.__TARVO__.deliver(7,0,{"event":"Started","data":{"contentLength":null}});)");
  // The closing message takes the next number, 3, and carries null and true in place of an event,
  // so the window can tell that nothing follows.
  EXPECT_EQ(scripts_[3], "main: window.__TARVO__.deliver(7,3,null,true);");
}

TEST_F(UpdateOperations, StopsWhenTheApplicationEnds) {
  http_.answer("https://h/app.deb", ScriptedReply::with(200, {fixture("payload.bin")}));
  const std::uint32_t rid = keep(offered_payload());
  // The stop is requested before the call, with a valid offer and a good reply in place, so the
  // ending application is the only reason left to fail.
  ending_.request_stop();
  EXPECT_EQ(call("update_download", json{{"rid", rid}, {"onEvent", "__CHANNEL__:1"}}),
            std::unexpected("the request was stopped: the application is ending"));
}

TEST_F(UpdateOperations, RefusesUnknownHandlesAndWritesNothingBeforeTheSignatureHolds) {
  // The first row has a well-formed handle that was never given out; the others lack a key and are
  // refused while the arguments are decoded, which names both the key and the command.
  const std::vector<std::pair<json, std::string>> bad = {
      {json{{"rid", 99}, {"onEvent", "__CHANNEL__:1"}}, "The resource id 99 is invalid."},
      {json{{"onEvent", "__CHANNEL__:1"}},
       "invalid args `rid` for command `update_download_and_install`: command update_download_and_install missing "
       "required key rid"},
      {json{{"rid", 1}},
       "invalid args `onEvent` for command `update_download_and_install`: command "
       "update_download_and_install missing required key onEvent"},
  };
  for (const auto& [args, message] : bad)
    EXPECT_EQ(call("update_download_and_install", args), std::unexpected(message));
  // Both handles are unknown; the message names 5, so the offer is looked up before the bytes.
  EXPECT_EQ(call("update_install", json{{"updateRid", 5}, {"bytesRid", 6}}),
            std::unexpected("The resource id 5 is invalid."));

  OfferedUpdate other_key = offered_payload();
  // The body is the right payload, so the key is the only thing that can be refused.
  other_key.signature = base64(fixture("other-key.minisig"));
  http_.answer("https://h/app.deb", ScriptedReply::with(200, {fixture("payload.bin")}));
  // The first handle of this table, number 1. The downloaded update added further down therefore
  // gets 2, which also shows that the failed download left no handle behind.
  const std::uint32_t rid = keep(other_key);
  EXPECT_EQ(call("update_download_and_install", json{{"rid", rid}, {"onEvent", "__CHANNEL__:1"}}),
            std::unexpected("The signature was created with a different key than the one provided"));
  // A downloaded update is not an offered one.
  EXPECT_EQ(call("update_download", json{{"rid", bridge_.handles().add(std::make_shared<DownloadedUpdate>())},
                                         {"onEvent", "__CHANNEL__:1"}}),
            std::unexpected("The resource id 2 is invalid."));
  EXPECT_TRUE(files_written().empty());
  // The installation command was not started for any of the refused calls.
  EXPECT_TRUE(installer_.runs.empty());
}

TEST_F(UpdateOperations, AnUpdateThatCouldNotBeInstalledIsNotDownloaded) {
  // Everything else is in order, so the missing command alone has to stop the operation.
  installer_.missing = true;
  http_.answer("https://h/app.deb", ScriptedReply::with(200, {fixture("payload.bin")}));
  auto answer =
      call("update_download_and_install", json{{"rid", keep(offered_payload())}, {"onEvent", "__CHANNEL__:1"}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().get<std::string>().starts_with("Updates are installed with `pkexec`")) << answer.error();
  // The installer is looked for first: no request goes out and no event is sent, so the user does
  // not wait for a download that could not be used.
  EXPECT_TRUE(http_.requests().empty());
  EXPECT_TRUE(scripts_.empty());
}

}  // namespace
}  // namespace tarvo::update
