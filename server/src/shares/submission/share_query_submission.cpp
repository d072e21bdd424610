#include "shares/submission/share_query_submission.hpp"

#include "state/observability/operation_log/operation_events.hpp"

#include <expected>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "frame.hpp"
#include "message_types.hpp"
#include "messages/ncp/ncp_hash_lines.hpp"
#include "messages/ncp/ncp_texts.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/runtime/shared_context.hpp"
#include "rt/tasks/task.hpp"
#include "state/session_registry/session_registry.hpp"
#include "shares/search/share_command_replies.hpp"
#include "shares/search/share_result_frames.hpp"
#include "utf8_lossy.hpp"
#include "wire_text.hpp"

namespace korvane::user_services {
namespace {

constexpr std::uint8_t kSubmitModeratorLevel = 2;

// Sends the frames in order; false when the channel closed first.
rt::Awaitable<bool> send_share_answer(shares::ShareAnswerSender& answers, std::vector<protocol::Bytes> frames) {
  for (auto& frame : frames) {
    auto sent = co_await answers.send(std::move(frame));
    if (!sent) co_return false;
  }
  co_return true;
}

rt::Awaitable<ShareQueryOutcome> answer_with(shares::ShareAnswerSender answers, std::vector<protocol::Bytes> frames) {
  co_await send_share_answer(answers, std::move(frames));
  co_return ShareQueryOutcome::Answered;
}

shares::ShareRequester worker_requester_of(const ShareQueryRequester& requester, std::size_t frame_limit) {
  shares::ShareRequester out;
  out.session = requester.session;
  out.name = requester.name;
  out.name_key = encoding::lowercase_chars(requester.name);
  out.owner_key = out.name_key;
  out.level = requester.level;
  out.utf8 = requester.utf8;
  out.address = requester.address;
  out.data_port = requester.data_port;
  out.frame_limit = frame_limit;
  out.takes_hash_lines = requester.takes_hash_lines;
  return out;
}

std::optional<protocol::Bytes> browse_failed_notice(const ShareQueryContext& context, bool utf8) {
  auto wire = protocol::encode_wire_text(
      protocol_text::lookup_protocol_text(protocol_text::Key::BROWSE_FAILED, context.locale), utf8);
  if (!wire) return std::nullopt;
  auto frame = protocol::encode_frame_bytes(protocol::kErrorMessageType, wire->view(), context.frame_limit);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

std::optional<protocol::Bytes> named_browse_end(const ShareQueryContext& context, std::string_view name, bool utf8) {
  auto frame = shares::build_browse_end_frame(name, utf8, context.frame_limit);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

// The answer of a request that ends before its admission: 1. a search without a usable keyword
// is closed at once; 2. while searches are paused, the maintenance notice, then the end frame
// (every search ends with its 202); 3. without the share feature, the end frame alone. None when
// the request goes on; Failed when its end frame cannot be built. The first step is left out
// when the caller found the keywords usable already.
std::optional<std::expected<std::vector<protocol::Bytes>, ShareQueryOutcome>> answer_before_admission(
    const ShareQueryContext& context, bool utf8, const protocol::WireMessage& request,
    const protocol::ShareMessage& command, bool keywords_usable = false) {
  using Answer = std::expected<std::vector<protocol::Bytes>, ShareQueryOutcome>;
  const std::size_t limit = context.frame_limit;
  const auto end_alone = [&]() -> Answer {
    auto end = shares::build_share_command_end_frame(request, command, utf8, limit);
    if (!end) return std::unexpected(ShareQueryOutcome::Failed);
    return std::vector<protocol::Bytes>{std::move(*end)};
  };
  if (!keywords_usable) {
    auto keywords = shares::search_has_keywords(command);
    if (!keywords) return std::unexpected(ShareQueryOutcome::Failed);
    if (!*keywords) return end_alone();
  }
  if (std::holds_alternative<protocol::SearchRequest>(command) && share_search_paused(context.share_limits)) {
    return shares::send_share_paused_notice(request, &command, context.locale, utf8, limit);
  }
  if (!context.repository || !context.registry) return end_alone();
  return std::nullopt;
}

// The search text of a completed search's record as the user typed it, read in the session's
// text mode.
std::string search_completion_label(const ShareQueryRequester& requester, const protocol::WireMessage& request) {
  return encoding::decode_leniently(
      std::string_view(reinterpret_cast<const char*>(request.payload.data()), request.payload.size()), requester.utf8);
}

// Where a search's completion is recorded with its result count: the user, the client and the
// search text. Empty without an operation log.
std::function<void(std::uint64_t)> search_completion_record(const ShareQueryContext& context,
                                                            const ShareQueryRequester& requester,
                                                            const protocol::WireMessage& request) {
  if (!context.operation_log) return {};
  return [log = context.operation_log, name = requester.name, client = requester.client,
          label = search_completion_label(requester, request)](std::uint64_t results) {
    operation_log::record_query_completed(*log, operation_log::SearchCompleted{name, client, label, results});
  };
}

// Where a browse's completion is recorded with its result count: the user, the client and the
// browsed user's name as asked. Empty without an operation log.
std::function<void(std::uint64_t)> browse_completion_record(const ShareQueryContext& context,
                                                            const ShareQueryRequester& requester,
                                                            std::string_view target) {
  if (!context.operation_log) return {};
  return [log = context.operation_log, name = requester.name, client = requester.client,
          target = std::string(target)](std::uint64_t results) {
    operation_log::record_query_completed(*log, operation_log::BrowseCompleted{name, client, target, results});
  };
}

// The answer kept for this request at the current token, as the worker would send it now.
std::optional<shares::KeptSearchAnswers::Answer> kept_search_answer(const ShareQueryContext& context,
                                                                   const ShareQueryRequester& requester,
                                                                   const protocol::WireMessage& request) {
  if (!context.kept_answers || !context.repository || !context.registry) return std::nullopt;
  const auto now = shares::search_answer_token(*context.repository, *context.registry);
  if (!now) return std::nullopt;
  const auto key = shares::kept_search_answer_key(worker_requester_of(requester, context.frame_limit),
                                                  share_query_limits_of(context.search_limits), request.payload.view());
  return context.kept_answers->find(key, *now);
}

rt::Awaitable<void> share_query_worker_entry(shares::ShareQueryRequest request, shares::ShareWorkerLine line) {
  co_await shares::run_share_query_worker(std::move(request), std::move(line));
}

rt::Awaitable<void> hash_find_worker_entry(shares::HashFindRequest request, shares::ShareWorkerLine line) {
  co_await shares::run_ncp_hash_find_worker(std::move(request), std::move(line));
}

}  // namespace

bool share_search_paused(const std::shared_ptr<rt::Mutex<open_nap_settings::ShareLimits>>& cell) {
  if (!cell) return false;
  return cell->with([](const open_nap_settings::ShareLimits& limits) { return limits.search_paused; }).value_or(false);
}

shares::ShareQueryLimits share_query_limits_of(const std::shared_ptr<open_nap_settings::SearchLimitCell>& cell) {
  const auto settings =
      cell ? open_nap_settings::snapshot_limit_settings(*cell) : open_nap_settings::SearchLimitSettings{};
  shares::ShareQueryLimits limits;
  if (settings.owner_result_cap) limits.owner_result_cap = *settings.owner_result_cap;
  limits.default_results = settings.search_default_results;
  limits.result_ceiling = settings.search_default_results_copy;
  limits.browse_limit = settings.browse_max_results;
  limits.browse_unlimited = settings.browse_unlimited;
  limits.show_addresses = settings.fixed_flag;
  return limits;
}

std::optional<std::uint64_t> remote_browse_limit_of(const std::shared_ptr<open_nap_settings::SearchLimitCell>& cell) {
  if (!cell) return std::nullopt;
  const auto remote = open_nap_settings::snapshot_limit_settings(*cell).remote_browse_max_results;
  if (!remote) return std::nullopt;
  return std::uint64_t{*remote};
}

std::string_view share_query_outcome_text(ShareQueryOutcome outcome) {
  switch (outcome) {
    case ShareQueryOutcome::Answered: return "answered";
    case ShareQueryOutcome::Started: return "started";
    case ShareQueryOutcome::Failed: return "failed";
  }
  return "failed";
}

ShareQueryContext new_share_query_context(std::shared_ptr<session_registry::SessionRegistry> registry,
                                          std::optional<shares::ShareRepository> repository,
                                          const open_nap_settings::LiveSettingsCells& cells, std::size_t frame_limit,
                                          protocol_text::ProtocolLocale locale) {
  ShareQueryContext context;
  context.registry = std::move(registry);
  context.repository = std::move(repository);
  context.share_limits = cells.share_limits;
  context.search_limits = cells.search_limits;
  context.rate_table = std::make_shared<QueryRateTable>();
  context.worker_permits = std::make_shared<shares::ShareWorkerPermits>();
  if (context.repository && context.registry) context.kept_answers = std::make_shared<shares::KeptSearchAnswers>();
  context.frame_limit = frame_limit;
  context.locale = locale;
  return context;
}

ShareQueryAdmission admit_share_query(const ShareQueryContext& context,
                                      const session_registry::SessionHandle& session) {
  if (!context.rate_table) return ShareQueryAdmission::Unavailable;
  const auto settings = context.search_limits ? open_nap_settings::snapshot_limit_settings(*context.search_limits)
                                              : open_nap_settings::SearchLimitSettings{};
  return context.rate_table->admit(session, settings.combined_query_rate_limit);
}

rt::Awaitable<ShareQueryOutcome> submit_share_query(ShareQueryContext context, ShareQueryRequester requester,
                                                    protocol::WireMessage request, protocol::ShareMessage command,
                                                    shares::ShareAnswerSender answers, SearchPointCheck points) {
  const bool search = std::holds_alternative<protocol::SearchRequest>(command);
  const auto* browse = std::get_if<protocol::BrowseRequest>(&command);
  const std::size_t limit = context.frame_limit;

  // 1 to 3.
  if (auto early = answer_before_admission(context, requester.utf8, request, command)) {
    if (!*early) co_return ShareQueryOutcome::Failed;
    co_return co_await answer_with(std::move(answers), std::move(**early));
  }
  // 4. Browse target: not online (a cloaked user counts as not online below Moderator), or
  // ignoring a User.
  if (browse != nullptr) {
    const std::string target_key = encoding::lowercase_chars(browse->user_name);
    // The presence carries the share count, read from the share store.
    const session_registry::SessionRegistry& registry = *context.registry;
    auto reading = [&registry, &target_key] { return registry.presence_view_of_user(target_key); };
    auto view = co_await rt::run_in_place(std::move(reading));
    if (!view) co_return ShareQueryOutcome::Failed;
    const bool hidden = *view && (*view)->cloaked && requester.level < kSubmitModeratorLevel;
    if (!*view || hidden) {
      auto notice = browse_failed_notice(context, requester.utf8);
      if (!notice) co_return ShareQueryOutcome::Failed;
      auto end = named_browse_end(context, browse->user_name, requester.utf8);
      if (!end) co_return ShareQueryOutcome::Failed;
      std::vector<protocol::Bytes> frames{std::move(*notice), std::move(*end)};
      co_return co_await answer_with(std::move(answers), std::move(frames));
    }
    if (requester.level < kSubmitModeratorLevel) {
      auto ignored = context.registry->user_ignores_name(target_key, requester.name);
      if (!ignored) co_return ShareQueryOutcome::Failed;
      if (*ignored) {
        auto end = named_browse_end(context, browse->user_name, requester.utf8);
        if (!end) co_return ShareQueryOutcome::Failed;
        std::vector<protocol::Bytes> frames{std::move(*end)};
        co_return co_await answer_with(std::move(answers), std::move(frames));
      }
    }
  }
  // 5. Search admission: the rate limit, then the points.
  if (search) {
    switch (admit_share_query(context, requester.session)) {
      case ShareQueryAdmission::Unavailable: co_return ShareQueryOutcome::Failed;
      case ShareQueryAdmission::OverLimit: {
        auto end = shares::build_search_end_frame(limit);
        if (!end) co_return ShareQueryOutcome::Failed;
        std::vector<protocol::Bytes> frames{std::move(*end)};
        co_return co_await answer_with(std::move(answers), std::move(frames));
      }
      case ShareQueryAdmission::Admitted: break;
    }
    if (points) {
      auto refused = co_await points();
      if (refused) {
        auto frames = shares::reply_search_refused_for_points(request, command, context.locale, requester.utf8, limit,
                                                              refused->credit);
        co_return co_await answer_with(std::move(answers), std::move(frames));
      }
    }
  }
  // 6. Start the worker.
  shares::ShareQueryRequest work{.limits = share_query_limits_of(context.search_limits),
                                 .requester = worker_requester_of(requester, limit),
                                 .request = std::move(request),
                                 .command = std::move(command),
                                 .repository = *context.repository,
                                 .registry = context.registry,
                                 .permits = context.worker_permits,
                                 .sink = shares::RequesterSink{std::move(answers), requester.session}};
  if (search) {
    work.completed = search_completion_record(context, requester, work.request);
    work.kept_answers = context.kept_answers;
  } else if (browse != nullptr) {
    work.completed = browse_completion_record(context, requester, browse->user_name);
  }
  // On the requester's own context (its connection's thread), on a strand of its own: the rows
  // come back from the blocking pool to the thread whose session writes them, so the frames the
  // worker builds reach the session without another thread's wake-up, and the worker's holders
  // and frames are built on the thread that frees them.
  const rt::IoContextRef here = co_await rt::current_executor;
  rt::spawn(here, share_query_worker_entry(std::move(work), context.write_line));
  co_return ShareQueryOutcome::Started;
}

std::optional<SearchFromMemory> plan_search_from_memory(const ShareQueryContext& context,
                                                        const ShareQueryRequester& requester,
                                                        const protocol::WireMessage& request,
                                                        const protocol::ShareMessage& command) {
  if (!std::holds_alternative<protocol::SearchRequest>(command)) return std::nullopt;
  return plan_search_from_memory(context, requester, request, command, shares::expand_search_keywords(command));
}

std::optional<SearchFromMemory> plan_search_from_memory(const ShareQueryContext& context,
                                                        const ShareQueryRequester& requester,
                                                        const protocol::WireMessage& request,
                                                        const protocol::ShareMessage& command,
                                                        const std::optional<shares::ExpandedSearch>& expanded) {
  if (!std::holds_alternative<protocol::SearchRequest>(command)) return std::nullopt;
  if (auto early = answer_before_admission(context, requester.utf8, request, command, true)) {
    if (!*early) return std::nullopt;
    return SearchFromMemory{std::move(**early), false};
  }
  if (!context.rate_table) return std::nullopt;
  auto end = shares::build_search_end_frame(context.frame_limit);
  if (!end) return std::nullopt;
  std::vector<protocol::Bytes> frames{std::move(*end)};
  // A search whose words cannot be split gets its end frame from the worker without a read.
  if (!expanded) return SearchFromMemory{std::move(frames), true};
  const auto& terms = std::get<protocol::SearchRequest>(expanded->command).clauses;
  const auto maximum = shares::search_result_maximum(shares::split_search_terms(terms),
                                                     share_query_limits_of(context.search_limits));
  if (maximum == 0) return std::nullopt;
  if (shares::search_matches_nothing(*context.repository, terms)) return SearchFromMemory{std::move(frames), true};
  auto kept = kept_search_answer(context, requester, request);
  if (!kept) return std::nullopt;
  return SearchFromMemory{.frames = {std::move(kept->bytes)},
                          .runs = true,
                          .kept = true,
                          .results = kept->results,
                          .end_alone = std::move(frames.front())};
}

std::vector<protocol::Bytes> finish_search_from_memory(const ShareQueryContext& context,
                                                       const ShareQueryRequester& requester,
                                                       const protocol::WireMessage& request,
                                                       SearchFromMemory answer) {
  if (!answer.runs) return std::move(answer.frames);
  // Over the rate limit the end frame goes out alone, without a completed search.
  if (admit_share_query(context, requester.session) != ShareQueryAdmission::Admitted) {
    if (answer.end_alone) return {std::move(*answer.end_alone)};
    return std::move(answer.frames);
  }
  // Recorded at once, as the worker's record would be once it ends.
  if (context.operation_log) {
    operation_log::record_query_completed(
        *context.operation_log, operation_log::SearchCompleted{requester.name, requester.client,
                                                               search_completion_label(requester, request),
                                                               answer.results});
  }
  return std::move(answer.frames);
}

rt::Awaitable<ShareQueryOutcome> run_hash_find(ShareQueryContext context, ShareQueryRequester requester,
                                               protocol::WireMessage request, shares::ShareAnswerSender answers) {
  const auto command = protocol::parse_hash_command(request.payload);
  const auto* find = command ? std::get_if<protocol::FindRoot>(&*command) : nullptr;
  if (find == nullptr || !context.registry) co_return ShareQueryOutcome::Failed;
  auto profile = context.registry->read_session_profile(requester.session);
  if (!profile || !*profile) co_return ShareQueryOutcome::Failed;

  const bool refused = !context.repository || (*profile)->level == 0 || requester.consent_blocked ||
                       share_search_paused(context.share_limits);
  ShareQueryAdmission admission = ShareQueryAdmission::OverLimit;
  if (!refused) admission = admit_share_query(context, requester.session);
  if (admission == ShareQueryAdmission::Unavailable) co_return ShareQueryOutcome::Failed;
  if (refused || admission == ShareQueryAdmission::OverLimit) {
    auto frames = shares::reply_empty_result(request, context.frame_limit);
    co_return co_await answer_with(std::move(answers), std::move(frames));
  }
  auto limits = share_query_limits_of(context.search_limits);
  shares::HashFindRequest work{.root = find->root,
                               .limits = limits,
                               .requester = worker_requester_of(requester, context.frame_limit),
                               .repository = *context.repository,
                               .registry = context.registry,
                               .permits = context.worker_permits,
                               .sink = shares::RequesterSink{std::move(answers), requester.session}};
  const rt::IoContextRef here = co_await rt::current_executor;
  const rt::IoContextRef where = rt::shared_context(here);
  rt::spawn(where, hash_find_worker_entry(std::move(work), context.write_line));
  co_return ShareQueryOutcome::Started;
}

}  // namespace korvane::user_services
