#pragma once
// The channel registry: the server's in-memory picture of every channel that exists right now
// (registered channels projected from the store, ad hoc channels that users create by joining,
// channels that linked servers announce). One mutex guards the whole state; every registry
// operation takes it once, builds what it needs under it and releases it before anything is
// delivered. It is a plain mutex, never held across a wait; callers that hold the channel-list
// write lock or the session registry's membership change lock take those first.
//
// The registry itself never sends: members carry their egress handles only so that the
// operations can hand delivery lists back to their callers.

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "messages/links/ordered_change.hpp"
#include "protocol/text/key.hpp"
#include "rt/sync/sync.hpp"
#include "state/channels/membership/channel_ban_list.hpp"
#include "state/channels/membership/registry/seeded_hash.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::channel_notifications {
struct MemberAddress;
}

namespace korvane::session_registry {
struct UserEgress;
}

namespace korvane::channel_membership {

using session_registry::SessionHandle;

// Display texts "invalid channel" ... "channel storage failed"; diagnostics print the names.
enum class ChannelMembershipError : std::uint8_t {
  InvalidChannel,
  DynamicCreateDenied,
  TooManyChannels,
  ChannelFull,
  PermissionDenied,
  StaleSession,
  Encoding,
  LockPoisoned,
  Storage,
};
std::string_view channel_membership_error_text(ChannelMembershipError error);
std::string_view channel_membership_error_name(ChannelMembershipError error);

// Hashes with a seed of their own (each container gets a fresh one), beside SeededStringHash.
struct SeededSessionHash {
  std::uint64_t seed = 0;
  std::size_t operator()(const SessionHandle& handle) const noexcept;
};
struct SeededNumberHash {
  std::uint64_t seed = 0;
  std::size_t operator()(std::uint16_t number) const noexcept;
};

using ChannelKeySet = std::unordered_set<std::string, SeededStringHash, std::equal_to<>>;
using AnonymousNumberSet = std::unordered_set<std::uint16_t, SeededNumberHash>;
using SessionAliasMap = std::unordered_map<SessionHandle, std::uint16_t, SeededSessionHash>;
using NameAliasMap = std::unordered_map<std::string, std::uint16_t, SeededStringHash, std::equal_to<>>;
using SessionChannelIndex = std::unordered_map<SessionHandle, ChannelKeySet, SeededSessionHash>;

ChannelKeySet new_channel_key_set();
AnonymousNumberSet new_anonymous_number_set();
SessionAliasMap new_session_alias_map();
NameAliasMap new_name_alias_map();

// Mode bits of a channel.
inline constexpr std::uint64_t kModeRegistered = 1;
inline constexpr std::uint64_t kModePrivate = 2;
inline constexpr std::uint64_t kModeModerated = 4;
inline constexpr std::uint64_t kModeTopic = 8;

// The order of the change that last set each mode letter, by the letter's bit index (bit 1 at 0
// to bit 8 at 3); none: no ordered change set it yet.
using ChannelModeOrders = std::array<std::optional<protocol::ChangeOrder>, 4>;

// The order of the change that last named each entry of a list (a user of the operators or the
// voices, folded; a ban text, without ASCII case). A removal keeps its entry's order, so that an
// older change heard later loses to it.
using ChannelEntryOrders = std::map<std::string, protocol::ChangeOrder, std::less<>>;

// One member session, as the command execution built it from the session's entry.
struct ChannelMember {
  std::uint8_t level = 1;  // UserLevel 0 to 5 at join time
  std::string nickname;
  std::uint64_t share_count = 0;
  std::optional<std::uint32_t> address;  // IPv4, for the ban check
  bool cloaked = false;
  bool utf8 = false;
  std::uint8_t link_speed = 0;
  std::shared_ptr<const session_registry::UserEgress> egress;
  SessionHandle session;
  bool limit_exempt = false;
};

struct ChannelRecord {
  std::optional<std::uint64_t> origin_link;
  std::uint64_t min_level = 1;
  std::string name;  // display name
  std::string topic;
  // The order of the change that set the topic, when one carried it (a change made here, or an
  // ordered change from a linked server); a change of a lower order leaves the topic alone.
  std::optional<protocol::ChangeOrder> topic_order;
  // The same for each mode letter, the member limit and the channel level.
  ChannelModeOrders mode_orders;
  std::optional<protocol::ChangeOrder> limit_order;
  std::optional<protocol::ChangeOrder> level_order;
  // The same for each operator, voice and ban; `ban_clear_order` is that of the last clear of every
  // ban, under which an older ban loses as well.
  ChannelEntryOrders operator_orders;
  ChannelEntryOrders voice_orders;
  ChannelEntryOrders ban_orders;
  std::optional<protocol::ChangeOrder> ban_clear_order;
  std::string motd;
  std::vector<std::string> operators;
  std::vector<std::string> voices;
  ChannelBanList bans;
  std::vector<ChannelMember> members;  // in join order
  // Every member's egress, session and encoding in join order, as the last topic change found
  // them, shared with that change's notices so that building them copies nothing per member.
  // Dropped when a member joins or leaves; a change that finds it unlike the members builds it
  // again (member_addresses_of).
  std::shared_ptr<const std::vector<channel_notifications::MemberAddress>> member_addresses;
  std::string anonymous_label;
  AnonymousNumberSet anonymous_numbers;
  SessionAliasMap session_aliases;
  NameAliasMap name_aliases;  // lower-cased nickname -> number
  std::uint64_t serial = 0;
  std::uint64_t mode = 0;
  std::map<std::uint64_t, std::uint64_t> linked_member_counts;  // no entry is 0
  std::uint16_t member_limit = 100;
  bool registered = false;
  bool locally_registered = false;
  bool is_private = false;
  bool anonymous = false;
};

struct ChannelRegistryState {
  SessionChannelIndex session_channels;
  // The refusal the server's own joins last told each session, by channel name as the join named
  // it; kept only for sessions in session_channels and dropped with them.
  std::map<SessionHandle, std::map<std::string, ChannelMembershipError, std::less<>>> told_join_refusals;
  std::map<std::string, ChannelRecord, std::less<>> channels;  // by channel key
  std::uint64_t next_serial = 0;
  std::uint64_t synced_store_revision = 0;
  std::uint64_t revision = 0;
};

ChannelRegistryState new_channel_registry_state();

enum class ChannelLogEventKind : std::uint8_t { Joined, Parted, Public, Emote, OperatorEmote };

// One event for the channel log: the channel, who, what, when (local time) and the language.
struct ChannelLogEvent {
  std::string_view channel;
  std::string_view speaker;
  ChannelLogEventKind kind = ChannelLogEventKind::Joined;
  std::string_view text;  // the text of a text event
  std::tm local_time{};
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
};

// Queues one channel log line; called under the registry lock, so it must never block.
using ChannelLogSink = std::function<void(const ChannelLogEvent&)>;

// The shared handle: copies share everything.
struct ChannelRegistry {
  std::shared_ptr<const ChannelLogSink> channel_log;  // absent until start-up installs one
  std::shared_ptr<std::atomic<bool>> channel_log_enabled;
  std::shared_ptr<rt::Mutex<ChannelRegistryState>> state;
  std::shared_ptr<std::atomic<bool>> anonymous_leech_identity;  // shared with the policy control
  std::uint64_t payload_limit = 0;  // below 65536
  protocol_text::ProtocolLocale protocol_locale = protocol_text::ProtocolLocale::En;
};

// An empty registry: no channels, no sessions, no log sink, logging off, Leech identity shown.
ChannelRegistry new_channel_registry(std::uint64_t payload_limit, protocol_text::ProtocolLocale locale);

// The channel log hook: hands the event with the local time (UTC when that fails) to the sink
// when there is one and logging is on. Never blocks; may run under the registry lock.
void log_channel_event_now(const ChannelRegistry& registry, std::string_view channel,
                           std::string_view speaker, ChannelLogEventKind kind, std::string_view text = {});

}  // namespace korvane::channel_membership
