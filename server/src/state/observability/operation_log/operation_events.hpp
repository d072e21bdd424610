#pragma once
// The operation event catalogue: the twenty-one kinds a subsystem may report, their word
// vocabularies, and the recording calls through which the whole server reports. Recording
// stamps the event, takes its level from the catalogue, renders and redacts its fields and
// appends it; it never waits and never fails the reporter. Any thread or task.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "state/observability/operation_log/operation_log.hpp"
#include "state/observability/operation_log/transfer_topology.hpp"

namespace korvane::operation_log {

enum class LoginRejectReason : std::uint8_t {
  WrongPassword, Banned, Level, AccessRestricted, Client, CommonPassword, InvalidUsername, Duplicate, ServerFull,
  ConnectionLimit, ReconnectCooldown, Port, AccountDisabled, DisconnectedDuringLogin, AccountStorageFailed,
  SessionRegistrationFailed, ShareActivationFailed, Other,
};
enum class SearchOrigin : std::uint8_t { Local, Linked, Guild };
enum class BackupOutcome : std::uint8_t { Created, Unchanged, Failed };
// The audit vocabularies are those of the audit table (storage/audit), by code.
enum class AuditOutcomeCode : std::uint8_t { Success, Applied, Rejected, Failure };
enum class GuildConnectionEvent : std::uint8_t { Dialing, Connected, Refused, Disconnected, Failed };

// IP addresses travel in their standard text form, made by the reporter.
struct LoginAccepted { std::string username, client, ip; };
struct LoginRejected { std::string username, client, ip; LoginRejectReason reason = LoginRejectReason::Other; };
struct LogoutCompleted { std::string username, client, ip; };
struct SearchCompleted {
  std::string username, client, query_label;
  std::uint64_t result_count = 0;
  SearchOrigin origin = SearchOrigin::Local;
};
struct BrowseCompleted { std::string username, client, target; std::uint64_t result_count = 0; };
struct TransferAccepted {
  std::string username, target_username, file_label;
  TransferTopology topology = TransferTopology::LocalLocal;
};
struct TransferHashProofFailed {
  std::string username, root, result, ip;
  std::uint64_t piece = 0, elapsed_ms = 0;
};
struct AuditRecorded {
  std::string actor, target;
  std::optional<bool> state;
  AuditOutcomeCode outcome = AuditOutcomeCode::Success;
  std::uint8_t action = 0;  // the audit table's action code
};
struct AdminAction {
  std::string username, notice;
  std::optional<std::string> display_json;  // the operator notice's JSON object, when there is one
  std::optional<std::string> mode;          // the user-mode category's name
};
struct DatabaseBackup { BackupOutcome outcome = BackupOutcome::Created; };
struct DatabaseCheckpointFailed { std::string error; };
struct DatabaseCheckpointIncomplete { std::int64_t log_frames = 0, checkpointed_frames = 0; };
struct ShareStorageFailed { std::string error_id; };
struct AdminCertificate { std::string host, outcome; bool failed = false; };
struct Local2GlobalLogin {
  std::string username;
  bool unknown_external_address = false;
  std::string from;
  std::optional<std::string> to;
};
struct ExternalAddressUpnp { std::string address; };
// The registered accounts a server link had cleared without a removal, registered again at
// start, and the unregistered accounts left as they were since nothing tells their cause (named,
// in name order, for an operator to register again).
struct RegistrationsRestored {
  std::uint64_t restored = 0, undecided = 0;
  std::vector<std::string> undecided_names;
};
// The rollback copy a database swap stopped part way left beside a whole main.sqlite, found at
// start: its files, named from the data root ("state/main-before-restore.sqlite", ...).
struct RollbackCopyLeft { std::vector<std::string> files; };
// A database that an import staged for its swap, applied at start because the import's command
// stopped before it reported its end: the pre-import backup that keeps the earlier database.
struct UnreportedImportApplied { std::string backup_file; };
struct GuildConnection {
  std::string server, peer;
  std::optional<std::string> detail;
  // The server name the peer announced in place of the one its row names.
  std::optional<std::string> announced;
  std::string direction;
  std::optional<std::string> by;
  std::optional<std::uint8_t> reason;
  std::uint8_t level = 0;
  GuildConnectionEvent kind = GuildConnectionEvent::Dialing;
};

// What the operator did in the console: a settings family saved (its changed keys with the old
// and the new value), the console password changed, a sign-in, a refused sign-in, a sign-out, a
// channel registered or deleted, and a linked-server or guild-peer row added, changed (its
// changed keys), deleted, enabled, disabled or asked to connect now.
enum class OperatorActivityKind : std::uint8_t {
  SettingsSaved, ConsolePasswordChanged, SignedIn, SignInRefused, SignedOut, ChannelRegistered, ChannelDeleted,
  LinkedServerAdded, LinkedServerChanged, LinkedServerDeleted, LinkedServerEnabled, LinkedServerDisabled,
  LinkedServerConnectAsked, GuildPeerAdded, GuildPeerChanged, GuildPeerDeleted, GuildPeerEnabled, GuildPeerDisabled,
  GuildPeerConnectAsked,
};
// One changed key of a saved family; the values are JSON texts.
struct SettingChange {
  std::string key, old_value, new_value;
};
struct OperatorActivity {
  std::string actor;
  OperatorActivityKind kind = OperatorActivityKind::SettingsSaved;
  std::string target;  // the family's, the channel's or the row's name; empty for the rest
  std::string ip;      // the sign-ins and the sign-out; empty for the rest
  std::vector<SettingChange> changes;
};

// What happened to a server link (an attempt, a link made, a failure, a refusal, a warning, a
// link ended) or a server notice another server relayed: the link category, its own message
// key per group, the notice's text and its record (the operator notice's JSON object, when there
// is one). The actor is the operator who asked for it, empty for the server's own events.
enum class LinkEventGroup : std::uint8_t { Attempt, Linked, CannotLink, Refused, Warning, Ended, RelayedNotice };
struct LinkEvent {
  LinkEventGroup group = LinkEventGroup::Attempt;
  std::string actor, notice;
  std::optional<std::string> display_json;
};

using OperationEventKind =
    std::variant<LoginAccepted, LoginRejected, LogoutCompleted, SearchCompleted, BrowseCompleted, TransferAccepted,
                 TransferHashProofFailed, AuditRecorded, AdminAction, DatabaseBackup, DatabaseCheckpointFailed,
                 DatabaseCheckpointIncomplete, ShareStorageFailed, AdminCertificate, Local2GlobalLogin,
                 ExternalAddressUpnp, GuildConnection, OperatorActivity, RegistrationsRestored, LinkEvent,
                 RollbackCopyLeft, UnreportedImportApplied>;

// 255 appended; 0 the log's state lock is poisoned; 1 its sequence is exhausted.
inline constexpr std::uint8_t kRecorded = 255;
std::uint8_t record_operation_event(OperationLogState& log, OperationEventKind event);

// The message key a kind is recorded under ("login.accepted" ...).
std::string_view message_key_of(const OperationEventKind& event);

// "KORVANE_OPERATION_LOG_DEGRADED event=<key>" and a newline on standard error.
void write_degraded_line(std::string_view message_key);

// Records the event, and writes its degraded line when it could not be recorded.
void record_or_report_operation_event(OperationLogState& log, OperationEventKind event);

// Records a login or a logout as record_operation_event does, its line written straight from
// the record (the session registry's lifecycle events, recorded on every login and logout).
std::uint8_t record_session_event(OperationLogState& log, const LoginAccepted& login);
std::uint8_t record_session_event(OperationLogState& log, const LogoutCompleted& logout);

// Records a finished search or browse (the share workers' call); a failure prints its own line.
void record_query_completed(OperationLogState& log, SearchCompleted completion);
void record_query_completed(OperationLogState& log, BrowseCompleted completion);

// The audit table's code of an action name ("database.backup.manual" ...); none for another text.
std::optional<std::uint8_t> audit_action_code(std::string_view name);

// record_audit_action for an action given by its name, as the recorder interfaces give it; a
// name outside the audit table's vocabulary records nothing and prints the degraded line.
void record_named_audit_action(OperationLogState& log, std::string_view actor, std::string_view action,
                               std::string_view target, AuditOutcomeCode outcome);

// Records one administrator action as audit.recorded; a failure prints its own line.
void record_audit_action(OperationLogState& log, std::string_view actor, std::uint8_t action,
                         std::string_view target, AuditOutcomeCode outcome, std::optional<bool> state);

// Records an operator notice as admin.action under `username`. A mode that is not one
// user-mode category records nothing and prints the unknown-user-mode line.
void record_user_mode_notice(OperationLogState& log, std::string_view username, std::optional<std::uint64_t> mode,
                             std::string_view notice, std::optional<std::string> display_json);

}  // namespace korvane::operation_log
