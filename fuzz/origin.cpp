// The origin the bridge compares with the application's, from the address the web engine reports
// for the calling page. The result is "null" or a lower-case "scheme://authority" without path,
// query, fragment or user part; it is its own origin; and only an address of the application's
// scheme can come out as the application's origin.
#include "support.h"

#include "bridge/origin.h"

#include <algorithm>
#include <cctype>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url = tarvo::fuzz::text_of(data, size);
  const std::string origin = tarvo::bridge::origin_of(url);
  if (origin == "null") return 0;

  const std::size_t sep = origin.find("://");
  FUZZ_CHECK(sep != std::string::npos && sep > 0);
  FUZZ_CHECK(origin.find_first_of("/?#@", sep + 3) == std::string::npos);
  FUZZ_CHECK(std::none_of(origin.begin(), origin.end(), [](unsigned char c) { return std::isupper(c); }));
  FUZZ_CHECK(tarvo::bridge::origin_of(origin) == origin);

  std::string scheme(url.substr(0, url.find("://")));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  FUZZ_CHECK(origin.starts_with(scheme + "://"));
  if (origin == "tarvolink://app") FUZZ_CHECK(scheme == "tarvolink");
  return 0;
}
