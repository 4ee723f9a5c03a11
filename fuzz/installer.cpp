// An update package as the download may deliver it: recognised by its first bytes, then extracted
// as a zip archive into a folder two levels below this program's scratch folder. Whatever the
// archive holds and whether or not it is refused, nothing appears, changes or goes outside the
// folder (the scratch folder's listing is the same afterwards), and every link left inside it
// leads to a place inside it.
#include "support.h"

#include "update/installer.h"

#include <set>
#include <string>

namespace {

using namespace tarvo;
namespace fs = std::filesystem;

struct Layout {
  fs::path root, inside;
};

// Everything under the scratch folder except the extraction folder's contents, with what each
// entry is, so that a file turned into a link or a folder shows too.
std::set<std::string> listing_around(const Layout& at) {
  std::set<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(at.root, ec);
  FUZZ_CHECK(!ec);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    FUZZ_CHECK(!ec);
    const fs::file_status status = it->symlink_status();
    const auto size = fs::is_regular_file(status) ? fs::file_size(it->path()) : 0;
    out.insert(it->path().lexically_relative(at.root).string() + " " + std::to_string(static_cast<int>(status.type())) +
               " " + std::to_string(size));
    if (it->path() == at.inside) it.disable_recursion_pending();
  }
  return out;
}

bool within(const fs::path& folder, const fs::path& path) {
  const auto rest = path.lexically_relative(folder);
  return !rest.empty() && *rest.begin() != "..";
}

const Layout& layout() {
  static const Layout made = [] {
    Layout l;
    l.root = fs::canonical(fuzz::scratch_folder());
    l.inside = l.root / "a" / "b" / "inside";
    return l;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text_of(data, size);
  const auto kind = update::recognise_payload(bytes);
  if (kind == update::PayloadKind::zip) FUZZ_CHECK(bytes.starts_with("PK"));

  const Layout& at = layout();
  fs::remove_all(at.inside);
  fs::create_directories(at.inside);
  const auto before = listing_around(at);

  const auto extracted = update::extract_zip(bytes, at.inside);
  if (!extracted) FUZZ_CHECK(!extracted.error().empty());

  FUZZ_CHECK(listing_around(at) == before);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(at.inside, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink()) continue;
    std::error_code resolving;
    const fs::path target = fs::weakly_canonical(it->path(), resolving);
    if (resolving.value() == ELOOP) continue;  // a loop leads nowhere
    FUZZ_CHECK(!resolving);
    FUZZ_CHECK(target == at.inside || within(at.inside, target));
  }
  FUZZ_CHECK(!ec);
  return 0;
}
