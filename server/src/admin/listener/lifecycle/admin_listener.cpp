#include "admin/listener/lifecycle/admin_listener.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <cerrno>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "admin/listener/https/admin_tls_config.hpp"
#include "admin/listener/lifecycle/asio_error.hpp"
#include "network/client_listener/listener_socket.hpp"
#include "base/os_error/os_error_text.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::admin_lifecycle {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

using Accepted = std::pair<boost::system::error_code, tcp::socket>;

// The one accept in flight and its result. The accept's handler fills it and wakes whoever
// polled last; a select that loses leaves the result here for the next one, so no connection
// is lost between waits.
struct AcceptSlot {
  std::mutex mutex;
  bool pending = false;
  std::optional<Accepted> ready;
  std::weak_ptr<rt::detail::Waker> waker;
};

bool is_connection_level(const boost::system::error_code& error) {
  return error == asio::error::connection_refused || error == asio::error::connection_reset ||
         error == asio::error::connection_aborted;
}

}  // namespace

struct AdminListener::State {
  State(tcp::acceptor a, asio::any_io_executor e, std::shared_ptr<AdminAccessRuntime> ac,
        std::shared_ptr<admin_https::AdminHttpsState> h)
      : acceptor(std::move(a)), sockets(std::move(e)), access(std::move(ac)), https(std::move(h)) {
    auto [sender, receiver] = rt::mpsc::bounded<CompletedHandshake>(kCompletedHandshakesQueued);
    completion_sender.emplace(std::move(sender));
    completions.emplace(std::move(receiver));
  }

  tcp::acceptor acceptor;
  asio::any_io_executor sockets;  // accepted sockets run on the plain io_context executor
  std::shared_ptr<AdminAccessRuntime> access;
  std::shared_ptr<admin_https::AdminHttpsState> https;
  std::shared_ptr<HandshakeGate> gate = std::make_shared<HandshakeGate>();
  std::optional<rt::mpsc::Sender<CompletedHandshake>> completion_sender;
  std::optional<rt::mpsc::Receiver<CompletedHandshake>> completions;
  std::shared_ptr<AcceptSlot> slot = std::make_shared<AcceptSlot>();
};

namespace {

class AcceptBranch {
 public:
  using Output = Accepted;

  explicit AcceptBranch(AdminListener::State& state) : state_(&state) {}
  AcceptBranch(AcceptBranch&&) noexcept = default;
  AcceptBranch& operator=(AcceptBranch&&) = delete;

  std::optional<Output> poll(rt::detail::PollContext& cx) {
    auto& slot = *state_->slot;
    {
      std::lock_guard lock{slot.mutex};
      if (slot.ready) {
        Output taken = std::move(*slot.ready);
        slot.ready.reset();
        return taken;
      }
      slot.waker = cx.waker();
      if (slot.pending) return std::nullopt;
      slot.pending = true;
    }
    state_->acceptor.async_accept(
        state_->sockets, [slot = state_->slot](boost::system::error_code error, tcp::socket socket) {
          std::shared_ptr<rt::detail::Waker> waker;
          {
            std::lock_guard lock{slot->mutex};
            slot->ready.emplace(error, std::move(socket));
            slot->pending = false;
            waker = slot->waker.lock();
          }
          if (waker) waker->wake();
        });
    return std::nullopt;
  }

 private:
  AdminListener::State* state_;
};

bool stop_requested(rt::watch::Receiver<bool>& stop) {
  if (!stop.has_changed().has_value()) return true;  // every sender is gone
  return stop.borrow();
}

// Waits out the pause after an accept error; true when the stop came first.
rt::Awaitable<bool> pause_or_stop(rt::watch::Receiver<bool>& stop) {
  auto deadline = rt::Clock::now() + kAcceptErrorPause;
  while (true) {
    auto woke = co_await rt::select_biased(stop.changed_branch(), rt::sleep_until_branch(deadline));
    if (woke.index() == 1) co_return false;
    if (!std::get<0>(woke) || stop.borrow()) co_return true;
  }
}

}  // namespace

std::int64_t unix_now_or_zero() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(seconds, 0);
}

AdminConnectionRoute decide_admin_connection(AdminAccessExposure exposure, const bans::IpAddress& peer,
                                             const admin_https::AdminHttpsSnapshot& https, std::int64_t now_unix) {
  if (exposure != AdminAccessExposure::External || admin_http::is_loopback_peer(peer)) {
    return AdminConnectionRoute::Plain;
  }
  switch (admin_https::serving_mode_of(https, now_unix)) {
    case admin_https::ServingMode::Off:
      return AdminConnectionRoute::Plain;
    case admin_https::ServingMode::Refused:
      return AdminConnectionRoute::Close;
    case admin_https::ServingMode::Https:
      break;
  }
  return https.installed->tls_config ? AdminConnectionRoute::Tls : AdminConnectionRoute::Close;
}

AdminSocketAddress to_admin_socket_address(const tcp::endpoint& endpoint) {
  AdminSocketAddress address;
  address.port = endpoint.port();
  const auto ip = endpoint.address();
  if (ip.is_v6()) {
    const auto v6 = ip.to_v6();
    address.ip.family = bans::IpAddress::Family::V6;
    const auto bytes = v6.to_bytes();
    std::copy(bytes.begin(), bytes.end(), address.ip.bytes.begin());
    address.scope_id = static_cast<std::uint32_t>(v6.scope_id());
    address.flow_info = ntohl(reinterpret_cast<const sockaddr_in6*>(endpoint.data())->sin6_flowinfo);
  } else {
    address.ip.family = bans::IpAddress::Family::V4;
    const auto bytes = ip.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), address.ip.bytes.begin());
  }
  return address;
}

AdminListener::AdminListener(BoundAdminListener listener, std::shared_ptr<AdminAccessRuntime> access,
                             std::shared_ptr<admin_https::AdminHttpsState> https,
                             const asio::any_io_executor& executor) {
  const bool ipv6 = listener.local_address().ip.family == bans::IpAddress::Family::V6;
  const rt::IoContextRef where(executor);
  tcp::acceptor acceptor(where.context().get_executor());
  boost::system::error_code error;
  const int fd = listener.release();
  acceptor.assign(ipv6 ? tcp::v6() : tcp::v4(), fd, error);
  // Assigning a valid listening descriptor only fails when the reactor cannot register it;
  // the acceptor then stays closed and every accept fails, which the accept loop logs.
  if (error) ::close(fd);
  state_ = std::make_unique<State>(std::move(acceptor), where.context().get_executor(), std::move(access),
                                   std::move(https));
}

AdminListener::AdminListener(AdminListener&&) noexcept = default;

AdminListener::~AdminListener() { close(); }

void AdminListener::close() {
  if (!state_) return;
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  state_->completion_sender.reset();
  state_->completions.reset();
}

rt::Awaitable<std::optional<AdminConnection>> accept_admin_connection(AdminListener& listener,
                                                                      rt::watch::Receiver<bool>& stop,
                                                                      DiagnosticSink diagnostics) {
  auto& state = *listener.state_;
  while (true) {
    if (stop_requested(stop)) co_return std::nullopt;
    auto event = co_await rt::select_random(stop.changed_branch(), AcceptBranch{state}, state.completions->recv_branch());
    if (event.index() == 0) continue;  // the loop's first check decides
    if (event.index() == 2) {
      auto completed = std::move(std::get<2>(event));
      // The listener holds a sender, so the queue cannot close while it waits here.
      if (!completed) continue;
      co_return AdminConnection{std::move(completed->stream), AdminPeerAddress{completed->peer, true}};
    }
    auto [error, socket] = std::move(std::get<1>(event));
    if (error) {
      if (is_connection_level(error)) continue;
      diagnostics(fmt::format("{}{}", kAcceptDegradedPrefix, os_error::os_error_text(to_std_error(error))));
      if (co_await pause_or_stop(stop)) co_return std::nullopt;
      continue;
    }
    open_nap_listener::mark_close_on_exec(socket);
    // A reply leaves at once: otherwise the last small segment of a reply waits for the
    // browser's delayed acknowledgement of the one before (about 40 ms a time).
    boost::system::error_code no_delay_error;
    socket.set_option(tcp::no_delay(true), no_delay_error);
    boost::system::error_code peer_error;
    const auto endpoint = socket.remote_endpoint(peer_error);
    if (peer_error) continue;  // already gone
    const AdminSocketAddress peer = to_admin_socket_address(endpoint);
    const auto exposure = state.access->exposure();
    admin_https::AdminHttpsSnapshot https;
    if (exposure == AdminAccessExposure::External && !admin_http::is_loopback_peer(peer.ip)) {
      https = state.https->snapshot();
    }
    switch (decide_admin_connection(exposure, peer.ip, https, unix_now_or_zero())) {
      case AdminConnectionRoute::Plain:
        co_return AdminConnection{std::move(socket), AdminPeerAddress{peer, false}};
      case AdminConnectionRoute::Close:
        continue;  // the socket closes without a byte written
      case AdminConnectionRoute::Tls:
        break;
    }
    auto permit = state.gate->try_acquire(peer.ip);
    if (!permit) continue;
    rt::spawn(state.sockets, admin_tls_handshake(std::move(socket), peer, https.installed->tls_config, *state.completion_sender,
                                                 std::move(*permit)));
  }
}

namespace {

// A TLS record's header: content type, version, and the length of what follows.
constexpr std::size_t kTlsRecordHeader = 5;
constexpr std::size_t kTlsLargestRecord = kTlsRecordHeader + 16384 + 2048;
// How long to wait before looking again at a record that has arrived only in part: readiness
// stays set while unread bytes wait, so waiting for it again would spin.
constexpr auto kPartialRecordPause = std::chrono::milliseconds(20);

rt::Awaitable<bool> wait_readable(tcp::socket& socket) {
  auto [error] = co_await socket.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

rt::Awaitable<bool> run_server_handshake(AdminTlsStream* stream) {
  auto [error] = co_await stream->async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

}  // namespace

rt::Awaitable<bool> await_first_tls_record(tcp::socket& socket, rt::Clock::time_point deadline) {
  std::vector<std::uint8_t> seen(kTlsLargestRecord);
  std::size_t last_seen = 0;
  while (true) {
    if (last_seen == 0) {
      const auto left = deadline - rt::Clock::now();
      if (left <= rt::Clock::duration::zero()) co_return false;
      auto ready = co_await rt::timeout(left, wait_readable(socket));
      if (!ready || !*ready) co_return false;
    } else {
      if (rt::Clock::now() + kPartialRecordPause > deadline) co_return false;
      co_await rt::sleep(kPartialRecordPause);
    }
    const ssize_t peeked = ::recv(socket.native_handle(), seen.data(), seen.size(), MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0) co_return false;  // the peer closed
    if (peeked < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      co_return false;
    }
    const auto have = static_cast<std::size_t>(peeked);
    if (have >= kTlsRecordHeader) {
      const std::size_t length = (std::size_t{seen[3]} << 8) | seen[4];
      // Whatever the record holds, the TLS layer judges it; only its arrival is waited for here.
      if (have >= std::min(kTlsRecordHeader + length, seen.size())) co_return true;
    }
    last_seen = have;
  }
}

rt::Awaitable<void> admin_tls_handshake(tcp::socket socket, AdminSocketAddress peer,
                                        std::shared_ptr<const admin_https::AdminTlsConfig> config,
                                        rt::mpsc::Sender<CompletedHandshake> completions, HandshakeGate::Permit permit) {
  if (!co_await await_first_tls_record(socket, rt::Clock::now() + kClientHelloLimit)) co_return;
  std::unique_ptr<AdminTlsStream> stream;
  try {
    stream = std::make_unique<AdminTlsStream>(std::move(socket), config->context);
  } catch (const boost::system::system_error&) {
    co_return;  // no TLS connection could be made from the configuration
  }
  auto handshake = run_server_handshake(stream.get());
  auto shaken = co_await rt::timeout(kTlsHandshakeLimit, std::move(handshake));
  if (!shaken || !*shaken) co_return;
  CompletedHandshake completed(std::move(stream), peer);
  auto sent = co_await completions.send(std::move(completed));
  (void)sent;  // a listener that is gone drops the connection with the value handed back
  (void)permit;
}

}  // namespace korvane::admin_lifecycle
