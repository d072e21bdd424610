// Wallops, announcements and cloak changes that arrive from linked servers.

#include "commands/moderation/linked_privileged_message.hpp"

#include <fmt/format.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/operator_notices/wallops/wallop_relay.hpp"
#include "commands/user_services/hotlist_notices/hotlist_notices.hpp"
#include "message_types.hpp"
#include "state/channels/traffic/notice_fanout.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "wire_text.hpp"

namespace korvane::moderation {
namespace {

constexpr std::string_view kLinkedCode = "OPENNAP_LINKED_PRIVILEGED_COMMAND_DEGRADED";

void linked_degraded(const ModerationContext& context, std::string_view step, std::uint16_t type) {
  write_line(context, fmt::format("{} error_id={} message_type={}", kLinkedCode, step, type));
}

// "<first> <rest>" split at the first blank; none without one.
std::optional<std::pair<std::string, std::string>> split_at_blank(const std::string& text) {
  const auto blank = text.find(' ');
  if (blank == std::string::npos) return std::nullopt;
  return std::pair{text.substr(0, blank), text.substr(blank + 1)};
}

bool apply_linked_text(const ModerationContext& context, const LinkedPrivilegedMessage& message) {
  const auto& registry = *context.standing.notices.registry;
  const auto recipients = message.type == protocol::kWallopType ? registry.collect_wallop_recipients()
                                                                : registry.collect_announcement_recipients();
  auto text = protocol::decode_wire_text(message.payload, message.utf8);
  if (!text) {
    linked_degraded(context, "text-decoding", message.type);
    return false;
  }
  auto parts = split_at_blank(*text);
  if (!parts) return false;
  const auto& [sender, body] = *parts;
  operator_notices::record_wallop_event(context.notices(), sender, body);
  if (!recipients) {
    linked_degraded(context, "recipient-snapshot", message.type);
    return false;
  }
  for (const session_registry::RecipientSnapshot& recipient : *recipients) {
    auto frame = operator_notices::encode_relayed_text(message.type, sender, body, recipient.identity.utf8_text,
                                                       context.notices().max_payload);
    if (!frame) {
      linked_degraded(context, frame.error(), message.type);
      continue;
    }
    const auto counts = session_registry::fan_out_frame({recipient}, *frame);
    if (counts.stale != 0 || counts.queue_full != 0 || counts.closed != 0) {
      write_line(context, fmt::format("{} message_type={} attempted={} enqueued={} stale={} queue_full={} closed={}",
                                      kLinkedCode, message.type, counts.attempted, counts.enqueued, counts.stale,
                                      counts.queue_full, counts.closed));
    }
  }
  return true;
}

// A cloaked linked user leaves the member lists of its channels here, an uncloaked one comes
// back; the members who see such changes are told.
void show_in_channels(const ModerationContext& context, const std::vector<std::string>& channels,
                      const std::optional<remote_user_directory::RemoteUser>& record, const std::string& shown,
                      bool cloaked) {
  if (!context.standing.channels || channels.empty()) return;
  const channel_membership::LinkedMemberSummary member{
      .nickname = shown, .share_count = 0, .link_speed = record ? record->speed : std::uint8_t{0}};
  auto notices = channel_membership::build_cloak_visibility_notices(*context.standing.channels, channels, member,
                                                                    record ? record->level : 0, cloaked);
  if (!notices) {
    write_line(context, fmt::format("KORVANE_CLOAK_DEGRADED linked-channel-visibility error={}",
                                    channel_membership::channel_membership_error_text(notices.error())));
    return;
  }
  channel_membership::deliver_channel_notices(std::move(*notices), channel_notifications::NotificationKind::Membership,
                                              [&context](std::string_view line) { write_line(context, line); });
}

bool apply_linked_cloak(const ModerationContext& context, const LinkedPrivilegedMessage& message) {
  if (!context.standing.directory) return false;
  auto text = protocol::decode_wire_text(message.payload, message.utf8);
  if (!text) return false;
  auto parts = split_at_blank(*text);
  if (!parts) return false;
  const auto& [user, state] = *parts;
  // Exactly "1" cloaks and exactly "0" uncloaks; anything else toggles.
  const std::uint8_t mode = state == "1" ? 1 : state == "0" ? 0 : 2;
  auto changed = context.standing.directory->set_remote_user_cloak(user, message.link, message.server_id, mode);
  if (!changed) return false;
  switch (changed->result) {
    case remote_user_directory::CloakResult::NotMatched:
      return false;
    case remote_user_directory::CloakResult::Unchanged:
      return true;
    case remote_user_directory::CloakResult::Updated:
      break;
  }
  const std::string shown = changed->record ? changed->record->nickname : user;
  auto channels = context.standing.directory->remote_user_channels(shown);
  if (!channels) return false;
  operator_notices::send_cloak_notice(context.notices(), shown, changed->cloaked, shown);
  show_in_channels(context, *channels, changed->record, shown, changed->cloaked);
  std::ostringstream diagnostics;
  user_services::notify_hotlist_watchers(
      context.standing.lookup().delivery(),
      user_services::HotlistChange{.user_name = shown,
                                              .signed_on = !changed->cloaked,
                                              .link_speed = changed->record ? changed->record->speed : std::uint8_t{0},
                                              .cloaked_departure = changed->cloaked,
                                              .visibility_only = true},
      diagnostics);
  if (const std::string lines = diagnostics.str(); !lines.empty()) {
    std::istringstream each(lines);
    for (std::string line; std::getline(each, line);) write_line(context, line);
  }
  return true;
}

}  // namespace

bool apply_linked_privileged_message(const ModerationContext& context, const LinkedPrivilegedMessage& message) {
  if (!context.standing.notices.registry) return false;
  switch (message.type) {
    case protocol::kWallopType:
    case protocol::kAnnouncementType:
      return apply_linked_text(context, message);
    case protocol::kCloakType:
      return apply_linked_cloak(context, message);
    default:
      break;
  }
  return false;
}

}  // namespace korvane::moderation
