#include "links/queries/remote_query_start.hpp"

#include "links/queries/linked_share_query_context.hpp"

namespace korvane::link_queries {

// Searches and browses of local users stay on this server until their relay is in place.
rt::Awaitable<std::optional<shares::RemoteQueryStream>> start_remote_share_query(std::shared_ptr<LinkedShareQueryContext>,
                                                                                  shares::RemoteQueryStart) {
  co_return std::nullopt;
}

}  // namespace korvane::link_queries
