// Hints to the operating system about how a large buffer will be used. A hint that the system
// does not take changes nothing but speed.
#pragma once

#include <cstddef>

namespace tarvo::platform {

// `data` .. `data + size` will be filled front to back once, and is large (tens of megabytes):
// back it with large pages where the system offers them, so that filling it costs fewer faults.
void prefer_large_pages(void* data, std::size_t size);

}  // namespace tarvo::platform
