// The assistant's configuration file as any program may have left it, through the real
// add_to_claude on a real file. A refused file is left byte for byte; an accepted one becomes a
// document that re-reads to what was written, keeps every member it had outside our own server
// entry, and is a fixed point of writing.
#include "support.h"

#include "commands/assistant_registration.h"
#include "platform/files.h"
#include "platform/memory/memory_known_folders.h"

#include <fstream>

namespace {

using namespace tarvo;
using nlohmann::json;

constexpr char kKey[] = "tk_fuzz";

std::string read_back(const std::filesystem::path& path) {
  auto content = platform::read_whole_file(path);
  FUZZ_CHECK(content.has_value() && content->has_value());
  return **content;
}

// The document without our entry, and without an mcpServers member the input did not have.
json without_our_entry(json document, bool input_had_servers) {
  auto servers = document.find("mcpServers");
  if (servers != document.end() && servers->is_object()) {
    servers->erase(commands::kServerName);
    if (!input_had_servers) document.erase("mcpServers");
  }
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  const std::filesystem::path root = fuzz::scratch_folder();
  const std::filesystem::path folder = root / commands::kClaudeFolderName;
  const std::filesystem::path file = folder / commands::kClaudeConfigFileName;
  std::filesystem::create_directories(folder);
  { std::ofstream(file, std::ios::binary | std::ios::trunc).write(input.data(), static_cast<std::streamsize>(size)); }

  const platform::MemoryKnownFolders folders(root);
  const auto added = commands::add_to_claude(folders, kKey);
  const auto parsed = commands::parse_config(input);

  json expected;
  bool accepted = false;
  if (parsed) {
    expected = *parsed;
    accepted = commands::put_server_entry(expected, kKey).has_value();
    if (!accepted) FUZZ_CHECK(expected == *parsed);  // a refused entry changes nothing
  }
  FUZZ_CHECK(added.has_value() == accepted);
  const std::string on_disk = read_back(file);
  if (!accepted) {
    FUZZ_CHECK(on_disk == input);
    return 0;
  }

  FUZZ_CHECK(on_disk == commands::config_text(expected));
  const auto reread = commands::parse_config(on_disk);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(*reread == expected);
  FUZZ_CHECK(commands::config_text(*reread) == on_disk);
  const bool had_servers = parsed->contains("mcpServers");
  FUZZ_CHECK(without_our_entry(*reread, had_servers) == without_our_entry(*parsed, had_servers));
  return 0;
}
