// The release manifest as an update server may send it, through the real reader and the real
// description the page gets. Any body gives a manifest or a message, never a crash; an accepted
// manifest is described for the page, and that description, written out as JSON and read back,
// gives the same values: its `rawJson` reads to the same manifest, its version and date re-read
// to the manifest's own, its body is the notes.
//
// An input that starts with the byte 0x01 is read in a mode of its own: the next two bytes, times
// four, give a nesting depth, and the manifest is a sound one whose unknown member `extra` holds the rest of
// the input inside that many arrays. Plain bytes would need hundreds of kilobytes to nest that
// deeply, far past the sizes the fuzzer tries; here a mutation of two bytes does it.
#include "support.h"

#include "bridge/handles.h"
#include "update/check.h"
#include "update/manifest.h"

namespace {

using namespace tarvo;
using nlohmann::json;

bool same_date(const std::optional<update::DateTime>& a, const std::optional<update::DateTime>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->year == b->year && a->month == b->month && a->day == b->day && a->hour == b->hour &&
         a->minute == b->minute && a->second == b->second && a->nanosecond == b->nanosecond &&
         a->offset_seconds == b->offset_seconds;
}

bool same_entries(const std::optional<std::map<std::string, update::PlatformEntry>>& a,
                  const std::optional<std::map<std::string, update::PlatformEntry>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (const auto& [key, entry] : *a) {
    auto it = b->find(key);
    if (it == b->end() || it->second.url != entry.url || it->second.signature != entry.signature) return false;
  }
  return true;
}

bool same_manifest(const update::UpdateManifest& a, const update::UpdateManifest& b) {
  return a.version.text() == b.version.text() && a.notes == b.notes && same_date(a.pub_date, b.pub_date) &&
         same_entries(a.platforms, b.platforms) && a.url == b.url && a.signature == b.signature;
}

std::string deeply_nested(const std::uint8_t* data, std::size_t size) {
  const std::size_t depth = ((std::size_t{data[1]} << 8) | data[2]) * 4;
  std::string body = R"({"version":"0.2.0","url":"https://h/a","signature":"s","extra":)";
  body.append(depth, '[');
  body.append(fuzz::text_of(data + 3, size - 3));
  body.append(depth, ']');
  return body + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text =
      size >= 3 && data[0] == 0x01 ? deeply_nested(data, size) : std::string(fuzz::text_of(data, size));
  const auto received = update::parse_manifest_body(text);
  if (!received) {
    FUZZ_CHECK(received.error().starts_with("error decoding response body: "));
    return 0;
  }
  const auto manifest = update::read_manifest(*received);
  if (!manifest) {
    FUZZ_CHECK(!manifest.error().empty());
    return 0;
  }
  FUZZ_CHECK(manifest->platforms.has_value() || (manifest->url.has_value() && manifest->signature.has_value()));

  auto offered = std::make_shared<update::OfferedUpdate>();
  offered->version = manifest->version.text();
  offered->date = manifest->pub_date;
  offered->notes = manifest->notes;
  offered->raw_manifest = received->document;
  bridge::HandleTable handles;
  update::UpdateContext context;
  context.current_version = "0.1.3";
  const auto description = update::offer_update(handles, context, offered);
  FUZZ_CHECK(description.has_value());

  // As the page gets it: JSON text, read again.
  const std::string wire = description->dump();
  const json back = json::parse(wire);
  FUZZ_CHECK(back.at("version").is_string());
  const auto version = update::parse_version(back.at("version").get<std::string>());
  FUZZ_CHECK(version.has_value() && version->text() == manifest->version.text());
  if (manifest->pub_date) {
    const auto date = update::parse_rfc3339(back.at("date").get<std::string>());
    FUZZ_CHECK(date.has_value() && same_date(*date, manifest->pub_date));
  } else {
    FUZZ_CHECK(back.at("date").is_null());
  }
  if (manifest->notes) {
    FUZZ_CHECK(back.at("body") == *manifest->notes);
  } else {
    FUZZ_CHECK(back.at("body").is_null());
  }

  const auto raw_again = update::parse_manifest_body(back.at("rawJson").dump());
  FUZZ_CHECK(raw_again.has_value() && raw_again->document == received->document);
  const auto reread = update::read_manifest(*raw_again);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(same_manifest(*reread, *manifest));
  return 0;
}
