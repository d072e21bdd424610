#include "state/channels/list/operator_voice_changes.hpp"

#include "state/channels/list/list_write_lock.hpp"

#include <algorithm>
#include <utility>

#include "name_key.hpp"
#include "state/channels/membership/entry_orders.hpp"
#include "state/channels/membership/registry/registered_projection.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/store/channel_store_updates.hpp"

namespace korvane::channel_list {
namespace {

using channel::RegisteredChannelList;
using channel_membership::ChannelEntryList;
using channel_membership::ChannelEntryOrders;
using channel_membership::OperatorChangeCode;

constexpr std::uint64_t kRosterStaffLevel = 2;  // Moderator: needs no voice, keeps one

template <class T>
using RosterResult = std::expected<T, ChannelMembershipError>;

std::unexpected<ChannelMembershipError> roster_failure(ChannelMembershipError error) {
  return std::unexpected(error);
}

// Runs work() under the channel-list write lock.
template <class Work>
auto with_roster_write_lock(const ChannelListService& service, Work&& work) -> std::invoke_result_t<Work&> {
  return with_list_write_lock(service, ChannelMembershipError::LockPoisoned, work);
}

// Reads the registered channels and projects them, so that the registry holds the stored lists.
RosterResult<RegisteredChannelList> resync_roster(const ChannelListService& service) {
  auto list = channel::load_registered_channels(service.database);
  if (!list) return roster_failure(ChannelMembershipError::Storage);
  if (auto applied = channel_membership::apply_registered_channels(service.registry, *list); !applied) {
    return roster_failure(applied.error());
  }
  return std::move(*list);
}

RosterResult<void> store_operators_and_project(const ChannelListService& service, std::uint64_t revision,
                                               std::string_view name, const std::vector<std::string>& operators) {
  auto stored = channel::set_registered_channel_operators(service.database, service.user_name_mode, revision, name,
                                                          operators);
  if (!stored) return roster_failure(ChannelMembershipError::Storage);
  if (auto applied = channel_membership::apply_registered_channels(service.registry, *stored); !applied) {
    return roster_failure(applied.error());
  }
  return {};
}

// The voice list stored first (a locally registered channel), then set in the registry.
RosterResult<void> write_voices(const ChannelListService& service, bool locally_registered, std::string_view name,
                                std::vector<std::string> voices) {
  if (locally_registered) {
    auto list = channel::load_registered_channels(service.database);
    if (!list) return roster_failure(ChannelMembershipError::Storage);
    if (!channel::set_registered_channel_voices(service.database, service.user_name_mode, list->revision, name,
                                                voices)) {
      return roster_failure(ChannelMembershipError::Storage);
    }
  }
  if (auto set = channel_membership::replace_channel_voices_in_registry(service.registry, name, std::move(voices));
      !set) {
    return roster_failure(set.error());
  }
  return {};
}

bool operator_change_took_effect(const OperatorChangeResult& result) {
  if (std::ranges::find(result.outcomes, OperatorChangeCode::Done) != result.outcomes.end()) return true;
  return result.outcomes.size() == 1 && result.outcomes.front() == OperatorChangeCode::OperatorsReset;
}

// The registry's evaluation of the change; for a locally registered channel whose list it
// changes, evaluated again on the stored lists and then stored. Under the list write lock.
RosterResult<OperatorChangeResult> evaluate_operator_change(const ChannelListService& service,
                                                            std::uint64_t actor_level, std::string_view channel,
                                                            const std::vector<OperatorChangeTarget>& targets,
                                                            bool take) {
  auto first = channel_membership::change_channel_operators_in_registry(service.registry, actor_level, channel,
                                                                        targets, take, service.user_name_mode);
  if (!first) return roster_failure(first.error());
  if (!first->locally_registered || !operator_change_took_effect(*first)) return std::move(*first);
  // The registry only computed the list: evaluate again on the stored lists, then store it.
  auto list = resync_roster(service);
  if (!list) return roster_failure(list.error());
  auto second = channel_membership::change_channel_operators_in_registry(service.registry, actor_level, channel,
                                                                         targets, take, service.user_name_mode);
  if (!second) return roster_failure(second.error());
  if (!second->name || !second->locally_registered || !operator_change_took_effect(*second)) {
    return std::move(*second);
  }
  if (auto stored = store_operators_and_project(service, list->revision, *second->name, second->operators); !stored) {
    return roster_failure(stored.error());
  }
  return std::move(*second);
}

// The order keys of the named entries, in their order.
template <class Entry>
std::vector<std::string> entry_keys(ChannelEntryList list, const std::vector<Entry>& entries,
                                    std::string Entry::*name) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const Entry& entry : entries) keys.push_back(channel_membership::channel_entry_key(list, entry.*name));
  return keys;
}

struct ResolvedVoiceTarget {
  std::string name;
  std::uint64_t level = 1;
};

// Local sessions first, then the linked users; an unknown name stays as typed, as a User.
RosterResult<std::vector<ResolvedVoiceTarget>> resolve_voice_targets(
    const std::vector<std::string>& typed, const session_registry::SessionRegistry& sessions,
    const remote_user_directory::RemoteUserDirectory* remote_users) {
  std::vector<ResolvedVoiceTarget> resolved;
  resolved.reserve(typed.size());
  for (const auto& name : typed) {
    auto local = sessions.snapshot_primary_session_of_user(encoding::lowercase_chars(name));
    if (!local) return roster_failure(ChannelMembershipError::Storage);
    if (*local) {
      resolved.push_back({(*local)->identity.display_name, (*local)->identity.level});
      continue;
    }
    if (remote_users != nullptr) {
      auto remote = remote_users->find_remote_user(name);
      if (!remote) return roster_failure(ChannelMembershipError::Storage);
      if (*remote) {
        resolved.push_back({(*remote)->nickname, (*remote)->level});
        continue;
      }
    }
    resolved.push_back({name, 1});
  }
  return resolved;
}

std::vector<std::string>::iterator find_folded(std::vector<std::string>& names, std::string_view name) {
  const std::string folded = encoding::lowercase_chars(name);
  return std::ranges::find_if(names, [&](const std::string& entry) { return encoding::lowercase_chars(entry) == folded; });
}

}  // namespace

RosterResult<OperatorChangeResult> change_channel_operators(const ChannelListService& service,
                                                            std::uint64_t actor_level, std::string_view channel,
                                                            const std::vector<OperatorChangeTarget>& targets,
                                                            bool take, const ChannelEntryOrdering& ordering) {
  return with_roster_write_lock(service, [&]() -> RosterResult<OperatorChangeResult> {
    auto held = channel_membership::channel_entry_orders(service.registry, channel, ChannelEntryList::Operators);
    if (!held) return roster_failure(held.error());
    const std::vector<std::string> keys = entry_keys(ChannelEntryList::Operators, targets, &OperatorChangeTarget::name);
    const auto plan = channel_membership::plan_entry_orders(ordering, *held ? (*held)->entries : ChannelEntryOrders{},
                                                            keys);
    // Only the targets whose own order the change passes are evaluated; the others stay.
    std::vector<OperatorChangeTarget> passing;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (plan.applies[i]) passing.push_back(targets[i]);
    }
    auto changed = evaluate_operator_change(service, actor_level, channel, passing, take);
    if (!changed || !changed->evaluated || !changed->name) return changed;
    std::vector<OperatorChangeCode> outcomes;
    auto next = changed->outcomes.begin();
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (!plan.applies[i]) {
        outcomes.push_back(take ? OperatorChangeCode::NotOperator : OperatorChangeCode::AlreadyOperator);
      } else if (next != changed->outcomes.end()) {
        outcomes.push_back(*next++);
      }
    }
    changed->outcomes = std::move(outcomes);
    if (!plan.order) return changed;
    if (plan.linked) {
      std::vector<std::string> passed;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (plan.applies[i]) passed.push_back(keys[i]);
      }
      if (auto stored = channel_membership::store_channel_entry_orders(service.registry, *changed->name,
                                                                       ChannelEntryList::Operators, passed, *plan.order);
          !stored) {
        return roster_failure(stored.error());
      }
      return changed;
    }
    if (std::ranges::find(changed->outcomes, OperatorChangeCode::Done) == changed->outcomes.end()) return changed;
    if (auto stored = channel_membership::store_channel_entry_orders(service.registry, *changed->name,
                                                                     ChannelEntryList::Operators, keys, *plan.order);
        !stored) {
      return roster_failure(stored.error());
    }
    changed->taken = plan.order;
    return changed;
  });
}

RosterResult<VoiceChangeResult> change_channel_voices(const ChannelListService& service,
                                                      const VoiceChangeRequest& request,
                                                      session_registry::SessionRegistry& sessions,
                                                      const remote_user_directory::RemoteUserDirectory* remote_users,
                                                      const ChannelEntryOrdering& ordering) {
  // The lifecycle lock keeps the targets from leaving while they are resolved; it is released
  // before the store write, so a slow write never holds up logins and logouts (the lists hold
  // names, not sessions).
  RosterResult<std::vector<ResolvedVoiceTarget>> resolved = roster_failure(ChannelMembershipError::LockPoisoned);
  {
    auto lifecycle = sessions.lock_lifecycle();
    if (!lifecycle) return roster_failure(ChannelMembershipError::LockPoisoned);
    resolved = resolve_voice_targets(request.targets, sessions, remote_users);
  }
  if (!resolved) return roster_failure(resolved.error());
  return with_roster_write_lock(service, [&]() -> RosterResult<VoiceChangeResult> {
    auto policy = channel_membership::snapshot_channel_speak_policy(service.registry, request.actor,
                                                                    request.actor_level, request.channel);
    if (!policy) return roster_failure(policy.error());
    if (!*policy) return VoiceChangeResult{.status = VoiceChangeStatus::NoSuchChannel};
    auto& current = **policy;
    if (!current.is_operator) return VoiceChangeResult{.status = VoiceChangeStatus::NotPermitted};
    VoiceChangeResult result;
    result.name = current.name;
    for (const auto& target : *resolved) result.targets.push_back(target.name);
    if (!current.moderated || current.min_level >= kRosterStaffLevel) {
      result.status = VoiceChangeStatus::NotModerated;
      if (request.take && !current.voices.empty()) {
        if (auto cleared = write_voices(service, current.locally_registered, current.name, {}); !cleared) {
          return roster_failure(cleared.error());
        }
        current.voices.clear();
      }
      result.voices = std::move(current.voices);
      return result;
    }
    auto held = channel_membership::channel_entry_orders(service.registry, current.name, ChannelEntryList::Voices);
    if (!held) return roster_failure(held.error());
    const std::vector<std::string> keys = entry_keys(ChannelEntryList::Voices, *resolved, &ResolvedVoiceTarget::name);
    const auto plan = channel_membership::plan_entry_orders(ordering, *held ? (*held)->entries : ChannelEntryOrders{},
                                                            keys);
    std::vector<std::string> voices = current.voices;
    bool changed = false;
    for (std::size_t i = 0; i < resolved->size(); ++i) {
      const ResolvedVoiceTarget& target = (*resolved)[i];
      if (!plan.applies[i]) {
        // A later change of this user's voice is held: this one changes nothing.
        result.outcomes.push_back(request.take ? VoiceOutcomeCode::NotVoiced : VoiceOutcomeCode::NotNeeded);
        continue;
      }
      if (!accounts::validate_user_name(target.name, service.user_name_mode)) {
        result.outcomes.push_back(VoiceOutcomeCode::InvalidName);
        continue;
      }
      const auto found = find_folded(voices, target.name);
      const bool staff = target.level >= kRosterStaffLevel;
      VoiceOutcomeCode code = VoiceOutcomeCode::Changed;
      if (!request.take) {
        if (found != voices.end() || staff) {
          code = VoiceOutcomeCode::NotNeeded;
        } else {
          voices.push_back(target.name);
        }
      } else if (found == voices.end()) {
        code = VoiceOutcomeCode::NotVoiced;
      } else if (staff) {
        code = VoiceOutcomeCode::KeptStaff;
      } else {
        voices.erase(found);
      }
      changed = changed || code == VoiceOutcomeCode::Changed;
      result.outcomes.push_back(code);
    }
    if (changed) {
      if (auto written = write_voices(service, current.locally_registered, current.name, voices); !written) {
        return roster_failure(written.error());
      }
      result.voices = std::move(voices);
    } else {
      result.voices = std::move(current.voices);
    }
    if (plan.order && (changed || plan.linked)) {
      std::vector<std::string> touched;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (plan.applies[i]) touched.push_back(keys[i]);
      }
      if (auto stored = channel_membership::store_channel_entry_orders(service.registry, current.name,
                                                                       ChannelEntryList::Voices, touched, *plan.order);
          !stored) {
        return roster_failure(stored.error());
      }
      if (!plan.linked) result.taken = plan.order;
    }
    return result;
  });
}

RosterResult<std::optional<LinkedOperatorChange>> apply_linked_operator_change(const ChannelListService& service,
                                                                               std::string_view channel,
                                                                               std::string_view nick,
                                                                               std::uint64_t level,
                                                                               bool member_not_required, bool grant) {
  return with_roster_write_lock(service, [&]() -> RosterResult<std::optional<LinkedOperatorChange>> {
    const auto decide = [&](const channel_membership::OperatorChangeContext& context) -> std::optional<LinkedGrantOutcome> {
      if (!context.moderated || !(context.is_member || member_not_required)) return LinkedGrantOutcome::NotApplicable;
      if (context.is_operator == grant) return LinkedGrantOutcome::Unchanged;
      if (!grant) return LinkedGrantOutcome::RemovalNotApplied;
      return std::nullopt;  // a grant to make
    };
    auto context = channel_membership::operator_change_context(service.registry, nick, level, channel);
    if (!context) return roster_failure(context.error());
    if (!*context) return std::nullopt;
    if (auto decided = decide(**context)) return LinkedOperatorChange{(*context)->name, *decided};
    std::optional<RegisteredChannelList> list;
    if ((*context)->locally_registered) {
      auto synced = resync_roster(service);
      if (!synced) return roster_failure(synced.error());
      list = std::move(*synced);
      auto again = channel_membership::operator_change_context(service.registry, nick, level, channel);
      if (!again) return roster_failure(again.error());
      if (!*again) return std::nullopt;
      if (auto decided = decide(**again)) return LinkedOperatorChange{(*again)->name, *decided};
    }
    auto granted = channel_membership::grant_linked_channel_operator_in_registry(service.registry, channel, nick,
                                                                                 service.user_name_mode);
    if (!granted) return roster_failure(granted.error());
    const std::string name = granted->name.value_or((*context)->name);
    if (granted->outcomes.size() != 1 || granted->outcomes.front() != OperatorChangeCode::Done) {
      const bool already = !granted->outcomes.empty() && granted->outcomes.front() == OperatorChangeCode::AlreadyOperator;
      return LinkedOperatorChange{name, already ? LinkedGrantOutcome::Unchanged : LinkedGrantOutcome::NotApplicable};
    }
    if (list && granted->locally_registered) {
      if (auto stored = store_operators_and_project(service, list->revision, name, granted->operators); !stored) {
        return roster_failure(stored.error());
      }
    }
    return LinkedOperatorChange{name, LinkedGrantOutcome::Granted};
  });
}

RosterResult<std::optional<LinkedVoiceChange>> apply_linked_voice_change(const ChannelListService& service,
                                                                         std::string_view channel, std::string_view nick,
                                                                         bool member_not_required, bool grant) {
  return with_roster_write_lock(service, [&]() -> RosterResult<std::optional<LinkedVoiceChange>> {
    auto policy = channel_membership::snapshot_channel_speak_policy(service.registry, "", kRosterStaffLevel, channel);
    if (!policy) return roster_failure(policy.error());
    if (!*policy) return std::nullopt;
    auto member = channel_membership::voice_change_context(service.registry, channel, nick);
    if (!member) return roster_failure(member.error());
    if (!*member && !member_not_required) return std::nullopt;
    LinkedVoiceChange change{(*policy)->name, *member ? (*member)->member_nick : std::string(nick), member->has_value(),
                             LinkedGrantOutcome::NotApplicable};
    if (!(*policy)->moderated) return change;
    std::vector<std::string> voices = (*policy)->voices;
    const bool present = find_folded(voices, change.nick) != voices.end();
    if (present || !grant) {
      change.outcome = present && !grant ? LinkedGrantOutcome::RemovalNotApplied : LinkedGrantOutcome::Unchanged;
      return change;
    }
    voices.push_back(change.nick);
    if (auto written = write_voices(service, (*policy)->locally_registered, change.name, std::move(voices)); !written) {
      return roster_failure(written.error());
    }
    change.outcome = LinkedGrantOutcome::Granted;
    return change;
  });
}

RosterResult<void> apply_linked_initial_voices(const ChannelListService& service,
                                               const std::vector<LinkedInitialVoice>& voices) {
  if (voices.empty()) return {};
  return with_roster_write_lock(service, [&]() -> RosterResult<void> {
    // Per channel key, in the order the channels first come: the display name, whether it is
    // stored here, and its voice list with the new names.
    struct Changed {
      std::string key;
      channel_membership::ChannelSpeakPolicy policy;
      bool grew = false;
    };
    std::vector<Changed> changed;
    for (const auto& voice : voices) {
      const std::string key = encoding::lowercase_chars(voice.channel);
      auto at = std::ranges::find(changed, key, &Changed::key);
      if (at == changed.end()) {
        auto policy = channel_membership::snapshot_channel_speak_policy(service.registry, "", kRosterStaffLevel,
                                                                        voice.channel);
        if (!policy) return roster_failure(policy.error());
        // A registered channel stores the voices whatever its mode; the running channel holds
        // them only while it is moderated.
        if (!*policy || (!(*policy)->moderated && !(*policy)->locally_registered)) continue;
        changed.push_back(Changed{key, std::move(**policy), false});
        at = std::prev(changed.end());
      }
      if (find_folded(at->policy.voices, voice.nick) != at->policy.voices.end()) continue;
      at->policy.voices.push_back(voice.nick);
      at->grew = true;
    }
    std::vector<channel::ChannelVoiceList> stored;
    for (const auto& channel : changed) {
      if (channel.grew && channel.policy.locally_registered) stored.emplace_back(channel.policy.name, channel.policy.voices);
    }
    bool kept = true;
    if (!stored.empty()) {
      auto list = channel::load_registered_channels(service.database);
      kept = list && channel::set_registered_voice_lists(service.database, service.user_name_mode, list->revision,
                                                         stored)
                         .has_value();
    }
    for (auto& channel : changed) {
      if (!channel.grew || !channel.policy.moderated) continue;
      auto set = channel_membership::replace_channel_voices_in_registry(service.registry, channel.policy.name,
                                                                        std::move(channel.policy.voices));
      if (!set) return roster_failure(set.error());
    }
    if (!kept) return roster_failure(ChannelMembershipError::Storage);
    return {};
  });
}

}  // namespace korvane::channel_list
