#pragma once
// The data model of the session registry: the validated identity a commit copies in, one
// session's entry, the presence row of the ordered index and the lifecycle event. Only the
// registry touches entries, under its `state` lock; other modules get copies (snapshots).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "storage/bans/ban_target_address.hpp"
#include "rt/sync/oneshot.hpp"
#include "secret.hpp"
#include "state/session_registry/registry_error.hpp"
#include "state/session_registry/session_id.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::session_registry {

using PeerAddress = bans::IpAddress;
using AccountId = std::array<std::uint8_t, 16>;

// User levels: Leech 0, User 1, Moderator 2, Admin 3, Elite 4, Console 5.
inline constexpr std::uint8_t kLevelModerator = 2;
inline constexpr std::uint8_t kLevelConsole = 5;

// The user-mode category bits the registry itself reads (a set bit hides the category).
namespace category {
inline constexpr std::uint64_t kError = 0x2;
inline constexpr std::uint64_t kAnnounce = 0x4;
inline constexpr std::uint64_t kKill = 0x200;
inline constexpr std::uint64_t kLevel = 0x400;
inline constexpr std::uint64_t kMuzzle = 0x1000;
inline constexpr std::uint64_t kWallop = 0x4000;
inline constexpr std::uint64_t kCloak = 0x8000;
inline constexpr std::uint64_t kWhois = 0x40000;
inline constexpr std::uint64_t kMfriend = 0x10000000;
}  // namespace category

// The validated login as the login pipeline hands it to the commit; copied into the entry whole.
struct CommittedIdentity {
  // Ordered by alignment, so that the entry and every snapshot's copy carry no padding between
  // members.
  // The client's transfer state (see apply_transfer_event).
  std::optional<std::int64_t> reported_limit_b;
  std::optional<std::int64_t> reported_limit_a;
  std::uint64_t uploads_in_progress = 0;
  std::uint64_t reported_limit_a_value = 0;  // reported_limit_a when present, else 0
  std::uint64_t downloads_in_progress = 0;
  std::uint64_t uploads_total = 0;
  std::uint64_t downloads_total = 0;
  std::string name_key;  // the folded user name the reservation was made under
  std::string display_name;
  std::string secondary_text;
  std::uint64_t stored_share_count = 0;
  std::uint64_t hidden_categories = 0;
  // Filled by the login pipeline and copied unchanged into rows and snapshots.
  std::optional<std::int64_t> pipeline_signed_first;
  std::optional<std::int64_t> pipeline_signed_second;
  std::uint64_t pipeline_value = 0;
  std::array<std::uint8_t, 24> pipeline_block{};
  std::optional<AccountId> user_id;
  // The session's optional IPv4 address: a presence byte (1 when present), then four bytes.
  std::array<std::uint8_t, 5> ipv4_field{};
  std::uint16_t data_port = 0;
  std::uint8_t level = 1;
  std::uint8_t link_speed = 0;
  std::uint8_t pipeline_byte = 0;
  bool muzzled = false;
  bool utf8_text = false;
  // The totals are known: the account's as read at login, then every transfer event.
  bool transfer_totals_observed = false;
  // The client's transfer state (transfers in progress, its limit) has been reported.
  bool transfer_counters_reported = false;
  bool cloaked = false;
  // Mirrors of single bits of hidden_categories; set_hidden_categories keeps them in step.
  bool hides_error = false;
  bool hides_level = false;
  bool hides_kill = false;
  bool hides_cloak = false;
  bool hides_mfriend = false;
  bool hides_wallop = false;

  void set_hidden_categories(std::uint64_t mask);
};

// The session's IPv4 address as Napster clients number it (its four bytes read as a little-endian
// number), 0 when the session has none.
inline std::uint32_t session_address_number(const CommittedIdentity& identity) {
  const auto& field = identity.ipv4_field;
  if (field[0] != 1) return 0;
  return std::uint32_t{field[1]} | std::uint32_t{field[2]} << 8 | std::uint32_t{field[3]} << 16 |
         std::uint32_t{field[4]} << 24;
}

// Handed over with the login command by the client session; copied into snapshots.
struct LoginAttachment {
  std::shared_ptr<void> handle;
  std::uint32_t value = 0;
};

// One line of the chat flood history: when it was sent, its length and its keyed digest (the
// text itself is not kept, so a flood of long lines costs a few bytes each).
struct FloodRecord {
  std::chrono::steady_clock::time_point at;
  std::size_t length = 0;
  std::array<std::uint64_t, 2> digest{};
};
// The flood history of a session, by target key. Most sessions never have a line checked, so
// the map is made at the first record and an idle session keeps only a pointer; a copy (a
// snapshot) copies the records.
class FloodHistory {
 public:
  using Targets = std::unordered_map<std::string, std::vector<FloodRecord>>;

  FloodHistory() = default;
  FloodHistory(const FloodHistory& other)
      : targets_(other.targets_ ? std::make_unique<Targets>(*other.targets_) : nullptr) {}
  FloodHistory& operator=(const FloodHistory& other) {
    if (this != &other) *this = FloodHistory(other);
    return *this;
  }
  FloodHistory(FloodHistory&&) noexcept = default;
  FloodHistory& operator=(FloodHistory&&) noexcept = default;

  // How many targets have records.
  std::size_t size() const { return targets_ ? targets_->size() : 0; }
  // The targets, none before the first record.
  Targets* targets() { return targets_.get(); }
  // The records of one target, made empty when it has none.
  std::vector<FloodRecord>& records_of(std::string target) {
    if (!targets_) targets_ = std::make_unique<Targets>();
    return (*targets_)[std::move(target)];
  }

 private:
  std::unique_ptr<Targets> targets_;
};

struct HotlistRecord {
  std::string name_key;
  std::string display_name;
};

// The six bytes another part of the server leaves for a session to read when it ends: a code
// and a value. 0xFFFF is the statistics push marker, 0xFFFE means none.
struct CloseRequest {
  std::uint16_t code = 0xFFFE;
  std::uint32_t value = 0;
  friend bool operator==(const CloseRequest&, const CloseRequest&) = default;
};
inline constexpr std::uint16_t kCloseRequestNone = 0xFFFE;
inline constexpr std::uint16_t kCloseRequestStatsPush = 0xFFFF;

using OpenFlag = std::shared_ptr<std::atomic<bool>>;
using IgnoreList = std::shared_ptr<const std::vector<std::string>>;
// The list every session starts with: one empty list for the whole process (lists are never
// changed in place, an edit makes a fresh one), so a login makes none.
const IgnoreList& empty_ignore_list();

// The members of an entry that snapshots copy (from `identity` to `first_terminal`), present
// once the entry is committed.
struct CommittedSession {
  CommittedIdentity identity;
  std::optional<LoginAttachment> login_attachment;
  FloodHistory flood_history;
  std::optional<std::chrono::steady_clock::time_point> muzzled_until;
  OpenFlag session_open;
  UserEgress egress;
  IgnoreList ignore_list;
  SessionHandle share_key;
  std::uint64_t login_time = 0;
  std::array<std::uint16_t, 2> whois_values{};
  PeerAddress peer_address;
  std::array<std::uint8_t, 2> login_flags{};
  bool hides_whois = false;
  bool first_terminal = false;
};

// One session of a user: reserved (no `committed`) or committed.
struct SessionEntry {
  std::optional<CommittedSession> committed;
  std::vector<HotlistRecord> hotlist;
  std::vector<std::string> channels;
  std::optional<protocol::SecretBytes> pending_password_confirmation;
  OpenFlag reservation_open;  // the same flag as committed->session_open
  SessionId id;
  std::uint64_t generation = 0;
  std::optional<protocol::SecretBytes> login_password;
  std::optional<CloseRequest> close_request;
  bool cleanup_in_progress = false;
  bool answered_server_ping = false;

  SessionHandle handle() const { return SessionHandle{id, generation}; }
  bool is_committed() const { return committed.has_value(); }
  bool is_live() const { return committed.has_value() && !cleanup_in_progress; }
  bool is_open() const { return reservation_open->load(std::memory_order_acquire); }
};

// The value of the ordered presence index for one committed session. The session's id is the
// row's key's tail (see index_key): the row keeps no copy of its text.
struct PresenceRow {
  std::uint8_t level = 0;
  std::string display_name;
  std::string secondary_text;
  std::uint64_t stored_share_count = 0;
  std::array<std::uint8_t, 5> ipv4_field{};
  PeerAddress peer_address;
  bool cloaked = false;
  std::uint8_t link_speed = 0;
  friend bool operator==(const PresenceRow&, const PresenceRow&) = default;
};

// Index keys hold a NUL: name key, '\0', session id text. Compared as byte strings.
std::string index_key(std::string_view name_key, const SessionId& id);
// The name key part of an index key (everything before its NUL).
std::string_view name_key_of_index_key(std::string_view key);
PresenceRow presence_row_of(const SessionEntry& entry);

// One queued change of the ordered index: an upsert (with a row) or a removal (without).
struct IndexChange {
  std::string key;
  std::optional<PresenceRow> row;
};

// A login (kind 1) or logout (kind 0), handed to the lifecycle hook after the change is published.
struct LifecycleEvent {
  static constexpr std::uint8_t kLogout = 0;
  static constexpr std::uint8_t kLogin = 1;
  SessionHandle handle;
  CommittedIdentity identity;
  PeerAddress address;
  std::uint8_t kind = kLogin;
  bool terminal = false;  // login: first terminal; logout: last terminal
  std::vector<std::string> channels;
  // A logout of a session a collision with a linked server's user ended: the collision sends the
  // links the name's removal itself.
  bool ended_by_collision = false;
};

// One committed session as speed changes answer it and the server links relay it.
struct SessionLinkRecord {
  std::uint8_t level = 0;
  std::string display_name;
  std::string secondary_text;
  std::array<std::uint8_t, 5> ipv4_field{};  // presence byte, then four bytes, copied unchanged
  // "console_user" for the Console; empty for a registered account or without a password; else
  // the session password in its encoded link form.
  std::string link_credential;
  std::uint64_t uploads_in_progress = 0;
  std::uint64_t downloads_in_progress = 0;
  std::uint64_t uploads_total = 0;
  std::uint64_t downloads_total = 0;
  std::int64_t reported_limit_a = -1;  // -1 when absent
  std::int64_t reported_limit_b = -1;
  std::uint64_t share_count = 0;
  std::uint64_t login_time = 0;
  std::uint16_t data_port = 0;
  std::optional<std::array<std::uint8_t, 16>> user_id;
  bool cloaked = false;
  std::uint8_t link_speed = 0;
};

struct SpeedChange {
  enum class Kind : std::uint8_t { Changed, Unchanged, NotFound };
  Kind kind = Kind::NotFound;
  std::optional<SessionLinkRecord> record;  // Changed only
};

using SpeedChangeResult = std::expected<SpeedChange, SessionRegistryError>;
// The display name when the port changed, none when the session already had it.
using DataPortChangeResult = std::expected<std::optional<std::string>, SessionRegistryError>;

// Changes that go through the lifecycle queue, so that they stay in order with the user's
// logins and logouts; whoever applies one answers it through its completion.
struct SpeedChangeRequest {
  std::optional<SessionHandle> actor;
  SessionHandle target;
  std::uint8_t speed = 0;
  rt::oneshot::Sender<SpeedChangeResult> completion;
};
struct DataPortChangeRequest {
  std::optional<SessionHandle> actor;
  SessionHandle target;
  std::uint16_t port = 0;
  std::string target_name;  // as the requester gave it
  rt::oneshot::Sender<DataPortChangeResult> completion;
};

// One reserved place on the lifecycle queue; each operation uses it up. Dropped unused, it
// frees the place.
class LifecycleSlot {
 public:
  virtual ~LifecycleSlot() = default;
  virtual void emit(LifecycleEvent event) = 0;
  virtual void request_speed_change(SpeedChangeRequest request) = 0;
  virtual void request_data_port_change(DataPortChangeRequest request) = 0;
};

// The receiver of lifecycle events, installed at start-up. acquire() never waits: none when the
// queue is full or closed.
class LifecycleHook {
 public:
  virtual ~LifecycleHook() = default;
  virtual std::unique_ptr<LifecycleSlot> acquire() = 0;
};

// The `database`-side writes of a removal and of the shutdown. The registry calls it with no
// lock of its own held, on the thread that runs the removal.
class SessionStore;

}  // namespace korvane::session_registry
