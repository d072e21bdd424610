#include "state/channels/membership/entry_orders.hpp"

#include <utility>

#include "ascii_case.hpp"
#include "name_key.hpp"
#include "state/channels/store/channel_name.hpp"

namespace korvane::channel_membership {
namespace {

// The greater of the entry's own order and the floor; none when neither is held.
std::optional<protocol::ChangeOrder> held_order(const ChannelEntryOrders& held, std::string_view key,
                                                const std::optional<protocol::ChangeOrder>& floor) {
  const auto found = held.find(key);
  if (found == held.end()) return floor;
  if (floor && *floor > found->second) return floor;
  return found->second;
}

ChannelEntryOrders& orders_of(ChannelRecord& record, ChannelEntryList list) {
  switch (list) {
    case ChannelEntryList::Operators: return record.operator_orders;
    case ChannelEntryList::Voices: return record.voice_orders;
    case ChannelEntryList::Bans: break;
  }
  return record.ban_orders;
}

// Runs work(record) on the channel under one hold; none for a missing channel.
template <class Work>
auto with_record(const ChannelRegistry& registry, std::string_view channel, Work&& work)
    -> std::expected<std::optional<std::invoke_result_t<Work&, ChannelRecord&>>, ChannelMembershipError> {
  using Result = std::optional<std::invoke_result_t<Work&, ChannelRecord&>>;
  const auto key = channel::channel_key(channel);
  if (!key) return std::unexpected(ChannelMembershipError::InvalidChannel);
  auto result = registry.state->with([&](ChannelRegistryState& state) -> Result {
    const auto found = state.channels.find(*key);
    if (found == state.channels.end()) return std::nullopt;
    return work(found->second);
  });
  if (!result) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*result);
}

}  // namespace

std::string channel_entry_key(ChannelEntryList list, std::string_view entry) {
  return list == ChannelEntryList::Bans ? encoding::ascii_lowercase(entry) : encoding::lowercase_chars(entry);
}

EntryOrderPlan plan_entry_orders(const ChannelEntryOrdering& ordering, const ChannelEntryOrders& held,
                                 const std::vector<std::string>& keys,
                                 const std::optional<protocol::ChangeOrder>& floor) {
  EntryOrderPlan plan;
  plan.applies.assign(keys.size(), true);
  if (ordering.linked) {
    plan.linked = true;
    plan.order = ordering.linked;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto current = held_order(held, keys[i], floor);
      plan.applies[i] = !current || *ordering.linked > *current;
    }
    return plan;
  }
  if (!ordering.next) return plan;
  std::optional<protocol::ChangeOrder> greatest = floor;
  for (const std::string& key : keys) {
    const auto current = held_order(held, key, floor);
    if (current && (!greatest || *current > *greatest)) greatest = current;
  }
  plan.order = ordering.next(greatest);
  return plan;
}

std::expected<std::optional<HeldEntryOrders>, ChannelMembershipError> channel_entry_orders(
    const ChannelRegistry& registry, std::string_view channel, ChannelEntryList list) {
  return with_record(registry, channel, [&](ChannelRecord& record) {
    return HeldEntryOrders{orders_of(record, list),
                           list == ChannelEntryList::Bans ? record.ban_clear_order : std::nullopt};
  });
}

std::expected<void, ChannelMembershipError> store_channel_entry_orders(const ChannelRegistry& registry,
                                                                       std::string_view channel, ChannelEntryList list,
                                                                       const std::vector<std::string>& keys,
                                                                       const protocol::ChangeOrder& order,
                                                                       bool as_floor) {
  auto stored = with_record(registry, channel, [&](ChannelRecord& record) {
    if (as_floor) {
      if (!record.ban_clear_order || order > *record.ban_clear_order) record.ban_clear_order = order;
      return true;
    }
    ChannelEntryOrders& orders = orders_of(record, list);
    for (const std::string& key : keys) orders.insert_or_assign(key, order);
    return true;
  });
  if (!stored) return std::unexpected(stored.error());
  return {};
}

}  // namespace korvane::channel_membership
