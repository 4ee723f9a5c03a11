// One update download as the host makes it: the system HTTP client and the update service's
// download (one buffer reserved from Content-Length, a progress event per piece, then the
// signature check), or with --raw the client alone appending to one reserved buffer. Prints the
// wall time and how far the peak resident memory grew. bench/update_download.sh runs it against
// the demo update server beside the curl command line. The transfer itself runs in the update
// helper; its peak resident set is printed too.
// Usage: update_download_bench URL SIGNATURE_B64 PUBKEY_B64 CA_FILE [--raw]
#include "platform/http_client.h"
#include "platform/memory_hint.h"
#include "platform/posix/http_relay.h"
#include "update/download.h"
#include "update/limits.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// A "VmHWM:" or "VmRSS:" line of /proc/self/status, in bytes.
long long status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stoll(line.substr(field.size())) * 1024;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s URL SIGNATURE_B64 PUBKEY_B64 CA_FILE [--raw]\n", argv[0]);
    return 2;
  }
  const bool raw = argc > 5 && std::string(argv[5]) == "--raw";
  auto http = tarvo::platform::create_relay_http_client(
      TARVO_HTTP_HELPER, {.user_agent = "tarvolink-updater/bench", .extra_ca_file = argv[4]});

  // The peak is measured from here: the resident set before the download, peak mark reset.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long long before = status_bytes("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  std::string error;
  if (raw) {
    std::string buffer;
    auto done = http->get({argv[1],
                           {{"Accept", "application/octet-stream"}},
                           std::nullopt,
                           std::nullopt,
                           true,
                           tarvo::update::kStallLimit,
                           {}},
                          {.on_head =
                               [&](const tarvo::platform::HttpHead& head) {
                                 if (auto n = tarvo::update::announced_length(head.headers)) {
                                   buffer.reserve(*n);
                                   tarvo::platform::prefer_large_pages(buffer.data(), buffer.capacity());
                                 }
                                 return head.status >= 200 && head.status < 300;
                               },
                           .on_body =
                               [&](std::string_view piece) {
                                 buffer.append(piece);
                                 return true;
                               }});
    if (!done) error = done.error();
    bytes = buffer.size();
  } else {
    tarvo::update::OfferedUpdate update;
    update.version = "0.2.0";
    update.download_url = argv[1];
    update.signature = argv[2];
    tarvo::update::UpdateContext context;
    context.settings.pubkey = argv[3];
    std::size_t events = 0;
    auto installer = tarvo::update::download_update(*http, context, update, tarvo::update::DownloadRequest{},
                                                    [&](const nlohmann::ordered_json&) { ++events; });
    if (!installer)
      error = installer.error();
    else
      bytes = installer->size();
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long long peak = status_bytes("VmHWM:");
  if (!error.empty()) {
    std::fprintf(stderr, "update_download_bench: %s\n", error.c_str());
    return 1;
  }
  rusage helper{};
  getrusage(RUSAGE_CHILDREN, &helper);
  std::printf("ms %.1f bytes %zu peak_growth %lld helper_peak %lld\n", ms, bytes, peak - before,
              static_cast<long long>(helper.ru_maxrss) * 1024);
  return 0;
}
