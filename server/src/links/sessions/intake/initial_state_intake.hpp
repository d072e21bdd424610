#pragma once
// What a new peer tells this server before its statistics close its initial state: the servers
// behind it and their aliases, its bans, its registered accounts, its online users and its
// channels with their members, operators and voices. Each message is checked against the order
// in which a peer sends them (the stage only grows) and against what came before; a peer that
// breaks the order or sends an inconsistent record loses the link, and nothing collected is
// applied. Undecodable rows of the lists are logged and dropped. Everything is kept here until
// the commit takes it whole. Plain code on the frame loop's own state; never waits.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "links/runtime/link_state.hpp"
#include "links/sessions/frame_loop/broadcast_envelope.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "links/transport/link_ban_account_messages.hpp"
#include "links/transport/link_server_messages.hpp"
#include "links/transport/link_user_records.hpp"
#include "secret.hpp"
#include "state/channels/membership/linked_channels.hpp"

namespace korvane::server_link {

// How the handling of one message ends.
enum class LinkFrameOutcome : std::uint8_t {
  Forward,    // accepted; its forward list goes out
  // Accepted; its forward list goes out to the peers of this build only: a peer of another kind
  // would close the link on it (a removal from a user it was never told of).
  ForwardToOwnKind,
  Consume,    // accepted or ignored here; its forward list is dropped
  Skip,       // nothing handled (a discarded envelope, a container)
  Terminate,  // the peer broke the protocol: the link ends with code 4
};

// Where a frame came from: as itself from the peer (the peer's link id), or unwrapped from a
// broadcast envelope (the origin the envelope names).
struct LinkFrameTag {
  bool broadcast = false;
  std::int32_t link_id = 0;
};

// How far a peer's initial state has come; it only grows.
enum class IntakeStage : std::uint8_t { Servers = 0, Bans = 1, Accounts = 2, Users = 3, Channels = 4 };

struct IntakeBalanceRow {
  std::int64_t level = 1;
  std::string name;
  protocol::SecretBytes credential;
  std::int32_t balance = 0;
};

struct IntakeChannelDefinition {
  std::string name;  // as the peer wrote it
  bool flag = false;
  std::string text;
  std::optional<std::uint16_t> limit;
  int level = 1;
  std::uint8_t mode_bits = 0;
  std::optional<std::string> extended_text;
  // The peer sends each setting with its order after its state: one ordered here stays until then.
  bool keep_ordered = false;
  LinkFrame frame;  // the 8008 as received
};

// An operator or voice record of a channel member, with the server that sent it.
struct IntakeChannelRole {
  std::string channel;  // the channel key
  std::string member;
  std::int32_t link_id = 0;
  friend bool operator==(const IntakeChannelRole&, const IntakeChannelRole&) = default;
};

// A channel's mode bit that makes its operators and voices travel with it.
inline constexpr std::uint8_t kChannelModeModerated = 4;

struct InitialStateIntake {
  IntakeStage stage = IntakeStage::Servers;
  std::set<std::int32_t> known_link_ids;
  std::vector<server_link_transport::ServerAnnouncement> announced_servers;  // in arrival order, aliases set on them
  std::optional<std::pair<std::int32_t, std::string>> last_announced_server;
  std::string peer_display_name;
  std::optional<std::pair<std::string, std::uint8_t>> peer_alias;
  std::optional<std::vector<server_link_transport::LinkBanRecord>> ban_rows;
  std::optional<std::vector<server_link_transport::LinkAccountRecord>> account_rows;
  std::vector<server_link_transport::UserRecordMessage> user_rows;
  std::set<std::string> lowered_user_names;
  std::vector<IntakeBalanceRow> balance_rows;
  std::map<std::string, IntakeChannelDefinition> channel_definitions;  // by channel key
  std::vector<std::string> channel_order;                             // keys in arrival order
  std::map<std::string, std::vector<std::string>> channel_members;     // by channel key
  std::vector<IntakeChannelRole> operator_records;
  std::vector<IntakeChannelRole> voice_records;
  // The user rows that came as themselves, in arrival order with their lower-cased names:
  // passed on only once the commit applied them, to the links synchronized or forming then.
  std::vector<std::pair<std::string, LinkFrame>> user_frames;
  // The channel definitions that came as themselves, in arrival order with their channel keys:
  // passed on the same way once the commit applied them, ahead of the joins into them.
  std::vector<std::pair<std::string, LinkFrame>> channel_frames;
};

struct IntakeSettings {
  LinkDirection direction = LinkDirection::Inbound;
  server_link_transport::LinkDialect dialect = server_link_transport::LinkDialect::Korvane;
  bool sync_registered = false;
  std::int32_t peer_link_id = 0;
  std::int32_t own_link_id = 0;
  server_link_transport::LinkLogSink log;
};

// A fresh intake: the peer's and the own link id known, the peer's display name given.
InitialStateIntake new_initial_state_intake(std::int32_t peer_link_id, std::int32_t own_link_id,
                                            std::string peer_display_name);

// Every message but a server announcement or alias makes the intake forget the last
// announcement (an alias names only the server announced right before it).
void note_frame_type(InitialStateIntake& intake, std::uint16_t type);

// Whether the type is one this intake takes during the initial phase (214 is the commit's).
bool is_initial_state_type(std::uint16_t type);

struct IntakeStep {
  LinkFrameOutcome outcome = LinkFrameOutcome::Consume;
};
IntakeStep take_initial_state_frame(InitialStateIntake& intake, const IntakeSettings& settings,
                                    const LinkFrame& frame, const LinkFrameTag& tag);

// A channel definition (8008) as this server takes it: six arguments at least and a channel
// name; none otherwise. The extended text is read from Korvane peers only.
[[nodiscard]] std::optional<IntakeChannelDefinition> parse_channel_definition(
    const LinkFrame& frame, server_link_transport::LinkDialect dialect);
// The definition in the channel registry's terms.
channel_membership::LinkedChannelDefinition linked_channel_definition(const IntakeChannelDefinition& channel);

}  // namespace korvane::server_link
