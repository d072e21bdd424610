#include "links/queries/link_query_worker.hpp"

#include <utility>
#include <vector>

#include "links/queries/active_searches.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "links/services/locked_link_operations.hpp"
#include "message_types.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::link_queries {
namespace {

constexpr std::uint64_t kBrowseFramePayloadLimit = 65535;
constexpr std::uint64_t kBrowseAddressLevel = 2;

session_registry::DeliveryTarget remote_requester(const std::string& name, LinkRoute route) {
  return session_registry::RemoteTarget{name, route.link_id, route.generation};
}

rt::Awaitable<void> forward_search_answers(LinkedShareQueryContext& context, SearchAnswersJob job) {
  (void)co_await forward_local_search_results(context, job.route, job.requester, job.results, job.payload_limit);
  co_await send_link_search_end(context, job.route, std::move(job.requester));
}

rt::Awaitable<void> forward_browse_answers(LinkedShareQueryContext& context, BrowseAnswersJob job) {
  const auto& services = context.services();
  const auto still_on_route = [&] {
    return services.remote_users && is_remote_user_on_route(*services.remote_users, job.requester, job.route);
  };
  while (auto batch = co_await job.results.recv()) {
    if (!still_on_route()) co_return;
    auto frame = decode_single_frame(batch->view(), kBrowseFramePayloadLimit);
    if (!frame || frame->type != protocol::kBrowseResultType) continue;
    session_registry::DeliveryTarget target = remote_requester(job.requester, job.route);
    (void)co_await session_registry::deliver_to_user(services.delivery, std::move(target), std::move(*frame));
  }
  if (!still_on_route()) co_return;
  const auto settings = services.launch.search_limits
                            ? open_nap_settings::snapshot_limit_settings(*services.launch.search_limits)
                            : open_nap_settings::SearchLimitSettings{};
  const std::uint64_t level = settings.fixed_flag ? std::max(job.requester_level, kBrowseAddressLevel)
                                                  : job.requester_level;
  // The browsed user's presence carries its share count, read from the share store.
  auto ending = [&services, &job, level] {
    return login_auth::browse_end_message_for_local_user(
        services.launch, static_cast<std::uint8_t>(std::min<std::uint64_t>(level, 255)), job.browsed_nick);
  };
  auto end = co_await rt::run_in_place(std::move(ending));
  if (!end) co_return;
  session_registry::DeliveryTarget target = remote_requester(job.requester, job.route);
  (void)co_await session_registry::deliver_to_user(services.delivery, std::move(target), std::move(*end));
}

}  // namespace

rt::Awaitable<LinkResultSend> send_link_search_result(LinkedShareQueryContext& context, LinkRoute route,
                                                      const std::string& requester, std::string_view result_payload) {
  auto runtime = context.upgrade_link_runtime();
  if (!runtime) co_return LinkResultSend::LinkGone;
  auto payload = prefix_payload_with_name(requester, result_payload);
  if (!payload) co_return LinkResultSend::Dropped;
  server_link::LinkFrame result{kLinkSearchResultType, std::move(*payload)};
  const auto sent = co_await link_services::send_frame_on_link_route_locked(
      *runtime, static_cast<std::int32_t>(route.link_id), route.generation, std::move(result));
  co_return sent == link_services::RouteSendResult::Queued ? LinkResultSend::Sent : LinkResultSend::LinkGone;
}

rt::Awaitable<bool> forward_local_search_results(LinkedShareQueryContext& context, LinkRoute route,
                                                 const std::string& requester, LocalAnswerStream& results,
                                                 std::uint64_t payload_limit) {
  if (!context.upgrade_link_runtime()) co_return false;
  while (auto first = co_await results.recv()) {
    std::vector<protocol::Bytes> waiting;
    waiting.push_back(std::move(*first));
    while (waiting.size() < kResultsPerLinkHold) {
      auto more = results.try_recv();
      if (!more) break;
      waiting.push_back(std::move(*more));
    }
    std::vector<server_link::LinkFrame> frames;
    frames.reserve(waiting.size());
    for (const protocol::Bytes& batch : waiting) {
      auto frame = decode_single_frame(batch.view(), payload_limit);
      if (!frame || frame->type != protocol::kSearchResultType) continue;
      auto payload = prefix_payload_with_name(requester, frame->payload.view());
      if (!payload) continue;  // the requester has no CP932 form: nothing of this answer goes
      frames.push_back(server_link::LinkFrame{kLinkSearchResultType, std::move(*payload)});
    }
    if (frames.empty()) continue;
    auto runtime = context.upgrade_link_runtime();
    if (!runtime) co_return false;
    const auto sent = co_await link_services::send_frames_on_link_route_locked(
        *runtime, static_cast<std::int32_t>(route.link_id), route.generation, std::move(frames));
    if (sent != link_services::RouteSendResult::Queued) co_return false;
  }
  co_return true;
}

rt::Awaitable<void> run_link_query_job(LinkedShareQueryContext& context, LinkQueryJob job) {
  if (auto* search = std::get_if<SearchAnswersJob>(&job)) {
    co_await forward_search_answers(context, std::move(*search));
  } else if (auto* end = std::get_if<SearchEndJob>(&job)) {
    co_await send_link_search_end(context, end->route, std::move(end->requester));
  } else if (auto* browse = std::get_if<BrowseAnswersJob>(&job)) {
    co_await forward_browse_answers(context, std::move(*browse));
  } else if (auto* reply = std::get_if<SingleReplyJob>(&job)) {
    session_registry::DeliveryTarget target = remote_requester(reply->requester, reply->route);
    (void)co_await session_registry::deliver_to_user(context.services().delivery, std::move(target),
                                                     std::move(reply->message));
  }
}

rt::Awaitable<void> run_link_query_worker(std::weak_ptr<LinkedShareQueryContext> context,
                                          rt::mpsc::Receiver<LinkQueryJob> jobs) {
  while (auto job = co_await jobs.recv()) {
    auto held = context.lock();
    if (!held) continue;  // the service is going away: what is left is dropped
    co_await run_link_query_job(*held, std::move(*job));
  }
}

}  // namespace korvane::link_queries
