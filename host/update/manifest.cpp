#include "update/manifest.h"

#include "bridge/args.h"
#include "text/json_nesting.h"
#include "update/limits.h"
#include "update/url.h"

#include <set>
#include <vector>

namespace tarvo::update {
namespace {

using nlohmann::json;

// An optional string member: absent or null is none.
std::expected<std::optional<std::string>, std::string> optional_string(const json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(bridge::invalid_type(*it, "a string"));
  return it->get<std::string>();
}

std::expected<std::string, std::string> checked_url(const std::string& text) {
  auto url = parse_url(text);
  if (!url) return std::unexpected("invalid value for `url`: " + url.error());
  return url->href;
}

std::expected<PlatformEntry, std::string> read_entry(const std::string& key, const json& entry) {
  const std::string where = " in the platform entry `" + key + "`";
  if (!entry.is_object()) return std::unexpected(bridge::invalid_type(entry, "a platform entry object") + where);
  PlatformEntry out;
  for (const char* name : {"url", "signature"}) {
    auto it = entry.find(name);
    if (it == entry.end()) return std::unexpected("missing field `" + std::string(name) + "`" + where);
    if (!it->is_string()) return std::unexpected(bridge::invalid_type(*it, "a string") + where);
  }
  auto url = checked_url(entry["url"].get<std::string>());
  if (!url) return std::unexpected(url.error() + where);
  out.url = *url;
  out.signature = entry["signature"].get<std::string>();
  return out;
}

}  // namespace

std::expected<ReceivedManifest, std::string> parse_manifest_body(std::string_view body) {
  // Nesting is measured before anything is built: the document is later copied and written out
  // level by level, and a server must not be able to make that recursion as deep as it likes.
  if (text::json_nesting_depth(body, kMaxManifestDepth) > kMaxManifestDepth)
    return std::unexpected("error decoding response body: the document is nested more than " +
                           std::to_string(kMaxManifestDepth) + " levels deep");
  ReceivedManifest out;
  std::vector<std::set<std::string>> seen;  // member names of each open object
  auto track = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: seen.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key:
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second && !out.duplicate)
          out.duplicate = "duplicate field `" + parsed.get<std::string>() + "`";
        break;
      default: break;
    }
    return true;
  };
  try {
    out.document = json::parse(body.begin(), body.end(), track);
  } catch (const json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, ..." without the library's tag.
    std::string what = e.what();
    if (const std::size_t tag_end = what.find("] "); what.starts_with("[json.") && tag_end != std::string::npos)
      what.erase(0, tag_end + 2);
    // The decoder quotes the token it choked on, which can be the whole body.
    return std::unexpected("error decoding response body: " + short_quote(what, 300));
  }
  return out;
}

std::expected<UpdateManifest, std::string> read_manifest(const ReceivedManifest& received) {
  if (received.duplicate) return std::unexpected(*received.duplicate);
  const json& doc = received.document;
  if (!doc.is_object()) return std::unexpected(bridge::invalid_type(doc, "a release manifest object"));
  UpdateManifest m;

  const auto version = doc.find("version");
  const auto name = doc.find("name");
  if (version != doc.end() && name != doc.end()) return std::unexpected("duplicate field `version`");
  const auto given = version != doc.end() ? version : name;
  if (given == doc.end()) return std::unexpected("missing field `version`");
  if (!given->is_string()) return std::unexpected(bridge::invalid_type(*given, "a string"));
  std::string_view text = given->get_ref<const std::string&>();
  while (text.starts_with('v')) text.remove_prefix(1);
  auto parsed = parse_version(text);
  if (!parsed) return std::unexpected(parsed.error());
  m.version = std::move(*parsed);

  auto notes = optional_string(doc, "notes");
  if (!notes) return std::unexpected(notes.error());
  m.notes = std::move(*notes);

  auto date = optional_string(doc, "pub_date");
  if (!date) return std::unexpected(date.error());
  if (*date) {
    auto when = parse_rfc3339(**date);
    if (!when) return std::unexpected("invalid value for `pub_date`: " + when.error());
    m.pub_date = *when;
  }

  if (auto platforms = doc.find("platforms"); platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return std::unexpected(bridge::invalid_type(*platforms, "a map"));
    m.platforms.emplace();
    for (const auto& [key, entry] : platforms->items()) {
      auto read = read_entry(key, entry);
      if (!read) return std::unexpected(read.error());
      m.platforms->emplace(key, std::move(*read));
    }
  }

  // With `platforms`, the top-level download members are not used, so they are not judged either.
  if (!m.platforms) {
    auto url = optional_string(doc, "url");
    if (!url) return std::unexpected(url.error());
    if (!*url) return std::unexpected("the `url` field was not set on the updater response");
    auto checked = checked_url(**url);
    if (!checked) return std::unexpected(checked.error());
    m.url = *checked;
    auto signature = optional_string(doc, "signature");
    if (!signature) return std::unexpected(signature.error());
    if (!*signature) return std::unexpected("the `signature` field was not set on the updater response");
    m.signature = std::move(*signature);
  }
  return m;
}

}  // namespace tarvo::update
