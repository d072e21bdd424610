#pragma once
// Audited administrator actions: one entry per action through the operation log, naming the
// request's administrator ("loopback-admin" for the bypass). While no operation log is attached
// nothing is recorded. A target that is an account id is recorded as the account's user name,
// looked up on the blocking pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/listener/http/authenticated_admin.hpp"
#include "rt/awaitable.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_session_auth {

enum class AuditOutcome : std::uint8_t { Success, Applied, Rejected, Failure };
std::string_view audit_outcome_word(AuditOutcome outcome);

// What an operator did in the console, as its operation log shows it beside the audited actions.
enum class OperatorActivity : std::uint8_t {
  SettingsSaved, ConsolePasswordChanged, SignedIn, SignInRefused, SignedOut, ChannelRegistered, ChannelDeleted,
  LinkedServerAdded, LinkedServerChanged, LinkedServerDeleted, LinkedServerEnabled, LinkedServerDisabled,
  LinkedServerConnectAsked, GuildPeerAdded, GuildPeerChanged, GuildPeerDeleted, GuildPeerEnabled, GuildPeerDisabled,
  GuildPeerConnectAsked,
};

// One changed key of a saved settings family; the values are JSON texts.
struct SettingChangeNote {
  std::string key, old_value, new_value;
  friend bool operator==(const SettingChangeNote&, const SettingChangeNote&) = default;
};

struct OperatorActivityNote {
  OperatorActivity kind = OperatorActivity::SettingsSaved;
  std::string actor;
  std::string target;  // the family's name, the channel's name, the row's name
  std::string ip;      // the sign-ins and the sign-out
  std::vector<SettingChangeNote> changes;
};

// The operation log's side; callable from any thread, reporting its own failures.
class AdminAuditLog {
 public:
  virtual ~AdminAuditLog() = default;
  // `state` is "on"/"off" when given.
  virtual void record_audit_action(std::string_view actor, std::string_view action, std::string_view target,
                                   AuditOutcome outcome, std::optional<bool> state) = 0;
  // Nothing by default: the audited actions' recorders need not keep these.
  virtual void record_operator_activity(OperatorActivityNote /*note*/) {}
};

struct AdminAuditContext {
  std::shared_ptr<AdminAuditLog> log;  // null: nothing is recorded
  std::optional<db::MainDatabase> database;  // for account ids given as targets
};

rt::Awaitable<void> record_admin_audit(const AdminAuditContext& context, const admin_http::AuthenticatedAdmin& admin,
                                       std::string_view action, std::string target, AuditOutcome outcome,
                                       std::optional<bool> state = std::nullopt);

}  // namespace korvane::admin_session_auth
