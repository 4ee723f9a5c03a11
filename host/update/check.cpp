/*
 * Carries an update check from the page's arguments to the description the page gets back. The
 * arguments are decoded into a request, the endpoints are expanded and asked in turn until one
 * settles the matter, and the release found is compared with the running version before its
 * platform entry is chosen. The result has three outcomes: an error text, a null pointer for no
 * update, or an offer. offer_update is a separate, later step that needs a non-null offer and
 * hands it to the handle table.
 */
#include "update/check.h"

#include "update/limits.h"
#include "update/url.h"

namespace tarvo::update {
namespace {

constexpr char kCommand[] = "update_check";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains the searched text is not
  // expanded again and the loop ends.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Gives a form such as ["linux-x86_64-deb", "linux-x86_64"] for the error message; the keys are
// not escaped.
std::string quoted_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", \"" : "\"") + keys[i] + "\"";
  return out + "]";
}

}  // namespace

std::string encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : version) {
    const auto c = static_cast<unsigned char>(ch);
    // The cast above keeps bytes from 0x80 up positive, so they index kHex correctly. "1.0.0+5"
    // becomes "1.0.0%2B5".
    if (c < 0x20 || c >= 0x7F || c == '+') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string expand_endpoint(std::string_view endpoint, const EndpointValues& v) {
  const std::string version = encode_version(v.current_version);
  std::string text(endpoint);
  // Template braces may already be percent-encoded in the endpoint, so both spellings are
  // replaced. Each pass scans the whole text, including values put in by earlier passes, so the
  // order is part of the result.
  text = replace_all(std::move(text), "%7B%7Bcurrent_version%7D%7D", version);
  text = replace_all(std::move(text), "%7B%7Btarget%7D%7D", v.target);
  text = replace_all(std::move(text), "%7B%7Barch%7D%7D", v.arch);
  text = replace_all(std::move(text), "%7B%7Bbundle_type%7D%7D", v.bundle_type);
  text = replace_all(std::move(text), "{{current_version}}", version);
  text = replace_all(std::move(text), "{{target}}", v.target);
  text = replace_all(std::move(text), "{{arch}}", v.arch);
  return replace_all(std::move(text), "{{bundle_type}}", v.bundle_type);
}

bool is_update(const Version& current, const Version& offered, bool allow_downgrades) {
  const auto order = compare_versions(offered, current);
  // With downgrades allowed a different version in either direction counts; an equal one does not
  // count in either mode.
  return allow_downgrades ? order != 0 : order > 0;
}

CheckRequest CheckRequest::read(bridge::ArgReader& in) {
  CheckRequest request{
      .headers = in.headers("headers", bridge::SameName::replace).value_or(platform::HttpHeaders{}),
      .timeout = in.milliseconds("timeout"),
      .proxy = in.optional_string("proxy"),
      .target = std::nullopt,
      .allow_downgrades = false,
  };
  // A proxy that does not parse is turned down through the reader with the parser's own message,
  // because read has no error result of its own.
  if (request.proxy) {
    auto parsed = parse_url(*request.proxy);
    if (parsed)
      request.proxy = parsed->href;
    else
      in.refuse_plainly(parsed.error());
  }
  request.target = in.optional_string("target");
  request.allow_downgrades = in.flag("allowDowngrades");
  return request;
}

namespace {

struct Release {
  ReceivedManifest received;
  UpdateManifest manifest;
};

// The first release manifest an endpoint serves, tried in order; nothing when one answers 204.
std::expected<std::optional<Release>, std::string> fetch_release(platform::HttpClient& http, const UpdateContext& ctx,
                                                                 const CheckRequest& request,
                                                                 const EndpointValues& values,
                                                                 const std::stop_token& stop) {
  // Works on a copy, so the added Accept header stays out of the request, whose headers are later
  // copied into the offer. An Accept header from the caller is kept.
  platform::HttpHeaders request_headers = request.headers;
  if (!bridge::has_header(request_headers, "Accept")) request_headers.emplace_back("Accept", "application/json");

  // Holds the latest recorded failure only. A status outside 2xx does not set it, so after a
  // failed connection and then a 404 the connection error is reported, while 404s alone lead to
  // the general message at the end.
  std::optional<std::string> last_error;
  for (const std::string& endpoint : ctx.settings.endpoints) {
    auto url = parse_url(expand_endpoint(endpoint, values));
    // An endpoint that is not a URL after expansion ends the check; later endpoints are not tried.
    if (!url) return std::unexpected(url.error());

    int status = 0;
    std::string body;
    bool too_large = false;
    platform::HttpHandlers handlers{
        .on_head =
            [&status](const platform::HttpHead& head) {
              // The status is kept outside the handler because the decisions after the transfer
              // need it. A body is wanted only for a 2xx answer other than 204.
              status = head.status;
              return status >= 200 && status <= 299 && status != 204;
            },
        .on_body =
            [&body, &too_large](std::string_view piece) {
              // Compared by subtraction, which cannot wrap: each piece is tested before it is
              // appended, so the body never exceeds the limit.
              if (piece.size() > kMaxManifestBytes - body.size()) {
                too_large = true;
                return false;
              }
              body.append(piece);
              return true;
            },
    };
    auto sent = http.get(
        platform::HttpRequest{
            .url = url->href,
            .headers = request_headers,
            .timeout = request.timeout,
            .proxy = request.proxy,
            .https_only = !ctx.settings.insecure_transport,
            .stall_limit = kStallLimit,
            .stop = stop,
        },
        handlers);
    if (!sent) {
      last_error = sent.error();
      continue;
    }
    // Tested before parsing, since the body then holds only the pieces that came before the limit
    // was hit.
    if (too_large) {
      last_error = "the update server's release manifest is larger than " + std::to_string(kMaxManifestBytes >> 20) +
                   " MiB, far more than a release needs (" + url->href + "); it was not read";
      continue;
    }
    if (status < 200 || status > 299) continue;
    // A 204 is a definite answer, so the remaining endpoints are not asked.
    if (status == 204) return std::nullopt;
    auto received = parse_manifest_body(body);
    // A body that parse_manifest_body rejects ends the check, whereas one that only read_manifest
    // rejects lets the next endpoint have a try.
    if (!received) return std::unexpected(received.error());
    auto manifest = read_manifest(*received);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    return Release{std::move(*received), std::move(*manifest)};
  }
  if (last_error) return std::unexpected(*last_error);
  return std::unexpected("Could not fetch a valid release JSON from the remote");
}

// The release's entry for this platform (or for the requested target).
std::expected<PlatformEntry, std::string> pick_entry(const UpdateManifest& manifest, const PlatformWords& words,
                                                     const std::optional<std::string>& target) {
  // Without a platforms object the top-level entry serves whatever the platform or target is. Both
  // fields are dereferenced unchecked, so read_manifest must have ensured that they are set.
  if (!manifest.platforms) return PlatformEntry{*manifest.url, *manifest.signature};
  std::vector<std::string> keys;
  if (target) {
    // A requested target is the only key tried, with no fallback to this platform's own keys.
    keys.push_back(*target);
  } else {
    // The more specific key goes first: linux, x86_64 and deb give "linux-x86_64-deb", then
    // "linux-x86_64". The caller must have checked that os and arch are set.
    const std::string base = *words.os + "-" + *words.arch;
    if (words.installer) keys.push_back(base + "-" + *words.installer);
    keys.push_back(base);
  }
  for (const std::string& key : keys) {
    if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  }
  if (target)
    return std::unexpected("the platform `" + keys.front() + "` was not found in the response `platforms` object");
  return std::unexpected("None of the fallback platforms `" + quoted_list(keys) +
                         "` were found in the response `platforms` object");
}

}  // namespace

std::expected<std::shared_ptr<OfferedUpdate>, std::string> check_for_update(platform::HttpClient& http,
                                                                            const UpdateContext& ctx,
                                                                            const CheckRequest& request,
                                                                            const std::stop_token& stop) {
  if (ctx.settings.endpoints.empty()) return std::unexpected("Updater does not have any endpoints set.");
  // A bare file name has no parent, and a root path is its own parent; neither gives a folder to
  // work with.
  if (!ctx.executable.has_parent_path() || ctx.executable.parent_path() == ctx.executable)
    return std::unexpected("Failed to determine updater package extract path.");
  // The os and arch words are dereferenced below and in pick_entry, so both must be known from
  // here on.
  if (!ctx.words.os) return std::unexpected("Unsupported OS, expected one of `linux`, `darwin` or `windows`.");
  if (!ctx.words.arch)
    return std::unexpected(
        "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.");
  // Parsed before the endpoints are contacted, so an unreadable current version fails without a
  // request.
  auto current = parse_version(ctx.current_version);
  if (!current) return std::unexpected(current.error());

  const EndpointValues values{
      .current_version = ctx.current_version,
      .target = request.target.value_or(*ctx.words.os),
      .arch = *ctx.words.arch,
      .bundle_type = ctx.words.installer.value_or("unknown"),
  };
  auto release = fetch_release(http, ctx, request, values, stop);
  if (!release) return std::unexpected(release.error());
  // The outer result was the error case; this inner one is empty when an endpoint answered 204.
  if (!*release) return nullptr;
  auto& [received, manifest] = **release;

  // Comes before the entry is picked, so a release that is not an update cannot fail for lacking
  // this platform.
  if (!is_update(*current, manifest.version, request.allow_downgrades)) return nullptr;
  auto entry = pick_entry(manifest, ctx.words, request.target);
  if (!entry) return std::unexpected(entry.error());

  auto offered = std::make_shared<OfferedUpdate>();
  offered->version = manifest.version.text();
  offered->date = manifest.pub_date;
  offered->notes = manifest.notes;
  offered->download_url = entry->url;
  offered->signature = entry->signature;
  // Moves out of the local release, so the received document must not be used after this.
  offered->raw_manifest = std::move(received.document);
  offered->headers = request.headers;
  offered->proxy = request.proxy;
  return offered;
}

std::expected<std::shared_ptr<OfferedUpdate>, std::string> check_for_update(platform::HttpClient& http,
                                                                            const UpdateContext& ctx,
                                                                            const nlohmann::json& args,
                                                                            const std::stop_token& stop) {
  auto request = bridge::decode<CheckRequest>(args, kCommand);
  if (!request) return std::unexpected(request.error());
  return check_for_update(http, ctx, *request, stop);
}

std::expected<nlohmann::ordered_json, std::string> offer_update(bridge::HandleTable& handles, const UpdateContext& ctx,
                                                                std::shared_ptr<OfferedUpdate> update) {
  nlohmann::ordered_json date = nullptr;
  if (update->date) {
    auto text = format_rfc3339(*update->date);
    if (!text) return std::unexpected(text.error());
    date = *text;
  }
  nlohmann::ordered_json description = nlohmann::ordered_json::object();
  // The object keeps insertion order, so this placeholder makes rid the first key, and assigning
  // it again later does not move it.
  description["rid"] = 0;  // set below, once the update is kept
  description["currentVersion"] = ctx.current_version;
  description["version"] = update->version;
  description["date"] = std::move(date);
  description["body"] = update->notes ? nlohmann::ordered_json(*update->notes) : nlohmann::ordered_json(nullptr);
  description["rawJson"] = update->raw_manifest;
  // Must stay last: the update is moved away here, and the lines above still read from it.
  description["rid"] = handles.add(std::move(update));
  return description;
}

}  // namespace tarvo::update
