#include "admin/console_bridge/console_command.hpp"

#include <fmt/format.h>

#include "admin/console_frames/console_frames.hpp"
#include "message_types.hpp"
#include "network/client_session/session_lines.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::console_bridge {
namespace {

constexpr std::size_t kMaxTargetBytes = 256;
constexpr std::size_t kMaxTextBytes = 4096;

bool is_notice(const protocol::Bytes& frame) { return console_frame_type(frame.view()) == protocol::kErrorMessageType; }

}  // namespace

bool is_valid_console_target(std::string_view name) {
  if (name.empty() || name.size() > kMaxTargetBytes) return false;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::int32_t c = encoding::next_code_point(name, pos);
    if (c == encoding::kInvalidUtf8) return false;
    const auto character = static_cast<char32_t>(c);
    if (open_nap_settings::is_white_space(character) || open_nap_settings::is_control_character(character) ||
        character == U'"') {
      return false;
    }
  }
  return true;
}

bool is_valid_console_text(std::string_view text, bool private_message) {
  if (text.size() > kMaxTextBytes || open_nap_settings::trim_white_space(text).empty()) return false;
  return !private_message || text.find_first_of("\r\n") == std::string_view::npos;
}

std::optional<std::string> console_wire_text(std::string_view text, bool utf8) {
  return protocol::encode_client_text_owned(text, utf8);
}

bool has_notice(const ReplyList& replies) {
  for (const auto& frame : replies) {
    if (is_notice(frame)) return true;
  }
  return false;
}

std::optional<std::string> first_notice_text(const ReplyList& replies, bool utf8) {
  for (const auto& frame : replies) {
    if (!is_notice(frame)) continue;
    if (auto text = protocol::decode_wire_text(frame.view().substr(kConsoleFrameHeader), utf8)) return text;
  }
  return std::nullopt;
}

void deliver_console_replies(const session_registry::UserEgress& egress, ReplyList replies, std::string_view route,
                             const ConsoleLine& write_line) {
  if (replies.empty()) return;
  const std::size_t count = replies.size();
  auto sent = session_registry::try_send_user_egress(
      egress, session_registry::EgressMessage::plain_frames(std::move(replies)));
  if (sent) return;
  const bool closed = sent.error().kind == session_registry::EgressSendErrorKind::Closed;
  write_console_line(write_line, fmt::format("KORVANE_CONSOLE_REPLY_DEGRADED route={} reason={} frames={}", route,
                                             closed ? "closed" : "full", count));
}

void write_console_line(const ConsoleLine& write_line, std::string_view line) {
  open_nap_session::write_session_line(write_line, line);
}

}  // namespace korvane::console_bridge
