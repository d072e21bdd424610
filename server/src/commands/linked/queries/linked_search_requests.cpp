#include "commands/linked/queries/linked_search_requests.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <variant>

#include "commands/points/point_commands.hpp"
#include "cp932.hpp"
#include "links/queries/active_searches.hpp"
#include "links/queries/remote_query_start.hpp"
#include "links/queries/remote_search_answers.hpp"
#include "message_types.hpp"
#include "messages/shares/share.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/task.hpp"
#include "settings/control/client_protocol_settings.hpp"
#include "shares/query_launch/share_query_launch.hpp"
#include "shares/submission/share_query_submission.hpp"
#include "storage/points/registry_share_gate.hpp"

namespace korvane::linked_commands {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;

namespace {

constexpr std::uint16_t kSearchNoticeType = 404;
constexpr std::uint16_t kLinkSearchRequestType = 200;
constexpr std::uint64_t kLeechLevel = 0;
constexpr std::uint64_t kPrivilegedLevel = 2;
// The guild results a linked server's search may take, and the longest it waits for them.
constexpr std::uint64_t kMostGuildResults = 1000;
constexpr std::chrono::seconds kMostGuildWait{60};

bool remote_search_enabled(const link_queries::LinkedQueryServices& services) {
  if (!services.launch.search_limits) return open_nap_settings::SearchLimitSettings{}.remote_search_enabled;
  return open_nap_settings::snapshot_limit_settings(*services.launch.search_limits).remote_search_enabled;
}

// The requester as the link named it: the bytes before the first space, CP932.
std::optional<std::string> decoded_requester(std::string_view requester) {
  if (requester.empty()) return std::nullopt;
  auto text = encoding::decode_cp932_text(requester);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The shared file count the requester's server last reported for it: user record value 13, which
// the linked-user update carries as its last value. A negative value counts as none.
std::uint64_t reported_shared_files(const remote_user_directory::RemoteUser& user) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(user.update_values[6], 0));
}

// The 404 notice to the requester through its server; nothing when the text has no CP932 form.
rt::Awaitable<void> notify_remote_requester(const LinkedCommandContext& context, const std::string& requester,
                                            const remote_user_directory::RemoteUser& user,
                                            std::optional<protocol::WireMessage> notice) {
  if (!notice) co_return;
  session_registry::DeliveryTarget target = session_registry::RemoteTarget{
      requester, static_cast<session_registry::LegacyServerHandle>(user.server_id), user.link};
  const session_registry::DeliveryContext delivery = delivery_context(context);
  (void)co_await session_registry::deliver_to_user(delivery, std::move(target), std::move(*notice));
}

// This server's point rule for a requester sharing few files. A refused requester is told why
// (REMOTE_SEARCH_BLOCKED, with its count and the count required here) and its server gets the
// end of search at once; true then.
rt::Awaitable<bool> refused_for_points(const LinkedCommandContext& context, link_queries::LinkedShareQueryContext& queries,
                                       link_queries::LinkRoute route, const std::string& requester,
                                       const remote_user_directory::RemoteUser& user) {
  const std::uint64_t shared_files = reported_shared_files(user);
  points::PointDiagnostics diagnostics = [&context](std::string_view line) {
    write_link_line(context, std::string(line) + "\n");
  };
  points::PointRuleContext rules = point_commands::point_rules_of(context.server, std::move(diagnostics));
  const points::RemoteSearcher searcher{requester, user.level, shared_files};
  std::optional<points::ShareThresholdVerdict> verdict = points::remote_search_points_without_lookup(rules, searcher);
  if (!verdict) {
    auto check = [rules = std::move(rules), name = requester, level = user.level, shared_files] {
      return points::check_remote_search_points(rules, points::RemoteSearcher{name, level, shared_files});
    };
    // In place: the diagnostics borrow the context, so the await outlasts the job.
    verdict = co_await rt::run_in_place(std::move(check));
  }
  if (verdict->status != points::ShareGateStatus::Files) co_return false;
  const std::string server_name = runtime_bootstrap::own_server_name(context.server);
  std::optional<std::string> text = protocol_text::render_remote_search_blocked_text(
      queries.services().locale, false, server_name, verdict->shared_files, verdict->required_files);
  std::optional<protocol::WireMessage> notice;
  if (text) notice = protocol::WireMessage{kSearchNoticeType, protocol::Bytes::from_string(std::move(*text))};
  co_await notify_remote_requester(context, requester, user, std::move(notice));
  co_await link_queries::send_link_search_end(queries, route, requester);
  co_return true;
}

// A search the guild peers are asked too: the combined answer task sends the local results and
// the peers' back over the link and ends the answer with the one 8019 itself.
void start_combined_search(link_queries::LinkedShareQueryContext& queries, const LinkEvent& event,
                           std::string requester, const remote_user_directory::RemoteUser& user,
                           std::string search_text, login_auth::ShareResultReceiver results) {
  const link_queries::LinkedQueryServices& services = queries.services();
  const auto& cell = services.launch.search_limits;
  const auto limits = cell ? open_nap_settings::snapshot_limit_settings(*cell) : open_nap_settings::SearchLimitSettings{};
  link_queries::LinkSearchAnswerTask task{
      .requester = std::move(requester),
      .search_text = std::move(search_text),
      .route = route_of(event),
      .results = std::move(results),
      .max_guild_results = static_cast<std::uint32_t>(std::min(limits.remote_search_max_results, kMostGuildResults)),
      .show_addresses = limits.fixed_flag || user.level >= kPrivilegedLevel,
      .response_time = std::min<std::chrono::steady_clock::duration>(queries.response_timeout(), kMostGuildWait)};
  rt::spawn(services.launch.where, link_queries::run_link_search_answer(queries.shared_from_this(), std::move(task)));
}

// The search run here for the requester: with a guild peer that answers searches, by the
// combined answer task; otherwise its results and end handed to the worker. An end alone when
// the query is no search or cannot be started.
void queue_local_search(const LinkedCommandContext& context, link_queries::LinkedShareQueryContext& queries,
                        const LinkEvent& event, std::string requester, const remote_user_directory::RemoteUser& user,
                        std::string_view query_text) {
  const link_queries::LinkRoute route = route_of(event);
  // The guild takes the search text in UTF-8; a text with no CP932 reading stays here.
  std::optional<std::string> guild_text;
  if (link_queries::may_reach_guild_peers(queries)) {
    if (auto decoded = encoding::decode_cp932_text(query_text)) guild_text = std::move(*decoded);
  }
  protocol::WireMessage message{kLinkSearchRequestType, protocol::Bytes::copy_of(query_text)};
  auto decoded = protocol::decode_share_message(message);
  const protocol::ShareMessage* query = decoded.record();
  if (query == nullptr || !std::holds_alternative<protocol::SearchRequest>(*query)) {
    queue_search_end(context, queries, route, std::move(requester));
    return;
  }
  login_auth::LinkShareRequest link{.requester_kind = 1, .requester_name = requester};
  std::optional<login_auth::ShareResultReceiver> results =
      login_auth::launch_share_query_from_link(queries.services().launch, link, std::move(message), *query);
  if (!results) {
    queue_search_end(context, queries, route, std::move(requester));
    return;
  }
  if (guild_text) {
    start_combined_search(queries, event, std::move(requester), user, std::move(*guild_text), std::move(*results));
    return;
  }
  link_queries::SearchAnswersJob job{.route = route,
                                     .requester = std::move(requester),
                                     .results = std::move(*results),
                                     .payload_limit = queries.max_payload()};
  if (queries.offer_link_query_job(std::move(job)) == link_queries::LinkQueryOffer::Full) {
    write_link_line(context, kSearchQueueFullLine);
  }
}

}  // namespace

std::optional<LinkQueryPayload> split_link_query_payload(std::string_view payload) {
  if (payload.empty() || payload.front() == ' ') return std::nullopt;
  const std::size_t space = payload.find(' ');
  if (space == std::string_view::npos) return LinkQueryPayload{payload, std::nullopt};
  return LinkQueryPayload{payload.substr(0, space), payload.substr(space + 1)};
}

std::optional<std::string> text_for_requester(std::string_view text, bool utf8) {
  if (utf8) return std::string(text);
  auto encoded = encoding::encode_cp932_text(text);
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

bool requester_route_matches(const remote_user_directory::RemoteUser& user, const LinkEvent& event) {
  return static_cast<std::uint32_t>(user.server_id) == event.link_id && user.link == event.generation;
}

std::optional<protocol::WireMessage> build_maintenance_notice(protocol_text::ProtocolLocale locale, bool utf8) {
  auto text = text_for_requester(protocol_text::lookup_protocol_text(protocol_text::Key::SHARE_PAUSED_MAINTENANCE, locale),
                                 utf8);
  if (!text) return std::nullopt;
  return protocol::WireMessage{kSearchNoticeType, protocol::Bytes::from_string(std::move(*text))};
}

void queue_search_end(const LinkedCommandContext& context, link_queries::LinkedShareQueryContext& queries,
                      link_queries::LinkRoute route, std::string requester) {
  link_queries::SearchEndJob job{.route = route, .requester = std::move(requester)};
  if (queries.offer_link_query_job(std::move(job)) == link_queries::LinkQueryOffer::Full) {
    write_link_line(context, kSearchQueueFullLine);
  }
}

rt::Awaitable<LinkEventDisposition> apply_linked_search_request(const LinkedCommandContext& context,
                                                                const LinkEvent& event) {
  std::shared_ptr<server_link::LinkRuntime> runtime = context.link_runtime.lock();
  std::shared_ptr<link_queries::LinkedShareQueryContext> queries =
      link_queries::linked_query_context(context.server.linked_share_query);
  if (!runtime || !queries) co_return LinkEventDisposition::Applied;
  const link_queries::LinkedQueryServices& services = queries->services();
  const std::string_view payload = event.message.payload.view();
  const link_queries::LinkRoute route = route_of(event);

  bool refused = !remote_search_enabled(services);
  if (!refused && services.search_settling_guard && services.search_settling_guard()) {
    refused = co_await link_queries::link_session_is_unsettled(*queries, event.link_id);
  }
  if (refused) {
    // A refused search is told its end at once, whatever else its payload holds.
    const std::string_view requester = payload.substr(0, payload.find(' '));
    if (auto name = decoded_requester(requester)) queue_search_end(context, *queries, route, std::move(*name));
    co_return LinkEventDisposition::Applied;
  }

  const std::optional<LinkQueryPayload> parts = split_link_query_payload(payload);
  if (!parts) {
    write_link_line(context, kSearchInvalidPayloadLine);
    co_return LinkEventDisposition::Applied;
  }
  std::optional<std::string> requester = decoded_requester(parts->requester);
  if (!requester) {
    write_link_line(context, kSearchInvalidEncodingLine);
    co_return LinkEventDisposition::Applied;
  }
  if (!parts->rest) {
    queue_search_end(context, *queries, route, std::move(*requester));
    co_return LinkEventDisposition::Applied;
  }
  std::optional<remote_user_directory::RemoteUser> user;
  if (context.server.remote_users) {
    if (auto found = context.server.remote_users->find_remote_user(*requester); found && *found) {
      user = std::move(**found);
    }
  }
  if (!user) {
    queue_search_end(context, *queries, route, std::move(*requester));
    co_return LinkEventDisposition::Applied;
  }
  if (!requester_route_matches(*user, event)) {
    write_link_line(context, kSearchRouteMismatchLine);
    queue_search_end(context, *queries, route, std::move(*requester));
    co_return LinkEventDisposition::Applied;
  }
  if (user->level == kLeechLevel) {
    co_await link_queries::send_link_search_end(*queries, route, std::move(*requester));
    co_return LinkEventDisposition::Applied;
  }
  if (user_services::share_search_paused(services.launch.share_limits)) {
    std::optional<protocol::WireMessage> notice = build_maintenance_notice(services.locale, false);
    if (!notice) write_link_line(context, kMaintenanceNoticeLine);
    co_await notify_remote_requester(context, *requester, *user, std::move(notice));
    co_await link_queries::send_link_search_end(*queries, route, std::move(*requester));
    co_return LinkEventDisposition::Applied;
  }
  const bool refused_here = co_await refused_for_points(context, *queries, route, *requester, *user);
  if (refused_here) co_return LinkEventDisposition::Applied;
  queue_local_search(context, *queries, event, std::move(*requester), *user, *parts->rest);
  co_return LinkEventDisposition::Applied;
}

}  // namespace korvane::linked_commands
