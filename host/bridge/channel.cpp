#include "bridge/channel.h"

namespace tarvo::bridge {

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
