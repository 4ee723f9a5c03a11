// Writing to a channel the page passed as an argument: a listener registered by the page, named
// in the arguments as "__CHANNEL__:<id>" (read by `ArgReader::channel`). Messages carry a running index from 0; the end
// marker carries the next one. The page delivers them in index order whatever order they arrive in.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvo::bridge {

class ChannelWriter {
 public:
  // `run_script` runs a script in the calling page; it may be called from any thread.
  ChannelWriter(std::uint64_t id, std::function<void(std::string script)> run_script);

  void send(const nlohmann::ordered_json& message);
  void end();  // no message follows

 private:
  void deliver(std::uint64_t index, std::string_view message_json, bool end);

  std::uint64_t id_;
  std::function<void(std::string)> run_script_;
  std::atomic<std::uint64_t> next_{0};
};

}  // namespace tarvo::bridge
