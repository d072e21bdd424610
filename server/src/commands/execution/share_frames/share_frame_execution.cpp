#include "commands/execution/share_frames/share_frame_execution.hpp"

#include <chrono>
#include <functional>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "commands/execution/command_arms.hpp"
#include "commands/execution/share_frames/share_frame_replies.hpp"
#include "commands/execution/share_frames/share_query_launch.hpp"
#include "message_types.hpp"
#include "messages/shares/share.hpp"
#include "storage/points/share_threshold.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "network/client_listener/session_log_context.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/session_registry/session_registry.hpp"
#include "shares/filename_blocklist/filename_block_store.hpp"
#include "shares/runtime/share_runtime.hpp"
#include "shares/runtime/share_session.hpp"
#include "shares/search/share_command_replies.hpp"
#include "commands/user_services/settle/share_settle.hpp"
#include "state/observability/counters/activity_counters.hpp"

namespace korvane::command_execution {
namespace {

// Frames an answer queue holds before the executor waits for the session to write them.
constexpr std::size_t kShareAnswerQueueDepth = 64;
constexpr std::uint8_t kShareFrameAdminLevel = 3;

using protocol::ShareRefusal;

bool is_share_add_type(std::uint16_t type) {
  return type == protocol::kAddShareType || type == protocol::kShareDirectoryType ||
         type == protocol::kAddTypedShareType;
}

std::string share_frame_log_context(const ExecutionFrame& frame, const session_registry::SessionHandle& session) {
  const auto& registry = frame.runtime().session_registry;
  if (!registry) return "user=- ip=-";
  return open_nap_listener::format_session_log_context(*registry, session);
}

void write_share_command_degraded(const ExecutionFrame& frame, const session_registry::SessionHandle& session,
                                  std::string_view detail) {
  write_execution_line(frame, fmt::format("KORVANE_SHARE_COMMAND_DEGRADED {} {}",
                                          share_frame_log_context(frame, session), detail));
}

std::uint64_t share_activity_unix_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

share_writer::AddShare share_entry_add(const protocol::ShareEntry& entry, bool counted) {
  return share_writer::AddShare{entry.path_text, static_cast<std::int64_t>(entry.size),
                                share_writer::Mp3Media{entry.bitrate, entry.frequency, entry.duration}, counted};
}

share_writer::AddShare typed_share_add(const protocol::AddTypedShare& typed, bool counted) {
  return share_writer::AddShare{typed.path_text, static_cast<std::int64_t>(typed.size),
                                share_writer::OtherMedia{static_cast<std::uint32_t>(typed.media)}, counted};
}

// The parse failure of step 10: the reply, and the degraded detail when the failure is logged.
struct ShareParseAnswer {
  FrameList frames;
  std::string_view logged;
};

ShareParseAnswer share_parse_failure(const runtime_bootstrap::SessionRuntimeContext& runtime,
                                     const protocol::WireMessage& request, ShareRefusal refusal, bool utf8,
                                     bool hides_error) {
  const std::size_t limit = runtime.frame_limit;
  const auto locale = runtime.protocol_locale;
  const auto invalid_arguments = [&] { return shares::reply_share_command_invalid(locale, utf8, limit, hides_error); };
  switch (request.type) {
    case protocol::kAddShareType:
    case protocol::kBrowseType:
      return {invalid_arguments(), {}};
    case protocol::kRemoveShareType:
      return {{}, "invalid-remove-filename"};
    case protocol::kSearchType:
      if (refusal == ShareRefusal::TooFewSearchTokens) {
        if (hides_error) return {share_search_end(limit), {}};
        return {share_notice_then(protocol_text::render_share_invalid_arguments_text(locale, utf8), limit,
                                  share_search_end(limit)),
                {}};
      }
      if (refusal == ShareRefusal::MissingFilenameContains) {
        return {share_notice_then(protocol_text::render_share_invalid_search_text(locale, utf8), limit,
                                  share_search_end(limit)),
                {}};
      }
      return {share_search_end(limit), {}};
    case protocol::kShareDirectoryType:
      return {{}, "invalid-batch-tuple"};
    case protocol::kAddTypedShareType:
      if (refusal == ShareRefusal::Malformed) return {invalid_arguments(), {}};
      if (refusal == ShareRefusal::Mp3MediaClass) {
        if (hides_error) return {};
        return {share_notice_then(protocol_text::render_share_10300_text(locale, utf8), limit, {}), {}};
      }
      return {{}, "generic-media-type"};
    default:
      return {};
  }
}

// The spool items of one list change, in the order the spool takes them.
struct ShareSpoolPlan {
  std::vector<shares::ShareMutation> mutations;
  // The counted added files' names as the frame carried them (CP932), for keyword autojoin.
  std::vector<std::string> counted_names;
};

// Step 12.2 and 12.3's items for a parsed list change. A single blocked file that is dropped
// leaves the plan empty.
ShareSpoolPlan plan_share_spool(const runtime_bootstrap::SessionRuntimeContext& runtime,
                                protocol::ShareMessage& parsed, bool accept_blocked) {
  ShareSpoolPlan plan;
  const auto* blocklist = runtime.filename_blocklist.get();
  const auto blocked_single = [&](std::string_view name) {
    return blocklist != nullptr && live_settings::is_filename_blocked(*blocklist, name);
  };
  const auto add_single = [&](share_writer::AddShare counted_add, share_writer::AddShare kept, std::string_view name) {
    if (!blocked_single(name)) {
      plan.counted_names.emplace_back(name);
      plan.mutations.emplace_back(shares::AddOneShare{std::move(counted_add)});
    } else if (accept_blocked) {
      plan.mutations.emplace_back(shares::AddSeveralShares{{std::move(kept)}, false});
    }
  };
  if (auto* add = std::get_if<protocol::AddShare>(&parsed)) {
    add_single(share_entry_add(add->entry, true), share_entry_add(add->entry, false), add->entry.path.view());
  } else if (auto* typed = std::get_if<protocol::AddTypedShare>(&parsed)) {
    add_single(typed_share_add(*typed, true), typed_share_add(*typed, false), typed->path.view());
  } else if (auto* directory = std::get_if<protocol::ShareDirectory>(&parsed)) {
    std::vector<protocol::ShareEntry> allowed = std::move(directory->entries);
    std::vector<protocol::ShareEntry> blocked;
    if (blocklist != nullptr) {
      auto split = filename_blocklist::partition_blocked_shares(
          *blocklist, std::move(allowed), [](const protocol::ShareEntry& entry) { return entry.path.view(); });
      allowed = std::move(split.allowed);
      blocked = std::move(split.blocked);
    }
    if (!blocked.empty() && accept_blocked) {
      shares::AddSeveralShares kept{{}, false};
      for (const auto& entry : blocked) kept.shares.push_back(share_entry_add(entry, false));
      plan.mutations.emplace_back(std::move(kept));
    }
    if (!allowed.empty()) {
      shares::AddSeveralShares counted{{}, true};
      for (const auto& entry : allowed) {
        counted.shares.push_back(share_entry_add(entry, true));
        plan.counted_names.emplace_back(entry.path.view());
      }
      plan.mutations.emplace_back(std::move(counted));
    }
  } else if (auto* removed = std::get_if<protocol::RemoveShare>(&parsed)) {
    plan.mutations.emplace_back(shares::RemoveOneShare{removed->path_text});
  } else if (std::holds_alternative<protocol::UnshareAll>(parsed)) {
    plan.mutations.emplace_back(shares::RemoveEveryShare{});
  }
  return plan;
}

// Hands the plan to the session's spool; false when the spool is not this session's or refused.
bool spool_share_plan(const ShareFrameRequest& request, ShareSpoolPlan& plan, ShareFrameToken& token) {
  auto& session = request.share_session;
  if (!session || !session->registered() || session->session() != request.share_identity) return false;
  for (std::size_t at = 0; at < plan.mutations.size(); ++at) {
    std::optional<shares::SpoolToken> handed;
    if (at + 1 == plan.mutations.size() && token.hand_over && token.token) handed.emplace(std::move(*token.token));
    if (!shares::spool_share_command(*session, std::move(plan.mutations[at]), std::move(handed))) return false;
  }
  return true;
}

// The requester's level, read again for the accept flag of blocked files; none when unreadable.
std::optional<std::uint8_t> share_requester_level(const runtime_bootstrap::SessionRuntimeContext& runtime,
                                                  const session_registry::SessionHandle& session) {
  if (!runtime.session_registry) return std::nullopt;
  auto profile = runtime.session_registry->read_session_profile(session);
  if (!profile || !*profile) return std::nullopt;
  return (*profile)->level;
}

}  // namespace

std::optional<std::uint32_t> share_requester_address(const open_nap_session::ClientAddress& client) {
  if (client.ip.family != bans::IpAddress::Family::V4) return std::nullopt;
  const auto& b = client.ip.bytes;
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::optional<protocol::Bytes> share_frame_fallback_end(const protocol::WireMessage& request,
                                                        std::size_t frame_limit) {
  auto frames = shares::reply_empty_result(request, frame_limit);
  if (frames.empty()) return std::nullopt;
  return std::move(frames.front());
}

rt::Awaitable<ShareFrameOutcome> run_share_frame(ExecutionFrame frame, ShareFrameRequest request, ShareAnswerSink& sink,
                                                 ShareFrameToken token) {
  const auto& runtime = frame.runtime();
  const std::uint16_t type = request.frame.type;
  const std::size_t limit = runtime.frame_limit;
  const bool search = type == protocol::kSearchType;
  const bool browse = type == protocol::kBrowseType;
  const auto& registry = runtime.session_registry;
  const auto locale = runtime.protocol_locale;

  // 1. Hash commands go to the hash-find worker.
  if (type == shares::kHashFindRequestType) {
    const bool started = co_await launch_share_hash_find(frame, request, sink);
    if (started) co_return FrameList{};
    co_return shares::reply_empty_result(request.frame, limit);
  }
  // 2. Share activity feeds the settle period.
  const user_services::ShareSettleContext* settle = runtime.share_settle.get();
  if (is_share_add_type(type) && settle != nullptr) {
    user_services::record_session_stamp(*settle, request.session, share_activity_unix_now());
    (void)user_services::open_share_settle_guard(*settle, request.session);
  }
  // 3. Consent still to be given.
  if (search || browse) {
    const bool restricted = co_await share_consent_restricted(frame, request.session);
    if (restricted) co_return search ? share_search_end(limit) : FrameList{};
  }
  // 4. A search while the session's shares settle; 6. the membership gate, then a Leech; 7. no
  // share runtime serves the session.
  std::optional<session_registry::SessionProfile> searcher;
  if (search) {
    auto gated = search_gate_answer(frame, request.session, request.utf8, searcher);
    if (!gated) co_return std::unexpected(gated.error());
    if (*gated) co_return std::move(**gated);
  }
  // 5. A Leech's browse.
  if (browse && registry) {
    auto profile = registry->read_session_profile(request.session);
    if (!profile) co_return std::unexpected(ShareFrameFailure::ActorClosed);
    if (*profile && (*profile)->level == 0) co_return share_browse_end(request.frame, limit);
  }
  // 7. No share runtime serves the session.
  if (!runtime.share_runtime) {
    write_share_command_degraded(frame, request.session, "runtime-unavailable");
    if (browse) co_return share_browse_end(request.frame, limit);
    co_return FrameList{};
  }
  // 8. The accept flag of blocked files, by the requester's level.
  bool accept_blocked = false;
  if (const auto settings = runtime_bootstrap::current_settings(runtime)) {
    if (const auto level = share_requester_level(runtime, request.session)) {
      accept_blocked = *level < kShareFrameAdminLevel ? settings->block_allow_share : settings->block_allow_share_admins;
    }
  }
  // 9. Shares are not taken during maintenance.
  const bool paused = live_settings::read_share_limit_settings(*runtime.cells.share_limits).search_paused;
  if (paused && is_share_add_type(type)) {
    co_return shares::send_share_paused_notice(request.frame, nullptr, locale, request.utf8, limit);
  }
  // 10. Parse.
  auto decoded = protocol::parse_share_message(request.frame);
  protocol::ShareMessage* parsed = decoded.record();
  if (parsed == nullptr) {
    const ShareRefusal refusal = decoded.refusal() ? *decoded.refusal() : ShareRefusal::NoShareMeaning;
    bool hides_error = false;
    if (registry) {
      auto profile = registry->read_session_profile(request.session);
      hides_error = profile && *profile && (*profile)->hides_error;
    }
    auto answer = share_parse_failure(runtime, request.frame, refusal, request.utf8, hides_error);
    if (!answer.logged.empty()) write_share_command_degraded(frame, request.session, answer.logged);
    co_return std::move(answer.frames);
  }
  // 11. Entries of a directory share that did not decode.
  if (const auto* directory = std::get_if<protocol::ShareDirectory>(parsed)) {
    if (directory->encoding_refusals + directory->range_refusals + directory->other_refusals != 0) {
      write_share_command_degraded(frame, request.session,
                                   fmt::format("share-tuples-skipped encoding={} numeric={} token={}",
                                               directory->encoding_refusals, directory->range_refusals,
                                               directory->other_refusals));
    }
  }
  // 12. List changes go to the spool.
  if (!search && !browse) {
    // While the share runtime pauses sharing, added files are dropped unanswered; removals and
    // clears still go through.
    if (is_share_add_type(type) && runtime.share_runtime->sharing_paused()) co_return FrameList{};
    ShareSpoolPlan plan = plan_share_spool(runtime, *parsed, accept_blocked);
    if (plan.mutations.empty()) co_return FrameList{};
    if (!spool_share_plan(request, plan, token)) {
      write_share_command_degraded(frame, request.session, "temporary-store");
      co_return FrameList{};
    }
    if (!plan.counted_names.empty()) {
      co_await hand_keyword_autojoin(frame, request.session, std::move(plan.counted_names));
    }
    co_return FrameList{};
  }
  // 13. Search and browse.
  std::optional<std::string> target;
  if (browse) target = std::get<protocol::BrowseRequest>(*parsed).user_name;
  const auto restriction = browse ? points::ShareRestriction::BrowseQueue : points::ShareRestriction::Search;
  auto judged = co_await judge_share_threshold(frame, request.session, target, restriction);
  const auto& verdict = judged.verdict;
  if (verdict.status == points::ShareGateStatus::Unavailable) co_return std::unexpected(ShareFrameFailure::ActorClosed);
  if (verdict.status != points::ShareGateStatus::Allowed) {
    co_return share_threshold_refusal(runtime, request.frame, verdict, request.utf8);
  }
  std::optional<session_registry::SessionProfile> requester;
  if (registry) {
    auto profile = registry->read_session_profile(request.session);
    if (profile && *profile) requester = std::move(**profile);
  }
  if (!requester) co_return search ? share_search_end(limit) : FrameList{};
  if (search) {
    // The point charge follows in the query's submission, after its own admission.
    auto usable = shares::search_has_keywords(*parsed);
    if (!usable || !*usable) co_return share_search_end(limit);
  }
  if (runtime.activity) {
    (*runtime.activity)[search ? observability::Activity::Searches : observability::Activity::Browses].add(1);
  }
  if (browse && paused) co_return shares::send_share_paused_notice(request.frame, parsed, locale, request.utf8, limit);
  const bool started =
      co_await launch_share_query(frame, request, std::move(*parsed), *requester, std::move(judged.settings), sink);
  if (started) co_return FrameList{};
  co_return shares::reply_empty_result(request.frame, limit);
}

rt::Awaitable<void> execute_share_frame_command(ExecutionFrame frame, SessionCommand command, ShareAnswersSlot slot) {
  auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(kShareAnswerQueueDepth);
  if (!std::move(slot).send(std::move(receiver))) co_return;
  // A command without its share fields closes the queue unanswered.
  if (!command.share || !command.handle) co_return;
  ShareAnswerSink sink(std::move(sender));

  open_nap_session::ShareFrameFields fields = std::move(*command.share);
  std::vector<protocol::WireMessage> frames;
  frames.reserve(1 + fields.follow_ups.size());
  frames.push_back(std::move(fields.frame));
  for (auto& next : fields.follow_ups) frames.push_back(std::move(next));
  const bool batch = frames.size() > 1;

  for (std::size_t at = 0; at < frames.size(); ++at) {
    const std::uint16_t type = frames[at].type;
    ShareFrameRequest request{*command.handle,         frames[at],           command.utf8,
                              fields.share_session,    fields.share_identity, share_requester_address(command.client_address)};
    // Named, not a temporary inside the co_await (a temporary there is destroyed twice by g++ 12).
    ShareFrameToken token{fields.token, at + 1 == frames.size()};
    auto outcome = co_await run_share_frame(frame, std::move(request), sink, std::move(token));
    FrameList answer;
    if (outcome) {
      answer = std::move(*outcome);
    } else if (batch) {
      write_execution_line(frame, fmt::format("KORVANE_SHARE_ITEM_SKIPPED {} stage=batch-item cause=ActorClosed",
                                              share_frame_log_context(frame, *command.handle)));
    } else {
      write_execution_line(frame, fmt::format("KORVANE_SHARE_ITEM_SKIPPED {} stage=handler cause=ActorClosed "
                                              "message_type={}",
                                              share_frame_log_context(frame, *command.handle), type));
      if (auto end = share_frame_fallback_end(frames[at], frame.runtime().frame_limit)) answer.push_back(std::move(*end));
    }
    for (auto& one : answer) {
      if (!sink) break;
      auto sent = co_await sink->send(std::move(one));
      if (!sent) sink.reset();
    }
  }
}

}  // namespace korvane::command_execution
