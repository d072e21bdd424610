#include "network/client_session/lifecycle/session_lines.hpp"

#include <unistd.h>

#include <string>

namespace korvane::open_nap_session {

void write_session_line(const SessionLineWriter& writer, std::string_view line) {
  if (writer) {
    writer(line);
    return;
  }
  std::string text(line);
  text.push_back('\n');
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace korvane::open_nap_session
