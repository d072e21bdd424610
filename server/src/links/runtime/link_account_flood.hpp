#pragma once
// A registered account this server passes on to the network: one account update (8020) in a
// broadcast envelope from this server's link id, queued on every synchronized link to a Korvane
// peer (the only dialect that takes account updates). Never waits for a writer.

#include <cstddef>
#include <cstdint>
#include <expected>

#include "links/runtime/link_runtime.hpp"
#include "rt/awaitable.hpp"
#include "storage/accounts/link_sync/link_account_record.hpp"

namespace korvane::server_link {

enum class LinkFloodFailure : std::uint8_t {
  Encoding = 0,    // a text of the message has no link form
  TooLong = 1,     // the message or its envelope is past the frame limit
  NoIdentity = 2,  // this server has no link identity yet
};

// The number of servers known in the network when the flood started (0: none, nothing sent).
using LinkFloodResult = std::expected<std::size_t, LinkFloodFailure>;

rt::Awaitable<LinkFloodResult> flood_registered_account(LinkRuntime& runtime, accounts::LinkAccountRecord account);

}  // namespace korvane::server_link
