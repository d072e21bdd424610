#pragma once
// A user whom a local ban matches is refused by the whole network: this server sends the removal
// 8014 and the ban row 8021 of that ban in envelopes from its own link id to every synchronized
// link, the one the user came through included. Also the address a ban is looked up by.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "links/runtime/link_sends.hpp"
#include "links/runtime/link_state.hpp"
#include "links/sync/link_sync_hook.hpp"
#include "links/transport/link_user_records.hpp"

namespace korvane::server_link {

// The user's IPv6 address in its standard text form when the record has one, else its IPv4
// address dotted.
[[nodiscard]] std::string ban_address_text(const server_link_transport::UserRecordMessage& user);

// The 8014 and 8021 of the ban for the user, in CP932; none when a text has no CP932 form.
[[nodiscard]] std::optional<std::pair<LinkFrame, LinkFrame>> encode_inbound_ban_frames(std::string_view user_name,
                                                                                     const InboundBan& ban);

// Called with the link-state lock held: the messages in envelopes from `own_link_id` for every
// synchronized session and for the peer's own session of that generation (whatever its state),
// each with an outbound queue. None when an envelope does not fit the frame limit: nothing of it
// is sent then.
[[nodiscard]] std::optional<LinkFanout> prepare_remote_ban_fanout(LinkState& state, std::int32_t own_link_id,
                                                                  const std::string& peer, LinkGeneration generation,
                                                                  std::vector<LinkFrame> messages);

}  // namespace korvane::server_link
