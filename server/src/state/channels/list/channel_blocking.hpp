#pragma once
// The channel list operations as command execution awaits them: each copies the service handle
// and its arguments into one job on the blocking pool and answers the operation's own result.
// A job that ends by an exception (or is cancelled at shutdown) answers Storage. A command that
// is dropped while it waits does not stop the job: the change still takes effect and its result
// is discarded. Clear and drop take their members out under the session registry's lifecycle
// lock, which a server-initiated join also holds around its registry join, so neither overtakes
// the other; a drop's store write comes before that lock.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rt/awaitable.hpp"
#include "state/channels/list/channel_ban_changes.hpp"
#include "state/channels/list/channel_removal.hpp"
#include "state/channels/list/channel_settings_changes.hpp"
#include "state/channels/list/operator_voice_changes.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/traffic/channel_part.hpp"

namespace korvane::channel_list {

template <class T>
using ChannelAnswer = rt::Awaitable<std::expected<T, ChannelMembershipError>>;

ChannelAnswer<ChannelRegistration> register_channel_blocking(const ChannelListService& service, std::string name,
                                                             bool prefix_hash);
ChannelAnswer<std::optional<ModeChange>> set_channel_mode_blocking(const ChannelListService& service,
                                                                   std::string channel, std::uint64_t mode,
                                                                   RegistrationRequest request,
                                                                   ChannelModeOrdering ordering = {});
ChannelAnswer<LevelChange> set_channel_level_blocking(const ChannelListService& service, std::string channel,
                                                      std::uint64_t actor_level, std::uint64_t level,
                                                      ChannelChangeOrdering ordering = {});
ChannelAnswer<std::optional<LimitChange>> set_channel_limit_blocking(const ChannelListService& service,
                                                                     std::string channel, std::uint16_t limit,
                                                                     ChannelChangeOrdering ordering = {});
ChannelAnswer<channel_membership::ChannelUpdateOutcome> set_channel_topic_blocking(const ChannelListService& service,
                                                                                   std::string channel,
                                                                                   std::string topic, bool allow_rtf,
                                                                                   ChannelChangeOrdering ordering = {});
ChannelAnswer<OperatorChangeResult> change_channel_operators_blocking(const ChannelListService& service,
                                                                      std::uint64_t actor_level, std::string channel,
                                                                      std::vector<OperatorChangeTarget> targets,
                                                                      bool take, ChannelEntryOrdering ordering = {});
ChannelAnswer<VoiceChangeResult> change_channel_voices_blocking(
    const ChannelListService& service, VoiceChangeRequest request,
    std::shared_ptr<session_registry::SessionRegistry> sessions,
    std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users, ChannelEntryOrdering ordering = {});
ChannelAnswer<ChannelRemoval> clear_channel_blocking(
    const ChannelListService& service, std::uint64_t actor_level, std::string channel,
    std::shared_ptr<session_registry::SessionRegistry> sessions,
    std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users, RemovalLineWriter write_line = {});
ChannelAnswer<ChannelRemoval> drop_channel_blocking(
    const ChannelListService& service, std::uint64_t actor_level, std::string channel,
    std::shared_ptr<session_registry::SessionRegistry> sessions,
    std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users, RemovalLineWriter write_line = {});
// The clear (`drop` false) or drop a linked server's actor asks for (RemovalStanding::
// LinkedActor), run under the user-ownership lock of the remote-user directory, taken before any
// other and released when the job ends: whatever follows the removal (the parts told to the
// links among it) runs without it, so nothing waits for a link while holding it.
ChannelAnswer<ChannelRemoval> remove_channel_for_linked_actor_blocking(
    const ChannelListService& service, bool drop, std::uint64_t actor_level, std::string channel,
    std::shared_ptr<session_registry::SessionRegistry> sessions,
    std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users, RemovalLineWriter write_line = {});

ChannelAnswer<std::optional<BanChange>> change_channel_bans_blocking(const ChannelListService& service,
                                                                    std::optional<BanActor> actor,
                                                                    std::string channel, BanAction action,
                                                                    ChannelEntryOrdering ordering = {});

// Each listed session leaves the channel (`channel` is text), in order, each acknowledged with
// its 401, after the registered channels were brought up to date (the store read once). The
// parts run under the session registry's lifecycle lock, so none outlives or overtakes a
// session's end; a session that cannot be shown its 401 still leaves (the skip is counted in its
// outcome). One outcome per session; only LockPoisoned (or a failed job, Storage) fails.
ChannelAnswer<std::vector<channel_membership::MembershipOutcome>> part_sessions_blocking(
    const ChannelListService& service, std::vector<session_registry::SessionHandle> leavers, std::string channel,
    std::shared_ptr<session_registry::SessionRegistry> sessions);

// The stored channels (through the service's cache: current_registered_channels) and the runtime
// policy a join needs; the stored channels alone for a part. Storage when a read fails.
ChannelAnswer<channel::LoadedChannelState> load_channel_state_blocking(const ChannelListService& service);
ChannelAnswer<std::shared_ptr<const channel::RegisteredChannelList>> load_registered_channels_blocking(
    const ChannelListService& service);

}  // namespace korvane::channel_list
