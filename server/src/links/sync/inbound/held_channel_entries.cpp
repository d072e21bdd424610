#include "links/sync/inbound/held_channel_entries.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cp932.hpp"
#include "message_types.hpp"
#include "messages/links/ordered_change.hpp"

namespace korvane::link_sync_inbound {
namespace {

namespace hook_error = server_link::hook_error;

using channel_membership::ChannelEntryList;
using channel_membership::ChannelEntryOrders;

// An ordered change is never longer than a link frame's payload can be.
constexpr std::size_t kHeldEntryPayload = 65535;

void add_held_entry(std::vector<protocol::WireMessage>& frames, std::uint16_t type, std::string_view channel,
                    std::optional<std::string_view> entry, const protocol::ChangeOrder& order) {
  std::string payload(channel);
  if (entry) {
    auto text = encoding::encode_cp932_text(*entry);
    if (!text || text->empty() || text->find(' ') != std::string::npos) return;
    payload += ' ';
    payload += *text;
  }
  const protocol::WireMessage command{type, protocol::Bytes::copy_of(payload)};
  auto ordered = protocol::encode_ordered_change(order, protocol::encode_channel_setting(command), kHeldEntryPayload);
  if (ordered) frames.push_back(std::move(*ordered));
}

// Each entry of one list by its order: one still in the list goes as given (in its own
// spelling), one removed as taken back (by its key).
void add_held_list(std::vector<protocol::WireMessage>& frames, std::string_view channel, ChannelEntryList list,
                   const std::vector<std::string>& entries, const ChannelEntryOrders& orders, std::uint16_t given,
                   std::uint16_t taken) {
  for (const auto& [key, order] : orders) {
    const auto present = std::ranges::find_if(
        entries, [&](const std::string& entry) { return channel_membership::channel_entry_key(list, entry) == key; });
    if (present != entries.end()) {
      add_held_entry(frames, given, channel, std::string_view(*present), order);
    } else {
      add_held_entry(frames, taken, channel, std::string_view(key), order);
    }
  }
}

}  // namespace

std::vector<protocol::WireMessage> held_channel_entry_frames(const channel_membership::HeldChannelEntries& channel) {
  std::vector<protocol::WireMessage> frames;
  auto name = encoding::encode_cp932_text(channel.name);
  if (!name) return frames;
  // The clear goes first: a ban later than it, sent after, is never taken for one it removed.
  if (channel.ban_clear_order) {
    add_held_entry(frames, protocol::kChannelBanClearType, *name, std::nullopt, *channel.ban_clear_order);
  }
  add_held_list(frames, *name, ChannelEntryList::Operators, channel.operators, channel.operator_orders,
                protocol::kChannelOpGiveType, protocol::kChannelOpTakeType);
  add_held_list(frames, *name, ChannelEntryList::Voices, channel.voices, channel.voice_orders,
                protocol::kVoiceGiveType, protocol::kVoiceTakeType);
  add_held_list(frames, *name, ChannelEntryList::Bans, channel.bans, channel.ban_orders,
                protocol::kChannelBanAddType, protocol::kChannelBanRemoveType);
  return frames;
}

server_link::HookResult<std::vector<protocol::WireMessage>> held_channel_entry_frames(
    const InboundSyncServices& services) {
  auto held = channel_membership::held_channel_entries(services.channels);
  if (!held) return std::unexpected(hook_error::kChannelDefinition);
  std::vector<protocol::WireMessage> frames;
  for (const auto& channel : *held) std::ranges::move(held_channel_entry_frames(channel), std::back_inserter(frames));
  return frames;
}

}  // namespace korvane::link_sync_inbound
