#include "update/check.h"

#include "update/request_args.h"
#include "update/url.h"

namespace tarvo::update {
namespace {

constexpr char kCommand[] = "update_check";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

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
  return allow_downgrades ? order != 0 : order > 0;
}

std::expected<std::shared_ptr<OfferedUpdate>, std::string> check_for_update(platform::HttpClient& http,
                                                                            const UpdateContext& ctx,
                                                                            const nlohmann::json& args,
                                                                            const std::stop_token& stop) {
  auto extra = headers_arg(args, kCommand, SameName::replace);
  if (!extra) return std::unexpected(extra.error());
  auto timeout = timeout_arg(args, kCommand);
  if (!timeout) return std::unexpected(timeout.error());
  auto proxy_text = optional_string_arg(args, "proxy", kCommand);
  if (!proxy_text) return std::unexpected(proxy_text.error());
  std::optional<std::string> proxy;
  if (*proxy_text) {
    auto parsed = parse_url(**proxy_text);
    if (!parsed) return std::unexpected(parsed.error());
    proxy = parsed->href;
  }
  auto target = optional_string_arg(args, "target", kCommand);
  if (!target) return std::unexpected(target.error());
  auto allow_downgrades = optional_bool_arg(args, "allowDowngrades", kCommand);
  if (!allow_downgrades) return std::unexpected(allow_downgrades.error());

  if (ctx.settings.endpoints.empty()) return std::unexpected("Updater does not have any endpoints set.");
  if (!ctx.executable.has_parent_path() || ctx.executable.parent_path() == ctx.executable)
    return std::unexpected("Failed to determine updater package extract path.");
  if (!ctx.words.os) return std::unexpected("Unsupported OS, expected one of `linux`, `darwin` or `windows`.");
  if (!ctx.words.arch)
    return std::unexpected(
        "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.");
  auto current = parse_version(ctx.current_version);
  if (!current) return std::unexpected(current.error());

  const platform::HttpHeaders kept = extra->value_or(platform::HttpHeaders{});
  platform::HttpHeaders request_headers = kept;
  if (!has_header(request_headers, "Accept")) request_headers.emplace_back("Accept", "application/json");

  const EndpointValues values{
      .current_version = ctx.current_version,
      .target = target->value_or(*ctx.words.os),
      .arch = *ctx.words.arch,
      .bundle_type = ctx.words.installer.value_or("unknown"),
  };

  std::optional<std::string> last_error;
  std::optional<std::pair<ReceivedManifest, UpdateManifest>> found;
  for (const std::string& endpoint : ctx.settings.endpoints) {
    auto url = parse_url(expand_endpoint(endpoint, values));
    if (!url) return std::unexpected(url.error());

    int status = 0;
    std::string body;
    platform::HttpHandlers handlers{
        .on_head =
            [&status](const platform::HttpHead& head) {
              status = head.status;
              return status >= 200 && status <= 299 && status != 204;
            },
        .on_body =
            [&body](std::string_view piece) {
              body.append(piece);
              return true;
            },
    };
    auto sent = http.get(platform::HttpRequest{.url = url->href,
                                               .headers = request_headers,
                                               .timeout = *timeout,
                                               .proxy = proxy,
                                               .https_only = false,
                                               .stall_limit = std::nullopt,
                                               .stop = stop},
                         handlers);
    if (!sent) {
      last_error = sent.error();
      continue;
    }
    if (status < 200 || status > 299) continue;
    if (status == 204) return nullptr;
    auto received = parse_manifest_body(body);
    if (!received) return std::unexpected(received.error());
    auto manifest = read_manifest(*received);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    last_error.reset();
    found.emplace(std::move(*received), std::move(*manifest));
    break;
  }
  if (last_error) return std::unexpected(*last_error);
  if (!found) return std::unexpected("Could not fetch a valid release JSON from the remote");
  auto& [received, manifest] = *found;

  if (!is_update(*current, manifest.version, *allow_downgrades)) return nullptr;

  std::vector<std::string> keys;
  if (*target) {
    keys.push_back(**target);
  } else {
    const std::string base = *ctx.words.os + "-" + *ctx.words.arch;
    if (ctx.words.installer) keys.push_back(base + "-" + *ctx.words.installer);
    keys.push_back(base);
  }
  const PlatformEntry* entry = nullptr;
  PlatformEntry top_level;
  if (!manifest.platforms) {
    top_level = PlatformEntry{*manifest.url, *manifest.signature};
    entry = &top_level;
  } else {
    for (const std::string& key : keys) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        entry = &it->second;
        break;
      }
    }
  }
  if (entry == nullptr) {
    if (*target)
      return std::unexpected("the platform `" + keys.front() + "` was not found in the response `platforms` object");
    return std::unexpected("None of the fallback platforms `" + quoted_list(keys) +
                           "` were found in the response `platforms` object");
  }

  auto offered = std::make_shared<OfferedUpdate>();
  offered->current_version = ctx.current_version;
  offered->version = manifest.version.text();
  offered->date = manifest.pub_date;
  offered->notes = manifest.notes;
  offered->download_url = entry->url;
  offered->signature = entry->signature;
  offered->raw_manifest = std::move(received.document);
  offered->headers = kept;
  offered->proxy = proxy;
  offered->product_name = ctx.product_name;
  offered->start_args = ctx.start_args;
  offered->install_mode = ctx.settings.install_mode;
  offered->installer_args = ctx.settings.installer_args;
  offered->pubkey = ctx.settings.pubkey;
  return offered;
}

std::expected<nlohmann::ordered_json, std::string> offer_update(bridge::HandleTable& handles,
                                                                std::shared_ptr<OfferedUpdate> update) {
  nlohmann::ordered_json date = nullptr;
  if (update->date) {
    auto text = format_rfc3339(*update->date);
    if (!text) return std::unexpected(text.error());
    date = *text;
  }
  nlohmann::ordered_json description = nlohmann::ordered_json::object();
  description["rid"] = 0;  // set below, once the update is kept
  description["currentVersion"] = update->current_version;
  description["version"] = update->version;
  description["date"] = std::move(date);
  description["body"] = update->notes ? nlohmann::ordered_json(*update->notes) : nlohmann::ordered_json(nullptr);
  description["rawJson"] = update->raw_manifest;
  description["rid"] = handles.add(std::move(update));
  return description;
}

}  // namespace tarvo::update
