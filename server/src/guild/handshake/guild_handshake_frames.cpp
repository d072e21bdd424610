#include "guild/handshake/guild_handshake_frames.hpp"

#include <array>
#include <chrono>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "frame.hpp"
#include "guild/wire/guild_decoder.hpp"
#include "guild/wire/guild_encoder.hpp"

namespace korvane::guild {
namespace {

namespace asio = boost::asio;

constexpr std::uint8_t kNetworkCode = 8;

GuildHandshakeFailure local_failure(std::uint8_t code, std::string_view detail) { return new_guild_refusal(code, detail); }

}  // namespace

std::uint64_t guild_unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

GuildHandshakeFailure new_guild_refusal(std::uint8_t code, std::string_view detail) {
  return GuildHandshakeFailure{{std::string(detail), GuildReasonSource::Local, guild_unix_now(), code}, code};
}

GuildHandshakeFailure new_guild_network_failure(std::string_view detail) {
  return GuildHandshakeFailure{{std::string(detail), GuildReasonSource::Network, guild_unix_now(), kNetworkCode},
                               std::nullopt};
}

GuildHandshakeFailure guild_failure_of_refusal(const Refusal& refusal) {
  return GuildHandshakeFailure{{refusal.description, GuildReasonSource::Remote, guild_unix_now(), refusal.reason.code()},
                               std::nullopt};
}

rt::Awaitable<std::expected<void, GuildWriteError>> write_guild_handshake(GuildStream& stream,
                                                                          const GuildMessage& message) {
  auto encoded = encode_guild_message(message, kGuildMaxPayload);
  if (!encoded) co_return std::unexpected(GuildWriteError::Encode);
  auto frame = protocol::encode_frame(*encoded, kGuildMaxPayload);
  if (!frame) co_return std::unexpected(GuildWriteError::Encode);
  auto [error, written] =
      co_await asio::async_write(stream, asio::buffer(frame->data(), frame->size()), asio::as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(GuildWriteError::Io);
  if (written != frame->size()) co_return std::unexpected(GuildWriteError::WriteZero);
  co_return std::expected<void, GuildWriteError>{};
}

rt::Awaitable<GuildHandshakeRead> read_guild_handshake(GuildStream& stream, std::uint16_t expected_type) {
  std::array<unsigned char, protocol::kFrameHeaderSize> header{};
  auto [header_error, header_read] =
      co_await asio::async_read(stream, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
  if (header_error || header_read != header.size()) co_return new_guild_network_failure("handshake-read");
  const std::size_t length = static_cast<std::size_t>(header[0] | (header[1] << 8));
  const auto type = static_cast<std::uint16_t>(header[2] | (header[3] << 8));
  std::string payload(length, '\0');
  if (length > 0) {
    auto [error, read] =
        co_await asio::async_read(stream, asio::buffer(payload.data(), length), asio::as_tuple(asio::use_awaitable));
    if (error || read != length) co_return new_guild_network_failure("handshake-read");
  }
  if (type == kGuildRefusalType) {
    auto decoded = decode_guild_frame(type, payload);
    if (!decoded) co_return local_failure(2, "malformed-close");
    co_return std::get<Refusal>(std::move(*decoded));
  }
  if (type != expected_type) co_return local_failure(2, "unexpected-handshake-message");
  auto decoded = decode_guild_frame(type, payload);
  if (!decoded) co_return local_failure(2, "malformed-handshake");
  co_return std::move(*decoded);
}

rt::Awaitable<void> send_guild_refusal(GuildStream& stream, std::uint8_t code) {
  // Named first: g++ 12 destroys a temporary written inside a co_await expression twice.
  const GuildMessage refusal = Refusal{RefusalReason::of_code(code), ""};
  (void)co_await write_guild_handshake(stream, refusal);
  boost::system::error_code ignored;
  stream.shutdown(GuildStream::shutdown_send, ignored);
}

}  // namespace korvane::guild
