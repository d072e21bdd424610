#include "links/sync/inbound/held_user_bans.hpp"

#include <string>
#include <utility>

#include "arguments.hpp"
#include "cp932.hpp"
#include "message_types.hpp"
#include "messages/links/ordered_change.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/bans/user_state_order_rows.hpp"

namespace korvane::link_sync_inbound {
namespace {

namespace hook_error = server_link::hook_error;

// An ordered change is never longer than a link frame's payload can be.
constexpr std::size_t kHeldBanPayload = 65535;
// A ban command with a time below this is refused: such a ban would be gone before it arrived.
constexpr std::int64_t kShortestTimedBan = 60;

void add_held_ban(std::vector<protocol::WireMessage>& frames, std::uint16_t type, const std::string& line,
                  const protocol::ChangeOrder& order) {
  auto text = encoding::encode_cp932_text(line);
  if (!text) return;
  const protocol::WireMessage command{type, protocol::Bytes::copy_of(*text)};
  auto ordered = protocol::encode_ordered_change(order, protocol::encode_channel_setting(command), kHeldBanPayload);
  if (ordered) frames.push_back(std::move(*ordered));
}

}  // namespace

server_link::HookResult<std::vector<protocol::WireMessage>> held_user_ban_frames(const InboundSyncServices& services,
                                                                                 std::int64_t now,
                                                                                 std::int64_t oldest_millis) {
  std::vector<protocol::WireMessage> frames;
  if (!services.database) return frames;
  auto orders = bans::read_user_state_orders(*services.database, oldest_millis);
  if (!orders) return std::unexpected(hook_error::kBanLookup);
  for (const bans::StoredUserStateOrder& held : *orders) {
    if (held.kind != bans::UserStateKind::Ban) continue;
    const protocol::ChangeOrder order{held.millis, held.server};
    auto ban = bans::find_bans_for_target(*services.database, held.key);
    if (!ban) return std::unexpected(hook_error::kBanLookup);
    const std::string target = protocol::quote_wire_argument(held.key);
    if (!*ban) {
      add_held_ban(frames, protocol::kBanRemoveType, target, order);
      continue;
    }
    const bans::BanRecord& record = **ban;
    std::int64_t left = 0;
    if (record.expires_at != 0) {
      left = static_cast<std::int64_t>(record.expires_at) - now;
      if (left < kShortestTimedBan) continue;
    }
    add_held_ban(frames, protocol::kNameBanType, target + " " + std::to_string(left) + " " + record.reason, order);
  }
  return frames;
}

}  // namespace korvane::link_sync_inbound
