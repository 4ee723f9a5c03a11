// What the self-update service reads of the settings and the process at start, in one place for
// the program and for the test program that stands in for it under Wine.
#pragma once

#include "platform/process.h"
#include "settings.h"
#include "update/check.h"

#include <expected>
#include <string>

namespace tarvo {

// The update's context; the error says which update setting is not sound.
std::expected<update::UpdateContext, std::string> read_update_context(const Settings& settings,
                                                                      const platform::ProcessStart& process);

}  // namespace tarvo
