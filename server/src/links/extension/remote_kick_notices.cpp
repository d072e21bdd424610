#include "links/extension/remote_kick_notices.hpp"

#include "messages/operator_commands/friends.hpp"
#include "protocol/text/renderers/server_link_renderers.hpp"

namespace korvane::link_extension {

std::vector<RemoteKickNotice> render_remote_kick_notices(std::span<const KickedSession> sessions,
                                                         std::optional<std::string_view> kicking_server,
                                                         protocol_text::ProtocolLocale locale,
                                                         std::size_t max_frame_length) {
  std::vector<RemoteKickNotice> notices;
  notices.reserve(sessions.size());
  for (const auto& session : sessions) {
    RemoteKickNotice& notice = notices.emplace_back(RemoteKickNotice{session.handle, std::nullopt});
    if (!kicking_server) continue;
    const auto text = protocol_text::render_server_kick_text(locale, session.utf8, *kicking_server);
    if (!text) continue;
    auto frame = protocol::encode_login_error(*text, max_frame_length);
    if (frame) notice.frame = std::move(*frame);
  }
  return notices;
}

}  // namespace korvane::link_extension
