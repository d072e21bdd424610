#pragma once
// The remote-user directory: what this server has learnt through its server links. Users logged
// in on other servers (with their owning link and server), the linked servers and the statistics
// they report, and the channels the remote users are in. Local sessions are not here; they are
// in the session registry. Nothing is persisted; one directory per running server, shared by
// counted reference.
//
// Every operation is synchronous, takes the directory lock for its whole run and hands back
// copies. Operations that change a user on behalf of a link event (credential, data port, linked
// user update, demotion) take the user-ownership lock first; the link-event handlers hold that
// lock themselves around record, rehome and removal. The directory lock is never held while
// calling out (no delivery, logging or waiting).

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rt/sync/sync.hpp"
#include "state/remote_users/awaited_removals.hpp"

namespace korvane::remote_user_directory {

using LinkId = std::uint64_t;
using ServerId = std::int32_t;

enum class DirectoryError : std::uint8_t { Poisoned = 0 };

// The answer of a removal that only the owning link may make.
enum class OwnedRemoval : std::uint8_t {
  Unchanged = 0,  // unknown user, or owned by another link
  Removed = 1,
  Poisoned = 2,
};
std::string_view to_string(DirectoryError error);

template <class T>
using DirectoryResult = std::expected<T, DirectoryError>;

inline constexpr std::uint64_t kCloakedModeFlag = 0x2;
inline constexpr std::uint64_t kCloakCategory = 0x8000;
inline constexpr std::uint8_t kLevelUser = 1;
inline constexpr std::uint8_t kLevelModerator = 2;

struct RemoteUser {
  std::string nickname;  // as received
  std::uint64_t level = 0;
  std::shared_ptr<const std::string> credential;  // replaced whole, never edited
  std::optional<std::uint32_t> ipv4;              // the address the link reported (first octet highest)
  LinkId link = 0;
  ServerId server_id = 0;
  std::array<std::int64_t, 7> update_values{};  // values 1 to 7 of the linked-user update
  std::uint64_t mode_flags = 0;
  bool muzzled = false;  // an operator muzzle, kept until lifted
  std::uint8_t speed = 0;
  std::uint16_t data_port = 0;
  std::uint64_t user_mode_mask = 0;  // a set bit hides the category
  std::uint8_t cloak_copy = 0;       // the mask's CLOAK bit, kept in step with it
  // Further fields of the link's user record, stored and copied without interpretation.
  std::array<std::uint8_t, 16> received_block{};
  std::string received_text;
  std::uint64_t received_wide = 0;
  std::uint32_t received_narrow = 0;
  std::array<std::uint8_t, 16> received_address{};
  std::uint16_t received_short = 0;
  std::optional<std::int64_t> point_balance;  // the last balance its link reported
};

// A field-by-field copy; the credential is shared, not duplicated.
RemoteUser clone_remote_user(const RemoteUser& user);

// The files the user shares: the linked-user update's seventh value (record value 13), a
// negative value read as none.
inline std::uint64_t shared_file_count(const RemoteUser& user) {
  return user.update_values[6] < 0 ? 0 : static_cast<std::uint64_t>(user.update_values[6]);
}

struct RemoteServer {
  ServerId server_id = 0;
  std::string name;
  std::string alias;
  LinkId owning_link = 0;
  std::uint8_t text_flag = 0;  // 1: the server's users get UTF-8 text, 0: CP932
};

struct RemoteServerInfo {
  std::string name;
  std::string alias;
  std::uint8_t text_flag = 0;
};

struct ServerListRow {
  ServerId server_id = 0;
  std::string name;
  std::string alias;
  friend bool operator==(const ServerListRow&, const ServerListRow&) = default;
};

struct ServerStats {
  LinkId link = 0;
  std::int32_t users = 0;
  std::int32_t files = 0;
  std::uint64_t size = 0;
  std::int32_t user_limit = 0;
  std::optional<bool> redirect;
};

struct StatsUpdate {
  std::optional<std::int64_t> users;
  std::optional<std::int64_t> files;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> user_limit;
  std::optional<bool> redirect;
};

struct ServerStatsValues {
  std::int64_t users = 0;
  std::int64_t files = 0;
  std::uint64_t size = 0;
  friend bool operator==(const ServerStatsValues&, const ServerStatsValues&) = default;
};

struct LinkStatsValues {
  std::int64_t users = 0;
  std::int64_t user_limit = 0;
  std::optional<bool> redirect;
  friend bool operator==(const LinkStatsValues&, const LinkStatsValues&) = default;
};

// Sums over every linked server. The 32-bit counts are added in 64 bits and each total is then
// held within the signed 32-bit range; the size saturates at the largest 64-bit value.
struct StatsTotals {
  std::int64_t users = 0;
  std::int64_t files = 0;
  std::uint64_t size = 0;
  std::int64_t user_limit = 0;
  friend bool operator==(const StatsTotals&, const StatsTotals&) = default;
};

// The linked-user update: seven optional 16-bit numbers (values 1, 2 and 7 unsigned, 3 to 6
// signed, as raw bits) and the speed code, which is always stored.
struct LinkedUserUpdate {
  std::array<std::optional<std::uint16_t>, 7> values{};
  std::uint8_t speed = 0;
};

enum class RecordResult : std::uint8_t { Recorded, Collision };
struct RecordOutcome {
  RecordResult result = RecordResult::Recorded;
  std::optional<RemoteUser> displaced;  // the collision's displaced record
  std::vector<std::string> channels;    // and its channel list
};

enum class RehomeResult : std::uint8_t { Moved, NotApplied };
struct RehomeOutcome {
  RehomeResult result = RehomeResult::NotApplied;
  std::vector<std::string> channels;  // moved: the user's channel list
  LinkId previous_link = 0;           // moved: the link it came from
  std::optional<RemoteUser> returned; // not applied: the record handed back
};

// What replace_remote_user found under the nickname before it put the new entry there.
struct ReplacedRemoteUser {
  std::optional<RemoteUser> previous;
  // The channels the previous entry sat in. Taken out of the directory with it, unless they were
  // kept for the new entry (`channels_kept`).
  std::vector<std::string> previous_channels;
  bool channels_kept = false;
};

enum class CloakResult : std::uint8_t { Updated, Unchanged, NotMatched };
// Updated 0, the flag was not the expected one 1, no such user bound to that server 2.
enum class RemoteMuzzleResult : std::uint8_t { Updated = 0, Mismatch = 1, NotMatched = 2 };

struct CloakOutcome {
  CloakResult result = CloakResult::NotMatched;
  std::optional<RemoteUser> record;  // updated: the new record
  bool cloaked = false;              // updated or unchanged: the state now
};

enum class DemoteResult : std::uint8_t { Demoted, AlreadyPlainUser, Refused, NotMatched };

// Updated 0; refused by rank 1; the target (or the acting remote user) not bound as expected 2.
enum class RemoteLevelResult : std::uint8_t { Updated = 0, Refused = 1, NotMatched = 2 };

// A remote user acting on another: it must be bound to that link and server at the acting level.
struct RemoteLevelActor {
  std::string_view name;
  LinkId link = 0;
  ServerId server_id = 0;
};

enum class MembershipChange : std::uint8_t { Changed, Unchanged, OwnerMismatch, Rejected };

enum class RemoteModeResult : std::uint8_t { NotMatched = 0, Applied = 1, Unavailable = 2 };

struct ExcludingLinksSnapshot {
  std::uint64_t revision = 0;
  std::vector<std::pair<RemoteUser, std::vector<std::string>>> users;
};

struct CollisionPreview {
  std::uint64_t revision = 0;
  std::vector<bool> collides;
};

// A user as the directory held it before an initial synchronisation replaced it, with the
// channels it sat in.
struct ProjectedUser {
  RemoteUser user;
  std::vector<std::string> channels;
};

// What replacing one link session's users with a synchronised batch would do, worked out on a
// private copy of the directory while its lock stays held.
struct PreparedDirectoryProjection {
  // Nicknames, as the batch spells them, that the directory knows on another server: neither the
  // known user nor the reported one stays.
  std::vector<std::string> collided_names;
  // Previous entries of users that another link session had reported.
  std::vector<ProjectedUser> displaced;
  // Previous entries of the collided users that had one.
  std::vector<ProjectedUser> collided;
  // Name key -> previous entry of users the batch reports again on the same server.
  std::map<std::string, ProjectedUser> previous;
};

enum class ProjectionDecision : std::uint8_t { Commit, Discard };

class RemoteUserDirectory {
 public:
  // `user_ownership` is the session registry's login-ownership lock; none gives the directory a
  // lock of its own (tests, tools).
  explicit RemoteUserDirectory(std::shared_ptr<std::mutex> user_ownership = nullptr);
  ~RemoteUserDirectory();
  RemoteUserDirectory(const RemoteUserDirectory&) = delete;
  RemoteUserDirectory& operator=(const RemoteUserDirectory&) = delete;

  const std::shared_ptr<std::mutex>& user_ownership_lock() const { return user_ownership_; }
  // The names a collision just ended here, until each link's removal of them arrives; a link
  // forgotten is done with.
  AwaitedRemovals& awaited_removals() const { return awaited_removals_; }

  // --- Users: lookups and snapshots ---
  [[nodiscard]] DirectoryResult<std::optional<RemoteUser>> find_remote_user(std::string_view nickname) const;
  // For each nickname whether find_remote_user would find a user, all read under one hold of the
  // tables and without copying a record. A nickname already folded is looked up as it is.
  [[nodiscard]] DirectoryResult<std::vector<bool>> which_remote_users_known(
      std::span<const std::string> nicknames) const;
  [[nodiscard]] DirectoryResult<std::vector<RemoteUser>> snapshot_remote_users() const;
  [[nodiscard]] DirectoryResult<std::vector<RemoteUser>> remote_users_of_link(LinkId link) const;
  [[nodiscard]] DirectoryResult<ExcludingLinksSnapshot> snapshot_remote_users_excluding_links(
      const std::set<LinkId>& excluded) const;
  [[nodiscard]] DirectoryResult<CollisionPreview> preview_remote_name_collisions(
      std::span<const std::pair<std::string, ServerId>> candidates) const;
  [[nodiscard]] DirectoryResult<std::uint64_t> read_directory_revision() const;

  // --- Users: changes ---
  [[nodiscard]] DirectoryResult<RecordOutcome> record_remote_user(RemoteUser user);
  [[nodiscard]] DirectoryResult<RehomeOutcome> rehome_remote_user(RemoteUser user);
  [[nodiscard]] DirectoryResult<void> remove_remote_user(std::string_view nickname);
  // Puts `user` under its nickname whoever held it before. With `keep_same_link_channels`, a
  // previous entry of the same link session hands its channels (and its user modes) on to the
  // new one; otherwise the previous entry leaves with its channels.
  [[nodiscard]] DirectoryResult<ReplacedRemoteUser> replace_remote_user(RemoteUser user,
                                                                        bool keep_same_link_channels);
  // Removes the user only when `owner` is the link that owns it: the ghost handling drops the
  // entry a link reported without touching a user another link has taken over since.
  [[nodiscard]] OwnedRemoval remove_remote_user_if_owned(std::string_view nickname, LinkId owner);
  // True: updated; false: not matched.
  [[nodiscard]] DirectoryResult<bool> set_remote_user_credential(std::string_view nickname, LinkId link,
                                                                 ServerId server_id,
                                                                 std::shared_ptr<const std::string> credential);
  // True: matched (also when the port was already the given one).
  [[nodiscard]] DirectoryResult<bool> set_remote_user_data_port(std::string_view nickname, LinkId link,
                                                                ServerId server_id, std::uint16_t port);
  [[nodiscard]] DirectoryResult<bool> apply_linked_user_update(std::string_view nickname, LinkId link,
                                                               ServerId server_id, const LinkedUserUpdate& update);
  // True: found.
  [[nodiscard]] DirectoryResult<bool> set_remote_user_speed(std::string_view nickname, std::uint8_t speed);
  [[nodiscard]] DirectoryResult<bool> set_remote_user_transfer_values(std::string_view nickname, std::int64_t first,
                                                                      std::int64_t second, std::int64_t third,
                                                                      std::int64_t fourth);
  // The point balance of the user bound to that link and server; its stored nickname when it
  // matched, none otherwise.
  [[nodiscard]] DirectoryResult<std::optional<std::string>> set_remote_user_point_balance(std::string_view nickname,
                                                                                         LinkId link,
                                                                                         ServerId server_id,
                                                                                         std::int64_t balance);
  // Mode 0 clears the cloaked flag, 1 sets it, 2 toggles it.
  [[nodiscard]] DirectoryResult<CloakOutcome> set_remote_user_cloak(std::string_view nickname, LinkId link,
                                                                    ServerId server_id, std::uint8_t mode);
  // Compare-and-set of the muzzle flag: changed only from `expected` to a different `wanted`.
  [[nodiscard]] DirectoryResult<RemoteMuzzleResult> update_remote_user_muzzle(std::string_view nickname, LinkId link,
                                                                              ServerId server_id, bool expected,
                                                                              bool wanted);
  // The target's level changes from `expected_level` to `new_level` only when it is bound to that
  // link and server, holds the expected level and both it and the new level rank below the actor.
  [[nodiscard]] DirectoryResult<RemoteLevelResult> update_remote_user_level(
      std::string_view nickname, LinkId link, ServerId server_id, std::uint64_t actor_level,
      std::uint64_t expected_level, std::uint64_t new_level, std::optional<RemoteLevelActor> actor);
  [[nodiscard]] DirectoryResult<DemoteResult> demote_remote_user(std::string_view nickname, LinkId owner_link,
                                                                 ServerId owner_server, std::uint64_t acting_level,
                                                                 std::optional<std::string_view> actor);

  // Replaces everything link session `generation` reported with `batch` (in the order received)
  // in one step: the directory lock is taken, the whole state copied, the batch applied to the
  // copy, and `decide` called with the lock still held. Commit installs the copy together with
  // `servers`; Discard leaves the directory as it was. `decide` runs the rest of the caller's
  // commit and must not call back into this directory. Poisoned: nothing changed, `decide` not
  // called.
  template <class Decide>
  [[nodiscard]] DirectoryResult<ProjectionDecision> project_inbound_sync(LinkId generation,
                                                                         std::vector<RemoteUser> batch,
                                                                         std::vector<RemoteServer> servers,
                                                                         Decide&& decide) {
    ProjectionStep step{std::forward<Decide>(decide)};
    return project_inbound_sync_with(generation, std::move(batch), std::move(servers), step);
  }

  // --- Servers and statistics ---
  // Enters (or replaces) a server reached through a link.
  [[nodiscard]] DirectoryResult<void> record_remote_server(RemoteServer server);
  [[nodiscard]] DirectoryResult<std::optional<RemoteServerInfo>> find_remote_server_by_id(ServerId server_id) const;
  [[nodiscard]] DirectoryResult<std::vector<ServerListRow>> list_remote_servers() const;
  [[nodiscard]] DirectoryResult<void> set_remote_server_alias(ServerId server_id, LinkId link, std::string alias);
  // True: updated; false: not applied.
  [[nodiscard]] DirectoryResult<bool> update_remote_server_stats(ServerId server_id, LinkId link,
                                                                 const StatsUpdate& update, bool reset);
  [[nodiscard]] DirectoryResult<std::optional<ServerStatsValues>> remote_server_stats(ServerId server_id,
                                                                                      LinkId link) const;
  [[nodiscard]] DirectoryResult<std::optional<LinkStatsValues>> remote_server_stats_for_link(ServerId server_id,
                                                                                            LinkId link) const;
  [[nodiscard]] DirectoryResult<std::vector<RemoteUser>> remote_users_of_server(ServerId server_id,
                                                                                LinkId link) const;
  // Every statistics entry with its server id, in ascending server id.
  [[nodiscard]] DirectoryResult<std::vector<std::pair<ServerId, ServerStats>>> list_server_stats() const;
  // Bulk removals; a poisoned lock makes them do nothing.
  void forget_remote_server(ServerId server_id, LinkId link);
  void forget_link(LinkId link);

  // --- Channel memberships ---
  [[nodiscard]] MembershipChange add_remote_user_channel(LinkId link, std::string_view nickname,
                                                         std::string_view channel);
  [[nodiscard]] MembershipChange drop_remote_user_channel(LinkId link, std::string_view nickname,
                                                          std::string_view channel);
  // False: an invalid channel name or a poisoned lock.
  [[nodiscard]] bool forget_remote_channel(std::string_view channel);
  [[nodiscard]] DirectoryResult<std::vector<std::string>> remote_user_channels(std::string_view nickname) const;
  [[nodiscard]] DirectoryResult<std::optional<std::pair<RemoteUser, std::vector<std::string>>>>
  lookup_remote_user_channels(std::string_view nickname) const;
  // Link by link in ascending link id, users in recording order; each user once.
  [[nodiscard]] DirectoryResult<std::vector<RemoteUser>> collect_remote_channel_members(
      std::string_view channel) const;

  // --- Read-outs and remote user modes ---
  [[nodiscard]] DirectoryResult<StatsTotals> snapshot_server_stats() const;
  [[nodiscard]] DirectoryResult<std::uint64_t> count_remote_users() const;
  // (0, 0) when the server has no statistics entry.
  [[nodiscard]] DirectoryResult<std::pair<std::int64_t, std::int64_t>> read_linked_server_user_counts(
      ServerId server_id) const;
  [[nodiscard]] RemoteModeResult apply_remote_user_mode(std::string_view nickname, LinkId link, ServerId server_id,
                                                        std::string_view mode_arguments);

  // Whether the tables agree with each other (owner and user tables, the per-link lists, the
  // memberships and the channel index). For tests.
  [[nodiscard]] DirectoryResult<bool> tables_consistent() const;
  void poison_for_test();

 // The directory's state; defined and used only in the directory's own sources.
  struct Tables;

 private:
  class ProjectionDecider {
   public:
    virtual ProjectionDecision decide(PreparedDirectoryProjection& prepared) = 0;

   protected:
    ~ProjectionDecider() = default;
  };
  template <class F>
  class ProjectionStep final : public ProjectionDecider {
   public:
    explicit ProjectionStep(F f) : f_(std::move(f)) {}
    ProjectionDecision decide(PreparedDirectoryProjection& prepared) override { return f_(prepared); }

   private:
    F f_;
  };
  [[nodiscard]] DirectoryResult<ProjectionDecision> project_inbound_sync_with(LinkId generation,
                                                                              std::vector<RemoteUser> batch,
                                                                              std::vector<RemoteServer> servers,
                                                                              ProjectionDecider& decider);

  template <class F>
  auto with_tables(F&& f) const;
  template <class F>
  auto with_owned_tables(F&& f) const;

  std::shared_ptr<std::mutex> user_ownership_;
  mutable rt::Mutex<std::unique_ptr<Tables>> tables_;
  mutable AwaitedRemovals awaited_removals_;
};

}  // namespace korvane::remote_user_directory
