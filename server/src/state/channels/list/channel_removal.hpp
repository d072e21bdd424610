#pragma once
// Emptying a channel (clear) or removing it (drop) at a user's command or a linked server's
// event: every local member taken out through the registry, a dropped registered channel
// deleted from the store first (so a failed write leaves the channel as it was), and the linked
// users' membership index of the channel forgotten. The caller delivers the notices and sends
// the operator notice. Everything here blocks: run it on the blocking pool.
//
// The members are taken out under the session registry's lifecycle lock (which a session's end
// and a server-initiated join take around their own membership changes), then the channel-list
// write lock. A drop deletes the stored row before that, under the write lock alone, so no
// session lock is held across the store write.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/traffic/channel_part.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::channel_list {

enum class ChannelRemovalStatus : std::uint8_t { NoSuchChannel = 0, PermissionDenied = 1, Removed = 2 };

struct ChannelRemoval {
  ChannelRemovalStatus status = ChannelRemovalStatus::NoSuchChannel;
  std::optional<channel_membership::ChannelSettingsSnapshot> settings;  // as it was before
  channel_membership::ClearOutcome removed;  // Removed: the frames and the departed nicknames
  // Removed: the users of linked servers that were in it (their membership here forgotten), in
  // the directory's order; empty when the directory could not list them.
  std::vector<std::string> linked_departed;
};

// Where the degraded lines go; empty: standard error.
using RemovalLineWriter = std::function<void(std::string_view)>;

// Whose removal it is. A user here removes a channel whose level its own reaches. A linked
// server's actor clears only a channel below its level, and drops one below its level or of
// level 5, which no level keeps from a linked server's drop.
enum class RemovalStanding : std::uint8_t { LocalUser, LinkedActor };

// The actor's level must reach the channel's (as the standing decides). A failed update of the linked users' index is
// logged ("KORVANE_CHANNEL_CLEAR_DEGRADED remote-projection") and the clear stands. `sessions`
// may be null (no lifecycle lock is taken then).
[[nodiscard]] std::expected<ChannelRemoval, channel_membership::ChannelMembershipError> clear_channel(
    const ChannelListService& service, std::uint64_t actor_level, std::string_view channel,
    session_registry::SessionRegistry* sessions, remote_user_directory::RemoteUserDirectory* remote_users,
    const RemovalLineWriter& write_line = {}, RemovalStanding standing = RemovalStanding::LocalUser);

// As clear_channel, and the channel goes: a registered one is deleted from the store first
// (Storage, nothing changed, when that fails). The degraded line is
// "KORVANE_CHANNEL_DROP_DEGRADED remote-projection".
[[nodiscard]] std::expected<ChannelRemoval, channel_membership::ChannelMembershipError> drop_channel(
    const ChannelListService& service, std::uint64_t actor_level, std::string_view channel,
    session_registry::SessionRegistry* sessions, remote_user_directory::RemoteUserDirectory* remote_users,
    const RemovalLineWriter& write_line = {}, RemovalStanding standing = RemovalStanding::LocalUser);

// The members' 401 and 407 of a removal delivered (the outcome's notices are taken), the
// recipients left out for their encoding counted in one
// "KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED command=<command_word> recipients=<n>" line.
void deliver_removal_notices(channel_membership::ClearOutcome& removed, std::string_view command_word,
                             const RemovalLineWriter& write_line = {});

}  // namespace korvane::channel_list
