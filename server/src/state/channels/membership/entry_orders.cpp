#include "state/channels/membership/entry_orders.hpp"

#include <algorithm>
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

const std::vector<std::string>& entries_of(const ChannelRecord& record, ChannelEntryList list) {
  switch (list) {
    case ChannelEntryList::Operators: return record.operators;
    case ChannelEntryList::Voices: return record.voices;
    case ChannelEntryList::Bans: break;
  }
  return record.bans.entries();
}

std::vector<std::string> entry_keys_of(const ChannelRecord& record, ChannelEntryList list) {
  std::vector<std::string> keys;
  for (const std::string& entry : entries_of(record, list)) keys.push_back(channel_entry_key(list, entry));
  return keys;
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
    if (orders.size() > kKeptRemovalOrders) trim_removal_orders(orders, entry_keys_of(record, list));
    return true;
  });
  if (!stored) return std::unexpected(stored.error());
  return {};
}

void trim_removal_orders(ChannelEntryOrders& orders, const std::vector<std::string>& present) {
  std::vector<ChannelEntryOrders::iterator> removals;
  for (auto it = orders.begin(); it != orders.end(); ++it) {
    if (std::ranges::find(present, it->first) == present.end()) removals.push_back(it);
  }
  if (removals.size() <= kKeptRemovalOrders) return;
  const auto excess = static_cast<std::ptrdiff_t>(removals.size() - kKeptRemovalOrders);
  std::ranges::nth_element(removals, removals.begin() + excess, {},
                           [](const ChannelEntryOrders::iterator& it) -> const protocol::ChangeOrder& { return it->second; });
  for (auto it = removals.begin(); it != removals.begin() + excess; ++it) orders.erase(*it);
}

std::expected<std::vector<HeldChannelEntries>, ChannelMembershipError> held_channel_entries(
    const ChannelRegistry& registry) {
  auto held = registry.state->with([](ChannelRegistryState& state) {
    std::vector<HeldChannelEntries> channels;
    for (const auto& [key, record] : state.channels) {
      if (record.operator_orders.empty() && record.voice_orders.empty() && record.ban_orders.empty() &&
          !record.ban_clear_order) {
        continue;
      }
      channels.push_back(HeldChannelEntries{record.name, record.operators, record.operator_orders, record.voices,
                                            record.voice_orders, record.bans.entries(), record.ban_orders,
                                            record.ban_clear_order});
    }
    return channels;
  });
  if (!held) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*held);
}

}  // namespace korvane::channel_membership
