#include "admin/lifecycle/http_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/asio/steady_timer.hpp>

namespace korvane::admin_lifecycle {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace asio::experimental::awaitable_operators;

namespace {

admin_http::AdminRequest to_admin_request(http::request<http::string_body>&& request, const AdminPeerAddress& peer) {
  admin_http::AdminRequest admin;
  admin.method = std::string(request.method_string());
  admin.target = std::string(request.target());
  for (const auto& field : request) admin.headers.add(std::string(field.name_string()), std::string(field.value()));
  admin.body = std::move(request.body());
  admin.peer = peer;
  return admin;
}

http::response<http::string_body> to_http_response(admin_http::AdminResponse&& reply, unsigned version, bool keep_alive) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
  for (auto& [name, value] : reply.headers.fields) response.insert(name, value);
  response.body() = std::move(reply.body);
  response.prepare_payload();
  response.keep_alive(keep_alive);
  return response;
}

rt::Awaitable<void> sleep_for(std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)error;
}

bool finishing(const os_signal::ShutdownWaiter& finish) { return finish.is_requested() || finish.is_final(); }

template <class Stream>
rt::Awaitable<bool> write_plain_refusal(Stream& stream, http::status status, unsigned version, std::string text) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(text);
  response.prepare_payload();
  response.keep_alive(false);
  auto [error, written] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
  (void)written;
  co_return !error;
}

// The header, then each piece of the stream as one chunk, then the last chunk. False when a
// write failed.
template <class Stream>
rt::Awaitable<bool> write_streamed(Stream& stream, http::response<http::string_body>& response,
                                   admin_http::AdminBodyStream pieces, bool head,
                                   const os_signal::ShutdownWaiter& finish) {
  response.body().clear();
  response.content_length(boost::none);
  response.chunked(true);
  http::response<http::empty_body> header{response.result(), response.version()};
  header.base() = response.base();
  http::response_serializer<http::empty_body> serializer{header};
  auto [error, written] = co_await http::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (error) co_return false;
  if (head) co_return true;
  while (true) {
    // The admin stop ends a live stream however long it would have run.
    auto next = co_await (pieces() || finish.wait());
    if (next.index() == 1) break;
    auto& piece = std::get<0>(next);
    if (!piece) break;
    if (piece->empty()) continue;  // an empty chunk would end the body
    auto [e, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(*piece)),
                                             asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (e) co_return false;
  }
  auto [e, n] = co_await asio::async_write(stream, http::make_chunk_last(), asio::as_tuple(asio::use_awaitable));
  (void)n;
  co_return !e;
}

template <class Stream>
rt::Awaitable<void> serve_stream(Stream& stream, AdminPeerAddress peer,
                                 std::shared_ptr<const admin_http::AdminService> service,
                                 os_signal::ShutdownWaiter finish, AdminConnectionTimes times) {
  beast::flat_buffer buffer;
  bool first = true;
  while (!finishing(finish)) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kRequestBodyLimit);
    if (!first && buffer.size() == 0) {
      // Idle until the next request begins: the finish request or the idle limit closes here.
      auto idle = co_await (stream.async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable)) ||
                            finish.wait() || sleep_for(times.idle));
      if (idle.index() != 0) break;
      auto [idle_error, received] = std::get<0>(idle);
      if (idle_error) break;
      buffer.commit(received);
    }
    auto header = co_await (http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable)) ||
                            finish.wait() || sleep_for(times.header));
    first = false;
    if (header.index() != 0) break;
    // A declared length over the limit is refused as soon as the header is read.
    auto error = std::get<0>(std::get<0>(header));
    if (!error && parser.get().target().starts_with(kAuthRoutePrefix)) {
      const auto declared = parser.content_length();
      if (declared && *declared > kAuthRouteBodyLimit) error = http::error::body_limit;
      parser.body_limit(kAuthRouteBodyLimit);
    }
    if (!error) {
      auto body = co_await (http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable)) ||
                            sleep_for(times.body));
      if (body.index() != 0) break;
      auto [body_error, read] = std::get<0>(body);
      (void)read;
      error = body_error;
    }
    const unsigned version = parser.get().version();
    if (error == http::error::body_limit) {
      (void)co_await write_plain_refusal(stream, http::status::payload_too_large, version, "length limit exceeded");
      break;
    }
    if (error) break;
    auto request = parser.release();
    const bool head = request.method() == http::verb::head;
    const bool wants_keep_alive = request.keep_alive();
    auto reply = co_await (*service)(to_admin_request(std::move(request), peer));
    const bool keep_alive = wants_keep_alive && !finishing(finish);
    auto pieces = std::move(reply.body_stream);
    auto response = to_http_response(std::move(reply), version, keep_alive);
    boost::system::error_code write_error;
    if (pieces) {
      if (!co_await write_streamed(stream, response, std::move(pieces), head, finish)) break;
    } else if (head) {
      // The GET reply's header, Content-Length included, without its body.
      http::response_serializer<http::string_body> serializer{response};
      auto [e, n] = co_await http::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable));
      (void)n;
      write_error = e;
    } else {
      auto [e, n] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
      (void)n;
      write_error = e;
    }
    if (write_error || !keep_alive) break;
  }
}

void close_socket(asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

rt::Awaitable<void> serve_admin_connection(AdminConnection connection,
                                           std::shared_ptr<const admin_http::AdminService> service,
                                           os_signal::ShutdownWaiter finish, rt::mpsc::UnboundedSender<int> alive,
                                           AdminConnectionTimes times) {
  if (auto* plain = std::get_if<asio::ip::tcp::socket>(&connection.stream)) {
    co_await serve_stream(*plain, connection.peer, service, finish, times);
    close_socket(*plain);
  } else {
    auto& tls = *std::get<std::unique_ptr<AdminTlsStream>>(connection.stream);
    co_await serve_stream(tls, connection.peer, service, finish, times);
    close_socket(tls.next_layer());
  }
  (void)alive;
}

}  // namespace korvane::admin_lifecycle
