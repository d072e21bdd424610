#include "links/services/link_floods.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "cp932.hpp"
#include "encoded_text_cut.hpp"
#include "links/runtime/link_runtime.hpp"
#include "links/runtime/link_sends.hpp"
#include "links/runtime/pushed_state_broadcast.hpp"
#include "links/sessions/frame_loop/broadcast_envelope.hpp"
#include "links/transport/link_server_messages.hpp"
#include "links/transport/link_text_codec.hpp"
#include "links/transport/link_user_records.hpp"
#include "message_types.hpp"
#include "messages/channels/channel_public.hpp"
#include "messages/channels/channel_voice.hpp"
#include "messages/links/link_envelope.hpp"
#include "messages/links/ordered_change.hpp"

namespace korvane::link_services {
namespace {

using server_link::LinkDelivery;
using server_link::LinkFrame;
using server_link::LinkRuntime;
using server_link::LinkState;
using server_link_transport::LinkDialect;

std::size_t decimal_length(std::int64_t value) { return fmt::formatted_size("{}", value); }

bool cut_allowed(std::uint16_t type) {
  return type == protocol::kWallopType || type == protocol::kAnnouncementType || type == protocol::kCloakType;
}

// Every message in its own envelope for every synchronized link, in list order on each; none
// when one envelope does not fit.
std::optional<std::vector<LinkDelivery>> flood_outbox(LinkState& state, std::int32_t origin,
                                                      const std::vector<LinkFrame>& messages) {
  std::vector<LinkDelivery> outbox;
  for (const LinkFrame& message : messages) {
    auto copies = server_link::build_broadcast_fanout(state, origin, message, std::string(), LinkDialect::Korvane,
                                                      false);
    if (!copies) return std::nullopt;
    for (auto& copy : *copies) outbox.push_back(std::move(copy));
  }
  return outbox;
}

// The common flood: the servers known now, the messages built into an outbox under the lock and
// queued after it. With `hold_for_forming` a neighbour still exchanging its initial state gets
// them after its commit too.
rt::Awaitable<LinkFloodResult> flood_messages(LinkRuntime& runtime, std::vector<LinkFrame> messages,
                                              bool hold_for_forming = false) {
  std::vector<LinkDelivery> outbox;
  std::size_t servers = 0;
  {
    auto state = co_await runtime.link_state().lock();
    if (hold_for_forming) {
      for (const LinkFrame& message : messages) {
        (void)server_link::hold_own_broadcast_for_forming_links(*state, runtime.own_link_id(), message,
                                                                LinkDialect::Korvane);
      }
    }
    servers = state->topology.server_name_by_link_id.size();
    if (servers == 0) co_return 0;
    auto built = flood_outbox(*state, runtime.own_link_id(), messages);
    if (!built) co_return std::unexpected(LinkFloodFailure::TooLong);
    outbox = std::move(*built);
  }
  server_link::flush_link_outbox(std::move(outbox));
  co_return servers;
}

// This server's wallops, announcements, kills and bans made while a link still exchanges its
// initial state wait for the commit there, like its server notices: the state that link was sent
// may have been read before them, and whatever they name (a user that logged in meanwhile) is
// queued ahead of them in the same outbox. Other messages keep to the synchronized links.
bool held_for_forming_links(std::uint16_t type) {
  switch (type) {
    case protocol::kWallopType:
    case protocol::kAnnouncementType:
    case protocol::kKillUserType:
    case protocol::kBanAddType:
    case protocol::kBanRemoveType:
    case protocol::kNameBanType:
    case protocol::kNameUnbanType:
      return true;
    default:
      return false;
  }
}

// No server is known and no link is forming: a flood has nobody to reach, now or at a commit.
bool nobody_to_flood(const LinkState& state, bool hold_for_forming) {
  if (!state.topology.server_name_by_link_id.empty()) return false;
  if (!hold_for_forming) return true;
  return std::ranges::none_of(state.sessions,
                              [](const auto& entry) { return server_link::in_initial_exchange(entry.second.state); });
}

std::optional<std::string> to_cp932(std::string_view text) {
  auto encoded = encoding::encode_cp932_text(text);
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

LinkFrame frame_of(std::uint16_t type, std::string_view payload) {
  return LinkFrame{type, protocol::Bytes::copy_of(payload)};
}

// The client message's payload in CP932 under the frame limit; none with the failure.
std::expected<std::string, LinkFloodFailure> client_message_payload(std::uint16_t type, std::string_view first,
                                                                    std::string_view second, std::int32_t own_id,
                                                                    std::uint64_t limit) {
  auto first_bytes = to_cp932(first);
  auto second_bytes = to_cp932(second);
  if (!first_bytes || !second_bytes) return std::unexpected(LinkFloodFailure::Encoding);
  const std::uint64_t used = decimal_length(type) + decimal_length(own_id) + 2 + first_bytes->size() + 1;
  const std::size_t budget = used >= limit ? 0 : static_cast<std::size_t>(limit - used);
  std::string_view tail = *second_bytes;
  if (tail.size() > budget) {
    if (!cut_allowed(type)) return std::unexpected(LinkFloodFailure::TooLong);
    tail = encoding::truncate_encoded_text(tail, budget, false);
    if (tail.empty()) return std::unexpected(LinkFloodFailure::TooLong);
  }
  if (tail.empty()) return std::move(*first_bytes);
  if (first_bytes->empty()) return std::string(tail);
  return fmt::format("{} {}", *first_bytes, tail);
}

void write_diagnostic(std::string_view line) {
  const std::string text = fmt::format("{}\n", line);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// The guild's broadcasts: each dialect's frame (none: that dialect gets nothing) from this
// server, under the guild relay lock and then the link-state lock.
rt::Awaitable<bool> guild_broadcast(LinkRuntime& runtime, server_link::LinkDialectFrames frames) {
  auto state = co_await runtime.link_state().lock();
  co_return server_link::broadcast_by_dialect(*state, runtime.own_link_id(), std::move(frames)) ==
      server_link::kLinkBroadcastQueued;
}

constexpr std::size_t slot(LinkDialect dialect) { return static_cast<std::size_t>(dialect); }

}  // namespace

rt::Awaitable<LinkFloodResult> flood_client_message(LinkRuntime& runtime, std::uint16_t type, std::string first,
                                                    std::string second, std::uint8_t relay_mode,
                                                    std::optional<protocol::ChangeOrder> order, std::string credit) {
  if (relay_mode == 1) co_return 0;
  if (!runtime.identity()) co_return std::unexpected(LinkFloodFailure::NoIdentity);
  const bool hold = held_for_forming_links(type);
  std::expected<std::string, LinkFloodFailure> payload;
  std::optional<LinkFrame> ordered;
  {
    auto state = co_await runtime.link_state().lock();
    const bool removal = type == server_link::kOfflineRemovalType;
    if (!removal && nobody_to_flood(*state, hold)) co_return 0;
    payload = client_message_payload(type, first, second, runtime.own_link_id(), state->max_frame_length);
    // Kept even with no link up: the servers this removal does not reach now get it when their
    // link forms.
    if (removal && payload) {
      (void)state->offline_removals.record(frame_of(type, *payload), server_link::flooded_server_names(*state),
                                           server_link::LinkClock::now());
    }
    if (removal && nobody_to_flood(*state, hold)) co_return 0;
    // The ordered form needs room for its order too; without it the peers get the plain one.
    if (payload && order) {
      ordered = protocol::encode_ordered_change(*order, frame_of(type, *payload),
                                                static_cast<std::size_t>(state->max_frame_length));
      // A name that cannot be carried, or no room for it, leaves the change uncredited.
      // Credited under the server name the peers know this server by now.
      if (ordered && !credit.empty()) {
        const protocol::ChangeCredit named{std::move(credit), runtime.identity()->texts().server_name};
        if (auto credited =
                protocol::encode_credited_change(named, *ordered, static_cast<std::size_t>(state->max_frame_length))) {
          ordered = std::move(*credited);
        }
      }
    }
  }
  if (!payload) co_return std::unexpected(payload.error());
  std::vector<LinkFrame> messages{ordered ? std::move(*ordered) : frame_of(type, *payload)};
  co_return co_await flood_messages(runtime, std::move(messages), hold);
}

rt::Awaitable<LinkFloodResult> flood_server_notice(LinkRuntime& runtime, std::uint8_t category, std::string text) {
  if (!runtime.identity()) co_return std::unexpected(LinkFloodFailure::NoIdentity);
  auto encoded = to_cp932(text);
  if (!encoded) co_return std::unexpected(LinkFloodFailure::Encoding);
  std::uint64_t limit = 0;
  {
    auto state = co_await runtime.link_state().lock();
    if (nobody_to_flood(*state, true)) co_return 0;
    limit = state->max_frame_length;
  }
  auto notice = protocol::encode_link_notice(category, *encoded, static_cast<std::size_t>(limit));
  if (!notice) co_return std::unexpected(LinkFloodFailure::TooLong);
  std::vector<LinkFrame> messages{std::move(*notice)};
  co_return co_await flood_messages(runtime, std::move(messages), true);
}

rt::Awaitable<std::size_t> flood_wallop_text(LinkRuntime& runtime, std::string text, std::size_t length_bound) {
  if (!runtime.identity()) co_return 0;
  auto encoded = to_cp932(text);
  if (!encoded) co_return 0;
  auto notice = protocol::encode_link_notice(0, *encoded, length_bound);
  if (!notice) co_return 0;
  std::vector<LinkFrame> messages{std::move(*notice)};
  LinkFloodResult flooded = co_await flood_messages(runtime, std::move(messages), true);
  co_return flooded.value_or(0);
}

rt::Awaitable<LinkFloodResult> flood_channel_membership(LinkRuntime& runtime, bool join, std::string nickname,
                                                        std::string channel, bool channel_operator, bool voice) {
  if (!runtime.identity()) co_return std::unexpected(LinkFloodFailure::NoIdentity);
  auto nick_bytes = to_cp932(nickname);
  auto channel_bytes = to_cp932(channel);
  if (!nick_bytes || !channel_bytes) co_return std::unexpected(LinkFloodFailure::Encoding);
  auto messages = server_link_transport::encode_channel_membership_flood(join, *nick_bytes, *channel_bytes,
                                                                         runtime.own_link_id(), channel_operator, voice);
  if (!messages) co_return std::unexpected(LinkFloodFailure::Encoding);
  // A join goes out behind the login that makes its user known to the links. A client's own join
  // already waited for it before its command ran; a join the server makes for the user outside
  // any command (a confinement's forced entry) may come before the pusher has published it.
  if (join) {
    auto published = runtime.pending_user_publications()->until_settled(nickname);
    co_await std::move(published);
  }
  // A join or part made while a neighbour's link still exchanges its initial state reaches it
  // after the commit: the channel lists it was sent may have been read before.
  co_return co_await flood_messages(runtime, std::move(*messages), true);
}

rt::Awaitable<LinkFloodResult> flood_channel_definition(LinkRuntime& runtime,
                                                        server_link_transport::ChannelDefinitionMessage channel) {
  if (!runtime.identity()) co_return std::unexpected(LinkFloodFailure::NoIdentity);
  // The Korvane form; the fan-out cuts the extension tail for older peers.
  auto message = server_link_transport::encode_channel_definition(channel, LinkDialect::Korvane);
  if (!message) co_return std::unexpected(LinkFloodFailure::Encoding);
  std::vector<LinkFrame> messages{std::move(*message)};
  co_return co_await flood_messages(runtime, std::move(messages), true);
}

rt::Awaitable<bool> flood_ban_text(LinkRuntime& runtime, std::string text) {
  auto order = co_await runtime.guild_relay_lock().lock();
  if (!runtime.identity()) co_return false;
  auto encoded = to_cp932(text);
  if (!encoded) co_return false;
  const LinkFrame message = frame_of(protocol::kLinkRemoteBanType, *encoded);
  server_link::LinkDialectFrames frames;
  frames[slot(LinkDialect::SlavaNap24)] = message;
  frames[slot(LinkDialect::Korvane)] = message;
  co_return co_await guild_broadcast(runtime, std::move(frames));
}

rt::Awaitable<bool> announce_guild_user(LinkRuntime& runtime, GuildUserRecord user) {
  auto order = co_await runtime.guild_relay_lock().lock();
  if (!runtime.identity()) co_return false;
  // To the links a guild user is at home here.
  user.user.link_id = runtime.own_link_id();
  auto older = server_link_transport::encode_user_record_8013(user.user, user.credential, LinkDialect::SlavaNap24);
  auto korvane = server_link_transport::encode_user_record_8013(user.user, user.credential, LinkDialect::Korvane);
  if (!older || !korvane) {
    write_diagnostic("KORVANE_SERVER_LINK_USER_SYNC_DEGRADED error_id=guild-user-encode");
    co_return false;
  }
  server_link::LinkDialectFrames frames;
  frames[slot(LinkDialect::SlavaNap24)] = std::move(*older);
  frames[slot(LinkDialect::Korvane)] = std::move(*korvane);
  co_return co_await guild_broadcast(runtime, std::move(frames));
}

rt::Awaitable<bool> withdraw_guild_user(LinkRuntime& runtime, std::string alias) {
  // A user leaves the links as a user of this server does: the 8014 that names it.
  co_return co_await flood_ban_text(runtime, std::move(alias));
}

}  // namespace korvane::link_services
