// Versions as an update server may send them, one per line. Every text that parses is already
// canonical: it writes back to itself and re-reads to the same version. The update order over the
// parsed ones is a total order consistent with equality: equal exactly when every part is the
// same text, antisymmetric, and transitive over every triple taken from the input.
#include "support.h"

#include "update/semver.h"

#include <vector>

namespace {

using namespace tarvo;

bool same(const update::Version& a, const update::Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}

int sign(std::strong_ordering order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

// Enough versions for many triples, few enough that the cube stays cheap.
constexpr std::size_t kMostVersions = 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  std::vector<update::Version> versions;
  while (versions.size() < kMostVersions) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    if (auto parsed = update::parse_version(line)) {
      FUZZ_CHECK(parsed->text() == line);
      auto again = update::parse_version(parsed->text());
      FUZZ_CHECK(again.has_value() && same(*again, *parsed));
      versions.push_back(std::move(*parsed));
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }

  const std::size_t n = versions.size();
  std::vector<int> order(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const int c = sign(update::compare_versions(versions[i], versions[j]));
      order[i * n + j] = c;
      FUZZ_CHECK((c == 0) == same(versions[i], versions[j]));
      FUZZ_CHECK((c == 0) == (versions[i].text() == versions[j].text()));
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      FUZZ_CHECK(order[i * n + j] == -order[j * n + i]);
      for (std::size_t k = 0; k < n; ++k) {
        if (order[i * n + j] <= 0 && order[j * n + k] <= 0) FUZZ_CHECK(order[i * n + k] <= 0);
        if (order[i * n + j] < 0 && order[j * n + k] <= 0) FUZZ_CHECK(order[i * n + k] < 0);
      }
    }
  }
  return 0;
}
