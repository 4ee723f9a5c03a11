// The HTTP client of the update helper (tarvolink-http), on libcurl. The application itself
// reaches it through the relay in platform/posix/http_relay.h.
#pragma once

#include "platform/http_client.h"

#include <memory>

namespace tarvo::platform {

std::unique_ptr<HttpClient> create_curl_http_client(HttpClientOptions options);

}  // namespace tarvo::platform
