#include "state/observability/operation_log/operation_events.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "base/json/reader/utf8.hpp"
#include "base/json/value_tree.hpp"
#include "base/json/writer.hpp"
#include "messages/operator_commands/user_mode.hpp"
#include "rt/fatal.hpp"
#include "state/observability/operation_log/operation_event.hpp"
#include "state/observability/operation_log/redaction.hpp"
#include "storage/audit/audit_events.hpp"

namespace korvane::operation_log {
namespace {

using Level = OperationLevel;
using Category = OperationCategory;

constexpr std::array<std::string_view, 18> kRejectReasonWords{
    "wrong_password", "banned", "level", "access_restricted", "client", "common_password",
    "invalid_username", "duplicate", "server_full", "connection_limit", "reconnect_cooldown", "port",
    "account_disabled", "disconnected_during_login", "account_storage_failed", "session_registration_failed",
    "share_activation_failed", "other"};
constexpr std::array<std::string_view, 3> kOriginWords{"local", "linked", "guild"};
constexpr std::array<std::string_view, 5> kTopologyWords{"local_local", "linked_local", "local_linked", "local_guild",
                                                         "guild_local"};
constexpr std::array<std::string_view, 3> kBackupWords{"created", "unchanged", "failed"};
constexpr std::array<std::string_view, 19> kOperatorKeys{
    "admin.settings_saved", "admin.console_password_changed", "admin.signed_in", "admin.sign_in_refused",
    "admin.signed_out", "admin.channel_registered", "admin.channel_deleted", "admin.linked_server_added",
    "admin.linked_server_changed", "admin.linked_server_deleted", "admin.linked_server_enabled",
    "admin.linked_server_disabled", "admin.linked_server_connect_asked", "admin.guild_peer_added",
    "admin.guild_peer_changed", "admin.guild_peer_deleted", "admin.guild_peer_enabled", "admin.guild_peer_disabled",
    "admin.guild_peer_connect_asked"};
// By LinkEventGroup: the key and the level.
struct LinkEventRow {
  std::string_view key;
  OperationLevel level;
};
constexpr std::array<LinkEventRow, 7> kLinkEventRows{{
    {"link.attempt", OperationLevel::Info},
    {"link.linked", OperationLevel::Info},
    {"link.cannot_link", OperationLevel::Warning},
    {"link.refused", OperationLevel::Warning},
    {"link.warning", OperationLevel::Warning},
    {"link.ended", OperationLevel::Info},
    {"link.relayed_notice", OperationLevel::Info},
}};
const LinkEventRow& link_event_row(LinkEventGroup group) {
  const auto index = static_cast<std::size_t>(group);
  return kLinkEventRows[index < kLinkEventRows.size() ? index : kLinkEventRows.size() - 1];
}
constexpr std::string_view kRegistrationsRestoredKey = "system.link_cleared_registrations_restored";
constexpr std::string_view kRollbackCopyLeftKey = "system.restore_rollback_left";
constexpr std::string_view kUnreportedImportKey = "system.unreported_import_applied";
constexpr std::array<std::string_view, 5> kGuildKeys{"guild.dialing", "guild.connected", "guild.refused",
                                                     "guild.disconnected", "guild.failed"};

template <std::size_t N>
std::string_view word(const std::array<std::string_view, N>& words, auto code) {
  const auto index = static_cast<std::size_t>(code);
  return index < N ? words[index] : words[N - 1];
}

// Texts reach the log as valid UTF-8: a byte that starts no valid sequence becomes U+FFFD.
template <class Text>
Text valid_text_as(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t ascii = at;
    while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
    if (ascii > at) {
      out.append(text.substr(at, ascii - at));
      at = ascii;
      continue;
    }
    const auto sequence = json::check_utf8_sequence(text, at);
    if (sequence.status == json::Utf8Sequence::Status::valid) {
      out.append(text.substr(at, sequence.length));
      at += sequence.length;
    } else {
      out.append("\xEF\xBF\xBD");
      at += 1;
    }
  }
  return out;
}

std::string valid_text(std::string_view text) { return valid_text_as<std::string>(text); }
boost::json::string whole(std::string_view text) { return valid_text_as<boost::json::string>(text); }
boost::json::string bounded(std::string_view text) { return whole(bounded_event_text(text)); }

struct Rendered {
  std::string actor;
  std::string_view message_key;
  Category category;
  Level level;
  boost::json::object fields;
};

Level audit_level(AuditOutcomeCode outcome) {
  if (outcome == AuditOutcomeCode::Failure) return Level::Error;
  if (outcome == AuditOutcomeCode::Rejected) return Level::Warning;
  return Level::Info;
}

// A text under a key that names a secret ("commonPassword", "cryptidKey", "linkSecret"); the
// flags and numbers about a secret ("passwordConfigured") are no secret themselves.
bool secret_text(std::string_view key, const boost::json::value& value) {
  if (!value.is_string()) return false;
  const std::string name = normalize_secret_key(key);
  static constexpr std::array<std::string_view, 6> kWords{"password", "token", "secret", "key", "authorization", "cookie"};
  return std::ranges::any_of(kWords, [&](std::string_view word) { return name.find(word) != std::string::npos; });
}

// A changed value as it goes into the event: the parsed JSON, "[REDACTED]" for a secret, and a
// bounded text where the value is not JSON.
boost::json::value change_value(std::string_view key, const std::string& text) {
  auto parsed = json::parse_to_value(text);
  if (!parsed) return bounded(text);
  if (secret_text(key, *parsed)) return boost::json::string(kRedactedText);
  return std::move(*parsed);
}

Rendered render_operator_activity(OperatorActivity& e) {
  boost::json::object f;
  // A settings save always tells its changes ("nothing changed" among them); a row's change only
  // where it has some.
  if (e.kind == OperatorActivityKind::SettingsSaved || !e.changes.empty()) {
    boost::json::array changes;
    for (const SettingChange& change : e.changes) {
      boost::json::object entry;
      entry["key"] = bounded(change.key);
      entry["new"] = change_value(change.key, change.new_value);
      entry["old"] = change_value(change.key, change.old_value);
      changes.push_back(std::move(entry));
    }
    f["changes"] = std::move(changes);
  }
  if (!e.ip.empty()) f["ip"] = whole(e.ip);
  if (!e.target.empty()) f["target"] = bounded(e.target);
  const Level level = e.kind == OperatorActivityKind::SignInRefused ? Level::Warning : Level::Info;
  return {valid_text(bounded_event_text(e.actor)), word(kOperatorKeys, e.kind), Category::Admin, level, std::move(f)};
}

struct Renderer {
  Rendered operator()(LoginAccepted& e) const {
    boost::json::object f;
    f["client"] = bounded(e.client);
    f["ip"] = whole(e.ip);
    f["username"] = whole(e.username);
    return {valid_text(e.username), "login.accepted", Category::Login, Level::Info, std::move(f)};
  }
  Rendered operator()(LoginRejected& e) const {
    boost::json::object f;
    f["client"] = bounded(e.client);
    f["ip"] = whole(e.ip);
    f["reason"] = word(kRejectReasonWords, e.reason);
    f["username"] = bounded(e.username);
    return {valid_text(bounded_event_text(e.username)), "login.rejected", Category::Login, Level::Warning,
            std::move(f)};
  }
  Rendered operator()(LogoutCompleted& e) const {
    boost::json::object f;
    f["client"] = bounded(e.client);
    f["ip"] = whole(e.ip);
    f["username"] = whole(e.username);
    return {valid_text(e.username), "logout.completed", Category::Logout, Level::Info, std::move(f)};
  }
  Rendered operator()(SearchCompleted& e) const {
    boost::json::object f;
    f["client"] = bounded(e.client);
    f["origin"] = word(kOriginWords, e.origin);
    // The search text is the client's own, so it is bounded as every remote free text is: a
    // 64 KiB search frame would otherwise write a 64 KiB line per search.
    f["queryLabel"] = bounded(e.query_label);
    f["resultCount"] = e.result_count;
    f["username"] = whole(e.username);
    return {valid_text(e.username), "search.completed", Category::Search, Level::Info, std::move(f)};
  }
  Rendered operator()(BrowseCompleted& e) const {
    boost::json::object f;
    f["client"] = bounded(e.client);
    f["resultCount"] = e.result_count;
    f["target"] = whole(e.target);
    f["username"] = whole(e.username);
    return {valid_text(e.username), "browse.completed", Category::Browse, Level::Info, std::move(f)};
  }
  Rendered operator()(TransferAccepted& e) const {
    boost::json::object f;
    f["fileLabel"] = whole(e.file_label);
    f["targetUsername"] = whole(e.target_username);
    f["topology"] = word(kTopologyWords, e.topology);
    f["username"] = whole(e.username);
    return {valid_text(e.username), "transfer.accepted", Category::Transfer, Level::Info, std::move(f)};
  }
  Rendered operator()(TransferHashProofFailed& e) const {
    boost::json::object f;
    f["elapsedMs"] = e.elapsed_ms;
    f["ip"] = whole(e.ip);
    f["piece"] = e.piece;
    f["result"] = whole(e.result);
    f["root"] = whole(e.root);
    f["username"] = whole(e.username);
    return {valid_text(e.username), "transfer.hash_proof_failed", Category::Transfer, Level::Warning, std::move(f)};
  }
  Rendered operator()(AuditRecorded& e) const {
    boost::json::object f;
    f["action"] = audit::audit_action_text(static_cast<audit::AuditAction>(e.action));
    f["actor"] = bounded(e.actor);
    f["outcome"] = audit::audit_outcome_text(static_cast<audit::AuditOutcome>(e.outcome));
    if (e.state) f["state"] = *e.state ? "on" : "off";
    f["target"] = bounded(e.target);
    return {valid_text(e.actor), "audit.recorded", Category::Audit, audit_level(e.outcome), std::move(f)};
  }
  Rendered operator()(AdminAction& e) const {
    boost::json::object f;
    if (e.display_json) {
      auto display = json::parse_to_value(*e.display_json);
      if (!display || !display->is_object()) rt::fatal("operator notice display is a JSON object");
      f["display"] = std::move(*display);
    }
    if (e.mode) {
      f["mode"] = whole(*e.mode);
    } else {
      f["mode"] = nullptr;
    }
    f["notice"] = whole(e.notice);
    f["username"] = whole(e.username);
    return {valid_text(e.username), "admin.action", Category::Admin, Level::Info, std::move(f)};
  }
  Rendered operator()(DatabaseBackup& e) const {
    boost::json::object f;
    f["outcome"] = word(kBackupWords, e.outcome);
    return {"", "system.database_backup", Category::System,
            e.outcome == BackupOutcome::Failed ? Level::Error : Level::Info, std::move(f)};
  }
  Rendered operator()(DatabaseCheckpointFailed& e) const {
    boost::json::object f;
    f["error"] = bounded(e.error);
    return {"", "system.database_checkpoint_failed", Category::System, Level::Error, std::move(f)};
  }
  Rendered operator()(DatabaseCheckpointIncomplete& e) const {
    boost::json::object f;
    f["checkpointedFrames"] = e.checkpointed_frames;
    f["logFrames"] = e.log_frames;
    return {"", "system.database_checkpoint_incomplete", Category::System, Level::Warning, std::move(f)};
  }
  Rendered operator()(ShareStorageFailed& e) const {
    boost::json::object f;
    f["errorId"] = whole(e.error_id);
    return {"", "system.share_storage_failed", Category::System, Level::Error, std::move(f)};
  }
  Rendered operator()(AdminCertificate& e) const {
    boost::json::object f;
    f["host"] = whole(e.host);
    f["outcome"] = whole(e.outcome);
    return {"", "system.admin_certificate", Category::System, e.failed ? Level::Error : Level::Info, std::move(f)};
  }
  Rendered operator()(Local2GlobalLogin& e) const {
    boost::json::object f;
    f["from"] = whole(e.from);
    if (e.to) f["to"] = whole(*e.to);
    f["username"] = bounded(e.username);
    const bool unknown = e.unknown_external_address;
    return {valid_text(bounded_event_text(e.username)),
            unknown ? "local2global.unknown_external_address" : "local2global.login_notified",
            Category::Local2Global, unknown ? Level::Warning : Level::Info, std::move(f)};
  }
  Rendered operator()(ExternalAddressUpnp& e) const {
    boost::json::object f;
    f["address"] = whole(e.address);
    return {"", "local2global.external_address_upnp", Category::Local2Global, Level::Warning, std::move(f)};
  }
  Rendered operator()(GuildConnection& e) const {
    boost::json::object f;
    if (e.announced) f["announced"] = bounded(*e.announced);
    if (e.by) f["by"] = whole(*e.by);
    if (e.detail) f["detail"] = bounded(*e.detail);
    f["direction"] = whole(e.direction);
    f["peer"] = bounded(e.peer);
    if (e.reason) f["reason"] = std::uint64_t{*e.reason};
    f["server"] = bounded(e.server);
    const auto level = e.level <= 2 ? static_cast<Level>(e.level) : Level::Error;
    return {"", word(kGuildKeys, e.kind), Category::Guild, level, std::move(f)};
  }
  Rendered operator()(OperatorActivity& e) const { return render_operator_activity(e); }
  Rendered operator()(LinkEvent& e) const {
    boost::json::object f;
    if (e.display_json) {
      auto display = json::parse_to_value(*e.display_json);
      if (!display || !display->is_object()) rt::fatal("operator notice display is a JSON object");
      f["display"] = std::move(*display);
    }
    f["notice"] = whole(e.notice);
    const LinkEventRow& row = link_event_row(e.group);
    return {valid_text(bounded_event_text(e.actor)), row.key, Category::Link, row.level, std::move(f)};
  }
  Rendered operator()(RegistrationsRestored& e) const {
    boost::json::object f;
    f["restoredCount"] = e.restored;
    f["undecidedCount"] = e.undecided;
    boost::json::array names;
    for (const std::string& name : e.undecided_names) names.push_back(whole(name));
    f["undecidedNames"] = std::move(names);
    return {"", kRegistrationsRestoredKey, Category::System, Level::Warning, std::move(f)};
  }
  Rendered operator()(RollbackCopyLeft& e) const {
    std::string files;
    for (const std::string& file : e.files) files += (files.empty() ? "" : ", ") + file;
    boost::json::object f;
    f["files"] = bounded(files);
    return {"", kRollbackCopyLeftKey, Category::System, Level::Warning, std::move(f)};
  }
  Rendered operator()(UnreportedImportApplied& e) const {
    boost::json::object f;
    f["backupFile"] = bounded(e.backup_file);
    return {"", kUnreportedImportKey, Category::System, Level::Warning, std::move(f)};
  }
};

struct KeyOf {
  std::string_view operator()(const OperatorActivity& e) const { return word(kOperatorKeys, e.kind); }
  std::string_view operator()(const LoginAccepted&) const { return "login.accepted"; }
  std::string_view operator()(const LoginRejected&) const { return "login.rejected"; }
  std::string_view operator()(const LogoutCompleted&) const { return "logout.completed"; }
  std::string_view operator()(const SearchCompleted&) const { return "search.completed"; }
  std::string_view operator()(const BrowseCompleted&) const { return "browse.completed"; }
  std::string_view operator()(const TransferAccepted&) const { return "transfer.accepted"; }
  std::string_view operator()(const TransferHashProofFailed&) const { return "transfer.hash_proof_failed"; }
  std::string_view operator()(const AuditRecorded&) const { return "audit.recorded"; }
  std::string_view operator()(const AdminAction&) const { return "admin.action"; }
  std::string_view operator()(const DatabaseBackup&) const { return "system.database_backup"; }
  std::string_view operator()(const DatabaseCheckpointFailed&) const { return "system.database_checkpoint_failed"; }
  std::string_view operator()(const DatabaseCheckpointIncomplete&) const {
    return "system.database_checkpoint_incomplete";
  }
  std::string_view operator()(const ShareStorageFailed&) const { return "system.share_storage_failed"; }
  std::string_view operator()(const AdminCertificate&) const { return "system.admin_certificate"; }
  std::string_view operator()(const Local2GlobalLogin& e) const {
    return e.unknown_external_address ? "local2global.unknown_external_address" : "local2global.login_notified";
  }
  std::string_view operator()(const ExternalAddressUpnp&) const { return "local2global.external_address_upnp"; }
  std::string_view operator()(const GuildConnection& e) const { return word(kGuildKeys, e.kind); }
  std::string_view operator()(const RegistrationsRestored&) const { return kRegistrationsRestoredKey; }
  std::string_view operator()(const RollbackCopyLeft&) const { return kRollbackCopyLeftKey; }
  std::string_view operator()(const UnreportedImportApplied&) const { return kUnreportedImportKey; }
  std::string_view operator()(const LinkEvent& e) const { return link_event_row(e.group).key; }
};

void write_stderr_line(std::string line) {
  line.push_back('\n');
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

}  // namespace

std::string_view message_key_of(const OperationEventKind& event) { return std::visit(KeyOf{}, event); }

void write_degraded_line(std::string_view message_key) {
  write_stderr_line("KORVANE_OPERATION_LOG_DEGRADED event=" + std::string(message_key));
}

void record_or_report_operation_event(OperationLogState& log, OperationEventKind event) {
  const std::string key(message_key_of(event));
  if (record_operation_event(log, std::move(event)) != kRecorded) write_degraded_line(key);
}

namespace {

// The clock, read once per event: the time the append forwards and its timestamp text.
struct EventTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  std::string stamp;
};

EventTime read_event_time() {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::int64_t seconds = since_epoch / 1000000000;
  std::int64_t nanos = since_epoch % 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    --seconds;
  }
  auto millis = millis_of(seconds, static_cast<std::uint32_t>(nanos));
  if (!millis) rt::fatal("current system time is representable");
  auto stamp = format_utc_millis(*millis);
  if (!stamp) rt::fatal("current system time is representable");
  return EventTime{seconds, static_cast<std::uint32_t>(nanos), std::move(*stamp)};
}

// An info event's line after its id, as the renderer, the redaction and
// write_operation_event_json make it, written straight from the record: for the events recorded
// on hot paths (searches, logins and logouts), and it builds no fields object. The fields go in
// the order of their keys' bytes.
class DirectLine {
 public:
  DirectLine(std::size_t size, std::string_view stamp, Category category, std::string_view message_key,
             std::string_view actor) {
    line_.reserve(size);
    member("timestampUtc", stamp);
    member("level", level_word(static_cast<std::uint8_t>(Level::Info)));
    member("category", category_word(static_cast<std::uint8_t>(category)));
    member("messageKey", message_key);
    member("actor", valid_text(actor));
    line_.append("\"fields\":{");
  }

  // A fields text, redacted as every fields text is (copied only when there may be something to
  // scrub).
  void field(std::string_view key, std::string_view text) {
    if (!may_hold_inline_secret(text)) return member(key, text);
    member(key, scrub_secret_text(text));
  }

  void field(std::string_view key, std::uint64_t value) {
    key_of(key);
    json::append_unsigned(line_, value);
    line_.push_back(',');
  }

  std::string finish() && {
    line_.back() = '}';
    line_.append(",\"requestId\":null}");
    if (!valid_) rt::fatal("fixed operation event is serializable");
    return std::move(line_);
  }

 private:
  void key_of(std::string_view key) {
    line_.push_back('"');
    line_.append(key);
    line_.append("\":");
  }

  void member(std::string_view key, std::string_view text) {
    key_of(key);
    valid_ = json::append_string(line_, text) && valid_;
    line_.push_back(',');
  }

  std::string line_;
  bool valid_ = true;
};

std::string search_completed_line(const SearchCompleted& e, std::string_view stamp) {
  const std::string_view client = bounded_event_view(e.client);
  const std::string_view label = bounded_event_view(e.query_label);
  DirectLine line(192 + e.username.size() * 2 + client.size() + label.size(), stamp, Category::Search,
                  "search.completed", e.username);
  line.field("client", valid_text(client));
  line.field("origin", word(kOriginWords, e.origin));
  line.field("queryLabel", valid_text(label));
  line.field("resultCount", e.result_count);
  line.field("username", valid_text(e.username));
  return std::move(line).finish();
}

// A login's or a logout's line: the same three fields.
std::string session_event_line(std::string_view message_key, Category category, std::string_view username,
                               std::string_view client, std::string_view ip, std::string_view stamp) {
  DirectLine line(192 + username.size() * 2 + client.size() + ip.size(), stamp, category, message_key, username);
  line.field("client", valid_text(bounded_event_view(client)));
  line.field("ip", valid_text(ip));
  line.field("username", valid_text(username));
  return std::move(line).finish();
}

std::uint8_t record_direct_line(OperationLogState& log, const std::string& line, Category category,
                                const EventTime& time) {
  auto appended =
      append_operation_line(log, line, static_cast<std::uint8_t>(category), time.seconds, time.nanoseconds, 0);
  if (!appended) return static_cast<std::uint8_t>(appended.error());
  return kRecorded;
}

}  // namespace

std::uint8_t record_operation_event(OperationLogState& log, OperationEventKind event) {
  EventTime time = read_event_time();
  Rendered rendered = std::visit(Renderer{}, event);
  PendingOperationEvent pending{std::move(time.stamp),
                                std::string(rendered.message_key),
                                std::move(rendered.actor),
                                std::nullopt,
                                std::move(rendered.fields),
                                static_cast<std::uint8_t>(rendered.level),
                                static_cast<std::uint8_t>(rendered.category)};
  auto redacted = redact_operation_record(std::move(pending));
  if (!redacted) rt::fatal("fixed runtime operation fields are redacted");
  auto appended = append_operation_event(log, std::move(*redacted), time.seconds, time.nanoseconds, 0);
  if (!appended) return static_cast<std::uint8_t>(appended.error());
  return kRecorded;
}

void record_query_completed(OperationLogState& log, SearchCompleted completion) {
  const EventTime time = read_event_time();
  const std::string line = search_completed_line(completion, time.stamp);
  if (record_direct_line(log, line, Category::Search, time) != kRecorded) write_degraded_line("search.completed");
}

std::uint8_t record_session_event(OperationLogState& log, const LoginAccepted& login) {
  const EventTime time = read_event_time();
  const std::string line =
      session_event_line("login.accepted", Category::Login, login.username, login.client, login.ip, time.stamp);
  return record_direct_line(log, line, Category::Login, time);
}

std::uint8_t record_session_event(OperationLogState& log, const LogoutCompleted& logout) {
  const EventTime time = read_event_time();
  const std::string line =
      session_event_line("logout.completed", Category::Logout, logout.username, logout.client, logout.ip, time.stamp);
  return record_direct_line(log, line, Category::Logout, time);
}

void record_query_completed(OperationLogState& log, BrowseCompleted completion) {
  if (record_operation_event(log, std::move(completion)) != kRecorded) write_degraded_line("browse.completed");
}

std::optional<std::uint8_t> audit_action_code(std::string_view name) {
  for (std::size_t code = 0; code < audit::kAuditActionCount; ++code) {
    if (audit::audit_action_text(static_cast<audit::AuditAction>(code)) == name) return static_cast<std::uint8_t>(code);
  }
  return std::nullopt;
}

void record_audit_action(OperationLogState& log, std::string_view actor, std::uint8_t action,
                         std::string_view target, AuditOutcomeCode outcome, std::optional<bool> state) {
  const auto status = record_operation_event(
      log, AuditRecorded{std::string(actor), std::string(target), state, outcome, action});
  if (status != kRecorded) {
    write_stderr_line("KORVANE_OPERATION_LOG_DEGRADED event=audit.recorded action=" +
                      std::string(audit::audit_action_text(static_cast<audit::AuditAction>(action))));
  }
}

void record_named_audit_action(OperationLogState& log, std::string_view actor, std::string_view action,
                               std::string_view target, AuditOutcomeCode outcome) {
  const auto code = audit_action_code(action);
  if (!code) {
    write_degraded_line("audit.recorded");
    return;
  }
  record_audit_action(log, actor, *code, target, outcome, std::nullopt);
}

void record_user_mode_notice(OperationLogState& log, std::string_view username, std::optional<std::uint64_t> mode,
                             std::string_view notice, std::optional<std::string> display_json) {
  std::optional<std::string> mode_name;
  if (mode) {
    auto category = protocol::user_mode_for_bit(*mode);
    if (!category) {
      write_stderr_line("KORVANE_OPERATION_LOG_DEGRADED event=admin.action reason=unknown-user-mode");
      return;
    }
    mode_name = std::string(category->name);
  }
  const auto status = record_operation_event(
      log, AdminAction{std::string(username), std::string(notice), std::move(display_json), std::move(mode_name)});
  if (status != kRecorded) write_stderr_line("KORVANE_OPERATION_LOG_DEGRADED event=admin.action");
}

}  // namespace korvane::operation_log
