#include "platform/memory_hint.h"

namespace tarvo::platform {

// Large pages on Windows need a privilege that ordinary users lack; the buffer keeps small pages.
void prefer_large_pages(void* data, std::size_t size) {
  (void)data;
  (void)size;
}

}  // namespace tarvo::platform
