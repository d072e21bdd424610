#include "state/channels/store/channel_diagnostics.hpp"

#include <cstdio>
#include <string>

namespace korvane::channel {

void write_channel_diagnostic(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace korvane::channel
