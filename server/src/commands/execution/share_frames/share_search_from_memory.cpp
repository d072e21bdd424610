// A search answered from memory on the session's own thread: the executor's steps for a search
// in their order (share_frame_execution.cpp), each taken only while it needs no wait, and the
// submission's in-memory answer (share_query_submission.hpp). Anything that needs a wait or a
// store, or that the executor answers with a diagnostic line, leaves the search to the command.

#include <utility>

#include "commands/execution/share_frames/share_frame_execution.hpp"
#include "commands/execution/share_frames/share_query_launch.hpp"
#include "commands/points/point_commands.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "links/queries/remote_query_start.hpp"
#include "message_types.hpp"
#include "messages/shares/share.hpp"
#include "shares/search/share_command_replies.hpp"
#include "state/observability/counters/activity_counters.hpp"

namespace korvane::command_execution {

std::optional<FrameList> answer_search_from_memory(const ExecutionFrame& frame,
                                                   const open_nap_session::SessionShareQuery& query) {
  const auto& runtime = frame.runtime();
  const auto& share_query = frame.execution().share_query;
  if (query.frame.type != protocol::kSearchType || !share_query) return std::nullopt;
  // A search that may also go to linked servers or guild peers runs as a command, which asks them.
  if (const auto linked = link_queries::linked_query_context(runtime.linked_share_query);
      linked && (link_queries::may_reach_linked_servers(*linked) || link_queries::may_reach_guild_peers(*linked))) {
    return std::nullopt;
  }
  // 3. The consent state is a store read.
  if (share_consent_checked(runtime)) return std::nullopt;
  // 4, 6 and 7.
  std::optional<session_registry::SessionProfile> profile;
  auto gated = search_gate_answer(frame, query.session, query.utf8, profile);
  if (!gated) return std::nullopt;
  if (*gated) return std::move(**gated);
  // 10. A search that does not parse is answered by the executor.
  auto decoded = protocol::parse_share_message(query.frame);
  protocol::ShareMessage* parsed = decoded.record();
  if (parsed == nullptr) return std::nullopt;
  // 13. The threshold, then the keywords, then the point check, each in memory.
  auto judgement = prepare_share_threshold(frame, query.session, std::nullopt, points::ShareRestriction::Search);
  const auto* judged = std::get_if<ShareThresholdCheck>(&judgement);
  if (judged == nullptr || judged->verdict.status == points::ShareGateStatus::Unavailable) return std::nullopt;
  if (judged->verdict.status != points::ShareGateStatus::Allowed) {
    return share_threshold_refusal(runtime, query.frame, judged->verdict, query.utf8);
  }
  // The words are expanded once, for the keyword check and the plan.
  const auto expanded = shares::expand_search_keywords(*parsed);
  auto usable = shares::search_has_keywords(*parsed, expanded);
  if (!usable || !*usable) return shares::reply_empty_result(query.frame, runtime.frame_limit);
  points::PointDiagnostics diagnostics;
  if (frame.execution().write_line) diagnostics = frame.execution().write_line;
  if (!point_commands::search_points_pass_in_memory(runtime, query.session, judged->settings, std::move(diagnostics))) {
    return std::nullopt;
  }
  const auto who =
      share_query_who(frame, query.session, query.utf8, share_requester_address(query.client_address), *profile);
  auto planned = user_services::plan_search_from_memory(*share_query, who, query.frame, *parsed, expanded);
  if (!planned) return std::nullopt;
  if (runtime.activity) (*runtime.activity)[observability::Activity::Searches].add(1);
  return user_services::finish_search_from_memory(*share_query, who, query.frame, std::move(*planned));
}

open_nap_session::AnswerFromMemory share_search_answerer(std::shared_ptr<const ExecutionContext> context) {
  return [context = std::move(context)](const open_nap_session::SessionShareQuery& query) {
    return answer_search_from_memory(ExecutionFrame{context, nullptr, 0}, query);
  };
}

}  // namespace korvane::command_execution
