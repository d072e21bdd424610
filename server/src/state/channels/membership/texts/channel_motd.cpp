#include "state/channels/membership/texts/channel_motd.hpp"

#include <optional>
#include <string>

#include "messages/channels/channel_public.hpp"
#include "wire_text.hpp"

namespace korvane::channel_membership {

std::vector<protocol::Bytes> build_channel_motd_frames(std::string_view channel, std::string_view motd,
                                                       bool utf8, std::size_t payload_limit) {
  std::vector<protocol::Bytes> frames;
  const auto encoded_channel = protocol::encode_client_text_owned(channel, utf8);
  if (!encoded_channel || motd.empty()) return frames;
  std::size_t start = 0;
  while (start < motd.size()) {
    const std::size_t end = std::min(motd.find('\n', start), motd.size());
    std::string_view line = motd.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(';')) continue;
    std::string quoted = "\"";
    for (const char c : line) quoted.push_back(c == '"' ? '`' : c);
    quoted.push_back('"');
    const auto text = protocol::encode_client_text_owned(quoted, utf8);
    if (!text) continue;
    auto frame = protocol::encode_channel_emote(*encoded_channel, "Server", *text, payload_limit);
    if (frame) frames.push_back(std::move(*frame));
  }
  return frames;
}

}  // namespace korvane::channel_membership
