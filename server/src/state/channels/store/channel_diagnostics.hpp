#pragma once
// Diagnostic lines of the channel code: one line on standard error, written in one call, which
// the stderr tee copies into the diagnostic log.

#include <string_view>

namespace korvane::channel {

void write_channel_diagnostic(std::string_view line);

}  // namespace korvane::channel
