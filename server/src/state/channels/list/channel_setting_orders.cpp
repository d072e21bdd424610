#include "state/channels/list/channel_setting_orders.hpp"

#include <string>

namespace korvane::channel_list {
namespace {

using channel::ChannelSettingPart;

// The letters whose orders are stored, by their bit index: REGISTERED stays with each server.
constexpr std::size_t kFirstStoredLetter = 1;

ChannelSettingPart letter_part(std::size_t index) {
  return static_cast<ChannelSettingPart>(static_cast<std::uint8_t>(ChannelSettingPart::PrivateLetter) + index - 1);
}

// The registry field the order of `part` is held in.
std::optional<protocol::ChangeOrder>* held_order(channel_membership::ChannelRecord& record, ChannelSettingPart part) {
  switch (part) {
    case ChannelSettingPart::Topic: return &record.topic_order;
    case ChannelSettingPart::PrivateLetter: return &record.mode_orders[1];
    case ChannelSettingPart::ModeratedLetter: return &record.mode_orders[2];
    case ChannelSettingPart::TopicLetter: return &record.mode_orders[3];
    case ChannelSettingPart::Limit: return &record.limit_order;
    case ChannelSettingPart::Level: return &record.level_order;
  }
  return nullptr;
}

}  // namespace

std::optional<channel::StoredSettingOrder> stored_setting_order(std::string_view channel_key, ChannelSettingPart part,
                                                                const std::optional<protocol::ChangeOrder>& order) {
  // One the store cannot hold (no server name, a time before 1970) stays in memory only.
  if (!order || order->server.empty() || order->millis < 0) return std::nullopt;
  return channel::StoredSettingOrder{std::string(channel_key), part, order->millis, order->server};
}

std::vector<channel::StoredSettingOrder> changed_letter_orders(std::string_view channel_key,
                                                               const channel_membership::ChannelModeOrders& before,
                                                               const channel_membership::ChannelModeOrders& after) {
  std::vector<channel::StoredSettingOrder> changed;
  for (std::size_t index = kFirstStoredLetter; index < after.size(); ++index) {
    if (after[index] == before[index]) continue;
    if (auto stored = stored_setting_order(channel_key, letter_part(index), after[index])) {
      changed.push_back(std::move(*stored));
    }
  }
  return changed;
}

bool restore_channel_setting_orders(const channel_membership::ChannelRegistry& registry,
                                    const std::vector<channel::StoredSettingOrder>& orders) {
  return registry.state
      ->with([&](channel_membership::ChannelRegistryState& state) {
        for (const channel::StoredSettingOrder& stored : orders) {
          const auto found = state.channels.find(stored.channel_key);
          if (found == state.channels.end() || !found->second.locally_registered) continue;
          if (auto* field = held_order(found->second, stored.part)) {
            *field = protocol::ChangeOrder{stored.millis, stored.server};
          }
        }
      })
      .has_value();
}

}  // namespace korvane::channel_list
