// Stand-in until the libcurl client lands: every request fails with a clear message.
#include "platform/http_client.h"

namespace tarvo::platform {
namespace {

class UnavailableHttpClient : public HttpClient {
 public:
  std::expected<void, std::string> get(const HttpRequest&, const HttpHandlers&) override {
    return std::unexpected("this build has no HTTP client yet");
  }
};

}  // namespace

std::unique_ptr<HttpClient> create_system_http_client(HttpClientOptions) {
  return std::make_unique<UnavailableHttpClient>();
}

}  // namespace tarvo::platform
