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

}  // namespace korvane::link_sync_inbound
