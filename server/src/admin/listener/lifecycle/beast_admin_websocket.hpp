#pragma once
// The administration WebSocket over Beast, on the same connection stream (plain or TLS) the
// upgrade request came on: the handshake with the request already read, the limits (messages up to 64 MiB,
// buffers of 128 KiB, no compression), and the AdminWebSocket a handler's upgrade runs on.
// Included by the connection code only.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "admin/listener/http/admin_websocket.hpp"
#include "admin/listener/lifecycle/admin_byte_stream.hpp"
#include "base/os_signal/shutdown_request.hpp"

namespace korvane::admin_lifecycle {

inline constexpr std::size_t kWebSocketMessageLimit = std::size_t{64} << 20;
inline constexpr std::size_t kWebSocketBufferBytes = std::size_t{128} << 10;

class BeastAdminWebSocket final : public admin_http::AdminWebSocket {
 public:
  using Socket = boost::beast::websocket::stream<AdminByteStream&>;

  BeastAdminWebSocket(AdminByteStream& stream, const os_signal::ShutdownWaiter& finish) : ws_(stream), finish_(finish) {
    namespace websocket = boost::beast::websocket;
    ws_.read_message_max(kWebSocketMessageLimit);
    ws_.write_buffer_bytes(kWebSocketBufferBytes);
    ws_.auto_fragment(false);
    websocket::permessage_deflate no_compression;
    no_compression.server_enable = false;
    no_compression.client_enable = false;
    ws_.set_option(no_compression);
  }

  // Answers the upgrade request (Beast answers a request that is not a valid upgrade with its
  // own refusal); false when the handshake failed.
  boost::asio::awaitable<bool> accept(const boost::beast::http::request<boost::beast::http::empty_body>& request) {
    auto [error] = co_await ws_.async_accept(request, boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !error;
  }

  rt::Awaitable<admin_http::WebSocketMessage> read() override {
    using Kind = admin_http::WebSocketMessage::Kind;
    boost::beast::flat_buffer buffer;
    auto [error, size] = co_await ws_.async_read(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)size;
    if (error == boost::beast::websocket::error::closed) co_return admin_http::WebSocketMessage{Kind::Closed, {}};
    if (error) co_return admin_http::WebSocketMessage{Kind::Failed, {}};
    co_return admin_http::WebSocketMessage{ws_.got_text() ? Kind::Text : Kind::Binary,
                                           boost::beast::buffers_to_string(buffer.data())};
  }

  rt::Awaitable<bool> send_text(std::string text) override {
    ws_.text(true);
    auto [error, size] =
        co_await ws_.async_write(boost::asio::buffer(text), boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)size;
    co_return !error;
  }

  rt::Awaitable<bool> send_ping() override {
    auto [error] = co_await ws_.async_ping({}, boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !error;
  }

  rt::Awaitable<void> send_close(std::uint16_t code, std::string_view reason) override {
    boost::beast::websocket::close_reason why(static_cast<boost::beast::websocket::close_code>(code),
                                              boost::beast::string_view(reason.data(), reason.size()));
    auto [error] = co_await ws_.async_close(why, boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)error;
  }

  void drop() override {
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(ws_).close(ignored);
  }

  rt::Awaitable<void> stopping() override { co_await finish_.wait(); }

  void on_control_frame(std::function<void()> seen) override {
    if (!seen) {
      ws_.control_callback();
      return;
    }
    ws_.control_callback([seen = std::move(seen)](boost::beast::websocket::frame_type, boost::beast::string_view) { seen(); });
  }

 private:
  Socket ws_;
  os_signal::ShutdownWaiter finish_;
};

}  // namespace korvane::admin_lifecycle
