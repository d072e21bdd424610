#include "admin/operations/management/routes/user_action_routes.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/operations/management/ban_target_checks.hpp"
#include "admin/operations/request_documents/user_action_documents.hpp"
#include "base/json/writer.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "storage/accounts/account_lookups.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::admin_management {
namespace {

using admin::OnlineUserAction;
using admin::RegisteredUserAction;
using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_http::AuthenticatedAdmin;
using admin_session_auth::AuditOutcome;
using State = std::shared_ptr<const ManagementActionState>;
using Result = ManagementChangeResult;

constexpr std::string_view kAuditDisconnect = "admin.user.disconnect";
constexpr std::string_view kAuditMuzzle = "admin.user.muzzle";
constexpr std::string_view kAuditCloak = "admin.user.cloak";
constexpr std::string_view kAuditDelete = "admin.user.delete";
constexpr std::string_view kAuditRegister = "admin.user.register";

AuditOutcome audit_outcome(Result result) {
  if (result == Result::Done) return AuditOutcome::Success;
  if (result == Result::Unavailable) return AuditOutcome::Failure;
  return AuditOutcome::Rejected;
}

Result change_of(RegisteredUserOutcome outcome) {
  switch (outcome) {
    case RegisteredUserOutcome::Success: return Result::Done;
    case RegisteredUserOutcome::NotFound: return Result::NotFound;
    case RegisteredUserOutcome::Rejected: return Result::Rejected;
    case RegisteredUserOutcome::Refused:
    case RegisteredUserOutcome::Unavailable: break;
  }
  return Result::Unavailable;
}

RegisteredUserOutcome registered_of(Result result) {
  switch (result) {
    case Result::Done: return RegisteredUserOutcome::Success;
    case Result::NotFound: return RegisteredUserOutcome::NotFound;
    case Result::Rejected: return RegisteredUserOutcome::Rejected;
    case Result::Conflict:
    case Result::Unavailable: break;
  }
  return RegisteredUserOutcome::Unavailable;
}

Result change_of(AddBanOutcome outcome) {
  switch (outcome) {
    case AddBanOutcome::Success: return Result::Done;
    case AddBanOutcome::BanExists: return Result::Conflict;
    case AddBanOutcome::DurationRefused:
    case AddBanOutcome::TargetRefused: return Result::Rejected;
    case AddBanOutcome::Unavailable: break;
  }
  return Result::Unavailable;
}

AdminResponse invalid_user_action_reply() { return admin_http::error_response(400, "invalid_user_action"); }

// The level key as the action asks: present and at most Elite for a level change, absent otherwise.
bool level_fits(bool sets_level, const std::optional<std::uint8_t>& level) {
  if (sets_level) return level && *level <= kHighestActionLevel;
  return !level;
}

// An IPv6 address in its canonical form (a dotted quad is read in its one form already); other
// text trimmed.
std::string normalize_ban_address(std::string_view address) {
  const std::string_view trimmed = open_nap_settings::trim_white_space(address);
  if (auto v6 = bans::normalize_ipv6_address_or_cidr(trimmed)) return *v6;
  return std::string(trimmed);
}

std::string address_ban_reason(std::string_view name, std::string_view reason) {
  std::string text = std::string(name) + ":";
  if (!reason.empty()) text.append(" ").append(reason);
  return text;
}

template <class Entry, class Key>
AdminResponse results_reply(const std::vector<Entry>& entries, std::string_view key, Key key_text) {
  json::Writer writer;
  writer.begin_object();
  writer.key("results");
  writer.begin_array();
  for (const auto& entry : entries) {
    writer.begin_object();
    writer.key(key);
    writer.string(key_text(entry.first));
    writer.key("result");
    writer.string(result_word(entry.second));
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  auto body = writer.finish();
  if (!body) return admin_http::error_response(503, "management_unavailable");
  return AdminResponse::json(200, std::move(*body));
}

// --- The steps the actions share; none holds a lock across its waits. ---

rt::Awaitable<void> audit(const ManagementActionState& state, const AuthenticatedAdmin& admin, std::string_view action,
                          std::string target, Result result, std::optional<bool> on = std::nullopt) {
  auto recording =
      admin_session_auth::record_admin_audit(state.audit, admin, action, std::move(target), audit_outcome(result), on);
  co_await std::move(recording);
}

rt::Awaitable<UserChangeOutcome> moderate(const ManagementActionState& state, const AuthenticatedAdmin& admin,
                                          std::string name, OnlineModeration action, std::uint8_t level = 0,
                                          std::string reason = {}) {
  if (!state.backend) co_return UserChangeOutcome{};
  // Held while its operation runs: the operation is the backend's own coroutine.
  const auto backend = backend_for_operator(state.backend, admin.actor());
  auto acting = backend->moderate_online_user(std::move(name), action, level, std::move(reason));
  co_return co_await std::move(acting);
}

// Places the ban with the server's default length and audits it.
rt::Awaitable<Result> ban_with_audit(const ManagementActionState& state, const AuthenticatedAdmin& admin,
                                     std::string target, std::string reason) {
  AddBanOutcome outcome = AddBanOutcome::Unavailable;
  if (state.backend) {
    const auto backend = backend_for_operator(state.backend, admin.actor());
    auto banning = backend->add_ban_entry(target, std::nullopt, std::move(reason));
    outcome = co_await std::move(banning);
  }
  const Result result = change_of(outcome);
  auto recording = audit(state, admin, kAuditBanAdd, std::move(target), result);
  co_await std::move(recording);
  co_return result;
}

// After a ban: a user already gone counts as done and is not audited. The user is told the
// ban's reason as the disconnect's.
rt::Awaitable<Result> disconnect_after_ban(const ManagementActionState& state, const AuthenticatedAdmin& admin,
                                           std::string name, std::string reason) {
  auto ending = moderate(state, admin, name, OnlineModeration::Disconnect, 0, std::move(reason));
  const UserChangeOutcome ended = co_await std::move(ending);
  if (ended.result == Result::NotFound) co_return Result::Done;
  auto recording = audit(state, admin, kAuditDisconnect, std::move(name), ended.result);
  co_await std::move(recording);
  co_return ended.result;
}

// Unregisters the account of the id and disconnects its user; a failed disconnect is the answer
// although the account is already gone.
rt::Awaitable<Result> unregister_with_audit(const ManagementActionState& state, const AuthenticatedAdmin& admin,
                                            admin::Uuid id) {
  auto looking = lookup_registered_username(state, id.bytes);
  auto name = co_await std::move(looking);
  if (!name) co_return change_of(name.error());
  RegisteredUserOutcome outcome = RegisteredUserOutcome::Unavailable;
  if (state.backend) {
    const auto backend = backend_for_operator(state.backend, admin.actor());
    auto retiring = backend->unregister_user(*name);
    outcome = co_await std::move(retiring);
  }
  const Result result = change_of(outcome);
  auto recording = audit(state, admin, kAuditDelete, *name, result);
  co_await std::move(recording);
  if (result != Result::Done) co_return result;
  auto ending = moderate(state, admin, *name, OnlineModeration::Disconnect);
  const UserChangeOutcome ended = co_await std::move(ending);
  if (ended.result == Result::NotFound) co_return Result::Done;
  auto recording_end = audit(state, admin, kAuditDisconnect, *name, ended.result);
  co_await std::move(recording_end);
  co_return ended.result;
}

// --- Online users ---

struct OnlineStep {
  OnlineModeration moderation;
  std::string_view audit_action;
};

OnlineStep online_step(OnlineUserAction action) {
  switch (action) {
    case OnlineUserAction::Disconnect: return {OnlineModeration::Disconnect, kAuditDisconnect};
    case OnlineUserAction::ToggleMuzzle: return {OnlineModeration::ToggleMuzzle, kAuditMuzzle};
    case OnlineUserAction::ToggleCloak: return {OnlineModeration::ToggleCloak, kAuditCloak};
    case OnlineUserAction::SetLevel: return {OnlineModeration::SetLevel, kAuditUserLevel};
    case OnlineUserAction::Nuke: return {OnlineModeration::Nuke, kAuditDelete};
    case OnlineUserAction::Register:
    case OnlineUserAction::IdBan:
    case OnlineUserAction::IpBan: break;
  }
  return {OnlineModeration::Register, kAuditRegister};
}

rt::Awaitable<Result> act_on_online_user(const ManagementActionState& state, const AuthenticatedAdmin& admin,
                                         const admin::OnlineUserActionDocument& document, std::string name,
                                         std::string reason) {
  if (document.action == OnlineUserAction::IdBan || document.action == OnlineUserAction::IpBan) {
    // Both bans act on a user who is online now: one who is not is "not_found" and nobody is banned.
    std::expected<std::optional<std::string>, Result> address(std::unexpect, Result::Unavailable);
    if (state.backend) {
      auto reading = state.backend->online_user_address(name);
      address = co_await std::move(reading);
    }
    if (!address) co_return address.error();
    std::string target = name + "!*";
    std::string told = reason;
    if (document.action == OnlineUserAction::IpBan) {
      if (!*address) co_return Result::Rejected;
      target = "*!" + normalize_ban_address(**address);
      reason = address_ban_reason(name, reason);
    }
    auto banning = ban_with_audit(state, admin, std::move(target), std::move(reason));
    const Result banned = co_await std::move(banning);
    if (banned != Result::Done && banned != Result::Conflict) co_return banned;
    auto ending = disconnect_after_ban(state, admin, std::move(name), std::move(told));
    co_return co_await std::move(ending);
  }
  const OnlineStep step = online_step(document.action);
  const std::uint8_t level = document.level.value_or(0);
  auto acting = moderate(state, admin, name, step.moderation, level, std::move(reason));
  const UserChangeOutcome acted = co_await std::move(acting);
  std::string target = step.moderation == OnlineModeration::SetLevel ? fmt::format("{} {}", name, level) : name;
  const std::optional<bool> on = acted.result == Result::Done ? acted.state : std::nullopt;
  auto recording = audit(state, admin, step.audit_action, std::move(target), acted.result, on);
  co_await std::move(recording);
  co_return acted.result;
}

rt::Awaitable<AdminResponse> apply_online_user_actions(State state, AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto document = admin_http::read_json_body<admin::OnlineUserActionDocument>(request);
  if (!document) co_return std::move(document.error());
  if (document->names.empty() || document->names.size() > kMaxActionTargets) co_return invalid_user_action_reply();
  for (const auto& name : document->names) {
    if (!is_plausible_nickname(name)) co_return invalid_user_action_reply();
  }
  if (!level_fits(document->action == OnlineUserAction::SetLevel, document->level)) {
    co_return invalid_user_action_reply();
  }
  // A disconnect and a muzzle tell the user their reason.
  const bool takes_reason = document->action == OnlineUserAction::IdBan || document->action == OnlineUserAction::IpBan ||
                            document->action == OnlineUserAction::Disconnect ||
                            document->action == OnlineUserAction::ToggleMuzzle;
  const auto reason = optional_reason_text(takes_reason, document->reason);
  if (!reason) co_return invalid_user_action_reply();
  std::vector<std::pair<std::string, Result>> results;
  results.reserve(document->names.size());
  for (const auto& name : document->names) {
    auto acting = act_on_online_user(*state, *admin, *document, name, *reason);
    const Result result = co_await std::move(acting);
    results.emplace_back(name, result);
  }
  co_return results_reply(results, "name", [](const std::string& name) { return std::string_view(name); });
}

// --- Registered users ---

rt::Awaitable<Result> ban_registered_user(const ManagementActionState& state, const AuthenticatedAdmin& admin,
                                          admin::Uuid id, bool by_address, std::string reason) {
  if (!state.database) co_return Result::Unavailable;
  auto job = [database = *state.database, id = id.bytes] { return accounts::read_registered_user_detail(database, id); };
  auto reading = admin_http::run_store_job(std::move(job));
  const auto detail = co_await std::move(reading);
  if (!detail || detail->status == accounts::UserDetailStatus::Failed) co_return Result::Unavailable;
  if (detail->status == accounts::UserDetailStatus::NotFound) co_return Result::NotFound;
  std::string target = detail->username + "!*";
  if (by_address) {
    if (!detail->last_address) co_return Result::Rejected;
    target = "*!" + normalize_ban_address(*detail->last_address);
    reason = address_ban_reason(detail->username, reason);
  }
  auto banning = ban_with_audit(state, admin, std::move(target), std::move(reason));
  co_return co_await std::move(banning);
}

// A toggle of an account's muzzle or cloak, audited with the new state.
rt::Awaitable<Result> toggle_registered(const ManagementActionState& state, const AuthenticatedAdmin& admin,
                                        admin::Uuid id, bool muzzle, std::string reason) {
  auto looking = lookup_registered_username(state, id.bytes);
  auto name = co_await std::move(looking);
  if (!name) co_return change_of(name.error());
  UserChangeOutcome toggled;
  if (state.backend) {
    const auto backend = backend_for_operator(state.backend, admin.actor());
    auto toggling =
        muzzle ? backend->toggle_muzzle(*name, std::move(reason)) : backend->toggle_registered_cloak(id.bytes);
    toggled = co_await std::move(toggling);
  }
  const std::optional<bool> on = toggled.result == Result::Done ? toggled.state : std::nullopt;
  auto recording = audit(state, admin, muzzle ? kAuditMuzzle : kAuditCloak, std::move(*name), toggled.result, on);
  co_await std::move(recording);
  co_return toggled.result;
}

rt::Awaitable<Result> act_on_registered_user(const ManagementActionState& state, const AuthenticatedAdmin& admin,
                                             RegisteredUserAction action, std::optional<std::uint8_t> level,
                                             admin::Uuid id, std::string reason) {
  switch (action) {
    case RegisteredUserAction::Delete: {
      auto removing = unregister_with_audit(state, admin, id);
      co_return co_await std::move(removing);
    }
    case RegisteredUserAction::SetLevel: {
      auto changing = apply_registered_user_level(state, admin, id.bytes, level.value_or(0));
      const RegisteredUserOutcome changed = co_await std::move(changing);
      co_return change_of(changed);
    }
    case RegisteredUserAction::IdBan:
    case RegisteredUserAction::IpBan: {
      auto banning = ban_registered_user(state, admin, id, action == RegisteredUserAction::IpBan, std::move(reason));
      co_return co_await std::move(banning);
    }
    case RegisteredUserAction::ToggleMuzzle:
    case RegisteredUserAction::ToggleCloak: {
      auto toggling = toggle_registered(state, admin, id, action == RegisteredUserAction::ToggleMuzzle, std::move(reason));
      co_return co_await std::move(toggling);
    }
  }
  co_return Result::Unavailable;
}

rt::Awaitable<AdminResponse> apply_registered_user_actions(State state, AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto document = admin_http::read_json_body<admin::RegisteredUserActionDocument>(request);
  if (!document) co_return std::move(document.error());
  if (document->ids.empty() || document->ids.size() > kMaxActionTargets) co_return invalid_user_action_reply();
  if (!level_fits(document->action == RegisteredUserAction::SetLevel, document->level)) {
    co_return invalid_user_action_reply();
  }
  const bool takes_reason = document->action == RegisteredUserAction::IdBan ||
                            document->action == RegisteredUserAction::IpBan ||
                            document->action == RegisteredUserAction::ToggleMuzzle;
  const auto reason = optional_reason_text(takes_reason, document->reason);
  if (!reason) co_return invalid_user_action_reply();
  std::vector<std::pair<admin::Uuid, Result>> results;
  results.reserve(document->ids.size());
  for (const auto& id : document->ids) {
    auto acting = act_on_registered_user(*state, *admin, document->action, document->level, id, *reason);
    const Result result = co_await std::move(acting);
    results.emplace_back(id, result);
  }
  co_return results_reply(results, "id", [](const admin::Uuid& id) { return admin::format_uuid(id); });
}

rt::Awaitable<AdminResponse> delete_registered_user(State state, AdminRequest request) {
  const auto id = path_user_id(request);
  if (!id) co_return id.error();
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto removing = unregister_with_audit(*state, *admin, *id);
  const Result removed = co_await std::move(removing);
  co_return registered_user_mutation_response(registered_of(removed), 200);
}

rt::Awaitable<AdminResponse> change_registered_friend(State state, AdminRequest request, bool mark) {
  const auto id = path_user_id(request);
  if (!id) co_return id.error();
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  Result result = Result::Unavailable;
  if (state->backend) {
    auto changing = state->backend->set_registered_friend(id->bytes, mark, admin->actor());
    result = co_await std::move(changing);
  }
  if (result == Result::NotFound) co_return admin_http::error_response(404, "registered_user_not_found");
  if (result != Result::Done) co_return admin_http::error_response(503, "friend_membership_unavailable");
  co_return AdminResponse::json(200, mark ? "{\"isFriend\":true}" : "{\"isFriend\":false}");
}

}  // namespace

std::string_view result_word(ManagementChangeResult result) {
  static constexpr std::array<std::string_view, 5> kWords = {"ok", "not_found", "rejected", "conflict", "unavailable"};
  return kWords[static_cast<std::size_t>(result)];
}

bool is_plausible_nickname(std::string_view name) {
  // The ban target's character rule, with blanks at either end refused too.
  return !name.empty() && open_nap_settings::trim_white_space(name).size() == name.size() &&
         !contains_ban_target_forbidden_char(name);
}

std::optional<std::string> optional_reason_text(bool takes_reason, const std::optional<std::string>& reason) {
  if (!reason) return std::string();
  if (!takes_reason || open_nap_settings::has_control_character(*reason)) return std::nullopt;
  return *reason;
}

void mount_user_action_routes(admin_http::Router& router, State state) {
  router.route(kRouteOnlineUserActions, "POST",
               [state](AdminRequest request) { return apply_online_user_actions(state, std::move(request)); });
  router.route(kRouteRegisteredUserActions, "POST",
               [state](AdminRequest request) { return apply_registered_user_actions(state, std::move(request)); });
  router.route(kRouteRegisteredUser, "DELETE",
               [state](AdminRequest request) { return delete_registered_user(state, std::move(request)); });
  router.route(kRouteRegisteredFriend, "PUT",
               [state](AdminRequest request) { return change_registered_friend(state, std::move(request), true); });
  router.route(kRouteRegisteredFriend, "DELETE",
               [state](AdminRequest request) { return change_registered_friend(state, std::move(request), false); });
}

}  // namespace korvane::admin_management
