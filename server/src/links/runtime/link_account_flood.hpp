#pragma once
// A registered account this server passes on to the network: one account update (8020) in a
// broadcast envelope from this server's link id, queued on every synchronized link to a Korvane
// peer (the only dialect that takes account updates). A registration's record carries its order
// to the peers that announced they read it, and goes without it to the others. Never waits for a
// writer.

#include <cstddef>
#include <cstdint>
#include <expected>

#include "links/runtime/link_flood_result.hpp"
#include "links/runtime/link_runtime.hpp"
#include "rt/awaitable.hpp"
#include "storage/accounts/link_sync/link_account_record.hpp"

namespace korvane::server_link {

// The account to every link. With a registration's order: the number of link sessions that read
// orders it went to; without: the number of servers the network holds.
rt::Awaitable<LinkFloodResult> flood_registered_account(LinkRuntime& runtime, accounts::LinkAccountRecord account);

}  // namespace korvane::server_link
