#pragma once
// The one long-lived task per context that turns the local answers to linked servers' searches
// and browses into link traffic and deliveries, one job after the other in queue order, so that
// the link event handling never waits for a search or a browse. It holds the context weakly and
// ends once the queue is closed and empty.

#include <memory>
#include <string>
#include <string_view>

#include "links/queries/link_query_jobs.hpp"
#include "rt/awaitable.hpp"

namespace korvane::link_queries {

class LinkedShareQueryContext;

rt::Awaitable<void> run_link_query_worker(std::weak_ptr<LinkedShareQueryContext> context,
                                          rt::mpsc::Receiver<LinkQueryJob> jobs);

// 8018 "<requester> <201 payload>" on the route: Dropped when the requester has no CP932 form,
// LinkGone when the link did not take it (gone, not synchronized).
enum class LinkResultSend : std::uint8_t { Sent, Dropped, LinkGone };
inline constexpr std::size_t kResultsPerLinkHold = 64;
rt::Awaitable<LinkResultSend> send_link_search_result(LinkedShareQueryContext& context, LinkRoute route,
                                            const std::string& requester, std::string_view result_payload);

// Every 201 of the local stream forwarded as 8018 until the stream ends (true) or the link stops
// taking them (false); other frames are dropped. The results already waiting go to the link
// together (up to kResultsPerLinkHold under one hold of the link state), in stream order.
rt::Awaitable<bool> forward_local_search_results(LinkedShareQueryContext& context, LinkRoute route,
                                                 const std::string& requester, LocalAnswerStream& results,
                                                 std::uint64_t payload_limit);

// One job run to its end, as the worker runs it.
rt::Awaitable<void> run_link_query_job(LinkedShareQueryContext& context, LinkQueryJob job);

}  // namespace korvane::link_queries
