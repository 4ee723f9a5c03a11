// tarvolink-http: performs one HTTP(S) GET for the application and streams the reply back
// (platform/posix/http_relay.h). Standard input and output are the application's socket.
#include "platform/linux/curl_http_client.h"
#include "platform/posix/http_relay.h"

#include <unistd.h>

int main() {
  return tarvo::platform::serve_relayed_request(STDIN_FILENO, STDOUT_FILENO, [](tarvo::platform::HttpClientOptions o) {
    return tarvo::platform::create_curl_http_client(std::move(o));
  });
}
