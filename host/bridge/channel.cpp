#include "bridge/channel.h"

#include "bridge/args.h"
#include "bridge/wire.h"

namespace tarvo::bridge {

std::expected<std::uint64_t, std::string> channel_arg(const nlohmann::json& args, std::string_view name,
                                                      std::string_view command) {
  const std::string prefix = "invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`: ";
  auto it = args.is_object() ? args.find(name) : args.end();
  if (it == args.end())
    return std::unexpected(prefix + "command " + std::string(command) + " missing required key " + std::string(name));
  if (it->is_string()) {
    if (auto id = wire::channel_id(it->get_ref<const std::string&>())) return *id;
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
  run_script_(wire::deliver_script(id_, index, message_json, end));
}

}  // namespace tarvo::bridge
