#include "state/session_registry/operations/multi_login.hpp"

#include "frame.hpp"
#include "name_key.hpp"
#include "state/session_registry/registry_state.hpp"
#include "wire_text.hpp"

namespace korvane::session_registry {
namespace {

void write_multi_login_line(std::string_view error_id) {
  write_registry_line(std::string("KORVANE_MULTI_LOGIN_DEGRADED error_id=").append(error_id));
}

bool is_queue_request(std::string_view text) { return text == "// WantQueue" || text == "//WantQueue"; }

// The frame for one terminal; none when the name or text cannot be encoded for it or the frame
// would be too long.
std::optional<protocol::Bytes> im_copy_frame(const SessionSnapshot& terminal, const ImCopySettings& settings,
                                             std::string_view resolved_name, std::string_view typed_name,
                                             std::string_view text) {
  const bool typed = terminal.login_flags[1] != 0;
  const bool utf8 = terminal.identity.utf8_text;
  auto name = protocol::encode_wire_text(typed ? typed_name : resolved_name, utf8);
  auto body = protocol::encode_wire_text(text, utf8);
  if (!name || !body) return std::nullopt;
  std::string payload;
  payload.reserve(name->view().size() + 1 + body->view().size());
  payload.append(name->view()).append(" ").append(body->view());
  auto frame = protocol::encode_frame_bytes(typed ? protocol::kTypedNameMessageCopyType : protocol::kPrivateMessageType, payload,
                                            settings.max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

}  // namespace

std::vector<SessionSnapshot> other_terminals_of_user(const SessionRegistry& registry, const SessionHandle& handle) {
  auto others = registry.other_terminals_of_session(handle);
  if (others) return std::move(*others);
  write_multi_login_line("other-terminals");
  return {};
}

std::vector<SessionSnapshot> lookup_user_terminal(const SessionRegistry& registry, const UserTerminalRow& row,
                                                  bool want_all) {
  if (!row.session) return {};
  if (want_all) {
    auto sessions = registry.lookup_user_sessions(row.name_key);
    if (sessions) return std::move(*sessions);
    write_multi_login_line("terminal-lookup");
  }
  return {*row.session};
}

bool check_terminal_count(const SessionRegistry& registry, const UserTerminalRow& row) {
  if (!row.session) return false;
  auto sessions = registry.lookup_user_sessions(row.name_key);
  if (sessions) return sessions->size() > 1;
  write_multi_login_line("terminal-count");
  return true;
}

void apply_speed_to_sibling_terminals(SessionRegistry& registry, const std::optional<SessionHandle>& actor,
                                      const SessionHandle& target, std::uint8_t speed) {
  auto siblings = registry.other_terminals_of_session(target);
  if (!siblings) {
    write_multi_login_line("other-terminals");
    return;
  }
  for (const auto& sibling : *siblings) {
    if (sibling.identity.link_speed == speed) continue;
    auto changed = actor ? registry.set_speed_if_outranked(*actor, sibling.share_key, speed)
                         : registry.set_session_speed(sibling.share_key, speed);
    if (!changed) {
      write_registry_line(std::string("KORVANE_PRIVILEGED_TARGET_MUTATION_DEGRADED speed-sibling error=")
                              .append(to_string(changed.error())));
    }
  }
}

void copy_im_to_other_terminals(const SessionRegistry& registry, const ImCopySettings& settings,
                                const SessionHandle& sender, std::string_view sender_display_name,
                                std::string_view resolved_name, std::string_view typed_name, std::string_view text) {
  const auto resolved_key = encoding::lowercase_chars(resolved_name);
  if (resolved_key == encoding::lowercase_chars(sender_display_name)) return;
  if (settings.consent_enabled && resolved_key == encoding::lowercase_chars(settings.consent_reply_name)) return;
  if (is_queue_request(text)) return;
  auto terminals = registry.other_terminals_of_session(sender);
  if (!terminals) {
    write_multi_login_line("im-copy-terminals");
    return;
  }
  for (const auto& terminal : *terminals) {
    auto frame = im_copy_frame(terminal, settings, resolved_name, typed_name, text);
    if (!frame) continue;
    if (!try_send_user_egress(terminal.egress, EgressMessage::one_frame(std::move(*frame)))) {
      write_multi_login_line("im-copy-delivery");
    }
  }
}

}  // namespace korvane::session_registry
