#pragma once
// The session registry: the server's one in-memory record of who is online here. A login
// reserves its name and session id, commits the session with its egress, is published in the
// ordered presence index, is found by name key, id or handle, and is removed (with its totals
// written back) by its cleanup, which a retry worker thread completes when it cannot finish at
// once. Shared by counted reference with every subsystem that needs it; any thread.
//
// Calls that take `lifecycle_lock` or wait for a publication block their thread: async callers
// run them through rt::run_in_place on the blocking pool. Lookups hold `state` briefly and may
// run on io threads. `state` is never held across a wait, a store write or a publication.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rt/sync/mpsc.hpp"
#include "state/session_registry/lifecycle/collision_removal.hpp"
#include "state/session_registry/operations/operation_types.hpp"
#include "state/session_registry/presence_index.hpp"
#include "state/session_registry/registry_lock.hpp"
#include "state/session_registry/session_entry.hpp"
#include "storage/db/main_database.hpp"
#include "state/session_registry/session_registry_types.hpp"
#include "state/session_registry/session_store.hpp"
#include "state/session_registry/share_count_provider.hpp"
#include "state/session_registry/snapshots.hpp"

namespace korvane::session_registry {

class SessionRegistry : public std::enable_shared_from_this<SessionRegistry> {
 public:
  static std::shared_ptr<SessionRegistry> create(std::shared_ptr<SessionStore> store = nullptr,
                                                 std::shared_ptr<const RegistryClock> clock = nullptr);
  ~SessionRegistry();
  SessionRegistry(const SessionRegistry&) = delete;
  SessionRegistry& operator=(const SessionRegistry&) = delete;

  // --- Reservation, commit and removal ---
  [[nodiscard]] std::expected<SessionHandle, SessionRegistryError> reserve_session(std::string_view name_key,
                                                                                   const SessionId& id);
  [[nodiscard]] std::expected<SessionHandle, SessionRegistryError> reserve_additional_session(
      std::string_view name_key, const SessionId& id);
  [[nodiscard]] std::expected<SessionHandle, SessionRegistryError> reserve_console_session(
      std::string_view name_key, const SessionId& id);
  [[nodiscard]] std::expected<bool, SessionRegistryError> new_login_rate_limit_reached(std::uint64_t limit);
  [[nodiscard]] std::expected<OpenFlag, SessionRegistryError> commit_session(const SessionHandle& handle,
                                                                             CommitRequest request);
  // commit_session when it can be made at once on the caller's thread, which may be an io thread:
  // none, with `request` left as it was, while another commit or a removal holds the lifecycle
  // locks (a removal may be writing an account's totals to the store) or a publication of the
  // presence index is under way (the commit would wait for it). The caller then commits through
  // commit_session on the blocking pool.
  [[nodiscard]] std::expected<std::optional<OpenFlag>, SessionRegistryError> try_commit_session_at_once(
      const SessionHandle& handle, CommitRequest& request);
  [[nodiscard]] std::expected<OpenFlag, SessionRegistryError> commit_console_session(
      const SessionHandle& handle, UserEgress egress, CommittedIdentity identity,
      std::optional<LoginAttachment> login_attachment);
  [[nodiscard]] std::expected<void, SessionRegistryError> unregister_session(const SessionHandle& handle,
                                                                             bool emit_event);
  // unregister_session for a caller that already holds lifecycle_lock (see lock_lifecycle()).
  [[nodiscard]] std::expected<void, SessionRegistryError> remove_session_now(const SessionHandle& handle,
                                                                             bool emit_event);
  [[nodiscard]] std::expected<RemovalPreparation, SessionRegistryError> prepare_session_removal(
      const SessionHandle& handle, bool force, bool emit_event);
  void write_back_session(const PreparedRemoval& removal);
  [[nodiscard]] std::expected<void, SessionRegistryError> finish_session_removal(const SessionHandle& handle,
                                                                                 PreparedRemoval removal);
  // True when the entry was found.
  [[nodiscard]] std::expected<bool, SessionRegistryError> withdraw_from_index(const SessionHandle& handle);

  // Prepares the removal of every session of the listed users (see collision_removal.hpp).
  // TransferPersistenceFailed when the registry writes to another database than `database`;
  // CleanupInProgress while a publication runs or changes are queued, or a listed user has a
  // session in cleanup; LockPoisoned. Names are folded here; a name listed twice counts once.
  [[nodiscard]] std::expected<CollisionRemovalBatch, SessionRegistryError> begin_collision_removal(
      std::span<const std::string> user_names, const db::MainDatabase& database);
  // Completes the batch: its sessions leave the registry, the prepared index is installed and
  // the sessions are told to stop. Releasing the batch does the same.
  void finish_collision_removal(CollisionRemovalBatch batch);
  // Gives the batch up: its locks are released and nothing is removed.
  void abandon_collision_removal(CollisionRemovalBatch batch);

  // The lock that serialises commits and removals, for callers that run several registry steps
  // as one (the channel cleanup).
  [[nodiscard]] std::expected<RegistryMutex::Guard, SessionRegistryError> lock_lifecycle();
  // The lock every login holds around its nickname resolution and duplicate decision, shared
  // with the remote-user directory as its user-ownership lock. Taken before any other registry
  // lock, never across a wait; hold_login_ownership() takes it with its rank.
  const std::shared_ptr<std::mutex>& login_ownership_lock() const { return login_ownership_; }
  [[nodiscard]] lock_rank::RankedLock hold_login_ownership() const {
    return lock_rank::RankedLock(*login_ownership_, lock_rank::LockRank::UserOwnership);
  }

  // --- Presence index ---
  [[nodiscard]] std::expected<std::shared_ptr<const PresenceIndex>, SessionRegistryError> published_index() const;
  [[nodiscard]] std::expected<std::uint64_t, SessionRegistryError> revision() const;
  // A count that moves with every change of any session's entry (each hold of `state` alone
  // counts, whatever it changes), read without the lock: equal before and after a series of
  // lookups, it shows that they all saw one state.
  std::uint64_t state_changes() const { return state_mutex_.exclusive_holds(); }

  // --- Lookups by handle ---
  [[nodiscard]] std::expected<std::optional<SessionSnapshot>, SessionRegistryError> snapshot_session(
      const SessionHandle& handle) const;
  [[nodiscard]] std::expected<std::optional<SessionProfile>, SessionRegistryError> read_session_profile(
      const SessionHandle& handle) const;
  // Whether the session under the handle is committed, not ending and open.
  [[nodiscard]] std::expected<bool, SessionRegistryError> session_is_active(const SessionHandle& handle) const;
  // session_is_active for each handle, in order, read under one hold of the lock.
  [[nodiscard]] std::expected<std::vector<bool>, SessionRegistryError> sessions_are_active(
      std::span<const SessionHandle> handles) const;
  // Takes out of the set every handle snapshot_session would answer nothing for (gone, or being
  // cleaned up), under one hold of the lock; every handle when the registry cannot be read.
  void prune_gone_sessions(std::unordered_set<SessionHandle, SessionHandleHash>& sessions) const;
  // The presence of the session under the handle while it is live and open (none otherwise),
  // with what live_session_ids_of_user answers for the lowercased display name of that view
  // (handles only) when that is more than one session (an empty list otherwise), read under one
  // hold of the lock.
  struct PresenceWithUserSessions {
    PresenceView view;
    std::vector<SessionHandle> user_sessions;
  };
  [[nodiscard]] std::expected<std::optional<PresenceWithUserSessions>, SessionRegistryError>
  presence_with_user_sessions(const SessionHandle& handle) const;
  // Hands the visitor, for each handle in order, what presence_with_user_sessions reads (as a
  // HolderPresence whose texts stay the registry's), or none when it would answer none, all under
  // one hold of the lock. The visitor runs under that hold: it copies what it keeps, and takes no
  // lock and never waits.
  class HolderPresenceVisitor {
   public:
    virtual void visit(std::size_t index, HolderPresence* presence) = 0;

   protected:
    ~HolderPresenceVisitor() = default;
  };
  [[nodiscard]] std::expected<void, SessionRegistryError> visit_holder_presences(
      std::span<const SessionHandle> handles, HolderPresenceVisitor& visitor) const;
  // False once the state lock is poisoned, when every read answers LockPoisoned.
  bool state_readable() const;
  [[nodiscard]] std::expected<std::optional<std::pair<std::uint8_t, std::uint64_t>>, SessionRegistryError>
  session_level_and_mode(const SessionHandle& handle) const;
  bool session_answered_server_ping(const SessionHandle& handle) const;
  [[nodiscard]] std::expected<std::vector<SessionSnapshot>, SessionRegistryError> other_terminals_of_session(
      const SessionHandle& handle) const;

  // --- Lookups by name key ---
  [[nodiscard]] std::expected<std::vector<SessionSnapshot>, SessionRegistryError> lookup_user_sessions(
      std::string_view name_key) const;
  [[nodiscard]] std::expected<std::optional<SessionSnapshot>, SessionRegistryError>
  snapshot_primary_session_of_user(std::string_view name_key) const;
  [[nodiscard]] std::expected<std::optional<SessionSnapshot>, SessionRegistryError> snapshot_session_of_user(
      std::string_view name_key, const SessionHandle& handle) const;
  // The user's primary session and every committed session as a private message reads them,
  // under one hold of `state`; none while the primary session is not committed.
  [[nodiscard]] std::expected<std::optional<MessageRecipientRead>, SessionRegistryError> read_message_recipient(
      std::string_view name_key) const;
  // Every committed session of the user as a private message reaches it, in registry order.
  [[nodiscard]] std::expected<std::vector<MessageTerminal>, SessionRegistryError> message_terminals_of_user(
      std::string_view name_key) const;
  // Whether snapshot_session_of_user would answer a session, without copying it.
  [[nodiscard]] std::expected<bool, SessionRegistryError> has_session_of_user(std::string_view name_key,
                                                                              const SessionHandle& handle) const;
  // The user's session of that handle while it is live (committed and not being cleaned up).
  [[nodiscard]] std::expected<std::optional<SessionSnapshot>, SessionRegistryError> find_user_session_by_handle(
      std::string_view name_key, const SessionHandle& handle) const;
  [[nodiscard]] std::expected<std::vector<std::pair<SessionHandle, std::uint16_t>>, SessionRegistryError>
  live_session_ids_of_user(std::string_view name_key) const;
  [[nodiscard]] std::expected<std::vector<SessionOriginRow>, SessionRegistryError> session_origin_rows_of_user(
      std::string_view name_key) const;
  [[nodiscard]] std::expected<std::vector<PresenceView>, SessionRegistryError> presence_views_of_user(
      std::string_view name_key) const;
  [[nodiscard]] std::expected<std::vector<std::pair<SessionHandle, std::optional<rt::watch::Sender<bool>>>>,
                              SessionRegistryError>
  stop_signals_of_user(std::string_view name_key) const;
  [[nodiscard]] std::expected<std::optional<PresenceView>, SessionRegistryError> presence_view_of_user(
      std::string_view name_key) const;
  [[nodiscard]] std::expected<std::optional<SessionSnapshot>, SessionRegistryError> choose_holder_session(
      std::string_view name_key, std::string_view file_name, bool prefer_portless) const;

  // --- Lookups by user name as typed (folded here) ---
  [[nodiscard]] std::expected<std::optional<std::uint64_t>, SessionRegistryError> seconds_online_of_user(
      std::string_view user_name, std::uint64_t now) const;
  [[nodiscard]] std::expected<bool, SessionRegistryError> is_name_in_registry(std::string_view user_name) const;
  // is_name_in_registry's answer for each name, all read under one hold of the state (a run of
  // checks that must see one moment). A name already folded is looked up as it is.
  [[nodiscard]] std::expected<std::vector<bool>, SessionRegistryError> which_names_in_registry(
      std::span<const std::string> user_names) const;
  [[nodiscard]] std::expected<std::optional<std::array<std::uint8_t, 16>>, SessionRegistryError>
  public_ipv6_of_user(std::string_view user_name) const;
  [[nodiscard]] std::expected<std::optional<OnlineUserRow>, SessionRegistryError> online_row_of_user(
      std::string_view user_name) const;

  // --- Queries for links, notices and senders by handle ---
  // The primary session of every user with a committed one, as a link announces it, share counts
  // filled in, sorted by display name as bytes (equal names keep their order).
  // TransferCountersUnavailable while any committed session has not had its transfer totals
  // observed; SnapshotLimitExceeded for more than `limit` records (`limit` itself is accepted).
  [[nodiscard]] std::expected<std::vector<SessionLinkRecord>, SessionRegistryError> snapshot_online_primaries(
      std::size_t limit) const;
  // The user's primary session (name folded here) as a link announces it; none while only reserved.
  [[nodiscard]] std::expected<std::optional<SessionLinkRecord>, SessionRegistryError>
  snapshot_primary_session_by_name(std::string_view user_name) const;
  // Open committed sessions of Moderators and above that do not hide friend notices.
  [[nodiscard]] std::expected<std::vector<RecipientSnapshot>, SessionRegistryError>
  collect_friend_notice_recipients() const;
  // The presence of the session (committed and open, cleanup not checked) with its share count.
  [[nodiscard]] std::expected<std::optional<PresenceView>, SessionRegistryError> presence_view_of_session(
      const SessionHandle& handle) const;
  // Queues one frame on the session's egress under `state`, so the session cannot go between the
  // lookup and the send; the budget and permit rules of try_send_user_egress. False: dropped.
  bool try_send_frame_to_session(const SessionHandle& handle, protocol::Bytes frame);
  // True when the user has open committed sessions and every one hides a category of `mask`.
  [[nodiscard]] std::expected<bool, SessionRegistryError> user_hides_category(std::string_view name_key,
                                                                              std::uint64_t mask) const;
  // Of a committed session; none when it is gone or the registry cannot be read.
  std::optional<std::string> display_name_of_session(const SessionHandle& handle) const;
  std::optional<bool> protocol_encoding_of_session(const SessionHandle& handle) const;
  // Whether `limit` committed sessions below Moderator already come from the address (::ffff:a.b.c.d
  // counts as a.b.c.d); a limit of 0 is always reached. The commit applies the same count.
  [[nodiscard]] std::expected<bool, SessionRegistryError> source_address_limit_reached(const PeerAddress& address,
                                                                                       std::uint64_t limit) const;
  // The users of the given name keys that are online (a live primary session whose open flag is
  // set), in key order.
  [[nodiscard]] std::expected<std::vector<LocalUserListing>, SessionRegistryError> list_local_users_by_name(
      const std::set<std::string, std::less<>>& name_keys) const;

  // --- Share counts ---
  // The first installation wins; later ones are dropped.
  void install_share_count_provider(std::shared_ptr<ShareCountProvider> provider);
  std::optional<std::uint64_t> share_count_of_session(const SessionHandle& handle) const;
  std::optional<std::uint64_t> provider_share_count(const SessionHandle& handle) const;
  std::vector<SessionHandle> share_keys_of_session(const SessionHandle& handle) const;
  std::optional<PresenceView> complete_presence_share_count(std::optional<PresenceView> view) const;
  // Every given handle with the summed count of all terminals of its user; none without an answer.
  std::optional<std::map<SessionHandle, std::uint64_t>> share_counts_for_handles(
      const std::vector<SessionHandle>& handles) const;

  // --- Muzzle state, close request, session password ---
  [[nodiscard]] std::expected<bool, SessionRegistryError> is_user_muzzled(
      const SessionHandle& handle, std::chrono::steady_clock::time_point now) const;
  [[nodiscard]] std::expected<bool, SessionRegistryError> clear_user_muzzle(
      const SessionHandle& handle, std::chrono::steady_clock::time_point now);
  // 0 changed, 1 unchanged, 2 not applied.
  [[nodiscard]] std::expected<std::uint8_t, SessionRegistryError> set_session_muzzled(const SessionHandle& handle,
                                                                                      bool expected, bool wanted);
  void record_session_close_request(const SessionHandle& handle, CloseRequest request);
  [[nodiscard]] std::expected<void, SessionRegistryError> clear_session_cleanup_flag(const SessionHandle& handle);
  // Replaces the channel names the entry holds (the channels its end announced a departure in;
  // the logout event carries them). An absent entry is left alone.
  [[nodiscard]] std::expected<void, SessionRegistryError> replace_session_channels(const SessionHandle& handle,
                                                                                   std::vector<std::string> channels);
  [[nodiscard]] std::expected<void, SessionRegistryError> replace_session_password(const SessionHandle& handle,
                                                                                  protocol::SecretBytes password);
  // 1 match, 0 mismatch, 2 not applicable.
  [[nodiscard]] std::expected<std::uint8_t, SessionRegistryError> check_session_encoded_password(
      const SessionHandle& handle, std::string_view candidate) const;
  // The close request of the entry (any state); none when absent or unreadable.
  std::optional<CloseRequest> read_close_request(const SessionHandle& handle) const;
  void clear_close_request(const SessionHandle& handle);
  void mark_server_ping_answered(const SessionHandle& handle);

  // --- Recipient selection: one hold of `state`, entries committed and open ---
  [[nodiscard]] std::expected<std::vector<RecipientSnapshot>, SessionRegistryError> collect_wallop_recipients() const;
  [[nodiscard]] std::expected<std::vector<RecipientSnapshot>, SessionRegistryError> collect_network_sessions() const;
  [[nodiscard]] std::expected<std::vector<RecipientSnapshot>, SessionRegistryError>
  collect_category_wallop_recipients(std::uint64_t mask) const;
  [[nodiscard]] std::expected<std::vector<RecipientSnapshot>, SessionRegistryError>
  collect_kill_notice_recipients() const;
  [[nodiscard]] std::expected<std::vector<RecipientSnapshot>, SessionRegistryError>
  collect_announcement_recipients() const;
  [[nodiscard]] std::expected<std::vector<RecipientSnapshot>, SessionRegistryError>
  collect_cloak_notice_recipients() const;
  [[nodiscard]] std::expected<std::vector<RecipientSnapshot>, SessionRegistryError>
  collect_level_wallop_recipients() const;
  [[nodiscard]] std::expected<std::vector<RecipientSnapshot>, SessionRegistryError>
  collect_muzzle_notice_recipients() const;

  // --- Online listings and counters (read only) ---
  // From the published index, without holding `state` while walking it; pattern as in
  // wildcard_match on the display name.
  [[nodiscard]] std::expected<OnlineUserPage, SessionRegistryError> online_user_page(
      std::optional<std::string_view> cursor, std::uint16_t limit, std::optional<std::string_view> pattern) const;
  // The administrator's online list: users in name-key order, each from its primary session,
  // copied under one hold of `state` (share counts asked afterwards).
  [[nodiscard]] std::expected<OnlineUserWindow, SessionRegistryError> online_user_window(
      const OnlineUserWindowRequest& request) const;
  [[nodiscard]] std::expected<std::uint64_t, SessionRegistryError> count_distinct_online_users() const;
  // Each user with a live session once, at the level of its first live session (levels past the
  // last slot are left out): counted in place under one hold of `state`, no session copied, so a
  // dashboard sampling every two seconds allocates nothing per session.
  [[nodiscard]] std::expected<std::array<std::uint64_t, 6>, SessionRegistryError> count_users_by_level() const;
  [[nodiscard]] std::expected<std::uint64_t, SessionRegistryError> count_indexed_sessions_excluding_console() const;
  [[nodiscard]] std::expected<std::uint64_t, SessionRegistryError> indexed_session_count() const;
  // One row per user with a committed primary session, sorted by display name as bytes.
  [[nodiscard]] std::expected<std::vector<OnlineUserRow>, SessionRegistryError> snapshot_online_users() const;
  // The same rows with the share count each session holds itself, the share store not asked:
  // for a caller under a lock that nothing may hold up.
  [[nodiscard]] std::expected<std::vector<OnlineUserRow>, SessionRegistryError> snapshot_online_users_held() const;
  [[nodiscard]] std::expected<std::map<std::string, std::array<std::uint8_t, 16>>, SessionRegistryError>
  online_ipv6_addresses() const;
  [[nodiscard]] std::expected<std::map<std::string, bool>, SessionRegistryError> primary_muzzle_states() const;
  [[nodiscard]] std::expected<std::vector<LiveSessionLevel>, SessionRegistryError> live_session_levels() const;
  // Every live session, users in name-key order and each user's sessions in order.
  [[nodiscard]] std::expected<std::vector<SessionSnapshot>, SessionRegistryError> snapshot_all_sessions() const;
  [[nodiscard]] std::expected<std::vector<PresenceRow>, SessionRegistryError> published_presence_rows() const;
  [[nodiscard]] std::expected<std::vector<std::string>, SessionRegistryError> registered_online_names_except(
      const std::unordered_set<std::string>& name_keys) const;
  // The revision and the state of each name (folded here), read in one hold of `state`.
  [[nodiscard]] std::expected<std::pair<std::uint64_t, std::vector<NamePresence>>, SessionRegistryError>
  name_presence_states(const std::vector<std::string>& user_names) const;
  [[nodiscard]] std::expected<std::uint64_t, SessionRegistryError> users_capacity() const;

  // --- Flood control and single-session operations ---
  [[nodiscard]] std::expected<FloodVerdict, SessionRegistryError> check_flood(const SessionHandle& handle,
                                                                              std::string_view target_key,
                                                                              std::string_view text,
                                                                              const FloodPolicy& policy,
                                                                              std::chrono::steady_clock::time_point now);
  // How many names the list held.
  [[nodiscard]] std::expected<std::size_t, SessionRegistryError> clear_ignore_list(const SessionHandle& handle);
  [[nodiscard]] std::expected<std::size_t, SessionRegistryError> console_queue_depth() const;

  // --- Hot list and ignore list (names are name keys unless said otherwise) ---
  // limit 0: none. Leech and User sessions only are limited.
  [[nodiscard]] std::expected<HotlistAddOutcome, SessionRegistryError> add_hotlist_entry(const SessionHandle& handle,
                                                                                         std::string key,
                                                                                         std::string_view shown,
                                                                                         std::uint16_t limit);
  [[nodiscard]] std::expected<HotlistRemoval, SessionRegistryError> remove_hotlist_entry(const SessionHandle& handle,
                                                                                         std::string_view key);
  [[nodiscard]] std::expected<bool, SessionRegistryError> hotlist_contains_name(std::string_view user_key,
                                                                                std::string_view key) const;
  // Whether any hot list names anyone: while none does, every watcher look-up answers none, so a
  // caller with many names to look up at once can ask this once instead.
  [[nodiscard]] std::expected<bool, SessionRegistryError> any_hotlist_listing() const;
  // The sessions of other users that list the name, users in map order.
  [[nodiscard]] std::expected<std::vector<HotlistWatcher>, SessionRegistryError> hotlist_watchers_of_name(
      std::string_view key) const;
  [[nodiscard]] std::expected<IgnoreListChange, SessionRegistryError> add_ignored_name(
      const SessionHandle& handle, std::string key, std::optional<std::size_t> limit);
  [[nodiscard]] std::expected<IgnoreListChange, SessionRegistryError> remove_ignored_name(const SessionHandle& handle,
                                                                                          std::string_view key);
  [[nodiscard]] std::expected<IgnoreList, SessionRegistryError> ignore_list_of_session(
      const SessionHandle& handle) const;
  // Whether any terminal of the user (in cleanup included) ignores the name, folded here.
  [[nodiscard]] std::expected<bool, SessionRegistryError> user_ignores_name(std::string_view user_key,
                                                                            std::string_view name) const;

  // --- Session settings and account updates (no index change) ---
  [[nodiscard]] std::expected<UserModeChangeResult, SessionRegistryError> apply_user_mode_change(
      const SessionHandle& handle, std::string_view arguments);
  [[nodiscard]] std::expected<void, SessionRegistryError> set_whois_state(const SessionHandle& handle,
                                                                          std::uint16_t first, std::uint16_t second,
                                                                          bool hides_whois);
  [[nodiscard]] std::expected<PasswordConfirmation, SessionRegistryError> confirm_password_text(
      const SessionHandle& handle, std::string_view text);
  [[nodiscard]] std::expected<void, SessionRegistryError> apply_transfer_event(const SessionHandle& handle,
                                                                               const TransferEvent& event);
  // For unregistered sessions, whose password lives only here.
  [[nodiscard]] std::expected<LoginPasswordChange, SessionRegistryError> change_login_password(
      const SessionHandle& handle, protocol::SecretBytes password);
  // Gives every live terminal of the account that keeps a password the new one.
  [[nodiscard]] std::expected<void, SessionRegistryError> set_account_password_on_sessions(
      const SessionHandle& handle, const AccountId& account, protocol::SecretBytes password);

  // --- Level, registration and unregistration of live sessions (publish before returning) ---
  [[nodiscard]] std::expected<UnregisterOutcome, SessionRegistryError> mark_session_unregistered(
      const CommandActor& actor, const SessionHandle& target);
  [[nodiscard]] std::expected<LevelChange, SessionRegistryError> change_session_level(
      const CommandActor& actor, const SessionHandle& target, std::uint8_t expected_level, std::uint8_t new_level,
      const AccountId& user_id);
  struct RegistrationProjection {
    CommittedIdentity identity;
    std::optional<std::uint8_t> previous_level;  // when the target's level was raised
  };
  // Raises every live session of the user to at least the level (at most kRegistrationLevelCap),
  // stores the account and muzzle flag, and announces the target again. None: target not found.
  [[nodiscard]] std::expected<std::optional<RegistrationProjection>, SessionRegistryError>
  project_registration_onto_sessions(const SessionHandle& target, std::optional<AccountId> user_id,
                                     std::uint8_t level, bool muzzled);
  struct IdentityWithPassword {
    CommittedIdentity identity;
    protocol::SecretBytes login_password;
    SessionHandle handle;
    bool hides_whois = false;
  };
  [[nodiscard]] std::expected<std::optional<IdentityWithPassword>, SessionRegistryError>
  session_identity_with_password(const SessionHandle& target) const;

  // --- Link speed and data port (no index change) ---
  [[nodiscard]] SpeedChangeResult set_session_speed(const SessionHandle& handle, std::uint8_t speed);
  // The actor must be a live Moderator or above that outranks the target; refusals are
  // ReservationNotFound.
  [[nodiscard]] SpeedChangeResult set_speed_if_outranked(const SessionHandle& actor, const SessionHandle& target,
                                                         std::uint8_t speed);
  [[nodiscard]] DataPortChangeResult set_session_data_port(const SessionHandle& handle, std::uint16_t port);
  // The actor must be a live Admin or above that outranks the target.
  [[nodiscard]] DataPortChangeResult set_data_port_if_outranked(const SessionHandle& actor,
                                                                const SessionHandle& target, std::uint16_t port);
  // In lifecycle order: handed to the installed hook, or applied at once without one (the
  // completion then already holds the answer). Without an actor no rank is checked.
  [[nodiscard]] std::expected<rt::oneshot::Receiver<SpeedChangeResult>, SessionRegistryError>
  change_speed_with_lifecycle(std::optional<SessionHandle> actor, const SessionHandle& target, std::uint8_t speed);
  [[nodiscard]] std::expected<rt::oneshot::Receiver<DataPortChangeResult>, SessionRegistryError>
  change_data_port_with_lifecycle(std::optional<SessionHandle> actor, const SessionHandle& target,
                                  std::uint16_t port, std::string target_name);
  // The share counts of the records' users from the provider; records without a committed
  // primary session keep their counts and come last.
  std::vector<SessionLinkRecord> fill_snapshot_share_counts(std::vector<SessionLinkRecord> records) const;

  // --- Cloak and leech demotion (publish before returning) ---
  // Sets the value on every live terminal of the user; only Moderators and above may cloak.
  [[nodiscard]] std::expected<CloakChange, SessionRegistryError> set_session_cloaked(const SessionHandle& handle,
                                                                                     CloakMode mode);
  // This session only.
  [[nodiscard]] std::expected<LeechDemotion, SessionRegistryError> demote_session_to_leech(
      const SessionHandle& handle);

  // --- Lifecycle hook ---
  void install_lifecycle_hook(std::shared_ptr<LifecycleHook> hook);
  // The first installation wins; later ones are dropped.
  void install_removal_observer(std::shared_ptr<SessionRemovalObserver> observer);

  // --- Cleanup retries ---
  [[nodiscard]] std::expected<void, SessionRegistryError> ensure_cleanup_worker();
  [[nodiscard]] std::expected<void, SessionRegistryError> enqueue_cleanup_retry(const SessionHandle& handle);
  [[nodiscard]] std::expected<void, SessionRegistryError> shutdown_session_registry();
  std::size_t pending_cleanup_retry_count() const;
  std::optional<RetryRecord> pending_cleanup_retry(const SessionHandle& handle) const;
  // Makes a waiting worker look at its records again (after a virtual clock moved).
  void wake_cleanup_worker();
  // The full name of the retry worker thread ("korvane-cleanup-retry").
  static constexpr std::string_view kRetryThreadName = "korvane-cleanup-retry";

  const RegistryClock& clock() const { return *clock_; }
  // Poisons `state`, as a thread that failed while holding it would.
  void poison_state_for_test() { state_mutex_.poison_for_test(); }

 private:
  struct RegistryState;
  struct PublishTarget {
    std::uint64_t revision = 0;
    bool publisher = false;
  };
  using StateGuard = RegistryMutex::Guard;
  using Selector = bool (*)(const CommittedIdentity&, std::uint64_t);
  struct WorkerThread;
  friend class CollisionRemovalBatch;
  void complete_collision_removal(CollisionRemovalBatch& batch);

  SessionRegistry(std::shared_ptr<SessionStore> store, std::shared_ptr<const RegistryClock> clock);

  template <class F>
  auto with_state(F&& f) const;
  template <class F>
  auto with_state_mut(F&& f);

  std::expected<SessionHandle, SessionRegistryError> reserve_locked(RegistryState& state, std::string_view name_key,
                                                                    const SessionId& id, bool append);
  // How a commit takes its locks: waiting for them, or only when the commit can be made at once.
  enum class CommitWait : std::uint8_t { Wait, AtOnce };
  // None only for CommitWait::AtOnce, when the commit would have waited; `request` is then as it
  // was given.
  std::expected<std::optional<OpenFlag>, SessionRegistryError> commit_common(const SessionHandle& handle,
                                                                             CommitRequest& request, bool console,
                                                                             CommitWait wait);
  PublishTarget queue_index_change(RegistryState& state, IndexChange change);
  SpeedChangeResult set_speed_checked(const SessionHandle* actor, const SessionHandle& target, std::uint8_t speed);
  DataPortChangeResult set_data_port_checked(const SessionHandle* actor, const SessionHandle& target,
                                             std::uint16_t port);
  // Queues the entry's current row, folding the publication duty into `target`.
  void queue_entry_row(RegistryState& state, const SessionEntry& entry, PublishTarget& target);
  std::expected<void, SessionRegistryError> publish_and_wait(PublishTarget target);
  std::expected<void, SessionRegistryError> publish_index();
  std::expected<void, SessionRegistryError> wait_for_published_revision(std::uint64_t target);
  std::expected<std::unique_ptr<LifecycleSlot>, SessionRegistryError> acquire_lifecycle_slot();
  // A lifecycle event or change request for the hook, queued under lifecycle_order_lock in the
  // order of the registry changes and handed over after that lock is released.
  using LifecycleDelivery = std::move_only_function<void()>;
  // The caller holds lifecycle_order_lock_.
  void queue_lifecycle_delivery(LifecycleDelivery delivery);
  // Hands every queued delivery to the hook, in queue order, under lifecycle_delivery_lock_: once
  // it returns, whatever the caller queued before has been handed over (by this thread or by the
  // one that held the lock).
  std::expected<void, SessionRegistryError> deliver_lifecycle_queue();
  std::expected<void, SessionRegistryError> remove_locked_lifecycle(const SessionHandle& handle, bool emit_event);
  std::expected<std::vector<RecipientSnapshot>, SessionRegistryError> collect(Selector selector,
                                                                             std::uint64_t mask) const;
  static void cleanup_retry_worker(std::weak_ptr<SessionRegistry> registry, rt::mpsc::Receiver<std::monostate> wakeups,
                                   std::shared_ptr<std::atomic<bool>> finished);
  enum class RetryStep { Idle, Waited, Attempted, Stop };
  RetryStep run_retry_step(rt::mpsc::Receiver<std::monostate>& wakeups);
  bool attempt_retry(const SessionHandle& handle, bool emit_event);

  std::shared_ptr<SessionStore> store_;
  std::shared_ptr<const RegistryClock> clock_;
  std::shared_ptr<std::mutex> login_ownership_;
  mutable RegistryMutex lifecycle_lock_{lock_rank::LockRank::RegistryLifecycle};
  // Set once under provider_install_, then read without a lock once provider_set_ is seen.
  std::mutex provider_install_;
  std::shared_ptr<ShareCountProvider> share_count_provider_;
  std::atomic<bool> provider_set_{false};
  // Set once under provider_install_, like the provider.
  std::shared_ptr<SessionRemovalObserver> removal_observer_;
  std::atomic<bool> removal_observer_set_{false};
  mutable RegistryMutex state_mutex_{lock_rank::LockRank::RegistryState};
  std::unique_ptr<RegistryState> state_;
  mutable RegistryMutex retry_pending_mutex_{lock_rank::LockRank::RetryPending};
  std::unordered_map<SessionHandle, RetryRecord, SessionHandleHash> retry_pending_;
  RegistryMutex retry_sender_mutex_{lock_rank::LockRank::RetrySender};
  std::optional<rt::mpsc::UnboundedSender<std::monostate>> retry_sender_;
  RegistryMutex retry_worker_mutex_{lock_rank::LockRank::RetryWorker};
  std::unique_ptr<WorkerThread> retry_worker_;
  RegistryMutex lifecycle_hook_mutex_{lock_rank::LockRank::RegistryLifecycleHook};
  std::shared_ptr<LifecycleHook> lifecycle_hook_;
  RegistryMutex lifecycle_order_lock_{lock_rank::LockRank::RegistryLifecycleOrder};
  RegistryMutex lifecycle_delivery_lock_{lock_rank::LockRank::RegistryLifecycleDelivery};
  // Filled under lifecycle_order_lock_, emptied under lifecycle_delivery_lock_; its own mutex is
  // held only to push or to take the whole queue.
  std::mutex lifecycle_queue_mutex_;
  std::vector<LifecycleDelivery> lifecycle_queue_;
  mutable std::condition_variable_any snapshot_published_;
  std::atomic<bool> retry_shutdown_{false};
};

}  // namespace korvane::session_registry
