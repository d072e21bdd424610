// The first frame of a connection read before anything else is known of it: the link preface's
// big-endian header or a client frame's little-endian one, taken at once when it has fully
// arrived; and the plain frame reads and writes of the connection's first steps.
#include "network/client_session/connection/connection_task.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "frame.hpp"
#include "message_types.hpp"

namespace korvane::open_nap_session {

namespace asio = boost::asio;

namespace {

// The message type a link preface's first frame is given.
constexpr std::uint16_t kPrefaceFrameType = 920;
constexpr unsigned char kPrefaceTypeHigh = 0x03;
constexpr unsigned char kPrefaceTypeLow = 0x98;

// The end of the stream inside a frame is PeerClosed for the first frame; every other read
// error is Io.
SessionExitReason read_failure(const boost::system::error_code& error, bool end_is_peer_closed) {
  if (end_is_peer_closed && error == asio::error::eof) return SessionExitReason::of(SessionExitReason::Kind::PeerClosed);
  return SessionExitReason::of(SessionExitReason::Kind::Io);
}

std::uint16_t big_endian_u16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// A link preface announces its length big-endian; a client frame little-endian.
bool is_preface_header(const unsigned char* header) {
  return header[2] == kPrefaceTypeHigh && header[3] == kPrefaceTypeLow;
}

std::size_t first_frame_length(const unsigned char* header) {
  return is_preface_header(header) ? big_endian_u16(header) : static_cast<std::size_t>(header[0] | (header[1] << 8));
}

}  // namespace

rt::Awaitable<std::expected<FirstFrame, SessionExitReason>> read_first_frame(Stream& stream, std::size_t max_payload,
                                                                             std::size_t buffer_limit) {
  std::array<unsigned char, protocol::kFrameHeaderSize> header{};
  auto [header_error, header_read] =
      co_await asio::async_read(stream, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
  (void)header_read;
  if (header_error) co_return std::unexpected(read_failure(header_error, true));

  const std::size_t length = first_frame_length(header.data());
  if (length > max_payload) co_return std::unexpected(SessionExitReason::rejected(Framing{}));
  std::vector<char> raw(protocol::kFrameHeaderSize + length);
  std::memcpy(raw.data(), header.data(), header.size());
  auto [error, n] = co_await asio::async_read(stream, asio::buffer(raw.data() + header.size(), length),
                                              asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (error) co_return std::unexpected(read_failure(error, true));
  co_return first_frame_of(std::move(raw), max_payload, buffer_limit);
}

std::expected<FirstFrame, SessionExitReason> first_frame_of(std::vector<char> raw, std::size_t max_payload,
                                                            std::size_t buffer_limit) {
  const bool preface = is_preface_header(reinterpret_cast<const unsigned char*>(raw.data()));
  FirstFrame frame;
  frame.raw = std::move(raw);
  if (preface) {
    frame.message_type = kPrefaceFrameType;
    frame.payload = protocol::Bytes::copy_of(
        std::string_view(frame.raw.data() + protocol::kFrameHeaderSize, frame.raw.size() - protocol::kFrameHeaderSize));
    return frame;
  }
  auto decoder = protocol::new_frame_decoder(max_payload, buffer_limit);
  if (!decoder) return std::unexpected(SessionExitReason::rejected(Framing{}));
  if (!protocol::push_frame_bytes(*decoder, std::string_view(frame.raw.data(), frame.raw.size()))) {
    return std::unexpected(SessionExitReason::rejected(Framing{}));
  }
  auto decoded = protocol::decode_frame(*decoder);
  if (!decoded || !*decoded) return std::unexpected(SessionExitReason::rejected(Framing{}));
  frame.message_type = (*decoded)->type;
  frame.payload = std::move((*decoded)->payload);
  return frame;
}

std::optional<std::expected<FirstFrame, SessionExitReason>> first_frame_at_hand(Stream& stream, std::size_t max_payload,
                                                                                std::size_t buffer_limit) {
  std::array<char, kFirstFramePeekBytes> peeked;
  ssize_t got = -1;
  do {
    got = ::recv(stream.native_handle(), peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < static_cast<ssize_t>(protocol::kFrameHeaderSize)) return std::nullopt;
  const std::size_t length = first_frame_length(reinterpret_cast<const unsigned char*>(peeked.data()));
  // Too long, or not all there: the read takes the header as before and answers from it.
  const std::size_t whole = protocol::kFrameHeaderSize + length;
  if (length > max_payload || static_cast<std::size_t>(got) < whole) return std::nullopt;
  std::vector<char> raw(whole);
  ssize_t taken = -1;
  do {
    taken = ::recv(stream.native_handle(), raw.data(), whole, MSG_DONTWAIT);
  } while (taken < 0 && errno == EINTR);
  // Peeked bytes stay until taken, so the read takes them all.
  if (taken != static_cast<ssize_t>(whole)) return std::unexpected(SessionExitReason::of(SessionExitReason::Kind::Io));
  return first_frame_of(std::move(raw), max_payload, buffer_limit);
}

rt::Awaitable<std::expected<protocol::WireMessage, SessionExitReason>> read_big_endian_frame(Stream& stream,
                                                                                            std::size_t max_payload) {
  std::array<unsigned char, protocol::kFrameHeaderSize> header{};
  auto [header_error, header_read] =
      co_await asio::async_read(stream, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
  (void)header_read;
  if (header_error) co_return std::unexpected(read_failure(header_error, false));
  const std::size_t length = big_endian_u16(header.data());
  if (length > max_payload) co_return std::unexpected(SessionExitReason::rejected(Framing{}));
  std::string payload(length, '\0');
  auto [error, n] =
      co_await asio::async_read(stream, asio::buffer(payload.data(), length), asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (error) co_return std::unexpected(read_failure(error, false));
  co_return protocol::WireMessage{big_endian_u16(header.data() + 2), protocol::Bytes::from_string(std::move(payload))};
}

rt::Awaitable<std::optional<SessionExitReason>> write_frame(const protocol::WireMessage& message, Stream& stream,
                                                            const ConnectionContext& context) {
  auto encoded = protocol::encode_frame(message, context.max_payload);
  if (!encoded) co_return SessionExitReason::rejected(Framing{});
  const std::string_view bytes = encoded->view();
  auto [error, written] = co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()),
                                                     asio::as_tuple(asio::use_awaitable));
  if (error || written == 0) co_return SessionExitReason::of(SessionExitReason::Kind::Io);
  if (context.transmitted_bytes) add_saturating(*context.transmitted_bytes, written);
  co_return std::nullopt;
}

bool has_pending_input(Stream& stream) {
  char byte = 0;
  const ssize_t got = ::recv(stream.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

}  // namespace korvane::open_nap_session
