#pragma once
// LinkSyncHook: the one object through which the link layer changes local state with what its
// peers report (remote users, the servers behind a link, channels, bans, point balances and the
// registered accounts of a link's initial state). The link layer never changes the remote-user
// directory, the channel registry, local sessions or main.sqlite itself; it calls this interface,
// which the service start-up implements and hands to the link runtime. Until then the runtime
// holds the inert implementation below.
//
// Every operation is synchronous. The ones that take the user-ownership lock, write the database
// or touch many sessions run on the blocking pool (`rt::run_in_place`); the link layer never
// holds a link lock while it calls one. Failures are static kebab-case error ids (below); the
// link layer logs them, the hook logs only its own degraded lines.
//
// In the link layer's terms a remote user is owned by the link session whose generation it
// records (the remote-user directory's LinkId), and a server is named by its signed 32-bit link
// id (the directory's ServerId).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "links/persistence/link_sync_replace.hpp"
#include "wire_message.hpp"
#include "links/sync/link_sync_source.hpp"
#include "links/transport/link_server_messages.hpp"
#include "links/transport/link_text_codec.hpp"
#include "links/transport/link_user_records.hpp"
#include "secret.hpp"
#include "state/channels/membership/linked_channels.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "storage/db/random_uuid.hpp"

namespace korvane::server_link {

// The generation of a link session; a remote user belongs to the session whose generation it
// records.
using LinkGeneration = std::uint64_t;
// The network id of a server.
using LinkServerId = std::int32_t;
// When the commit of a link's initial state must be done.
using LinkSyncDeadline = std::chrono::steady_clock::time_point;

template <class T>
using HookResult = std::expected<T, LinkSyncErrorId>;

// The error ids of the hook's operations.
namespace hook_error {
inline constexpr LinkSyncErrorId kUserOwnershipLock = "user-ownership-lock";
inline constexpr LinkSyncErrorId kSyncProjection = "inbound-sync-projection";
inline constexpr LinkSyncErrorId kSyncProjectionPrepare = "inbound-sync-projection-prepare";
inline constexpr LinkSyncErrorId kSecretShared = "inbound-sync-secret-shared";
inline constexpr LinkSyncErrorId kSyncPersistence = "inbound-sync-persistence";
inline constexpr LinkSyncErrorId kChannelMembership = "inbound-channel-membership";
inline constexpr LinkSyncErrorId kChannelPresence = "inbound-channel-presence";
inline constexpr LinkSyncErrorId kChannelNotification = "inbound-channel-notification";
inline constexpr LinkSyncErrorId kChannelDefinition = "inbound-channel-definition";
inline constexpr LinkSyncErrorId kChannelDefinitionPrepare = "inbound-channel-definition-prepare";
inline constexpr LinkSyncErrorId kChannelOwnerMismatch = "inbound-channel-owner-mismatch";
inline constexpr LinkSyncErrorId kChannelVoice = "inbound-channel-voice";
inline constexpr LinkSyncErrorId kServerAlias = "inbound-server-alias";
inline constexpr LinkSyncErrorId kServerAliasProjection = "inbound-server-alias-projection";
inline constexpr LinkSyncErrorId kStatsProjection = "inbound-stats-projection";
inline constexpr LinkSyncErrorId kBanLookup = "inbound-ban-lookup";
inline constexpr LinkSyncErrorId kLocalSessionLookup = "local-session-lookup";
inline constexpr LinkSyncErrorId kLocalSessionCleanup = "local-session-cleanup";
inline constexpr LinkSyncErrorId kLocalSessionCleanupRecovery = "local-session-cleanup-recovery";
inline constexpr LinkSyncErrorId kLocalSessionCleanupPrepare = "local-session-cleanup-prepare";
inline constexpr LinkSyncErrorId kRegistrationCleanupPrepare = "registration-presence-cleanup-prepare";
inline constexpr LinkSyncErrorId kCollisionMissing = "local-session-collision-missing";
inline constexpr LinkSyncErrorId kPreviewStale = "collision-preview-stale";
inline constexpr LinkSyncErrorId kPreviewInvariant = "collision-preview-invariant";
}  // namespace hook_error

// The link session an event came through.
struct LinkSessionRef {
  LinkGeneration generation = 0;
  LinkServerId link_id = 0;  // the peer's link id
  friend bool operator==(const LinkSessionRef&, const LinkSessionRef&) = default;
};

// --- Slot 0 ---

struct LinkSyncLimits {
  std::uint64_t frame_limit = 0;  // largest payload of one synchronisation frame
  std::uint64_t byte_budget = 0;  // largest total of one synchronisation
  std::uint8_t registered_sync = 0;  // 1: registered accounts are synchronised (`sync_registered`)
  friend bool operator==(const LinkSyncLimits&, const LinkSyncLimits&) = default;
};

// --- Slot 1 ---

// A ban that applies to a user a link reports. Missing patterns read "*", a missing admin "?", a
// missing reason "n/a"; times and counts are clamped into the signed 64-bit range.
struct InboundBan {
  std::optional<db::RowId> ban_id;  // the stored ban's id; none for a ban from a received list
  std::string user_pattern;
  std::string address_pattern;
  std::string admin;
  std::string reason;
  std::uint64_t banned_at = 0;
  std::uint64_t expires_at = 0;
  std::uint64_t last_attempt = 0;
  std::uint64_t tries = 0;
  friend bool operator==(const InboundBan&, const InboundBan&) = default;
};

// --- Users: records, previews and outcomes (slots 2 to 9) ---

// One user as a link reports it: the decoded user record (its credential is a secret, wiped on
// release), the channels the link puts it in, and the record's flag byte. In a LinkSyncBatch the
// channels stay empty: the batch's SyncChannel members say who sits where.
struct IncomingUserRecord {
  server_link_transport::UserRecordMessage user;
  std::vector<std::string> channels;
  std::uint8_t flag = 0;
};

// Who holds a name that an incoming user claims.
enum class CollisionKind : std::uint8_t {
  LocalSession = 0,  // a session logged in here
  RemoteUser = 1,    // a user already known through another link
  // A login here not committed yet: it has told nobody of its user, so it ends and the incoming
  // user, then the name's only holder, is taken as any other.
  LocalLogin = 2,
};

struct CollidingName {
  std::string name;
  CollisionKind kind = CollisionKind::LocalSession;
  friend bool operator==(const CollidingName&, const CollidingName&) = default;
};

// The names of a set of incoming users that collide, in the order of the records, with the
// revisions of the session registry and the remote-user directory read while it was taken. A
// preview is still good when a fresh one taken for the same records equals it.
struct CollisionPreview {
  std::uint64_t session_revision = 0;
  std::uint64_t directory_revision = 0;
  std::vector<CollidingName> collisions;
  friend bool operator==(const CollisionPreview&, const CollisionPreview&) = default;
};

// One member's operator or voice mark in a channel of a link's initial state.
struct ChannelGrant {
  std::string member;
  LinkServerId link_id = 0;  // the member's home server
  friend bool operator==(const ChannelGrant&, const ChannelGrant&) = default;
};

// One channel of a link's initial state: its definition when the peer sent one, and the members,
// operators and voices the peer put in it.
struct SyncChannel {
  std::string name;  // as announced
  std::optional<channel_membership::LinkedChannelDefinition> definition;
  std::vector<std::string> members;
  std::vector<ChannelGrant> operators;
  std::vector<ChannelGrant> voices;
};

// The whole initial state of a peer, as the link collected it up to its closing 214 (users that
// a local ban matches already taken out). Absent bans or accounts mean the peer sent no such
// list; a present one adds and updates what it names and removes nothing. Bans and accounts are
// in the form the store takes (link_sync_rows.hpp turns the decoded 8024 and 8026 into it).
struct LinkSyncBatch {
  std::vector<IncomingUserRecord> users;
  std::optional<std::vector<server_link_persistence::LinkBanRecord>> bans;
  std::optional<std::vector<accounts::LinkAccountRecord>> accounts;
  std::vector<server_link_transport::ServerAnnouncement> servers;  // aliases filled in
  std::vector<SyncChannel> channels;
  std::string peer_name;
  std::string peer_alias;
  std::uint8_t peer_alias_flag = 0;
  server_link_transport::LinkDialect dialect = server_link_transport::LinkDialect::Korvane;
  // A link this server dialled: the bans and accounts it holds of the peer's targets and names
  // stay as they are and only what it lacks is added; the peer, which accepted the link, takes
  // this server's records over its own.
  bool keeps_own = false;
  // The peer reads the network's order (korvane-order1): an account whose level an ordered
  // change set here keeps it, and the two sides weigh their levels by their orders once the
  // link stands.
  bool peer_reads_orders = false;
};

// Slot 5: the batch was committed.
struct AppliedLinkSync {
  std::size_t local_sessions_ended = 0;
  std::vector<std::string> replaced_users;  // remote users of other links the batch displaced
  std::vector<std::string> stored_accounts;  // name keys of the accounts the batch added or updated
  std::vector<server_link_persistence::LinkBanRecord> added_bans;  // the bans of targets none was stored for
};
// Slot 5 and 6: the preview no longer holds; what was handed in comes back unchanged so that
// the caller can take a new preview and call again.
struct StaleLinkSync {
  LinkSyncBatch batch;
};
using LinkSyncCommit = std::variant<AppliedLinkSync, StaleLinkSync>;

// Slot 6: what became of one incoming user.
enum class UserSyncKind : std::uint8_t {
  LocalSessionsEnded = 0,  // local sessions held the name and were ended; the user is not added
  RemoteUserRemoved = 1,   // another link's user held the name and was removed; nobody added
  Added = 2,               // the user is now a remote user of this link
};
struct AppliedUserSync {
  UserSyncKind kind = UserSyncKind::Added;
  std::vector<CollidingName> affected;
};
struct StaleUserSync {
  IncomingUserRecord user;
};
using UserSyncOutcome = std::variant<AppliedUserSync, StaleUserSync>;

// Slot 7: a user that left the network.
struct DepartedUser {
  std::string nickname;
  bool quiet = false;  // no notice to hotlist watchers
};

// Slot 9.
enum class UpsertNoticeResult : std::uint8_t {
  LocalSessionHolds = 0,  // a local session holds the nickname; nothing changed
  Replaced = 1,
  Added = 2,
};

// --- Balances (slots 13 and 14) ---

inline constexpr std::int32_t kBalanceKindWithoutBalance = 5;

// A point balance a link reported for an account; `text` is the credential row the owner check
// accepted.
struct LinkBalanceRecord {
  std::int32_t kind = 0;  // kind 5 carries no balance
  std::string nickname;
  LinkGeneration generation = 0;
  std::int64_t balance = 0;
  protocol::SecretBytes text;
};

// --- Channels (slots 17 to 19) ---

// A remote member's marks in a channel after a join.
struct MemberChannelDisplay {
  LinkServerId home_link_id = 0;
  LinkGeneration generation = 0;
  bool channel_operator = false;
  bool voice = false;
  friend bool operator==(const MemberChannelDisplay&, const MemberChannelDisplay&) = default;
};

inline constexpr std::uint8_t kMembershipNothingToDo = 2;
struct ChannelMembershipOutcome {
  std::uint8_t result_code = kMembershipNothingToDo;  // 1 refused, 2 nothing to do
  std::optional<MemberChannelDisplay> display;
};

class LinkSyncHook {
 public:
  virtual ~LinkSyncHook() = default;

  // 0. The limits of a synchronisation this server sends, and whether accounts are synchronised.
  [[nodiscard]] virtual LinkSyncLimits link_sync_limits() = 0;
  // 1. The first active ban that matches the user: in `received` when given (a link's initial
  // state), else among the stored bans.
  [[nodiscard]] virtual HookResult<std::optional<InboundBan>> find_inbound_ban(
      std::string_view user, std::string_view address, std::int64_t now,
      std::optional<std::span<const server_link_persistence::LinkBanRecord>> received) = 0;
  // 2. Applies a batch without a preview; the colliding names (local ones first).
  [[nodiscard]] virtual HookResult<std::vector<CollidingName>> apply_inbound_link_sync_direct(
      LinkSessionRef link, LinkSyncBatch batch, LinkSyncDeadline deadline) = 0;
  // 3.
  [[nodiscard]] virtual HookResult<CollisionPreview> preview_sync_collisions(
      std::span<const IncomingUserRecord> users) = 0;
  // 4. Nothing, or kPreviewStale when a revision moved.
  [[nodiscard]] virtual HookResult<void> check_collision_preview(const CollisionPreview& preview) = 0;
  // 5. Commits a peer's initial state after checking it against the preview, prepared in full
  // before anything changes.
  [[nodiscard]] virtual HookResult<LinkSyncCommit> apply_inbound_link_sync(LinkSyncBatch batch,
                                                                           const CollisionPreview& preview,
                                                                           LinkSessionRef link,
                                                                           LinkSyncDeadline deadline) = 0;
  // 6. One user a link announced, checked against the preview of that one record.
  [[nodiscard]] virtual HookResult<UserSyncOutcome> apply_inbound_user_sync(const CollisionPreview& preview,
                                                                            LinkSessionRef link,
                                                                            IncomingUserRecord user) = 0;
  // 7. Tells hotlist watchers and the guild.
  virtual void announce_departed_users(std::span<const DepartedUser> departures, std::uint8_t link_speed) = 0;
  // 8. The entry it replaced, if any.
  [[nodiscard]] virtual HookResult<std::optional<remote_user_directory::RemoteUser>> upsert_remote_user(
      std::string_view nickname, LinkSessionRef link, IncomingUserRecord record) = 0;
  // 9.
  [[nodiscard]] virtual HookResult<UpsertNoticeResult> upsert_remote_user_with_notices(std::string_view nickname,
                                                                                       LinkSessionRef link,
                                                                                       IncomingUserRecord record) = 0;
  // 10. A kill from the server of `link_id`.
  [[nodiscard]] virtual HookResult<void> apply_remote_kick(std::string_view nickname, LinkServerId link_id) = 0;
  // A removal of the name from server `origin` is applied: a login of the name that waited for
  // that server's removal need wait for it no longer.
  virtual void removal_arrived(LinkServerId /*origin*/, std::string_view /*nickname*/) {}
  // 11.
  [[nodiscard]] virtual HookResult<void> cleanup_colliding_local_sessions(std::string_view nickname) = 0;
  // 12. The users of a server behind the link that went offline.
  virtual void drop_offline_server_users(LinkServerId server, LinkGeneration generation) = 0;
  // 13.
  virtual void apply_link_balance(LinkBalanceRecord record) = 0;
  // 14. A points update (8017) of a user.
  virtual void apply_points_link_update(LinkGeneration generation, LinkServerId link_id, std::string_view nickname,
                                        std::int64_t balance) = 0;
  // 15. `replace` starts a fresh entry for the server (a commit's closing 214).
  [[nodiscard]] virtual HookResult<void> project_inbound_stats(LinkServerId link_id, LinkGeneration generation,
                                                               const server_link_transport::ServerStatsMessage& stats,
                                                               bool replace) = 0;
  // 16.
  [[nodiscard]] virtual HookResult<void> project_server_alias(LinkServerId link_id, LinkGeneration generation,
                                                              const server_link_transport::ServerAliasRecord& alias) = 0;
  // 17. A join (true) or part of a remote member.
  [[nodiscard]] virtual HookResult<ChannelMembershipOutcome> apply_inbound_channel_membership(
      LinkServerId link_id, LinkGeneration generation, std::string_view nickname, std::string_view channel,
      bool join) = 0;
  // 18. Whether the registry changed.
  [[nodiscard]] virtual HookResult<bool> apply_inbound_channel_definition(
      LinkGeneration generation, const channel_membership::LinkedChannelDefinition& definition) = 0;
  // 19.
  [[nodiscard]] virtual HookResult<bool> channel_defined_by_link(LinkGeneration generation,
                                                                 std::string_view channel) = 0;
  // Each channel setting held with the order of the change that set it, then each operator, voice
  // and ban entry held with its order (a removal's too), as an ordered change (8140 around 8142)
  // for a peer that reads orders; none by default.
  [[nodiscard]] virtual HookResult<std::vector<protocol::WireMessage>> held_channel_settings() {
    return std::vector<protocol::WireMessage>{};
  }
  // Each user ban target whose last change here kept its order, as the ordered change of that
  // change (8140 around 8142) for a peer that reads orders; none by default. Reads the store: run
  // it on the blocking pool.
  [[nodiscard]] virtual HookResult<std::vector<protocol::WireMessage>> held_user_bans() {
    return std::vector<protocol::WireMessage>{};
  }
  // 20. False when there is no such remote user or another link session owns it.
  [[nodiscard]] virtual HookResult<bool> remote_user_owned_by(LinkGeneration generation,
                                                              std::string_view nickname) = 0;
  // 21. Every remote user the link session brought, gone.
  virtual void drop_link_users(LinkGeneration generation) = 0;
  // 22. A server the link session announced after its initial state, entered in the servers the
  // remote users name (as the commit enters those of the initial state); it leaves with the
  // session's other servers, or with a removal naming it.
  [[nodiscard]] virtual HookResult<void> record_announced_server(
      LinkGeneration generation, const server_link_transport::ServerAnnouncement& announcement) = 0;
};

// The hook of a runtime nothing was installed into: it changes nothing, finds no ban and no
// collision, owns nothing, and answers every apply as done.
class InertLinkSyncHook final : public LinkSyncHook {
 public:
  LinkSyncLimits link_sync_limits() override;
  HookResult<std::optional<InboundBan>> find_inbound_ban(
      std::string_view user, std::string_view address, std::int64_t now,
      std::optional<std::span<const server_link_persistence::LinkBanRecord>> received) override;
  HookResult<std::vector<CollidingName>> apply_inbound_link_sync_direct(LinkSessionRef link, LinkSyncBatch batch,
                                                                        LinkSyncDeadline deadline) override;
  HookResult<CollisionPreview> preview_sync_collisions(std::span<const IncomingUserRecord> users) override;
  HookResult<void> check_collision_preview(const CollisionPreview& preview) override;
  HookResult<LinkSyncCommit> apply_inbound_link_sync(LinkSyncBatch batch, const CollisionPreview& preview,
                                                     LinkSessionRef link, LinkSyncDeadline deadline) override;
  HookResult<UserSyncOutcome> apply_inbound_user_sync(const CollisionPreview& preview, LinkSessionRef link,
                                                      IncomingUserRecord user) override;
  void announce_departed_users(std::span<const DepartedUser> departures, std::uint8_t link_speed) override;
  HookResult<std::optional<remote_user_directory::RemoteUser>> upsert_remote_user(
      std::string_view nickname, LinkSessionRef link, IncomingUserRecord record) override;
  HookResult<UpsertNoticeResult> upsert_remote_user_with_notices(std::string_view nickname, LinkSessionRef link,
                                                                 IncomingUserRecord record) override;
  HookResult<void> apply_remote_kick(std::string_view nickname, LinkServerId link_id) override;
  HookResult<void> cleanup_colliding_local_sessions(std::string_view nickname) override;
  void drop_offline_server_users(LinkServerId server, LinkGeneration generation) override;
  void apply_link_balance(LinkBalanceRecord record) override;
  void apply_points_link_update(LinkGeneration generation, LinkServerId link_id, std::string_view nickname,
                                std::int64_t balance) override;
  HookResult<void> project_inbound_stats(LinkServerId link_id, LinkGeneration generation,
                                         const server_link_transport::ServerStatsMessage& stats,
                                         bool replace) override;
  HookResult<void> project_server_alias(LinkServerId link_id, LinkGeneration generation,
                                        const server_link_transport::ServerAliasRecord& alias) override;
  HookResult<ChannelMembershipOutcome> apply_inbound_channel_membership(LinkServerId link_id,
                                                                        LinkGeneration generation,
                                                                        std::string_view nickname,
                                                                        std::string_view channel,
                                                                        bool join) override;
  HookResult<bool> apply_inbound_channel_definition(
      LinkGeneration generation, const channel_membership::LinkedChannelDefinition& definition) override;
  HookResult<bool> channel_defined_by_link(LinkGeneration generation, std::string_view channel) override;
  HookResult<bool> remote_user_owned_by(LinkGeneration generation, std::string_view nickname) override;
  void drop_link_users(LinkGeneration generation) override;
  HookResult<void> record_announced_server(LinkGeneration generation,
                                           const server_link_transport::ServerAnnouncement& announcement) override;
};

std::shared_ptr<LinkSyncHook> new_inert_link_sync_hook();

}  // namespace korvane::server_link
