#pragma once
// The text replies of the server and network administration kinds: a text as a notice along the
// command's route (an in-chat command or a service verb), else as message 404, with or without
// the requester's ERROR mode; and the acting session as these kinds read it. Included by the
// arms under server_admin/ only.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/execution/command_arms.hpp"
#include "messages/notice.hpp"
#include "protocol/text/key.hpp"
#include "protocol/text/renderers/user_renderers.hpp"

namespace korvane::command_execution::server_admin {

struct AdminReplies {
  protocol::NoticeRecipient recipient;
  std::optional<protocol::NoticeTarget> route;
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  bool utf8 = false;
  bool hides_error = false;

  // A text (already in the recipient's encoding) as a notice along the route, else as a 404.
  std::optional<protocol::Bytes> line(const std::string& text) const {
    return protocol::build_notice_message(recipient, false, route, text);
  }
  // The same, left out without a route when the requester switched ERROR off.
  std::optional<protocol::Bytes> error_line(const std::optional<std::string>& text) const {
    if (!text) return std::nullopt;
    return protocol::build_notice_message(recipient, hides_error, route, *text);
  }
  // PERMISSION_DENIED_BODY as an error line.
  std::optional<protocol::Bytes> permission_denied() const {
    return error_line(protocol_text::render_permission_denied_body_text(locale, utf8));
  }
  // A text as message 404 whatever the route, subject to nothing.
  std::optional<protocol::Bytes> plain_notice(const std::optional<std::string>& text) const {
    if (!text) return std::nullopt;
    return protocol::build_notice_message(recipient, false, std::nullopt, *text);
  }
};

inline AdminReplies admin_replies(const ExecutionFrame& frame, const SessionCommand& command, bool hides_error) {
  return AdminReplies{{static_cast<std::size_t>(frame.runtime().frame_limit), command.utf8},
                      command.notice_target,
                      frame.runtime().protocol_locale,
                      command.utf8,
                      hides_error};
}

inline void append_frame(FrameList& frames, std::optional<protocol::Bytes> frame) {
  if (frame) frames.push_back(std::move(*frame));
}

// One frame, or the empty list.
inline FrameList single_frame(std::optional<protocol::Bytes> frame) {
  FrameList frames;
  append_frame(frames, std::move(frame));
  return frames;
}

// What a kind answers when the acting session cannot be read: nothing (the slot released) on
// any failure, the empty list on any, or nothing only when the registry failed.
enum class WithoutActor : std::uint8_t { Abort, Empty, AbortOnFailure };

struct AdminActor {
  session_registry::SessionSnapshot snapshot;
  AdminReplies replies;
};

// The acting session and its replies when its level is at least `level`; otherwise the answer
// the arm gives: per `without` for a session that cannot be read, PERMISSION_DENIED_BODY (left
// out when ERROR is off and there is no route) for a level too low.
inline std::expected<AdminActor, FramesAnswer> admin_actor(const ExecutionFrame& frame, const SessionCommand& command,
                                                           std::uint8_t level, WithoutActor without) {
  auto actor = snapshot_acting_session(frame, command);
  if (!actor) {
    const bool abort = without == WithoutActor::Abort ||
                       (without == WithoutActor::AbortOnFailure && actor.error() == ActingSessionMissing::Failed);
    return std::unexpected(abort ? FramesAnswer{} : FramesAnswer{FrameList{}});
  }
  AdminReplies replies = admin_replies(frame, command, actor->identity.hides_error);
  if (actor->identity.level < level) {
    return std::unexpected(FramesAnswer{single_frame(replies.permission_denied())});
  }
  return AdminActor{std::move(*actor), std::move(replies)};
}

// An IPv4 address in dotted decimal: from its four bytes, or from the number a link reported
// (first octet highest).
// The dotted form written into a caller's buffer, for listings that write one per row.
struct DottedQuad {
  std::array<char, 16> text{};
  std::size_t size = 0;
  std::string_view view() const { return {text.data(), size}; }
};
inline DottedQuad dotted_quad_text(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  DottedQuad out;
  char* at = out.text.data();
  char* const end = at + out.text.size();
  for (const std::uint8_t octet : {a, b, c, d}) {
    if (at != out.text.data()) *at++ = '.';
    at = std::to_chars(at, end, octet).ptr;
  }
  out.size = static_cast<std::size_t>(at - out.text.data());
  return out;
}
inline DottedQuad remote_address_quad(std::uint32_t ip) {
  return dotted_quad_text(static_cast<std::uint8_t>(ip >> 24), static_cast<std::uint8_t>(ip >> 16),
                          static_cast<std::uint8_t>(ip >> 8), static_cast<std::uint8_t>(ip));
}
// A session's address field (a presence byte, then the four bytes); "0.0.0.0" without one.
inline DottedQuad ipv4_field_quad(const std::array<std::uint8_t, 5>& field) {
  if (field[0] != 1) return dotted_quad_text(0, 0, 0, 0);
  return dotted_quad_text(field[1], field[2], field[3], field[4]);
}
inline std::string dotted_quad(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return std::string(dotted_quad_text(a, b, c, d).view());
}
inline std::string remote_address_text(std::uint32_t ip) { return std::string(remote_address_quad(ip).view()); }
inline std::string ipv4_field_text(const std::array<std::uint8_t, 5>& field) {
  return std::string(ipv4_field_quad(field).view());
}
inline std::string session_address_text(const session_registry::CommittedIdentity& identity) {
  return ipv4_field_text(identity.ipv4_field);
}

// The required levels of these kinds.
inline constexpr std::uint8_t kModeratorLevel = 2;
inline constexpr std::uint8_t kAdminLevel = 3;
inline constexpr std::uint8_t kEliteLevel = 4;
inline constexpr std::uint8_t kConsoleLevel = 5;

}  // namespace korvane::command_execution::server_admin
