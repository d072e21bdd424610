#pragma once
// The copies of committed sessions that lookups hand out. Shared members (the open flag, the
// egress, the ignore list, the attachment's handle) are shared with the entry, the rest copied.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/session_registry/session_entry.hpp"

namespace korvane::session_registry {

// Every member of a committed entry from `identity` to `first_terminal`.
using SessionSnapshot = CommittedSession;

struct SessionProfile {
  std::uint8_t level = 0;
  std::string display_name;
  SessionHandle handle;
  std::uint64_t login_time = 0;
  std::uint16_t data_port = 0;
  std::array<std::uint8_t, 4> identity_flag_bytes{};
  std::uint8_t identity_byte = 0;
  bool hides_error = false;
  bool muzzled = false;
  std::uint8_t first_login_flag = 0;
};

struct PresenceView {
  std::uint64_t uploads_total = 0;
  std::uint64_t downloads_total = 0;
  bool transfer_totals_observed = false;
  // The client's transfer state as it last reported or changed it; a limit the client reported
  // as negative is none.
  std::uint64_t downloads_in_progress = 0;
  std::uint64_t uploads_in_progress = 0;
  std::optional<std::int64_t> reported_limit_a;
  std::optional<std::int64_t> reported_limit_b;
  std::uint8_t level = 0;
  std::string display_name;
  std::string secondary_text;
  SessionHandle share_key;
  std::uint64_t share_count = 0;
  std::uint64_t login_time = 0;
  std::uint16_t data_port = 0;
  std::uint16_t whois_value = 0;
  std::array<std::uint8_t, 4> identity_flag_bytes{};
  std::uint8_t identity_byte = 0;
  bool hides_whois = false;
  bool cloaked = false;
  std::uint8_t link_speed = 0;
};

// The part of a presence a search result shows of the session that holds a row, as the registry
// keeps it: the texts are views into the registry's entry, valid only while the registry hands
// the presence to its visitor (under its lock).
struct HolderPresence {
  std::string_view display_name;
  std::string_view secondary_text;
  // The session's address field: the presence byte (1 when present), then the four bytes.
  std::array<std::uint8_t, 5> ipv4_field{};
  std::uint16_t data_port = 0;
  std::uint8_t link_speed = 0;
  bool transfer_counters_reported = false;
  std::uint64_t uploads_in_progress = 0;
  std::uint64_t downloads_in_progress = 0;
  std::optional<std::int64_t> reported_limit_a;
  // The share keys of the user's live sessions when there are several; empty otherwise.
  std::vector<SessionHandle> user_sessions;
  // The session's open flag. A removal lowers it before the session stops being active, and it
  // never comes back up: while it reads true, the session is still active.
  OpenFlag open;
};

struct SessionOriginRow {
  std::string secondary_text;
  std::uint64_t login_time = 0;
  std::uint16_t data_port = 0;
  std::uint16_t whois_value = 0;
  PeerAddress peer_address;
  std::array<std::uint8_t, 4> identity_flag_bytes{};
  std::uint8_t identity_byte = 0;
};

struct OnlineUserRow {
  std::uint8_t level = 0;
  std::string display_name;
  std::string secondary_text;
  std::uint64_t share_count = 0;
  std::uint64_t login_time = 0;
  bool cloaked = false;
  std::uint8_t link_speed = 0;
};

// One session of an online-users page, from its presence row; the share count is filled last.
struct OnlinePageRow {
  std::string index_key;
  PresenceRow row;
  std::uint64_t share_count = 0;
};

struct OnlineUserPage {
  std::vector<OnlinePageRow> rows;
  std::optional<std::string> next_cursor;  // present only when more rows follow
  std::uint64_t total = 0;
  std::uint64_t published_revision = 0;
};

// How far a name is in the registry: not at all, only reserved, or committed.
enum class NamePresence : std::uint8_t { Absent = 0, ReservedOnly = 1, Committed = 2 };

struct LiveSessionLevel {
  SessionId id;
  std::uint64_t generation = 0;
  std::uint8_t level = 0;
  friend bool operator==(const LiveSessionLevel&, const LiveSessionLevel&) = default;
};

// One committed session of a user as a private message reaches it.
struct MessageTerminal {
  SessionHandle handle;
  UserEgress egress;
  std::uint64_t hidden_categories = 0;
  bool utf8_text = false;
  bool open = false;  // the session's open flag as it was read
};

// A user as a private message to it reads it: its primary session's standing and every
// committed session, in registry order; no snapshot of either is copied.
struct MessageRecipientRead {
  std::uint8_t level = 0;
  bool cloaked = false;
  bool utf8_text = false;
  std::string display_name;
  std::vector<MessageTerminal> terminals;
};

// One recipient of a notice.
struct RecipientSnapshot {
  CommittedIdentity identity;
  OpenFlag session_open;
  UserEgress egress;
  SessionHandle share_key;
};

// One online user as a link event looks it up by name: from its primary session.
struct LocalUserListing {
  std::string name_key;
  std::string display_name;
  std::string secondary_text;
  std::uint8_t level = 0;
};

// One user of the administrator's online list, from the user's primary session.
struct OnlineUserEntry {
  std::string name_key;
  std::string entry_id;  // the primary session's id text
  std::string display_name;
  std::uint8_t level = 0;
  std::uint64_t share_count = 0;
  std::string client_software;
  std::uint8_t link_speed = 0;
  std::array<std::uint8_t, 5> ipv4_field{};
  PeerAddress peer_address;
  bool muzzled = false;
  bool cloaked = false;
  std::uint32_t terminal_count = 0;  // the user's live sessions
  SessionHandle share_key;
};

struct OnlineUserWindowRequest {
  std::optional<std::string> after_name_key;  // only users whose name key sorts after it
  std::size_t limit = 0;                      // rows copied at most; 0 copies every kept user
  // Which users count, by display name; none keeps every user. Called under the lock.
  std::function<bool(std::string_view display_name)> keep;
};

struct OnlineUserWindow {
  std::uint64_t revision = 0;  // the registry revision the copy was made at
  std::uint64_t total = 0;     // every kept user, before and after the window
  std::vector<OnlineUserEntry> entries;
  bool more = false;           // kept users follow the window
};

}  // namespace korvane::session_registry
