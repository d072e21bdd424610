// The gates a search or browse passes before it starts: the settling shares, the membership
// gate and the Leech check, the login consent, and the share threshold with its refusal.

#include <functional>
#include <utility>
#include <variant>

#include "commands/execution/share_frames/share_frame_execution.hpp"
#include "commands/execution/share_frames/share_frame_replies.hpp"
#include "commands/execution/share_frames/share_query_launch.hpp"
#include "commands/login/consent/consent_store.hpp"
#include "commands/points/point_commands.hpp"
#include "commands/user_services/settle/share_settle.hpp"
#include "commands/user_services/whois/whois_lookups.hpp"
#include "message_types.hpp"
#include "network/client_session/session/consent_notice.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "rt/runtime/blocking.hpp"
#include "shares/runtime/share_runtime.hpp"
#include "state/session_registry/session_registry.hpp"
#include "storage/points/point_settings_store.hpp"
#include "storage/points/registry_share_gate.hpp"

namespace korvane::command_execution {

std::expected<std::optional<FrameList>, ShareFrameFailure> search_gate_answer(
    const ExecutionFrame& frame, const session_registry::SessionHandle& session, bool utf8,
    std::optional<session_registry::SessionProfile>& profile) {
  const auto& runtime = frame.runtime();
  const std::size_t limit = runtime.frame_limit;
  const auto locale = runtime.protocol_locale;
  const user_services::ShareSettleContext* settle = runtime.share_settle.get();
  if (settle != nullptr && user_services::is_share_settling(*settle, session)) {
    return share_notice_then(protocol_text::render_initial_shares_pending_text(locale, utf8), limit,
                             share_search_end(limit));
  }
  const auto& registry = runtime.session_registry;
  if (!registry) return std::unexpected(ShareFrameFailure::ActorClosed);
  auto read = registry->read_session_profile(session);
  if (!read || !*read) return std::unexpected(ShareFrameFailure::ActorClosed);
  const auto gate = settle == nullptr ? user_services::MembershipGate::Pass
                                      : user_services::check_membership_gate(*settle, share_frame_channels(frame),
                                                                             session, (*read)->level);
  if (gate == user_services::MembershipGate::Unknown) return std::unexpected(ShareFrameFailure::ActorClosed);
  if (gate == user_services::MembershipGate::Fail) {
    FrameList frames;
    if (auto notice = user_services::membership_gate_reply(locale, utf8, limit)) frames.push_back(std::move(*notice));
    for (auto& end : share_search_end(limit)) frames.push_back(std::move(end));
    return frames;
  }
  if ((*read)->level == 0 || !runtime.share_runtime) return share_search_end(limit);
  profile = std::move(**read);
  return std::nullopt;
}

ShareThresholdJudgement prepare_share_threshold(const ExecutionFrame& frame, session_registry::SessionHandle session,
                                                std::optional<std::string> target,
                                                points::ShareRestriction restriction) {
  const auto& runtime = frame.runtime();
  auto rules = point_commands::point_rules_of(runtime, frame.execution().write_line
                                                            ? points::PointDiagnostics(frame.execution().write_line)
                                                            : points::PointDiagnostics{});
  points::RequesterShareTotals totals;
  if (runtime.share_runtime && runtime.session_registry) {
    totals = [shares_runtime = runtime.share_runtime, registry = runtime.session_registry,
              session]() -> std::expected<points::ShareTotals, points::SourceFailure> {
      auto summed = user_services::sum_user_share_totals(shares_runtime->repository(), *registry, session);
      if (!summed) return std::unexpected(points::SourceFailure{});
      return points::ShareTotals{summed->files, summed->bytes};
    };
  }
  const auto judge = [registry = runtime.session_registry, session, target = std::move(target), restriction,
                       totals = std::move(totals)](const points::PointRuleContext& rules,
                                                   std::optional<open_nap_settings::PointSettings> settings) {
    const std::optional<std::string_view> named = target ? std::optional<std::string_view>(*target) : std::nullopt;
    ShareThresholdCheck judged;
    judged.settings = std::move(settings);
    judged.verdict =
        points::check_session_share_threshold(rules, judged.settings, registry, session, named, restriction, totals);
    return judged;
  };
  if (!rules.store) return judge(rules, std::nullopt);
  if (auto held = points::peek_point_settings(rules.store->database);
      held && points::share_gate_passes_without_lookup(held->settings, restriction)) {
    return judge(rules, std::move(held->settings));
  }
  return std::function<ShareThresholdCheck()>(
      [rules = std::move(rules), judge] { return judge(rules, points::read_point_settings_logged(rules)); });
}

bool share_consent_checked(const runtime_bootstrap::SessionRuntimeContext& runtime) {
  return runtime.consent.settings.enabled && runtime.consent.store && runtime.session_registry;
}

rt::Awaitable<bool> share_consent_restricted(const ExecutionFrame& frame, const session_registry::SessionHandle& session) {
  const auto& runtime = frame.runtime();
  if (!share_consent_checked(runtime)) co_return false;
  auto profile = runtime.session_registry->read_session_profile(session);
  if (!profile || !*profile) co_return false;
  auto job = login_consent::read_consent_state_task(
      runtime.consent.store, open_nap_session::consent_store_settings(runtime.consent.settings), (*profile)->display_name);
  auto read = rt::run_blocking(std::move(job));
  co_return co_await handler_slot::release_handler_slot_while(frame.slot, std::move(read));
}

rt::Awaitable<points::ShareThresholdVerdict> check_share_threshold(ExecutionFrame frame,
                                                                   session_registry::SessionHandle session,
                                                                   std::optional<std::string> target,
                                                                   points::ShareRestriction restriction) {
  auto judged = co_await judge_share_threshold(std::move(frame), std::move(session), std::move(target), restriction);
  co_return judged.verdict;
}

rt::Awaitable<ShareThresholdCheck> judge_share_threshold(ExecutionFrame frame, session_registry::SessionHandle session,
                                                         std::optional<std::string> target,
                                                         points::ShareRestriction restriction) {
  auto judgement = prepare_share_threshold(frame, std::move(session), std::move(target), restriction);
  // Decided in memory: on the command's own thread.
  if (auto* judged = std::get_if<ShareThresholdCheck>(&judgement)) co_return std::move(*judged);
  // The command's handler slot is free for other commands while the settings are read.
  auto read = rt::run_blocking(std::move(std::get<std::function<ShareThresholdCheck()>>(judgement)));
  co_return co_await handler_slot::release_handler_slot_while(frame.slot, std::move(read));
}

FrameList share_threshold_refusal(const runtime_bootstrap::SessionRuntimeContext& runtime,
                                  const protocol::WireMessage& request, const points::ShareThresholdVerdict& verdict,
                                  bool utf8) {
  const std::size_t limit = runtime.frame_limit;
  const bool browse = request.type == protocol::kBrowseType;
  protocol_text::ShareShortage shortage;
  shortage.shared_files = verdict.shared_files;
  shortage.required_files = verdict.required_files;
  shortage.shared_megabytes = verdict.shared_mb;
  shortage.required_megabytes = verdict.required_mb;
  shortage.mode = static_cast<protocol_text::ShareShortageMode>(verdict.status);
  const auto operation =
      browse ? protocol_text::Key::POINT_SHARE_OPERATION_BROWSE : protocol_text::Key::POINT_SHARE_OPERATION_SEARCH;
  const std::string own_name = runtime_bootstrap::own_server_name(runtime);
  std::optional<std::string_view> prefix;
  if (browse && verdict.status == points::ShareGateStatus::Files && !own_name.empty()) prefix = own_name;
  const auto text = protocol_text::render_point_share_blocked_text(runtime.protocol_locale, utf8, shortage, operation,
                                                                   prefix);
  if (!browse) {
    auto end = share_search_end(limit);
    if (end.empty()) return {};
    return share_notice_then(text, limit, std::move(end));
  }
  auto frames = share_browse_end(request, limit);
  if (frames.empty()) return {};
  for (auto& notice : share_notice_then(text, limit, {})) frames.push_back(std::move(notice));
  return frames;
}

}  // namespace korvane::command_execution
