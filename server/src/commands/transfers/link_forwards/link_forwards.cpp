#include "commands/transfers/link_forwards/link_forwards.hpp"

#include <string>
#include <utility>

#include "app/serve_support/wire_text_conversion.hpp"
#include "wire_text.hpp"

namespace korvane::link_forwards {
namespace {

constexpr std::uint8_t kLinkTextUtf8 = 1;
constexpr std::uint8_t kLinkTextCp932 = 0;

}  // namespace

LinkUserRoute link_route_of(const remote_user_directory::RemoteUser& user) {
  // The directory keys a user by its server's link id and the link session it came through.
  return LinkUserRoute{user.server_id, user.link};
}

std::shared_ptr<server_link::LinkRuntime> upgrade_link_runtime(const std::shared_ptr<LinkRuntimeCell>& cell) {
  if (!cell) return nullptr;
  auto upgraded = cell->with([](std::weak_ptr<server_link::LinkRuntime>& held) { return held.lock(); });
  return upgraded ? *upgraded : nullptr;
}


rt::Awaitable<std::optional<bool>> link_route_text_utf8(std::shared_ptr<LinkRuntimeCell> links, LinkUserRoute route) {
  std::shared_ptr<server_link::LinkRuntime> runtime = upgrade_link_runtime(links);
  if (!runtime) co_return std::nullopt;
  const std::uint8_t dialect =
      co_await server_link::query_link_session_dialect_locked(*runtime, route.link_id, route.generation);
  if (dialect != kLinkTextUtf8 && dialect != kLinkTextCp932) co_return std::nullopt;
  co_return dialect == kLinkTextUtf8;
}

rt::Awaitable<LinkForwardResult> forward_to_linked_user(std::shared_ptr<LinkRuntimeCell> links,
                                                        LinkUserRoute route, std::uint16_t type,
                                                        std::string sender, std::string payload, bool payload_utf8) {
  std::shared_ptr<server_link::LinkRuntime> runtime = upgrade_link_runtime(links);
  if (!runtime || runtime->own_link_id() == 0) co_return LinkForwardResult::OwnerUnavailable;
  const std::uint8_t dialect =
      co_await server_link::query_link_session_dialect_locked(*runtime, route.link_id, route.generation);
  if (dialect != kLinkTextUtf8 && dialect != kLinkTextCp932) co_return LinkForwardResult::NoSession;
  const bool link_utf8 = dialect == kLinkTextUtf8;
  auto name = protocol::encode_wire_text(sender, link_utf8);
  if (!name) co_return LinkForwardResult::SenderNotEncodable;
  auto body = serve_support::transcode_wire_text(payload, payload_utf8, link_utf8);
  if (!body) co_return LinkForwardResult::PayloadNotTranscodable;
  std::string text(name->view());
  text += ' ';
  text += *body;
  server_link::LinkFrame frame{type, protocol::Bytes::from_string(std::move(text))};
  const auto source = static_cast<std::uint32_t>(runtime->own_link_id());
  const bool sent = co_await server_link::send_frame_on_link_route_locked(*runtime, route.link_id, route.generation,
                                                                          source, std::move(frame));
  co_return sent ? LinkForwardResult::Sent : LinkForwardResult::SendFailed;
}

}  // namespace korvane::link_forwards
