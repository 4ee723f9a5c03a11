#include "bridge/channel.h"

#include "bridge/args.h"

#include <charconv>

namespace tarvo::bridge {

std::expected<std::uint64_t, std::string> channel_arg(const nlohmann::json& args, std::string_view name,
                                                      std::string_view command) {
  const std::string prefix = "invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`: ";
  auto it = args.is_object() ? args.find(name) : args.end();
  if (it == args.end())
    return std::unexpected(prefix + "command " + std::string(command) + " missing required key " + std::string(name));
  constexpr std::string_view kTag = "__CHANNEL__:";
  std::uint64_t id = 0;
  if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    if (text.starts_with(kTag)) {
      const char* first = text.data() + kTag.size();
      const char* last = text.data() + text.size();
      auto [end, error] = std::from_chars(first, last, id);
      if (error == std::errc() && end == last && first != last) return id;
    }
  }
  return std::unexpected(prefix + "invalid type: " + describe_unexpected(*it) + ", expected a channel");
}

ChannelWriter::ChannelWriter(std::uint64_t id, std::function<void(std::string script)> run_script)
    : id_(id), run_script_(std::move(run_script)) {}

void ChannelWriter::send(const nlohmann::ordered_json& message) {
  deliver(next_++, message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), false);
}

void ChannelWriter::end() { deliver(next_++, "null", true); }

void ChannelWriter::deliver(std::uint64_t index, std::string_view message_json, bool end) {
  std::string script = "window.__TARVO__.deliver(" + std::to_string(id_) + "," + std::to_string(index) + "," +
                       std::string(message_json) + (end ? ",true);" : ");");
  run_script_(std::move(script));
}

}  // namespace tarvo::bridge
