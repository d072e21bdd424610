#pragma once
// Owned copies of what the link directory and the link state hold, taken under the lock each
// needs and returned after it is released: the callers (command arms, the console, the guild,
// the status pages) use them without holding any link lock, so they may be stale at once.

#include <memory>
#include <string>
#include <vector>

#include "links/runtime/link_runtime.hpp"
#include "links/services/link_service_types.hpp"
#include "rt/awaitable.hpp"

namespace korvane::link_services {

// Under the directory lock: each direct link in link-name order, followed by the servers
// announced through it in their announced order, each of these with the host of the server it
// is reached through (its parent when the link announced it, else the direct server's host).
rt::Awaitable<std::vector<LinkedServerRow>> linked_server_rows(std::shared_ptr<server_link::LinkRuntime> runtime);
// The same servers as (host, announced server name).
rt::Awaitable<std::vector<LinkRegistryPair>> list_registry_pairs(std::shared_ptr<server_link::LinkRuntime> runtime);
// The directory records servers, not users: the users of linked servers live in the remote-user
// directory, so these two lists are always empty.
rt::Awaitable<std::vector<std::string>> attached_user_keys(std::shared_ptr<server_link::LinkRuntime> runtime);
rt::Awaitable<std::vector<AttachedUserRecord>> attached_user_records(
    std::shared_ptr<server_link::LinkRuntime> runtime);
// The direct links' rows (directory lock, then the link-state lock), each with its session when
// the link state still holds the session of that generation.
rt::Awaitable<std::vector<RegistrySessionRow>> registry_with_sessions(
    std::shared_ptr<server_link::LinkRuntime> runtime);
// Under the link-state lock: every routed link id in id order with the link name it goes through.
rt::Awaitable<std::vector<LinkRoutePair>> list_link_routes(std::shared_ptr<server_link::LinkRuntime> runtime);
// The configured links (the runtime's listing items), each joined with the directory's row of
// its direct link when it is linked.
rt::Awaitable<std::vector<FilteredRegistryRow>> list_filtered_registry_rows(
    std::shared_ptr<server_link::LinkRuntime> runtime);

}  // namespace korvane::link_services
