// Linked servers' channel memberships and definitions in the channel registry.

#include "state/channels/membership/linked_channels.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/registered_channel.hpp"

namespace korvane::channel_membership {
namespace {

using Outcome = std::expected<void, ChannelMembershipError>;
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

std::unexpected<ChannelMembershipError> linked_failure(ChannelMembershipError error) { return std::unexpected(error); }

std::expected<std::string, ChannelMembershipError> key_of(std::string_view name) {
  auto key = channel::channel_key(name);
  if (!key) return linked_failure(ChannelMembershipError::InvalidChannel);
  return std::move(*key);
}

void set_mode(ChannelRecord& record, std::uint64_t mode) {
  record.mode = mode;
  record.registered = (mode & kModeRegistered) != 0;
  record.is_private = (mode & kModePrivate) != 0;
}

// A channel kept by nothing: no local member, not registered, no link's member.
bool unbacked(const ChannelRecord& record) {
  return record.members.empty() && !record.registered &&
         std::ranges::all_of(record.linked_member_counts, [](const auto& entry) { return entry.second == 0; });
}

// The next serial, or Storage when the counter is spent.
std::expected<std::uint64_t, ChannelMembershipError> take_serial(std::uint64_t& next_serial) {
  if (next_serial == kMaxCount) return linked_failure(ChannelMembershipError::Storage);
  return next_serial++;
}

// A channel made for a remote member: the dynamic defaults and the default message of the day.
ChannelRecord ad_hoc_record(const ChannelRegistry& registry, std::string_view name, std::uint64_t serial) {
  ChannelRecord record = new_dynamic_channel(name, serial);
  record.motd = channel::render_default_channel_motd(registry.protocol_locale, name);
  return record;
}

ChannelRecord defined_record(const ChannelRegistry& registry, LinkedServerLink link,
                             const LinkedChannelDefinition& definition, std::uint64_t serial) {
  ChannelRecord record = ad_hoc_record(registry, definition.name, serial);
  record.origin_link = link;
  record.topic = definition.topic;
  record.min_level = definition.min_level;
  set_mode(record, definition.mode);
  record.member_limit = definition.member_limit.value_or(100);
  if (definition.anonymous_label && *definition.anonymous_label) {
    record.anonymous = true;
    record.anonymous_label = **definition.anonymous_label;
  }
  return record;
}

// A definition's settings on a known channel; true when one of them differed.
bool apply_definition_settings(ChannelRecord& record, const LinkedChannelDefinition& definition, bool with_name) {
  if (!definition.apply_settings) return false;
  const bool differed = (with_name && record.name != definition.name) || record.topic != definition.topic ||
                        (definition.member_limit && record.member_limit != *definition.member_limit) ||
                        record.min_level != definition.min_level || record.mode != definition.mode;
  if (with_name) record.name = definition.name;
  const bool keep = definition.keep_ordered;
  if (!keep || !record.topic_order) record.topic = definition.topic;
  if (definition.member_limit && (!keep || !record.limit_order)) record.member_limit = *definition.member_limit;
  if (!keep || !record.level_order) record.min_level = definition.min_level;
  std::uint64_t mode = definition.mode;
  if (keep) {
    for (std::size_t index = 0; index < record.mode_orders.size(); ++index) {
      const std::uint64_t bit = std::uint64_t{1} << index;
      if (record.mode_orders[index]) mode = (mode & ~bit) | (record.mode & bit);
    }
  }
  set_mode(record, mode);
  return differed;
}

// The anonymity a definition gives a channel not registered here; true when it changed.
bool apply_definition_anonymity(ChannelRecord& record, const LinkedChannelDefinition& definition) {
  if (record.locally_registered || !definition.anonymous_label) return false;
  const bool anonymous = definition.anonymous_label->has_value();
  const std::string label = anonymous ? **definition.anonymous_label : std::string();
  const bool changed = record.anonymous != anonymous || record.anonymous_label != label;
  record.anonymous = anonymous;
  record.anonymous_label = label;
  return changed;
}

bool holds_folded(const std::vector<std::string>& names, std::string_view folded) {
  return std::ranges::any_of(names, [&](const std::string& name) { return encoding::lowercase_chars(name) == folded; });
}

// The records a projection touches, copied on first touch; committed only when every step held.
class ProjectionWork {
 public:
  ProjectionWork(const ChannelRegistry& registry, ChannelRegistryState& state)
      : registry_(registry), state_(state), next_serial_(state.next_serial) {}

  // The working record of the key; none for a channel that does not exist (or was pruned).
  ChannelRecord* find(const std::string& key) {
    if (removed_.contains(key)) return nullptr;
    if (auto it = work_.find(key); it != work_.end()) return &it->second;
    auto live = state_.channels.find(key);
    if (live == state_.channels.end()) return nullptr;
    return &work_.emplace(key, live->second).first->second;
  }
  ChannelRecord* create(const std::string& key, ChannelRecord record) {
    removed_.erase(key);
    return &work_.insert_or_assign(key, std::move(record)).first->second;
  }
  std::expected<std::uint64_t, ChannelMembershipError> serial() { return take_serial(next_serial_); }
  void remove(const std::string& key) {
    work_.erase(key);
    removed_.insert(key);
  }
  // Every live key holding a count of the link (the working copies already made included).
  std::vector<std::string> keys_counting(LinkedServerLink link) const {
    std::vector<std::string> keys;
    for (const auto& [key, record] : state_.channels) {
      if (record.linked_member_counts.contains(link)) keys.push_back(key);
    }
    for (const auto& [key, record] : work_) {
      if (!state_.channels.contains(key) && record.linked_member_counts.contains(link)) keys.push_back(key);
    }
    return keys;
  }
  std::size_t channel_count() const {
    std::size_t count = state_.channels.size();
    for (const auto& [key, record] : work_) count += state_.channels.contains(key) ? 0 : 1;
    for (const auto& key : removed_) count -= state_.channels.contains(key) ? 1 : 0;
    return count;
  }
  void commit(bool changed) {
    const std::size_t before = state_.channels.size();
    const std::size_t after = channel_count();
    for (const auto& key : removed_) state_.channels.erase(key);
    for (auto& [key, record] : work_) state_.channels.insert_or_assign(key, std::move(record));
    state_.next_serial = next_serial_;
    if (changed || before != after) ++state_.revision;
  }

  const ChannelRegistry& registry() const { return registry_; }

 private:
  const ChannelRegistry& registry_;
  ChannelRegistryState& state_;
  std::uint64_t next_serial_;
  std::map<std::string, ChannelRecord, std::less<>> work_;
  std::set<std::string, std::less<>> removed_;
};

// The steps of a projection on the working copies; true when anything changed.
std::expected<bool, ChannelMembershipError> project_picture(ProjectionWork& work,
                                                            const PreparedChannelProjection& prepared) {
  const auto& picture = prepared.picture;
  const LinkedServerLink link = prepared.link;
  bool changed = false;
  std::set<std::string> touched;
  // 1. Retractions of members some link no longer holds.
  for (std::size_t r = 0; r < picture.retractions.size(); ++r) {
    for (const auto& key : prepared.retraction_keys[r]) {
      ChannelRecord* record = work.find(key);
      if (record == nullptr) continue;
      auto count = record->linked_member_counts.find(picture.retractions[r].link);
      if (count == record->linked_member_counts.end() || count->second == 0) {
        return linked_failure(ChannelMembershipError::Storage);
      }
      if (--count->second == 0) record->linked_member_counts.erase(count);
      touched.insert(key);
      changed = true;
    }
  }
  // 2. The link's counts go; its users count them again below.
  for (const auto& key : work.keys_counting(link)) {
    if (ChannelRecord* record = work.find(key); record != nullptr && record->linked_member_counts.erase(link) != 0) {
      touched.insert(key);
      changed = true;
    }
  }
  // 3. Definitions.
  std::set<std::string> defined;
  for (std::size_t d = 0; d < picture.definitions.size(); ++d) {
    const auto& definition = picture.definitions[d];
    const auto& key = prepared.definition_keys[d];
    defined.insert(key);
    if (ChannelRecord* record = work.find(key)) {
      changed = apply_definition_settings(*record, definition, true) || changed;
      changed = apply_definition_anonymity(*record, definition) || changed;
      continue;
    }
    auto serial = work.serial();
    if (!serial) return linked_failure(serial.error());
    work.create(key, defined_record(work.registry(), link, definition, *serial));
    changed = true;
  }
  // 4. The link's users, counted per channel.
  for (std::size_t u = 0; u < picture.users.size(); ++u) {
    for (std::size_t c = 0; c < prepared.user_channel_keys[u].size(); ++c) {
      const auto& key = prepared.user_channel_keys[u][c];
      ChannelRecord* record = work.find(key);
      if (record == nullptr) {
        auto serial = work.serial();
        if (!serial) return linked_failure(serial.error());
        record = work.create(key, ad_hoc_record(work.registry(), picture.users[u].channels[c], *serial));
      }
      auto& count = record->linked_member_counts[link];
      if (count == kMaxCount) return linked_failure(ChannelMembershipError::Storage);
      ++count;
      touched.insert(key);
      changed = true;
    }
  }
  // 5 and 6. Grants, for users of the link who are in the channel.
  const auto grant = [&](const std::vector<LinkedChannelGrant>& grants, const std::vector<std::string>& keys,
                         bool voices) {
    for (std::size_t g = 0; g < grants.size(); ++g) {
      const std::string folded = encoding::lowercase_chars(grants[g].nick);
      const auto user = std::ranges::find(prepared.user_folds, folded);
      if (user == prepared.user_folds.end()) continue;
      const auto& channels = prepared.user_channel_keys[static_cast<std::size_t>(user - prepared.user_folds.begin())];
      if (std::ranges::find(channels, keys[g]) == channels.end()) continue;
      ChannelRecord* record = work.find(keys[g]);
      if (record == nullptr || (voices && (record->mode & kModeModerated) == 0)) continue;
      auto& list = voices ? record->voices : record->operators;
      if (holds_folded(list, folded)) continue;
      list.push_back(grants[g].nick);
      changed = true;
    }
  };
  grant(picture.operators, prepared.operator_keys, false);
  grant(picture.voices, prepared.voice_keys, true);
  // 7. Channels touched here that nothing backs any more, unless the link defines them.
  for (const auto& key : touched) {
    if (defined.contains(key)) continue;
    if (ChannelRecord* record = work.find(key); record != nullptr && unbacked(*record)) {
      work.remove(key);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

Outcome track_linked_channel_member(const ChannelRegistry& registry, LinkedServerLink link, std::string_view channel,
                                    bool joined) {
  auto key = key_of(channel);
  if (!key) return linked_failure(key.error());
  auto done = registry.state->with([&](ChannelRegistryState& state) -> Outcome {
    auto found = state.channels.find(*key);
    if (found == state.channels.end()) {
      if (!joined) return {};
      auto serial = take_serial(state.next_serial);
      if (!serial) return linked_failure(serial.error());
      found = state.channels.emplace(*key, ad_hoc_record(registry, channel, *serial)).first;
    }
    auto& counts = found->second.linked_member_counts;
    if (joined) {
      auto& count = counts[link];
      if (count == kMaxCount) return linked_failure(ChannelMembershipError::Storage);
      ++count;
    } else {
      auto count = counts.find(link);
      if (count == counts.end() || count->second == 0) return linked_failure(ChannelMembershipError::Storage);
      if (--count->second == 0) counts.erase(count);
      if (unbacked(found->second)) state.channels.erase(found);
    }
    ++state.revision;
    return {};
  });
  if (!done) return linked_failure(ChannelMembershipError::LockPoisoned);
  return *done;
}

Outcome move_linked_channel_members(const ChannelRegistry& registry, LinkedServerLink from, LinkedServerLink to,
                                    const std::vector<std::string>& channels) {
  if (from == to) return {};
  std::vector<std::string> keys;
  keys.reserve(channels.size());
  for (const auto& name : channels) {
    auto key = key_of(name);
    if (!key) return linked_failure(key.error());
    keys.push_back(std::move(*key));
  }
  auto done = registry.state->with([&](ChannelRegistryState& state) -> Outcome {
    // Everything is checked before anything moves (a name may come more than once).
    std::map<std::string, std::uint64_t> wanted;
    for (const auto& key : keys) ++wanted[key];
    for (const auto& [key, times] : wanted) {
      const auto found = state.channels.find(key);
      if (found == state.channels.end()) return linked_failure(ChannelMembershipError::Storage);
      const auto& counts = found->second.linked_member_counts;
      const auto have = counts.find(from);
      if (have == counts.end() || have->second < times) return linked_failure(ChannelMembershipError::Storage);
      const auto there = counts.find(to);
      if (there != counts.end() && there->second > kMaxCount - times) {
        return linked_failure(ChannelMembershipError::Storage);
      }
    }
    for (const auto& [key, times] : wanted) {
      auto& counts = state.channels.find(key)->second.linked_member_counts;
      auto have = counts.find(from);
      have->second -= times;
      if (have->second == 0) counts.erase(have);
      counts[to] += times;
    }
    if (!keys.empty()) ++state.revision;
    return {};
  });
  if (!done) return linked_failure(ChannelMembershipError::LockPoisoned);
  return *done;
}

std::expected<bool, ChannelMembershipError> is_channel_defined_by_link(const ChannelRegistry& registry,
                                                                       LinkedServerLink link,
                                                                       std::string_view channel) {
  auto key = key_of(channel);
  if (!key) return linked_failure(key.error());
  auto read = registry.state->with([&](ChannelRegistryState& state) {
    const auto found = state.channels.find(*key);
    return found != state.channels.end() && found->second.origin_link == link;
  });
  if (!read) return linked_failure(ChannelMembershipError::LockPoisoned);
  return *read;
}

std::expected<bool, ChannelMembershipError> apply_linked_channel_definition(const ChannelRegistry& registry,
                                                                            LinkedServerLink link,
                                                                            const LinkedChannelDefinition& definition) {
  auto key = key_of(definition.name);
  if (!key) return linked_failure(key.error());
  auto done = registry.state->with([&](ChannelRegistryState& state) -> std::expected<bool, ChannelMembershipError> {
    if (auto found = state.channels.find(*key); found != state.channels.end()) {
      const bool settings = apply_definition_settings(found->second, definition, false);
      const bool anonymity = apply_definition_anonymity(found->second, definition);
      if (settings || anonymity) ++state.revision;
      return false;
    }
    auto serial = take_serial(state.next_serial);
    if (!serial) return linked_failure(serial.error());
    state.channels.emplace(*key, defined_record(registry, link, definition, *serial));
    ++state.revision;
    return true;
  });
  if (!done) return linked_failure(ChannelMembershipError::LockPoisoned);
  return *done;
}

std::expected<bool, ChannelMembershipError> apply_inbound_channel_definition(const ChannelRegistry& registry,
                                                                             LinkedServerLink link,
                                                                             std::string_view channel) {
  if (!channel::channel_key(channel)) return linked_failure(ChannelMembershipError::InvalidChannel);
  LinkedChannelDefinition definition;
  definition.name = std::string(channel);
  definition.topic = protocol_text::render_protocol_text(protocol_text::Key::DYNAMIC_CHANNEL_TOPIC,
                                                         registry.protocol_locale, {{"channel_name", channel}});
  return apply_linked_channel_definition(registry, link, definition);
}

std::expected<PreparedChannelProjection, ChannelMembershipError> prepare_linked_channel_projection(
    LinkedServerLink link, LinkedChannelPicture picture) {
  PreparedChannelProjection prepared;
  prepared.link = link;
  const auto keys_of = [](const std::vector<std::string>& names) -> std::expected<std::vector<std::string>, ChannelMembershipError> {
    std::vector<std::string> keys;
    keys.reserve(names.size());
    for (const auto& name : names) {
      auto key = key_of(name);
      if (!key) return linked_failure(key.error());
      keys.push_back(std::move(*key));
    }
    return keys;
  };
  for (const auto& retraction : picture.retractions) {
    auto keys = keys_of(retraction.channels);
    if (!keys) return linked_failure(keys.error());
    prepared.retraction_keys.push_back(std::move(*keys));
  }
  for (const auto& definition : picture.definitions) {
    auto key = key_of(definition.name);
    if (!key) return linked_failure(key.error());
    prepared.definition_keys.push_back(std::move(*key));
  }
  for (const auto& user : picture.users) {
    auto keys = keys_of(user.channels);
    if (!keys) return linked_failure(keys.error());
    prepared.user_channel_keys.push_back(std::move(*keys));
    prepared.user_folds.push_back(encoding::lowercase_chars(user.nick));
  }
  for (const auto& [grants, keys] : {std::pair{&picture.operators, &prepared.operator_keys},
                                     std::pair{&picture.voices, &prepared.voice_keys}}) {
    for (const auto& grant : *grants) {
      auto key = key_of(grant.channel);
      if (!key) return linked_failure(key.error());
      keys->push_back(std::move(*key));
    }
  }
  prepared.picture = std::move(picture);
  return prepared;
}

std::expected<bool, ChannelMembershipError> apply_linked_channel_projection(const ChannelRegistry& registry,
                                                                            const PreparedChannelProjection& prepared) {
  auto done = registry.state->with([&](ChannelRegistryState& state) -> std::expected<bool, ChannelMembershipError> {
    ProjectionWork work(registry, state);
    auto changed = project_picture(work, prepared);
    if (!changed) return linked_failure(changed.error());
    const std::uint64_t before = state.revision;
    work.commit(*changed);
    return state.revision != before;
  });
  if (!done) return linked_failure(ChannelMembershipError::LockPoisoned);
  return *done;
}

std::expected<std::vector<HeldChannelSettings>, ChannelMembershipError> held_channel_settings(
    const ChannelRegistry& registry) {
  auto held = registry.state->with([](ChannelRegistryState& state) {
    std::vector<HeldChannelSettings> channels;
    for (const auto& [key, record] : state.channels) {
      const bool ordered = record.topic_order || record.limit_order || record.level_order ||
                           std::ranges::any_of(record.mode_orders, [](const auto& order) { return order.has_value(); });
      if (!ordered) continue;
      channels.push_back(HeldChannelSettings{record.name, record.topic, record.topic_order, record.mode,
                                             record.mode_orders, record.member_limit, record.limit_order,
                                             record.min_level, record.level_order});
    }
    return channels;
  });
  if (!held) return linked_failure(ChannelMembershipError::LockPoisoned);
  return std::move(*held);
}

}  // namespace korvane::channel_membership
