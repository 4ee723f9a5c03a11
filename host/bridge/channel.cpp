#include "bridge/channel.h"

#include "bridge/wire.h"

namespace tarvo::bridge {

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
