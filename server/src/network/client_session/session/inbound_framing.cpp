#include "network/client_session/session/inbound_framing.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "dotted_quad.hpp"

namespace korvane::open_nap_session {

bool is_share_message(std::uint16_t type) {
  switch (type) {
    case 100: case 102: case 110: case 200: case 211: case 870: case 10300:
      return true;
    default:
      return false;
  }
}

bool is_ignored_message(std::uint16_t type) {
  switch (type) {
    case 14: case 15: case 300: case 431: case 624: case 702: case 920: case 931: case 932: case 19999:
      return true;
    default:
      return false;
  }
}

bool is_ncp_message(std::uint16_t type) { return type >= 9200 && type <= 9389; }
bool is_link_only_message(std::uint16_t type) { return type >= 8000 && type <= 8034; }

bool mark_message_type_seen(MessageTypeSet& seen, std::uint16_t type) { return seen.insert(type); }

std::size_t decoder_room(const protocol::FrameDecoder& decoder) {
  if (decoder.failed() || decoder.buffered() >= decoder.max_buffered_bytes()) return 0;
  return decoder.max_buffered_bytes() - decoder.buffered();
}

std::uint64_t untaken_input_bytes(const SessionRecord& record) {
  const std::uint64_t held = record.stream ? record.stream->buffered_input() : 0;
  return record.decoder.buffered() + record.spill.size() + (record.pre_read ? record.pre_read->size() : 0) + held;
}

void drop_unknown_frame(SessionRecord& record, std::uint16_t type) {
  if (!mark_message_type_seen(record.logged_once, type)) return;
  write_session_line(record.end_steps().write_line,
                     fmt::format("KORVANE_UNKNOWN_FRAME_DROPPED {} message_type={}", session_log_context(record), type));
}

std::string session_log_context(const SessionRecord& record) {
  // Built for every line that names the session, so by appends rather than a format string, and
  // an IPv4 address as a dotted quad rather than through the system's text conversion.
  std::string context;
  context.reserve(64);
  context += "user=";
  if (record.identity) {
    context += record.identity->nickname;
  } else {
    context += '-';
  }
  context += " ip=";
  const auto address = record.peer.address();
  if (!address.is_v4()) {
    context += address.to_string();
    return context;
  }
  const auto bytes = address.to_v4().to_bytes();
  context += encoding::dotted_quad_text(bytes);
  return context;
}

}  // namespace korvane::open_nap_session
