#include "links/services/link_runtime_service.hpp"

#include <fmt/format.h>

#include <string_view>

#include "cp932.hpp"
#include "message_types.hpp"
#include "utf8.hpp"

namespace korvane::link_services {

rt::Awaitable<std::uint8_t> LinkRuntimeService::relay_privileged_command(std::uint16_t type, std::string sender,
                                                                         protocol::Bytes payload, bool utf8,
                                                                         std::uint8_t from_link) {
  const std::string_view bytes = payload.view();
  std::string text;
  if (utf8) {
    if (!encoding::is_valid_utf8(bytes)) co_return 1;
    text.assign(bytes);
  } else {
    auto decoded = encoding::decode_cp932_text(bytes);
    if (!decoded) co_return 1;
    text = std::move(*decoded);
  }
  LinkFloodResult flooded = co_await flood_client_message(type, std::move(sender), std::move(text), from_link);
  co_return flooded ? 0 : 1;
}

rt::Awaitable<LinkFloodResult> LinkRuntimeService::flood_remote_ban_text(std::string text) {
  std::string none;
  co_return co_await flood_client_message(protocol::kLinkRemoteBanType, std::move(text), std::move(none), 0);
}

rt::Awaitable<LinkFloodResult> LinkRuntimeService::flood_channel_flood_muzzle(std::string channel,
                                                                              std::string nickname) {
  co_return co_await flood_client_message(protocol::kLinkChannelClearType, std::move(channel), std::move(nickname), 0);
}

rt::Awaitable<LinkFloodResult> LinkRuntimeService::flood_port_or_speed_change(std::string actor, std::string target,
                                                                              std::uint32_t value,
                                                                              std::uint8_t kind) {
  const std::uint16_t type = kind == 0 ? protocol::kSetUserPortType : protocol::kSetUserSpeedType;
  std::string tail = target.empty() ? fmt::format("{}", value) : fmt::format("{} {}", target, value);
  co_return co_await flood_client_message(type, std::move(actor), std::move(tail), 0);
}

}  // namespace korvane::link_services
