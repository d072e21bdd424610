#include "admin/console/console_bridge/console_command.hpp"

#include <fmt/format.h>

#include "admin/console/console_frames/console_frames.hpp"
#include "message_types.hpp"
#include "network/client_session/lifecycle/session_lines.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::console_bridge {
namespace {

constexpr std::size_t kMaxTargetBytes = 256;
constexpr std::size_t kMaxTextBytes = 4096;

bool is_notice(const protocol::Bytes& frame) { return console_frame_type(frame.view()) == protocol::kErrorMessageType; }

// Whether the text is UTF-8 whose every character passes.
template <class Allowed>
bool every_character(std::string_view text, Allowed allowed) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::int32_t c = encoding::next_code_point(text, pos);
    if (c == encoding::kInvalidUtf8 || !allowed(static_cast<char32_t>(c))) return false;
  }
  return true;
}

}  // namespace

bool is_valid_console_target(std::string_view name) {
  if (name.empty() || name.size() > kMaxTargetBytes) return false;
  return every_character(name, [](char32_t c) {
    return !open_nap_settings::is_white_space(c) && !open_nap_settings::is_control_character(c) && c != U'"';
  });
}

bool is_valid_console_channel(std::string_view name) {
  if (name.size() > kMaxTargetBytes || open_nap_settings::trim_white_space(name).empty()) return false;
  return every_character(name, [](char32_t c) { return c != U' ' && !open_nap_settings::is_control_character(c); });
}

bool is_valid_console_text(std::string_view text, bool private_message) {
  if (text.size() > kMaxTextBytes || open_nap_settings::trim_white_space(text).empty()) return false;
  return !private_message || text.find_first_of("\r\n") == std::string_view::npos;
}

std::optional<std::string> console_wire_text(std::string_view text, bool utf8) {
  return protocol::encode_client_text_owned(text, utf8);
}

bool has_frame_of_type(const ReplyList& replies, std::uint16_t type) {
  for (const auto& frame : replies) {
    if (console_frame_type(frame.view()) == type) return true;
  }
  return false;
}

bool has_notice(const ReplyList& replies) { return has_frame_of_type(replies, protocol::kErrorMessageType); }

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

rt::Awaitable<std::optional<ReplyList>> run_console_frames(
    std::shared_ptr<const command_execution::ExecutionContext> context, open_nap_session::SessionCommand command,
    std::string_view route, const ConsoleLine& write_line) {
  auto [sender, receiver] = rt::oneshot::channel<ReplyList>();
  command.reply = open_nap_session::FramesReply(std::move(sender));
  auto running = run_console_command(std::move(context), std::move(command), std::move(receiver), route, write_line);
  co_return co_await std::move(running);
}

void write_console_line(const ConsoleLine& write_line, std::string_view line) {
  open_nap_session::write_session_line(write_line, line);
}

}  // namespace korvane::console_bridge
