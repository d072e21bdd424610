#include "admin/listener/lifecycle/http_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "admin/listener/lifecycle/admin_byte_stream.hpp"
#include "admin/listener/lifecycle/beast_admin_websocket.hpp"
#include "admin/listener/lifecycle/stream_reader_progress.hpp"

#include <algorithm>
#include <array>

namespace korvane::admin_lifecycle {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace asio::experimental::awaitable_operators;

namespace {

admin_http::AdminRequest admin_request_head(const http::request_header<>& head, const AdminPeerAddress& peer) {
  admin_http::AdminRequest admin;
  admin.method = std::string(head.method_string());
  admin.target = std::string(head.target());
  for (const auto& field : head) admin.headers.add(std::string(field.name_string()), std::string(field.value()));
  admin.peer = peer;
  return admin;
}

admin_http::AdminRequest to_admin_request(http::request<http::string_body>&& request, const AdminPeerAddress& peer) {
  admin_http::AdminRequest admin = admin_request_head(request.base(), peer);
  admin.body = std::move(request.body());
  return admin;
}

// Whether the request is the one whose body its handler reads itself.
bool streams_body(const http::request_header<>& head) {
  if (head.method_string() != admin_http::kStreamedBodyMethod) return false;
  const std::string_view target = head.target();
  return target.substr(0, target.find('?')) == admin_http::kStreamedBodyPath;
}

http::response<http::string_body> to_http_response(admin_http::AdminResponse&& reply, unsigned version, bool keep_alive) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
  for (auto& [name, value] : reply.headers.fields) response.insert(name, value);
  response.body() = std::move(reply.body);
  response.prepare_payload();
  response.keep_alive(keep_alive);
  return response;
}

bool finishing(const os_signal::ShutdownWaiter& finish) { return finish.is_requested() || finish.is_final(); }

using Clock = std::chrono::steady_clock;

// What the connection waits for now, and by when it must have arrived. Each read moves the one
// deadline; a single timer per connection watches it (see guard_connection), so a read costs no
// timer of its own. Touched only on the connection's strand.
struct ReadDeadline {
  enum class Phase : std::uint8_t { Idle, Header, Body, Busy, StreamWrite };
  Phase phase = Phase::Header;
  Clock::time_point at = Clock::time_point::max();
  std::shared_ptr<ConnectionMark> mark;  // told whether the connection waits for a request

  void start(Phase next, std::chrono::milliseconds limit) {
    set_phase(next);
    at = Clock::now() + limit;
  }
  // Handling the request or writing the reply: no limit, and the admin stop lets it finish.
  void busy() {
    set_phase(Phase::Busy);
    at = Clock::time_point::max();
  }
  void set_phase(Phase next) {
    const bool was_waiting = waiting_for_request();
    phase = next;
    if (mark && was_waiting != waiting_for_request()) mark->set_waiting(waiting_for_request());
  }
  // The admin stop closes a connection that waits for a request, not one that serves one.
  bool waiting_for_request() const { return phase == Phase::Idle || phase == Phase::Header; }
};

// A slot given up for a newcomer reaches its connection through this, on the connection's strand:
// the socket is closed there, which ends a read or a write in progress, and a live stream's wait
// for its next piece, which no socket operation wakes, ends too.
class GivenUpSignal {
 public:
  GivenUpSignal(asio::ip::tcp::socket& socket, const asio::any_io_executor& executor)
      : socket_(socket), wake_(executor, asio::steady_timer::time_point::max()) {}

  // On the strand.
  void give_up() {
    given_up_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
    wake_.cancel();
  }
  bool given_up() const { return given_up_; }
  // Ends once the connection is given up; as a branch beside another wait, ends without throwing
  // when that wait wins. Check given_up() before it: a give-up before the wait began wakes nothing.
  auto wait() { return wake_.async_wait(asio::as_tuple(asio::use_awaitable)); }

 private:
  asio::ip::tcp::socket& socket_;
  asio::steady_timer wake_;
  bool given_up_ = false;
};

// Runs beside the requests for the life of the connection and closes its socket, which ends the
// read in progress, when the deadline passes or when the admin stop finds the connection waiting
// for a request. The timer wakes at the deadline or after `check_every` (the shortest limit),
// whichever is sooner, and is never re-armed by a read: a deadline moved meanwhile, later or
// sooner, is still met on time, since a new deadline is never nearer than the shortest limit.
rt::Awaitable<void> guard_connection(AdminByteStream& stream, const ReadDeadline& deadline,
                                     const os_signal::ShutdownWaiter& finish, std::chrono::milliseconds check_every) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  bool finish_seen = false;
  while (true) {
    const auto now = Clock::now();
    if (deadline.at <= now || (finish_seen && deadline.waiting_for_request())) break;
    timer.expires_at(std::min(deadline.at, now + check_every));
    if (finish_seen) {
      auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;  // the connection ended
      continue;
    }
    // The requests ending cancel this guard on every connection: the wait that loses the race
    // then answers false rather than throwing, and the guard ends before another wait, which a
    // cancelled task would be refused with an exception.
    auto woke = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || finish.wait_or_cancelled());
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
    if (woke.index() == 1) {
      if (!std::get<1>(woke)) co_return;
      finish_seen = true;
    } else if (std::get<0>(std::get<0>(woke))) {
      co_return;
    }
  }
  boost::system::error_code ignored;
  stream.socket().close(ignored);
}

// Writes the whole reply, trying first to hand it to the socket at once: a small reply on a
// socket with room for it then costs no asynchronous operation.
rt::Awaitable<boost::system::error_code> write_response(AdminByteStream& stream,
                                                        http::response<http::string_body>& response) {
  http::response_serializer<http::string_body> serializer{response};
  if (stream.plain()) {
    auto& socket = stream.socket();
    boost::system::error_code error;
    if (!socket.non_blocking()) socket.non_blocking(true, error);
    while (!error && !serializer.is_done()) (void)http::write_some(socket, serializer, error);
    if (serializer.is_done() || error != asio::error::would_block) co_return error;
  }
  auto [e, n] = co_await http::async_write(stream, serializer, asio::as_tuple(asio::use_awaitable));
  (void)n;
  co_return e;
}

// Sends the end of a plain connection's data; a TLS stream ends as before, when it is closed.
void end_plain_sending(AdminByteStream& stream) {
  if (stream.plain()) {
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
}

rt::Awaitable<bool> write_plain_refusal(AdminByteStream& stream, http::status status, unsigned version, std::string text) {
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
// Each write must be taken within `write_limit`, else the guard closes the connection; and bytes
// the reader has left unacknowledged for as long end the stream at the next piece.
// A stream given up for a newcomer ends at once, even while it waits for its next piece.
rt::Awaitable<bool> write_streamed(AdminByteStream& stream, http::response<http::string_body>& response,
                                   admin_http::AdminBodyStream pieces, bool head,
                                   const os_signal::ShutdownWaiter& finish, ReadDeadline& deadline,
                                   GivenUpSignal& given_up, std::chrono::milliseconds write_limit) {
  response.body().clear();
  response.content_length(boost::none);
  response.chunked(true);
  http::response<http::empty_body> header{response.result(), response.version()};
  header.base() = response.base();
  http::response_serializer<http::empty_body> serializer{header};
  deadline.start(ReadDeadline::Phase::StreamWrite, write_limit);
  auto [error, written] = co_await http::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable));
  (void)written;
  deadline.busy();
  if (error) co_return false;
  if (head) co_return true;
  StreamReaderProgress progress(write_limit);
  while (true) {
    if (given_up.given_up()) co_return false;
    // The admin stop ends a live stream however long it would have run.
    auto next = co_await (pieces() || finish.wait() || given_up.wait());
    if (next.index() == 2) co_return false;
    if (next.index() == 1) break;
    auto& piece = std::get<0>(next);
    if (!piece) break;
    if (piece->empty()) continue;  // an empty chunk would end the body
    deadline.start(ReadDeadline::Phase::StreamWrite, write_limit);
    auto [e, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(*piece)),
                                             asio::as_tuple(asio::use_awaitable));
    (void)n;
    deadline.busy();
    if (e) co_return false;
    // Taken by the kernel is not read by the reader: one that no longer reads ends the stream.
    if (!progress.observe_socket(stream.socket().native_handle(), StreamReaderProgress::Clock::now())) co_return false;
  }
  deadline.start(ReadDeadline::Phase::StreamWrite, write_limit);
  auto [e, n] = co_await asio::async_write(stream, http::make_chunk_last(), asio::as_tuple(asio::use_awaitable));
  (void)n;
  deadline.busy();
  co_return !e;
}

constexpr std::size_t kStreamedPieceBytes = 64 * 1024;

// The body of a streamed request, read from the connection as its handler asks for it. Each read
// has the body limit of its own: the handler's work between reads (writing to disk) is not
// charged to the peer. Valid only while the handler runs: `detach` then makes every later read
// fail, since the connection it reads from goes on without it.
class StreamedRequestBody final : public admin_http::AdminBodyReader {
 public:
  StreamedRequestBody(AdminByteStream& stream, beast::flat_buffer& buffer,
                      http::request_parser<http::buffer_body>& parser, ReadDeadline& deadline,
                      std::chrono::milliseconds limit)
      : stream_(stream), buffer_(buffer), parser_(parser), deadline_(deadline), limit_(limit) {}

  rt::Awaitable<std::expected<std::optional<std::string>, admin_http::BodyReadFailure>> next() override {
    if (broken_) co_return std::unexpected(admin_http::BodyReadFailure::Broken);
    if (parser_.is_done()) co_return std::optional<std::string>();
    std::string piece(kStreamedPieceBytes, '\0');
    auto& body = parser_.get().body();
    body.data = piece.data();
    body.size = piece.size();
    deadline_.start(ReadDeadline::Phase::Body, limit_);
    auto [error, read] = co_await http::async_read(stream_, buffer_, parser_, asio::as_tuple(asio::use_awaitable));
    (void)read;
    deadline_.busy();
    const std::size_t unused = body.size;
    body.data = nullptr;
    body.size = 0;
    if (error == http::error::need_buffer) error = {};  // the piece is full
    if (error) {
      broken_ = true;
      co_return std::unexpected(admin_http::BodyReadFailure::Broken);
    }
    piece.resize(piece.size() - unused);
    co_return std::optional<std::string>(std::move(piece));
  }

  bool read_to_end() const { return !broken_ && parser_.is_done(); }
  void detach() { broken_ = true; }

 private:
  AdminByteStream& stream_;
  beast::flat_buffer& buffer_;
  http::request_parser<http::buffer_body>& parser_;
  ReadDeadline& deadline_;
  std::chrono::milliseconds limit_;
  bool broken_ = false;
};

// How long a body left unread is still taken in after the reply, at most.
constexpr std::chrono::milliseconds kUnreadBodyLinger{5000};

// Reads and drops what the peer still sends of a body its handler left unread, until the peer
// closes, sends nothing for `idle` (the body's time limit for each piece), or `linger` has passed:
// a socket closed while data still arrives resets the connection, and the peer, busy sending,
// may then lose the reply it was sent. A peer that keeps sending is read for the whole linger,
// however slowly a busy machine lets it send.
rt::Awaitable<void> drop_unread_body(AdminByteStream& stream, ReadDeadline& deadline, std::chrono::milliseconds idle,
                                     std::chrono::milliseconds linger) {
  const auto give_up = Clock::now() + linger;
  std::array<char, 16 * 1024> dropped;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    deadline.start(ReadDeadline::Phase::Body, std::min(idle, left));
    auto [error, read] = co_await stream.async_read_some(asio::buffer(dropped), asio::as_tuple(asio::use_awaitable));
    (void)read;
    if (error) break;
  }
  deadline.busy();
}

// The streamed request: its header was read, its body is left to the handler, without the body
// limit. The connection goes on only when the handler read the body to its end. Whether it may
// serve another request is the result.
rt::Awaitable<bool> serve_streamed_request(AdminByteStream& stream, beast::flat_buffer& buffer,
                                           http::request_parser<http::string_body>& header_parser,
                                           const AdminPeerAddress& peer, const admin_http::AdminService& service,
                                           const os_signal::ShutdownWaiter& finish, AdminConnectionTimes times,
                                           ReadDeadline& deadline) {
  http::request_parser<http::buffer_body> parser{std::move(header_parser)};
  parser.body_limit(boost::none);
  const unsigned version = parser.get().version();
  const bool wants_keep_alive = parser.get().keep_alive();
  auto request = admin_request_head(parser.get().base(), peer);
  auto body = std::make_shared<StreamedRequestBody>(stream, buffer, parser, deadline, times.body);
  request.body_reader = body;
  auto reply = co_await service(std::move(request));
  const bool read_to_end = body->read_to_end();
  body->detach();
  deadline.busy();
  const bool keep_alive = wants_keep_alive && read_to_end && !finishing(finish);
  auto response = to_http_response(std::move(reply), version, keep_alive);
  const auto write_error = co_await write_response(stream, response);
  if (!write_error && !keep_alive) end_plain_sending(stream);
  if (!write_error && !read_to_end) co_await drop_unread_body(stream, deadline, times.body, kUnreadBodyLinger);
  co_return !write_error && keep_alive;
}

rt::Awaitable<void> serve_requests(AdminByteStream& stream, AdminPeerAddress peer,
                                   std::shared_ptr<const admin_http::AdminService> service,
                                   const os_signal::ShutdownWaiter& finish, AdminConnectionTimes times,
                                   ReadDeadline& deadline, GivenUpSignal& given_up) {
  beast::flat_buffer buffer;
  bool first = true;
  while (!finishing(finish)) {
    http::request_parser<http::string_body> parser;
    // The limit is set once the header shows the route: the streamed one has none.
    parser.body_limit(boost::none);
    if (!first && buffer.size() == 0) {
      // Idle until the next request begins: the admin stop or the idle limit closes here.
      deadline.start(ReadDeadline::Phase::Idle, times.idle);
      auto [idle_error, received] =
          co_await stream.async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
      if (idle_error) break;
      buffer.commit(received);
    }
    deadline.start(ReadDeadline::Phase::Header, times.header);
    auto [error, header_read] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)header_read;
    first = false;
    if (!error && streams_body(parser.get().base())) {
      deadline.busy();
      const bool goes_on =
          co_await serve_streamed_request(stream, buffer, parser, peer, *service, finish, times, deadline);
      if (!goes_on) break;
      continue;
    }
    // A declared length over the limit is refused as soon as the header is read.
    if (!error) {
      const std::size_t limit =
          parser.get().target().starts_with(kAuthRoutePrefix) ? kAuthRouteBodyLimit : kRequestBodyLimit;
      const auto declared = parser.content_length();
      if (declared && *declared > limit) error = http::error::body_limit;
      parser.body_limit(limit);
    }
    if (!error && !parser.is_done()) {
      deadline.start(ReadDeadline::Phase::Body, times.body);
      auto [body_error, read] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      (void)read;
      error = body_error;
    }
    deadline.busy();
    const unsigned version = parser.get().version();
    if (error == http::error::body_limit) {
      (void)co_await write_plain_refusal(stream, http::status::payload_too_large, version, "length limit exceeded");
      break;
    }
    if (error) break;
    auto request = parser.release();
    const bool head = request.method() == http::verb::head;
    const bool wants_keep_alive = request.keep_alive();
    // An upgrade's header is kept for the handshake, which runs after the handler answered.
    std::optional<http::request<http::empty_body>> upgrade_head;
    if (request.count(http::field::upgrade) != 0) upgrade_head.emplace(request.base());
    auto reply = co_await (*service)(to_admin_request(std::move(request), peer));
    if (reply.upgrade) {
      if (!upgrade_head) upgrade_head.emplace(http::request<http::empty_body>{http::verb::get, "/", version});
      auto socket = std::make_shared<BeastAdminWebSocket>(stream, finish);
      if (deadline.mark) deadline.mark->begin_stream();
      if (co_await socket->accept(*upgrade_head)) co_await reply.upgrade(socket);
      break;
    }
    const bool keep_alive = wants_keep_alive && !finishing(finish);
    auto pieces = std::move(reply.body_stream);
    auto response = to_http_response(std::move(reply), version, keep_alive);
    boost::system::error_code write_error;
    if (pieces) {
      if (deadline.mark) deadline.mark->begin_stream();
      const bool written =
          co_await write_streamed(stream, response, std::move(pieces), head, finish, deadline, given_up, times.stream_write);
      if (deadline.mark) deadline.mark->end_stream();
      if (!written) break;
    } else if (head) {
      // The GET reply's header, Content-Length included, without its body.
      http::response_serializer<http::string_body> serializer{response};
      auto [e, n] = co_await http::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable));
      (void)n;
      write_error = e;
    } else {
      write_error = co_await write_response(stream, response);
      // The last reply of the connection is complete: the client sees the end at once, not
      // after the connection's guard has wound down.
      if (!write_error && !keep_alive) end_plain_sending(stream);
    }
    if (write_error || !keep_alive) break;
  }
}

rt::Awaitable<void> serve_stream(AdminByteStream stream, AdminPeerAddress peer,
                                 std::shared_ptr<const admin_http::AdminService> service,
                                 os_signal::ShutdownWaiter finish, AdminConnectionTimes times,
                                 std::shared_ptr<ConnectionMark> mark) {
  ReadDeadline deadline;
  deadline.mark = mark;
  deadline.start(ReadDeadline::Phase::Header, times.header);
  const auto check_every = std::min({times.header, times.idle, times.body, times.stream_write});
  // Reachable from other threads only through the connection's own strand, and not once the
  // connection has ended.
  const auto strand = co_await asio::this_coro::executor;
  auto given_up = std::make_shared<GivenUpSignal>(stream.socket(), strand);
  if (mark) {
    mark->set_closer([strand, weak = std::weak_ptr(given_up)] {
      asio::post(strand, [weak] {
        if (const auto held = weak.lock()) held->give_up();
      });
    });
  }
  // Whichever ends first ends the other: the guard closes the socket, or the requests end.
  (void)co_await (serve_requests(stream, peer, std::move(service), finish, times, deadline, *given_up) ||
                  guard_connection(stream, deadline, finish, check_every));
  if (mark) mark->set_closer({});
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
                                           AdminConnectionTimes times, std::shared_ptr<ConnectionMark> mark) {
  if (auto* plain = std::get_if<asio::ip::tcp::socket>(&connection.stream)) {
    co_await serve_stream(AdminByteStream(*plain), connection.peer, service, finish, times, std::move(mark));
    close_socket(*plain);
  } else {
    auto& tls = *std::get<std::unique_ptr<AdminTlsStream>>(connection.stream);
    co_await serve_stream(AdminByteStream(tls), connection.peer, service, finish, times, std::move(mark));
    close_socket(tls.next_layer());
  }
  (void)alive;
}

}  // namespace korvane::admin_lifecycle
