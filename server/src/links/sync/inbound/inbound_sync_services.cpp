#include "links/sync/inbound/inbound_sync_services.hpp"

#include <utility>

namespace korvane::link_sync_inbound {

void deliver_channel_membership_notifications(const InboundSyncServices& services,
                                              std::vector<ChannelNotification> notifications) {
  if (notifications.empty()) return;
  if (services.deliver_notifications) {
    services.deliver_notifications(std::move(notifications));
    return;
  }
  const auto counts = channel_notifications::deliver_coalesced_notifications(std::move(notifications));
  channel_notifications::report_dropped_notifications(counts, channel_notifications::NotificationKind::Membership,
                                                      services.log());
}

void announce_channel_moves(const InboundSyncServices& services, const std::vector<ChannelMove>& moves, bool joined) {
  if (!services.announcer) return;
  for (const auto& move : moves) {
    if (move.joined == joined) services.announcer->channel_membership_changed(move.nickname, move.channel, joined);
  }
}

}  // namespace korvane::link_sync_inbound
