#pragma once
// The values the link services take and answer: where a routed send goes, what the relays and
// routed sends report, the outcomes of the control operations and the rows of the link
// snapshots. Plain values, so that every caller of the services can hold them without the link
// layer's locks or queues.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "links/runtime/link_flood_result.hpp"
#include "links/transport/link_server_messages.hpp"
#include "links/transport/link_user_records.hpp"
#include "secret.hpp"

namespace korvane::link_services {

using server_link::LinkFloodFailure;
using server_link::LinkFloodResult;
using LinkGeneration = std::uint64_t;

// One server of the network as a caller learnt it: its link id and the generation of the link
// session that carries its route. Generation 0 means whichever session serves the route now.
struct LinkRecipient {
  std::int32_t link_id = 0;
  LinkGeneration generation = 0;
  friend bool operator==(const LinkRecipient&, const LinkRecipient&) = default;
};

// What a relay to some or all linked servers did.
enum class LinkRelayFailure : std::uint8_t {
  Encoding = 0,  // the first text has no CP932 form, or the payload cannot be converted
  TooLong = 1,   // the message is past the link payload limit; nothing was sent
};
struct LinkRelayHandled {
  bool routed_send_failed = false;  // one recipient, and its send was not queued
  friend bool operator==(const LinkRelayHandled&, const LinkRelayHandled&) = default;
};
using LinkRelayResult = std::expected<LinkRelayHandled, LinkRelayFailure>;

// What a routed send to a list of servers did: the number of targets when every send was
// queued; a failure when at least one was not (the others were still sent).
struct LinkSendFailed {
  friend bool operator==(const LinkSendFailed&, const LinkSendFailed&) = default;
};
using LinkSendResult = std::expected<std::size_t, LinkSendFailed>;

// --- Control operations ---
enum class ConnectOutcome : std::uint8_t { Started = 0, AlreadyLinked = 1, NotConfigured = 2, Failed = 3 };
struct ConnectAnswer {
  ConnectOutcome outcome = ConnectOutcome::Failed;
  std::string target;  // host, a colon and the port (0: any configured port)
};
enum class RemoveOutcome : std::uint8_t { Removed = 0, NotConfigured = 1, StillLinked = 2, DeleteFailed = 3 };
enum class DisconnectOutcome : std::uint8_t { NoSuchServer = 0, NotLinked = 1, Disconnected = 2, Failed = 3 };
struct DisconnectAnswer {
  DisconnectOutcome outcome = DisconnectOutcome::NoSuchServer;
  std::string server_name;  // as the registry spells it
};

// --- Snapshot rows ---
// A name of the registry and its fourth text (the server name it announced).
struct LinkRegistryPair {
  std::string name;
  std::string server_name;
  friend bool operator==(const LinkRegistryPair&, const LinkRegistryPair&) = default;
};
// A server of the registry: its announcement, the generation of the link it came through, and
// the direct link it is reached through (none for a direct link itself).
struct LinkedServerRow {
  server_link_transport::ServerAnnouncement server;
  LinkGeneration generation = 0;
  std::optional<std::string> reached_through;
  friend bool operator==(const LinkedServerRow&, const LinkedServerRow&) = default;
};
// A user a linked server reports: its nickname and the two names of its server.
struct AttachedUserRecord {
  std::string nickname;
  std::string server_host;
  std::string server_alias;
  friend bool operator==(const AttachedUserRecord&, const AttachedUserRecord&) = default;
};
// What the link state holds for the session of a registry entry.
struct LinkSessionView {
  LinkGeneration generation = 0;
  std::uint8_t state = 0;         // 3: synchronized
  std::uint8_t text_dialect = 2;  // 0 CP932, 1 UTF-8, 2 not known
  std::uint8_t link_dialect = 0;  // 0 to 3
  friend bool operator==(const LinkSessionView&, const LinkSessionView&) = default;
};
struct RegistrySessionRow {
  LinkedServerRow row;
  std::optional<LinkSessionView> session;
  friend bool operator==(const RegistrySessionRow&, const RegistrySessionRow&) = default;
};
// A route of the network: a server's link id and the neighbour it is reached through.
struct LinkRoutePair {
  std::int32_t link_id = 0;
  std::string neighbour;
  friend bool operator==(const LinkRoutePair&, const LinkRoutePair&) = default;
};
// An item of the runtime's listing source joined with its registry entry (none when the
// registry has no entry for it).
struct FilteredRegistryRow {
  std::string name;
  std::optional<LinkedServerRow> entry;
  friend bool operator==(const FilteredRegistryRow&, const FilteredRegistryRow&) = default;
};

// A user of a guild peer as the guild service hands it over, announced to the links as 8013.
struct GuildUserRecord {
  server_link_transport::LinkUserFields user;
  protocol::SecretBytes credential;
};

}  // namespace korvane::link_services
