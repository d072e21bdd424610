#include "state/channels/list/channel_blocking.hpp"

#include <optional>
#include <utility>

#include "base/lock_rank/lock_rank.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/channels/membership/registry/registered_projection.hpp"

namespace korvane::channel_list {
namespace {

// Awaits the job on the blocking pool; an exception out of it, or the job's cancellation, is
// Storage.
template <class T, class Job>
ChannelAnswer<T> await_channel_job(Job job) {
  try {
    co_return co_await rt::run_blocking(std::move(job));
  } catch (...) {
  }
  co_return std::unexpected(ChannelMembershipError::Storage);
}

// A clear or drop; the operation takes the lifecycle lock itself, around the membership step.
// A linked actor's job holds the user-ownership lock (the remote-user directory's) around the
// whole operation, taken first.
ChannelAnswer<ChannelRemoval> removal_blocking(bool drop, const ChannelListService& service, std::uint64_t actor_level,
                                               std::string channel,
                                               std::shared_ptr<session_registry::SessionRegistry> sessions,
                                               std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users,
                                               RemovalLineWriter write_line,
                                               RemovalStanding standing = RemovalStanding::LocalUser) {
  auto job = [drop, service, actor_level, channel = std::move(channel), sessions = std::move(sessions),
              remote_users = std::move(remote_users), write_line = std::move(write_line), standing] {
    std::optional<lock_rank::RankedLock> ownership;
    if (standing == RemovalStanding::LinkedActor && remote_users && remote_users->user_ownership_lock()) {
      ownership.emplace(*remote_users->user_ownership_lock(), lock_rank::LockRank::UserOwnership);
    }
    return drop ? drop_channel(service, actor_level, channel, sessions.get(), remote_users.get(), write_line, standing)
                : clear_channel(service, actor_level, channel, sessions.get(), remote_users.get(), write_line,
                                standing);
  };
  return await_channel_job<ChannelRemoval>(std::move(job));
}

}  // namespace

ChannelAnswer<ChannelRegistration> register_channel_blocking(const ChannelListService& service, std::string name,
                                                             bool prefix_hash) {
  auto job = [service, name = std::move(name), prefix_hash] { return register_channel(service, name, prefix_hash); };
  return await_channel_job<ChannelRegistration>(std::move(job));
}

ChannelAnswer<std::optional<ModeChange>> set_channel_mode_blocking(const ChannelListService& service,
                                                                   std::string channel, std::uint64_t mode,
                                                                   RegistrationRequest request,
                                                                   ChannelModeOrdering ordering) {
  auto job = [service, channel = std::move(channel), mode, request, ordering = std::move(ordering)] {
    return set_channel_mode(service, channel, mode, request, ordering);
  };
  return await_channel_job<std::optional<ModeChange>>(std::move(job));
}

ChannelAnswer<LevelChange> set_channel_level_blocking(const ChannelListService& service, std::string channel,
                                                      std::uint64_t actor_level, std::uint64_t level,
                                                      ChannelChangeOrdering ordering) {
  auto job = [service, channel = std::move(channel), actor_level, level, ordering = std::move(ordering)] {
    return set_channel_level(service, channel, actor_level, level, ordering);
  };
  return await_channel_job<LevelChange>(std::move(job));
}

ChannelAnswer<std::optional<LimitChange>> set_channel_limit_blocking(const ChannelListService& service,
                                                                     std::string channel, std::uint16_t limit,
                                                                     ChannelChangeOrdering ordering) {
  auto job = [service, channel = std::move(channel), limit, ordering = std::move(ordering)] {
    return set_channel_limit(service, channel, limit, ordering);
  };
  return await_channel_job<std::optional<LimitChange>>(std::move(job));
}

ChannelAnswer<channel_membership::ChannelUpdateOutcome> set_channel_topic_blocking(const ChannelListService& service,
                                                                                   std::string channel,
                                                                                   std::string topic, bool allow_rtf,
                                                                                   ChannelChangeOrdering ordering) {
  auto job = [service, channel = std::move(channel), topic = std::move(topic), allow_rtf,
              ordering = std::move(ordering)] { return set_channel_topic(service, channel, topic, allow_rtf, ordering); };
  return await_channel_job<channel_membership::ChannelUpdateOutcome>(std::move(job));
}

ChannelAnswer<OperatorChangeResult> change_channel_operators_blocking(const ChannelListService& service,
                                                                      std::uint64_t actor_level, std::string channel,
                                                                      std::vector<OperatorChangeTarget> targets,
                                                                      bool take, ChannelEntryOrdering ordering) {
  auto job = [service, actor_level, channel = std::move(channel), targets = std::move(targets), take,
              ordering = std::move(ordering)] {
    return change_channel_operators(service, actor_level, channel, targets, take, ordering);
  };
  return await_channel_job<OperatorChangeResult>(std::move(job));
}

ChannelAnswer<VoiceChangeResult> change_channel_voices_blocking(
    const ChannelListService& service, VoiceChangeRequest request,
    std::shared_ptr<session_registry::SessionRegistry> sessions,
    std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users, ChannelEntryOrdering ordering) {
  auto job = [service, request = std::move(request), sessions = std::move(sessions),
              remote_users = std::move(remote_users),
              ordering = std::move(ordering)]() -> std::expected<VoiceChangeResult, ChannelMembershipError> {
    if (!sessions) return std::unexpected(ChannelMembershipError::Storage);
    return change_channel_voices(service, request, *sessions, remote_users.get(), ordering);
  };
  return await_channel_job<VoiceChangeResult>(std::move(job));
}

ChannelAnswer<ChannelRemoval> clear_channel_blocking(const ChannelListService& service, std::uint64_t actor_level,
                                                     std::string channel,
                                                     std::shared_ptr<session_registry::SessionRegistry> sessions,
                                                     std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users,
                                                     RemovalLineWriter write_line) {
  return removal_blocking(false, service, actor_level, std::move(channel), std::move(sessions),
                          std::move(remote_users), std::move(write_line));
}

ChannelAnswer<ChannelRemoval> drop_channel_blocking(const ChannelListService& service, std::uint64_t actor_level,
                                                    std::string channel,
                                                    std::shared_ptr<session_registry::SessionRegistry> sessions,
                                                    std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users,
                                                    RemovalLineWriter write_line) {
  return removal_blocking(true, service, actor_level, std::move(channel), std::move(sessions),
                          std::move(remote_users), std::move(write_line));
}

ChannelAnswer<std::optional<BanChange>> change_channel_bans_blocking(const ChannelListService& service,
                                                                    std::optional<BanActor> actor,
                                                                    std::string channel, BanAction action,
                                                                    ChannelEntryOrdering ordering) {
  auto job = [service, actor = std::move(actor), channel = std::move(channel), action = std::move(action),
              ordering = std::move(ordering)] {
    return change_channel_bans(service, actor, channel, action, ordering);
  };
  return await_channel_job<std::optional<BanChange>>(std::move(job));
}

ChannelAnswer<std::vector<channel_membership::MembershipOutcome>> part_sessions_blocking(
    const ChannelListService& service, std::vector<session_registry::SessionHandle> leavers, std::string channel,
    std::shared_ptr<session_registry::SessionRegistry> sessions) {
  using Outcomes = std::vector<channel_membership::MembershipOutcome>;
  auto job = [service, leavers = std::move(leavers), channel = std::move(channel),
              sessions = std::move(sessions)]() -> std::expected<Outcomes, ChannelMembershipError> {
    // A stale registered record is brought up to date first; a failed read parts all the same.
    if (auto list = channel::load_registered_channels(service.database)) {
      (void)channel_membership::apply_registered_channels(service.registry, *list);
    }
    const auto part_all = [&]() -> std::expected<Outcomes, ChannelMembershipError> {
      Outcomes outcomes;
      outcomes.reserve(leavers.size());
      for (const auto& leaver : leavers) {
        auto parted = channel_membership::part_channel(service.registry, leaver, channel, true, true);
        if (!parted) return std::unexpected(parted.error());
        outcomes.push_back(std::move(*parted));
      }
      return outcomes;
    };
    if (!sessions) return part_all();
    auto lifecycle = sessions->lock_lifecycle();
    if (!lifecycle) return std::unexpected(ChannelMembershipError::LockPoisoned);
    return part_all();
  };
  return await_channel_job<Outcomes>(std::move(job));
}

ChannelAnswer<channel::LoadedChannelState> load_channel_state_blocking(const ChannelListService& service) {
  auto job = [service]() -> std::expected<channel::LoadedChannelState, ChannelMembershipError> {
    auto loaded = load_current_channel_state(service);
    if (!loaded) return std::unexpected(ChannelMembershipError::Storage);
    return std::move(*loaded);
  };
  return await_channel_job<channel::LoadedChannelState>(std::move(job));
}

ChannelAnswer<std::shared_ptr<const channel::RegisteredChannelList>> load_registered_channels_blocking(
    const ChannelListService& service) {
  auto job = [service]() -> std::expected<std::shared_ptr<const channel::RegisteredChannelList>, ChannelMembershipError> {
    auto list = current_registered_channels(service);
    if (!list) return std::unexpected(ChannelMembershipError::Storage);
    return std::move(*list);
  };
  return await_channel_job<std::shared_ptr<const channel::RegisteredChannelList>>(std::move(job));
}

ChannelAnswer<ChannelRemoval> remove_channel_for_linked_actor_blocking(
    const ChannelListService& service, bool drop, std::uint64_t actor_level, std::string channel,
    std::shared_ptr<session_registry::SessionRegistry> sessions,
    std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users, RemovalLineWriter write_line) {
  return removal_blocking(drop, service, actor_level, std::move(channel), std::move(sessions), std::move(remote_users),
                          std::move(write_line), RemovalStanding::LinkedActor);
}

}  // namespace korvane::channel_list
