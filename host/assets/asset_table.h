// The page's files, Brotli-compressed at build time and compiled into the executable.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tarvo::assets {

struct Asset {
  std::string_view path;  // absolute, forward slashes, e.g. "/index.html"
  const unsigned char* data;
  std::size_t size;
};

// Sorted by path. Generated from the page's build output.
std::span<const Asset> embedded_assets();

}  // namespace tarvo::assets
