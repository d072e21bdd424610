#pragma once
// Where a session's diagnostic lines go: standard error (one write per line, with its newline)
// unless a writer is installed, as tests do.

#include <functional>
#include <string_view>

namespace korvane::open_nap_session {

using SessionLineWriter = std::function<void(std::string_view line)>;

// The line without its newline.
void write_session_line(const SessionLineWriter& writer, std::string_view line);

}  // namespace korvane::open_nap_session
