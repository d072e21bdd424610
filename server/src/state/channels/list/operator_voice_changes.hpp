#pragma once
// A channel's operator and voice lists changed through the channel list service: by a user's
// command (give or take operator status or a voice, one outcome per target) and by a linked
// server's announced grant. For a locally registered channel the stored list is the one that
// counts: operator changes are computed by the registry, stored, then projected back; voice
// changes are stored first and then set in the registry, so a failed store write leaves both
// lists as they were. Everything here blocks: run it on the blocking pool.
//
// Lock order: the session registry's lifecycle lock (voice changes, only while the targets are
// resolved), then the channel-list write lock, then the registry mutex.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/entry_orders.hpp"
#include "state/channels/membership/channel_setters.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::channel_list {

using channel_membership::ChannelEntryOrdering;
using channel_membership::ChannelMembershipError;
using channel_membership::OperatorChangeResult;
using channel_membership::OperatorChangeTarget;

// Gives (take false) or takes operator status for each target. For a locally registered channel
// the list is written only when the change took effect, under a freshly projected revision. With
// `ordering`, a target whose own order the change does not pass keeps its status (answered as
// already an operator, or not one); a change made here takes one order for every target it names
// when it changed one of them (`taken`).
[[nodiscard]] std::expected<OperatorChangeResult, ChannelMembershipError> change_channel_operators(
    const ChannelListService& service, std::uint64_t actor_level, std::string_view channel,
    const std::vector<OperatorChangeTarget>& targets, bool take, const ChannelEntryOrdering& ordering = {});

enum class VoiceOutcomeCode : std::uint8_t {
  Changed = 0,
  InvalidName = 1,
  NotNeeded = 2,   // give: voiced already, or Moderator and above need none
  NotVoiced = 3,   // take: not in the list
  KeptStaff = 4,   // take: the target is Moderator or above; the entry stays
};

enum class VoiceChangeStatus : std::uint8_t { Applied = 0, NoSuchChannel = 1, NotPermitted = 2, NotModerated = 3 };

struct VoiceChangeResult {
  VoiceChangeStatus status = VoiceChangeStatus::Applied;
  std::vector<VoiceOutcomeCode> outcomes;  // Applied: one per target
  std::string name;                        // the channel's display name (Applied, NotModerated)
  std::vector<std::string> voices;         // the voice list after the change
  std::vector<std::string> targets;        // the targets' names as the server knows them
  // The order a change made here took, when it changed a voice: only then does it go to the
  // linked servers.
  std::optional<protocol::ChangeOrder> taken;
};

struct VoiceChangeRequest {
  std::string actor;
  std::uint64_t actor_level = 0;
  std::string channel;
  std::vector<std::string> targets;  // as typed
  bool take = false;
};

// The actor must count as a channel operator. In a channel that is not moderated, or whose level
// is Moderator or above, voices do not apply: a take clears the whole list. Targets are found
// among the local sessions, then among the linked users; an unknown one counts as a User. With
// `ordering`, as for operators: a target whose order the change does not pass keeps its voice.
[[nodiscard]] std::expected<VoiceChangeResult, ChannelMembershipError> change_channel_voices(
    const ChannelListService& service, const VoiceChangeRequest& request,
    session_registry::SessionRegistry& sessions, const remote_user_directory::RemoteUserDirectory* remote_users,
    const ChannelEntryOrdering& ordering = {});

enum class LinkedGrantOutcome : std::uint8_t { NotApplicable = 0, Unchanged = 1, Granted = 2, RemovalNotApplied = 3 };

struct LinkedOperatorChange {
  std::string name;  // the channel's display name
  LinkedGrantOutcome outcome = LinkedGrantOutcome::NotApplicable;
};

// A linked server's operator grant (a removal is never applied here). None: no such channel.
[[nodiscard]] std::expected<std::optional<LinkedOperatorChange>, ChannelMembershipError> apply_linked_operator_change(
    const ChannelListService& service, std::string_view channel, std::string_view nick, std::uint64_t level,
    bool member_not_required, bool grant);

struct LinkedVoiceChange {
  std::string name;  // the channel's display name
  std::string nick;  // as the member shows in the channel, or as given
  bool is_member = false;
  LinkedGrantOutcome outcome = LinkedGrantOutcome::NotApplicable;
};

// A linked server's voice grant. None: no such channel, or the user is no member while one is
// required.
[[nodiscard]] std::expected<std::optional<LinkedVoiceChange>, ChannelMembershipError> apply_linked_voice_change(
    const ChannelListService& service, std::string_view channel, std::string_view nick, bool member_not_required,
    bool grant);

// One voice a linked server's initial state gives one of its users in a channel.
struct LinkedInitialVoice {
  std::string channel;
  std::string nick;
};

// The voices of a linked server's initial state (unknown channels and names voiced already change
// nothing): the locally registered channels' lists stored, whatever their mode, in one write under
// the revision read just before it, then the lists of the moderated channels set in the registry.
// Storage when the store could not be read or written; the registry has the voices all the same,
// as the link's state does.
[[nodiscard]] std::expected<void, ChannelMembershipError> apply_linked_initial_voices(
    const ChannelListService& service, const std::vector<LinkedInitialVoice>& voices);

}  // namespace korvane::channel_list
