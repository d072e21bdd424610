#include "commands/replies/command_steps.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "commands/replies/reply_helpers.hpp"
#include "dotted_quad.hpp"
#include "protocol/text/catalog.hpp"
#include "state/session_registry/operations/wildcard_match.hpp"

namespace korvane::command_replies {

std::optional<protocol::Bytes> build_notice_message_when_wanted(std::optional<std::string_view> encoded,
                                                                const std::optional<protocol::NoticeTarget>& route,
                                                                bool errors_wanted,
                                                                const protocol::NoticeRecipient& recipient) {
  return build_optional_notice_message(encoded, route, !errors_wanted, recipient);
}

std::vector<protocol::Bytes> reply_error_if_wanted(bool wanted, std::optional<std::string_view> encoded,
                                                   std::size_t max_payload) {
  std::vector<protocol::Bytes> replies;
  if (!wanted) return replies;
  if (auto frame = encode_optional_error_message(encoded, max_payload)) replies.push_back(std::move(*frame));
  return replies;
}

std::optional<protocol::Bytes> reply_channel_lookup_failure(bool hides_error,
                                                            const std::optional<protocol::NoticeTarget>& route,
                                                            bool permission_denied,
                                                            protocol_text::ProtocolLocale locale,
                                                            const protocol::NoticeRecipient& recipient) {
  if (hides_error && !route) return std::nullopt;
  const auto key = permission_denied ? protocol_text::Key::PERMISSION_DENIED_BODY : protocol_text::Key::NO_SUCH_CHANNEL;
  const auto encoded = encode_optional_wire_text(protocol_text::lookup_protocol_text(key, locale), recipient.utf8);
  if (!encoded) return std::nullopt;
  return encode_optional_notice(*encoded, route, recipient);
}

std::optional<protocol::Bytes> first_encodable_login_error(std::span<const std::string> texts, bool utf8,
                                                           std::size_t max_payload) {
  for (const auto& text : texts) {
    if (auto encoded = encode_optional_wire_text(text, utf8)) return encode_optional_login_error(*encoded, max_payload);
  }
  return std::nullopt;
}

std::optional<protocol::Bytes> format_variable_reply(std::string_view name, std::string_view value,
                                                     const std::optional<protocol::NoticeTarget>& route,
                                                     const protocol::NoticeRecipient& recipient) {
  const auto encoded = encode_optional_wire_text(fmt::format("{} = {}", name, value), recipient.utf8);
  if (!encoded) return std::nullopt;
  return encode_optional_notice(*encoded, route, recipient);
}

bool any_mask_matches_this_server(std::span<const std::string> masks, std::string_view server_name,
                                  std::string_view server_alias) {
  return std::any_of(masks.begin(), masks.end(), [&](const std::string& mask) {
    return session_registry::wildcard_match(server_name, mask) || session_registry::wildcard_match(server_alias, mask);
  });
}

std::optional<protocol::Bytes> reply_to_actor_if_errors_shown(
    const session_registry::SessionRegistry& registry, const std::optional<session_registry::SessionHandle>& actor,
    std::optional<std::string_view> encoded, const std::optional<protocol::NoticeTarget>& route,
    const protocol::NoticeRecipient& recipient) {
  if (!actor) return std::nullopt;
  const auto profile = registry.read_session_profile(*actor);
  if (!profile || !*profile || (*profile)->hides_error) return std::nullopt;
  return encode_optional_notice(encoded, route, recipient);
}

std::optional<KillTargetNotice> prepare_kill_target_notice(const session_registry::SessionSnapshot& killed,
                                                           protocol_text::ProtocolLocale locale,
                                                           std::size_t max_payload) {
  const auto encoded = encode_optional_wire_text(
      protocol_text::lookup_protocol_text(protocol_text::Key::USER_KILL_TARGET, locale), killed.identity.utf8_text);
  if (!encoded) return std::nullopt;
  auto frame = encode_optional_error_message(*encoded, max_payload);
  if (!frame || killed.egress.frame_sender.is_closed()) return std::nullopt;
  return KillTargetNotice{.sender = killed.egress.frame_sender,
                          .session_id = killed.share_key.id,
                          .frame = std::move(*frame)};
}

std::string join_distinct_session_values(
    std::span<const session_registry::SessionSnapshot> sessions,
    const std::function<std::string(const session_registry::SessionSnapshot&)>& format) {
  std::string joined;
  std::unordered_set<std::string> seen;
  for (const auto& session : sessions) {
    std::string value = format(session);
    if (!seen.insert(value).second) continue;
    if (!joined.empty()) joined += ',';
    joined += value;
  }
  return joined;
}

std::string session_ip_text(const session_registry::SessionSnapshot& session) {
  const auto& field = session.identity.ipv4_field;
  if (field[0] != 1) return "0.0.0.0";
  return encoding::dotted_quad_text(std::span(field).subspan<1, 4>());
}

}  // namespace korvane::command_replies
