#pragma once
// The start of a local user's search or browse that reaches beyond this server: the fourth
// operation of the linked share query service. Answers the stream the share command handler
// forwards to the user, or nothing, and the command then runs locally as if there were no links.

#include <memory>
#include <optional>

#include "rt/awaitable.hpp"
#include "shares/query_launch/linked_share_query.hpp"

namespace korvane::link_queries {

class LinkedShareQueryContext;

rt::Awaitable<std::optional<shares::RemoteQueryStream>> start_remote_share_query(std::shared_ptr<LinkedShareQueryContext> context,
                                                                                  shares::RemoteQueryStart start);

}  // namespace korvane::link_queries
