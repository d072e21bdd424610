#include "links/sessions/frame_loop/remote_ban_fanout.hpp"

#include <array>

#include "dotted_quad.hpp"
#include "links/transport/link_ban_account_messages.hpp"
#include "messages/links/link_envelope.hpp"

namespace korvane::server_link {

namespace transport = server_link_transport;

namespace {

std::optional<std::string> ban_pattern(const std::string& text) {
  if (text.empty() || text == "*") return std::nullopt;
  return text;
}

}  // namespace

std::string ban_address_text(const transport::UserRecordMessage& user) {
  if (user.ipv6) return transport::format_ipv6_text(*user.ipv6);
  const std::array<std::uint8_t, 4> octets{
      static_cast<std::uint8_t>(user.value4 & 0xFF), static_cast<std::uint8_t>((user.value4 >> 8) & 0xFF),
      static_cast<std::uint8_t>((user.value4 >> 16) & 0xFF), static_cast<std::uint8_t>(user.value4 >> 24)};
  return encoding::dotted_quad_text(octets);
}

std::optional<std::pair<LinkFrame, LinkFrame>> encode_inbound_ban_frames(std::string_view user_name,
                                                                       const InboundBan& ban) {
  transport::RemoteBanFields fields{.target = {ban_pattern(ban.user_pattern), ban_pattern(ban.address_pattern)},
                                    .admin = ban.admin,
                                    .banned_at = static_cast<std::int64_t>(ban.banned_at),
                                    .expires_at = static_cast<std::int64_t>(ban.expires_at),
                                    .reason = ban.reason};
  auto encoded = transport::encode_remote_ban(user_name, fields, false);
  if (!encoded) return std::nullopt;
  return std::pair<LinkFrame, LinkFrame>{std::move(encoded->first), std::move(encoded->second)};
}

std::optional<LinkFanout> prepare_remote_ban_fanout(LinkState& state, std::int32_t own_link_id,
                                                    const std::string& peer, LinkGeneration generation,
                                                    std::vector<LinkFrame> messages) {
  LinkFanout fanout;
  for (auto& message : messages) {
    auto envelope =
        protocol::encode_link_routed_message(own_link_id, message, static_cast<std::size_t>(state.max_frame_length));
    if (!envelope) return std::nullopt;
    fanout.frames.push_back(std::move(*envelope));
  }
  for (auto& [name, session] : state.sessions) {
    const bool the_peer = name == peer && session.generation == generation;
    if ((the_peer || session.state == LinkSessionState::Synchronized) && session.outbound) {
      fanout.targets.emplace_back(session.generation, *session.outbound);
    }
  }
  return fanout;
}

}  // namespace korvane::server_link
