#include "guild/connection/guild_accept_path.hpp"

#include <chrono>

#include <fmt/format.h>

#include "guild/connection/guild_peer_connection.hpp"
#include "guild/handshake/guild_acceptor.hpp"
#include "guild/handshake/guild_handshake_frames.hpp"
#include "guild/service/guild_connection_events.hpp"
#include "utf8.hpp"

namespace korvane::guild {
namespace {

constexpr auto kAcceptorLimit = std::chrono::seconds(30);
constexpr std::uint8_t kTimeoutCode = 2;

using open_nap_session::FirstFrame;
using open_nap_session::SessionExitReason;
using open_nap_session::Stream;

class GuildAcceptPath final : public open_nap_session::InboundGuildService {
 public:
  explicit GuildAcceptPath(std::shared_ptr<GuildService> service) : service_(std::move(service)) {}

  rt::Awaitable<SessionExitReason> accept_guild_peer(Stream stream, FirstFrame hello) override {
    const std::shared_ptr<GuildService> service = service_;
    std::string announced;
    auto outcome = co_await guild_handshake_within(
        kAcceptorLimit, guild_handshake_as_acceptor(*service, stream, hello.payload.view(), announced));
    if (!outcome) {
      co_await send_guild_refusal(stream, kTimeoutCode);
      service->write_line("KORVANE_GUILD_HANDSHAKE_REFUSED direction=inbound reason=2 detail=timeout");
      const GuildDisconnectReason timeout{"timeout", GuildReasonSource::Network, guild_unix_now(), kTimeoutCode};
      record_guild_connection_event(*service, GuildConnectionEventKind::Failed, announced, GuildDirection::Inbound,
                                    timeout);
      co_return SessionExitReason::of(SessionExitReason::Kind::PeerClosed);
    }
    if (!*outcome) {
      const GuildHandshakeFailure& failure = outcome->error();
      if (failure.refusal) co_await send_guild_refusal(stream, *failure.refusal);
      service->write_line(fmt::format("KORVANE_GUILD_HANDSHAKE_REFUSED direction=inbound reason={} by={} detail={}",
                                      failure.reason.code, guild_reason_source_word(failure.reason.source),
                                      guild_log_text(failure.reason.detail)));
      const auto kind = failure.reason.source == GuildReasonSource::Network ? GuildConnectionEventKind::Failed
                                                                             : GuildConnectionEventKind::Refused;
      record_guild_connection_event(*service, kind, announced, GuildDirection::Inbound, failure.reason);
      co_return SessionExitReason::of(SessionExitReason::Kind::PeerClosed);
    }
    co_await serve_guild_peer_connection(service, std::move(stream), std::move(**outcome));
    co_return SessionExitReason::of(SessionExitReason::Kind::PeerClosed);
  }

 private:
  std::shared_ptr<GuildService> service_;
};

}  // namespace

std::shared_ptr<open_nap_session::InboundGuildService> new_inbound_guild_service(std::shared_ptr<GuildService> service) {
  return std::make_shared<GuildAcceptPath>(std::move(service));
}

std::string guild_log_text(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::int32_t c = encoding::next_code_point(text, pos);
    if (c == encoding::kInvalidUtf8 || c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
      clean.push_back(' ');
    } else {
      clean.append(text.substr(start, pos - start));
    }
  }
  return clean;
}

}  // namespace korvane::guild
