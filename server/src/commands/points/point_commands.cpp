#include "commands/points/point_commands.hpp"

#include <utility>

#include "rt/runtime/blocking.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::point_commands {

points::PointRuleContext point_rules_of(const runtime_bootstrap::SessionRuntimeContext& context,
                                        points::PointDiagnostics diagnostics) {
  points::PointRuleContext rules;
  if (context.database) rules.store = points::PointStore{*context.database, context.point_balances};
  rules.diagnostics = std::move(diagnostics);
  return rules;
}

points::PointCommandContext point_command_context_of(const runtime_bootstrap::SessionRuntimeContext& context,
                                                     user_lookup::LookupContext lookup,
                                                     points::PointDiagnostics diagnostics) {
  return points::PointCommandContext{point_rules_of(context, std::move(diagnostics)), std::move(lookup)};
}

points::PointCommandSender point_sender_of(const runtime_bootstrap::SessionRuntimeContext& context,
                                           const session_registry::SessionSnapshot& sender) {
  const auto& identity = sender.identity;
  return points::PointCommandSender{
      identity.display_name, identity.level,
      points::PointReplyRecipient{identity.utf8_text, static_cast<std::size_t>(context.frame_limit),
                                  context.protocol_locale}};
}

rt::Awaitable<std::vector<protocol::Bytes>> run_point_command(runtime_bootstrap::SessionRuntimeContext context,
                                                              user_lookup::LookupContext lookup,
                                                              session_registry::SessionSnapshot sender,
                                                              std::optional<protocol::NoticeTarget> notice_target,
                                                              std::string text, points::PointDiagnostics diagnostics) {
  if (!context.database) co_return std::vector<protocol::Bytes>{};
  auto running = points::run_point_command(point_command_context_of(context, std::move(lookup), std::move(diagnostics)),
                                           point_sender_of(context, sender), std::move(notice_target),
                                           std::move(text));
  co_return co_await std::move(running);
}

rt::Awaitable<std::vector<protocol::Bytes>> run_chanserv_point_verb(runtime_bootstrap::SessionRuntimeContext context,
                                                                    user_lookup::LookupContext lookup,
                                                                    session_registry::SessionSnapshot sender,
                                                                    std::optional<std::string> text,
                                                                    points::PointDiagnostics diagnostics) {
  if (!context.database) co_return std::vector<protocol::Bytes>{};
  auto running = points::run_chanserv_point_verb(
      point_command_context_of(context, std::move(lookup), std::move(diagnostics)), point_sender_of(context, sender),
      std::move(text));
  co_return co_await std::move(running);
}

rt::Awaitable<std::optional<std::int64_t>> read_user_point_balance(runtime_bootstrap::SessionRuntimeContext context,
                                                                    std::string user_name,
                                                                    points::PointDiagnostics diagnostics) {
  if (!context.database) co_return std::nullopt;
  auto job = [rules = point_rules_of(context, std::move(diagnostics)), name = std::move(user_name)] {
    return points::read_point_balance_by_name(rules, name);
  };
  co_return co_await rt::run_blocking(std::move(job));
}

rt::Awaitable<std::string> whois_point_suffix(runtime_bootstrap::SessionRuntimeContext context, std::string user_name,
                                              points::PointDiagnostics diagnostics) {
  if (!context.database) co_return std::string();
  auto job = [rules = point_rules_of(context, std::move(diagnostics)), name = std::move(user_name),
              locale = context.protocol_locale] { return points::whois_point_suffix_by_name(rules, name, locale); };
  co_return co_await rt::run_blocking(std::move(job));
}

rt::Awaitable<std::optional<protocol::Bytes>> apply_login_point_floor(
    runtime_bootstrap::SessionRuntimeContext context, points::AccountId account, points::PointReplyRecipient recipient,
    points::PointDiagnostics diagnostics) {
  if (!context.database) co_return std::nullopt;
  auto job = [rules = point_rules_of(context, std::move(diagnostics)), account, recipient] {
    return points::apply_login_point_floor_frame(rules, account, recipient);
  };
  co_return co_await rt::run_blocking(std::move(job));
}

rt::Awaitable<void> settle_transfer_points(runtime_bootstrap::SessionRuntimeContext context,
                                           session_registry::SessionHandle session,
                                           points::TransferCompletion completion,
                                           points::PointDiagnostics diagnostics) {
  if (!context.database || !context.session_registry) co_return;
  auto snapshot = context.session_registry->snapshot_session(session);
  if (!snapshot || !*snapshot) co_return;
  auto job = [rules = point_rules_of(context, std::move(diagnostics)), name = (*snapshot)->identity.display_name,
              level = (*snapshot)->identity.level, completion] {
    points::settle_transfer_points(rules, name, level, completion);
  };
  co_await rt::run_blocking(std::move(job));
}

rt::Awaitable<void> apply_transfer_completion_points(runtime_bootstrap::SessionRuntimeContext context,
                                                     session_registry::SessionHandle session,
                                                     std::uint16_t message_type, points::PointDiagnostics diagnostics) {
  constexpr std::uint16_t kDownloadFinished = 219;
  constexpr std::uint16_t kUploadFinished = 221;
  if (message_type != kDownloadFinished && message_type != kUploadFinished) co_return;
  const auto completion =
      message_type == kDownloadFinished ? points::TransferCompletion::Download : points::TransferCompletion::Upload;
  co_await settle_transfer_points(std::move(context), std::move(session), completion, std::move(diagnostics));
}

namespace {

// The search's requester as the registry holds it now; none for a session that is gone (and, with
// a line, when the registry cannot be read).
std::optional<points::SearchRequester> search_point_requester(const runtime_bootstrap::SessionRuntimeContext& context,
                                                              const session_registry::SessionHandle& session,
                                                              const points::PointRuleContext& rules) {
  auto snapshot = context.session_registry->snapshot_session(session);
  if (!snapshot) {
    points::log_point_degraded(rules, "search-session-read");
    return std::nullopt;
  }
  if (!*snapshot) return std::nullopt;
  return points::SearchRequester{(*snapshot)->identity.user_id, (*snapshot)->identity.level};
}

}  // namespace

rt::Awaitable<points::PointGateAnswer> charge_session_search_points(runtime_bootstrap::SessionRuntimeContext context,
                                                                   session_registry::SessionHandle session,
                                                                   points::PointDiagnostics diagnostics) {
  if (!context.database || !context.session_registry) co_return points::PointGateAnswer{};
  auto rules = point_rules_of(context, std::move(diagnostics));
  auto requester = search_point_requester(context, session, rules);
  auto job = [rules = std::move(rules), requester] { return points::charge_search_points(rules, requester); };
  co_return co_await rt::run_blocking(std::move(job));
}

bool search_points_pass_in_memory(const runtime_bootstrap::SessionRuntimeContext& context,
                                  const session_registry::SessionHandle& session,
                                  const std::optional<open_nap_settings::PointSettings>& settings,
                                  points::PointDiagnostics diagnostics) {
  // With points off the requester is not looked at.
  if (!context.database || !context.session_registry || !settings || !settings->enabled) return true;
  auto rules = point_rules_of(context, std::move(diagnostics));
  auto answered = points::search_points_without_balance(rules, settings, search_point_requester(context, session, rules));
  return answered && !answered->refused;
}

rt::Awaitable<points::PointGateAnswer> charge_session_search_points(
    const runtime_bootstrap::SessionRuntimeContext& context, session_registry::SessionHandle session,
    std::optional<open_nap_settings::PointSettings> settings, points::PointDiagnostics diagnostics,
    handler_slot::HandlerSlotScope* slot) {
  if (!context.database || !context.session_registry) co_return points::PointGateAnswer{};
  auto rules = point_rules_of(context, std::move(diagnostics));
  auto requester = search_point_requester(context, session, rules);
  // A requester without an account (or no point system) is answered here: only a balance needs the store.
  if (auto answered = points::search_points_without_balance(rules, settings, requester)) co_return *answered;
  auto job = [rules = std::move(rules), settings = std::move(settings), requester] {
    return points::charge_search_points(rules, settings, requester);
  };
  auto charge = rt::run_blocking(std::move(job));
  co_return co_await handler_slot::release_handler_slot_while(slot, std::move(charge));
}

}  // namespace korvane::point_commands
