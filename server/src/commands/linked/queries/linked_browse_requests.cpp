#include "commands/linked/queries/linked_browse_requests.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "commands/linked/queries/linked_search_requests.hpp"
#include "cp932.hpp"
#include "links/queries/active_searches.hpp"
#include "links/queries/guild_browse.hpp"
#include "links/queries/guild_query_relays.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/task.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "messages/shares/share.hpp"
#include "shares/query_launch/share_query_launch.hpp"
#include "shares/submission/share_query_submission.hpp"

namespace korvane::linked_commands {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;

namespace {

constexpr std::uint16_t kLinkBrowseRequestType = 211;
constexpr std::uint64_t kBrowseLeechLevel = 0;

struct BrowseRequester {
  std::string name;
  remote_user_directory::RemoteUser user;
  std::string target;
};

std::uint8_t level_byte(std::uint64_t level) {
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(level, 255));
}

// A frame for the requester, handed to the worker; dropped unsaid when its queue is full.
void queue_browse_reply(link_queries::LinkedShareQueryContext& queries, const BrowseRequester& requester,
                        const LinkEvent& event, std::optional<protocol::WireMessage> message) {
  if (!message) return;
  link_queries::SingleReplyJob job{.requester = requester.name, .route = route_of(event), .message = std::move(*message)};
  (void)queries.offer_link_query_job(std::move(job));
}

void queue_browse_end(link_queries::LinkedShareQueryContext& queries, const BrowseRequester& requester,
                      const LinkEvent& event) {
  queue_browse_reply(queries, requester, event,
                     login_auth::browse_end_message_for_local_user(queries.services().launch,
                                                                   level_byte(requester.user.level), requester.target));
}

void queue_local_browse(const LinkedCommandContext& context, link_queries::LinkedShareQueryContext& queries,
                        BrowseRequester requester, const LinkEvent& event) {
  const auto target_bytes = encoding::encode_cp932_text(requester.target);
  protocol::WireMessage message{kLinkBrowseRequestType,
                                protocol::Bytes::copy_of(target_bytes ? std::string_view(*target_bytes) : "")};
  auto decoded = protocol::decode_share_message(message);
  const protocol::ShareMessage* query = decoded.record();
  std::optional<login_auth::ShareResultReceiver> results;
  if (query != nullptr && std::holds_alternative<protocol::BrowseRequest>(*query)) {
    login_auth::LinkShareRequest link{.requester_kind = 1, .requester_name = requester.name};
    results = login_auth::launch_share_query_from_link(queries.services().launch, link, std::move(message), *query);
  }
  if (!results) {
    queue_browse_end(queries, requester, event);
    return;
  }
  link_queries::BrowseAnswersJob job{.requester = requester.name,
                                     .route = route_of(event),
                                     .requester_level = requester.user.level,
                                     .browsed_nick = requester.target,
                                     .results = std::move(*results)};
  if (queries.offer_link_query_job(std::move(job)) == link_queries::LinkQueryOffer::Full) {
    write_link_line(context, kBrowseQueueFullLine);
  }
}

// A target that is a guild peer's user (under its alias or display name): the browse goes to its
// home peer from a task of its own, whose answers reach the requester through its link.
bool start_link_browse_of_guild_user(link_queries::LinkedShareQueryContext& queries, const BrowseRequester& requester) {
  const link_queries::LinkedQueryServices& services = queries.services();
  if (!services.guild) return false;
  auto user = services.guild->find_guild_user(requester.target);
  if (!user) return false;
  const auto& cell = services.launch.search_limits;
  const auto limits = cell ? open_nap_settings::snapshot_limit_settings(*cell) : open_nap_settings::SearchLimitSettings{};
  link_queries::LinkGuildBrowse browse{
      .requester_name = requester.name,
      .requester = session_registry::RemoteTarget{requester.name,
                                                  static_cast<session_registry::LegacyServerHandle>(requester.user.server_id),
                                                  requester.user.link},
      .browsed_nick = requester.target,
      .home_peer = std::move(user->first),
      .peer_nick = std::move(user->second),
      .guild = services.guild,
      .entry_limit = UINT32_MAX,
      .show_addresses = limits.fixed_flag || requester.user.level >= 2,
      .response_time = std::min<std::chrono::steady_clock::duration>(queries.response_timeout(), std::chrono::seconds(60))};
  rt::spawn(services.launch.where,
            link_queries::run_link_browse_of_guild_user(queries.shared_from_this(), std::move(browse)));
  return true;
}

// The requester and target of the payload when the requester is the directory's user reported
// through the event's link session; none otherwise (with its line where one is due).
std::optional<BrowseRequester> checked_browse_requester(const LinkedCommandContext& context, const LinkEvent& event) {
  const std::optional<LinkQueryPayload> parts = split_link_query_payload(event.message.payload.view());
  if (!parts) {
    write_link_line(context, kBrowseInvalidPayloadLine);
    return std::nullopt;
  }
  if (!parts->rest) return std::nullopt;
  auto name = encoding::decode_cp932_text(parts->requester);
  auto target = encoding::decode_cp932_text(*parts->rest);
  if (!name || !target || !context.server.remote_users) return std::nullopt;
  auto found = context.server.remote_users->find_remote_user(*name);
  if (!found || !*found) return std::nullopt;
  if (!requester_route_matches(**found, event)) {
    write_link_line(context, kBrowseRouteMismatchLine);
    return std::nullopt;
  }
  return BrowseRequester{std::move(*name), std::move(**found), std::move(*target)};
}

}  // namespace

rt::Awaitable<LinkEventDisposition> apply_linked_browse_request(const LinkedCommandContext& context,
                                                                const LinkEvent& event) {
  std::shared_ptr<link_queries::LinkedShareQueryContext> queries =
      link_queries::linked_query_context(context.server.linked_share_query);
  if (!queries) co_return LinkEventDisposition::Applied;
  std::optional<BrowseRequester> requester = checked_browse_requester(context, event);
  if (!requester) co_return LinkEventDisposition::Applied;
  const link_queries::LinkedQueryServices& services = queries->services();

  bool end_only = requester->user.level == kBrowseLeechLevel;
  if (!end_only && services.browse_settling_guard && services.browse_settling_guard()) {
    end_only = co_await link_queries::link_session_is_unsettled(*queries, event.link_id);
  }
  // The browse end and the share query read the browsed user's presence, whose share count comes
  // from the share store.
  auto answering = [&context, &queries, &services, &requester, &event, end_only] {
    if (end_only) {
      queue_browse_end(*queries, *requester, event);
      return;
    }
    if (user_services::share_search_paused(services.launch.share_limits)) {
      queue_browse_reply(*queries, *requester, event, build_maintenance_notice(services.locale, false));
      queue_browse_end(*queries, *requester, event);
      return;
    }
    if (start_link_browse_of_guild_user(*queries, *requester)) return;
    queue_local_browse(context, *queries, std::move(*requester), event);
  };
  co_await rt::run_in_place(std::move(answering));
  co_return LinkEventDisposition::Applied;
}

}  // namespace korvane::linked_commands
