// Content types of served files: recognised from the body's leading bytes, else from the name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assets {

// The type of a body recognised by its leading bytes (common binary formats, HTML, XML), if any.
std::optional<std::string_view> sniff_content_type(std::string_view body);

// The type for the part of `path` after its last dot; "text/html" when the table has no entry.
std::string_view content_type_for_extension(std::string_view path);

// Sniffing first (skipped for ".svg" paths, and a "text/plain" verdict does not count), then the
// extension table.
std::string content_type_for(std::string_view requested_path, std::string_view body);

}  // namespace tarvo::assets
