#include "bridge/wire.h"

#include <charconv>
#include <string_view>

namespace tarvo::bridge::wire {
namespace {

using json = nlohmann::json;

// Checks nesting and shape without building anything; parsing stops at the first excess.
class ShapeCheck final : public json::json_sax_t {
 public:
  explicit ShapeCheck(int max_depth) : max_depth_(max_depth) {}
  bool too_deep() const { return too_deep_; }
  std::string error;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const json::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  bool enter() {
    if (++depth_ > max_depth_) too_deep_ = true;
    return !too_deep_;
  }
  bool leave() {
    --depth_;
    return true;
  }
  int max_depth_;
  int depth_ = 0;
  bool too_deep_ = false;
};

// nlohmann's messages start with "[json.exception.parse_error.101] "; the page needs none of it.
std::string plain_message(std::string text) {
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

}  // namespace

std::optional<Envelope> decode_envelope(std::string_view message) {
  // A NUL byte would end the text early for some readers; the script never sends one.
  if (message.size() > kMaxMessageBytes || message.find('\0') != std::string_view::npos) return std::nullopt;
  ShapeCheck shape(1);
  if (!json::sax_parse(message, &shape, json::input_format_t::json, true, false)) return std::nullopt;
  json parsed = json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;

  Envelope envelope;
  bool has_token = false, has_cmd = false;
  for (auto& [name, value] : parsed.items()) {
    if (!value.is_string()) return std::nullopt;
    if (name == "token") {
      envelope.token = value.get<std::string>();
      has_token = true;
    } else if (name == "cmd") {
      envelope.command = value.get<std::string>();
      has_cmd = true;
    } else if (name == "args") {
      envelope.args = value.get<std::string>();
    } else {
      return std::nullopt;
    }
  }
  if (!has_token || !has_cmd) return std::nullopt;
  return envelope;
}

std::expected<nlohmann::json, std::string> decode_args(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected("invalid args: a NUL byte outside a string");
  ShapeCheck shape(kMaxArgsDepth);
  if (!json::sax_parse(text, &shape, json::input_format_t::json, true, false)) {
    if (shape.too_deep())
      return std::unexpected("invalid args: nested more than " + std::to_string(kMaxArgsDepth) + " levels");
    return std::unexpected("invalid args: " + plain_message(shape.error));
  }
  return json::parse(text, nullptr, false);
}

std::string encode_answer(const Answer& answer) {
  // Members keep the order the operation gave them (an update's description, progress events).
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (answer) {
    out["ok"] = *answer;
  } else {
    out["err"] = answer.error();
  }
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::uint64_t> channel_id(std::string_view text) {
  if (!text.starts_with(kChannelTag)) return std::nullopt;
  const char* first = text.data() + kChannelTag.size();
  const char* last = text.data() + text.size();
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(first, last, id);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return id;
}

std::string deliver_script(std::uint64_t channel, std::uint64_t index, std::string_view message_json, bool end) {
  return "window.__TARVO__.deliver(" + std::to_string(channel) + "," + std::to_string(index) + "," +
         std::string(message_json) + (end ? ",true);" : ");");
}

std::string fill_template(std::string script, const std::vector<std::pair<std::string_view, std::string>>& values) {
  for (const auto& [placeholder, value] : values) {
    for (std::size_t at = script.find(placeholder); at != std::string::npos;
         at = script.find(placeholder, at + value.size()))
      script.replace(at, placeholder.size(), value);
  }
  return script;
}

std::string bridge_script(std::string_view script_template, std::string_view token, std::string_view window_label) {
  return fill_template(std::string(script_template), {
                                                         {"__TARVO_BRIDGE_TOKEN__", js_string(token)},
                                                         {"__TARVO_WINDOW_LABEL__", js_string(window_label)},
                                                         {"__TARVO_VIEW_LABEL__", js_string(window_label)},
                                                     });
}

std::string with_transport(std::string bridge_script, std::string_view transport_expression) {
  return fill_template(std::move(bridge_script), {{kTransportPlaceholder, std::string(transport_expression)}});
}

std::optional<Sent> unframe(std::string_view relayed) {
  const auto cut = relayed.find('\n');
  if (cut == std::string_view::npos) return std::nullopt;
  return Sent{.sender_uri = relayed.substr(0, cut), .message = relayed.substr(cut + 1)};
}

std::string js_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tarvo::bridge::wire
