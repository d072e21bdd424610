#pragma once
// The one long-lived task per context that turns the local answers to linked servers' searches
// and browses into link traffic and deliveries, one job after the other in queue order, so that
// the link event handling never waits for a search or a browse. It holds the context weakly and
// ends once the queue is closed and empty.

#include <memory>

#include "links/queries/link_query_jobs.hpp"
#include "rt/awaitable.hpp"

namespace korvane::link_queries {

class LinkedShareQueryContext;

rt::Awaitable<void> run_link_query_worker(std::weak_ptr<LinkedShareQueryContext> context,
                                          rt::mpsc::Receiver<LinkQueryJob> jobs);

// One job run to its end, as the worker runs it.
rt::Awaitable<void> run_link_query_job(LinkedShareQueryContext& context, LinkQueryJob job);

}  // namespace korvane::link_queries
