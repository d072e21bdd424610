#include "network/client_session/connection/tls_stream.hpp"

#include <memory>

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::open_nap_session {

namespace {

namespace asio = boost::asio;

rt::Awaitable<void> tls_close_notify(TlsStream& stream) {
  // Ends when the peer's close notification arrives, the peer closes, or an error occurs.
  auto [error] = co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
  (void)error;
}

rt::Awaitable<void> tls_close_owned(std::unique_ptr<TlsStream> stream) { co_await shut_down_tls_stream(*stream); }

}  // namespace

rt::Awaitable<void> shut_down_tls_stream(TlsStream& stream, std::chrono::nanoseconds limit) {
  (void)co_await rt::timeout(limit, tls_close_notify(stream));
  boost::system::error_code ignored;
  stream.next_layer().close(ignored);
}

std::size_t tls_pending_plaintext(TlsStream& stream) {
  const int pending = SSL_pending(stream.native_handle());
  return pending > 0 ? static_cast<std::size_t>(pending) : 0;
}

void close_tls_stream(TlsStream stream) {
  const rt::IoContextRef where(stream.get_executor());
  rt::JoinHandle<void> detached = rt::spawn(where, tls_close_owned(std::make_unique<TlsStream>(std::move(stream))));
}

}  // namespace korvane::open_nap_session
