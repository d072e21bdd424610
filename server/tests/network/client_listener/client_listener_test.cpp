// The listener task, the registry and the plan over real loopback sockets: admission under a
// full connection limit, stopping, the spread of connections over the connection contexts, a
// failing command ending the listener with "error", the options an accepted socket carries, a
// reconciliation that hits a port in use, and the trap-port plan.
#include "network/client_listener/listener_registry.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clients/loopback_client.hpp"
#include "binary/reserved_port.hpp"
#include "network/client_listener/endpoint_text.hpp"
#include "network/client_listener/listener_socket.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::open_nap_listener {
namespace {

using namespace std::chrono_literals;
using open_nap_session::SessionCommand;
using open_nap_session::SessionCommandKind;
using open_nap_session::SessionExitReason;

ListenEndpoint at(std::string_view address, std::uint16_t port) {
  return ListenEndpoint{*bans::parse_ip_address(address), port};
}

std::uint16_t port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Connects and sends the bytes; the descriptor.
int connect_to(std::uint16_t port, const std::string& bytes = "") {
  const int fd = test_helpers::connect_loopback(port);
  if (fd >= 0 && !bytes.empty()) (void)!::write(fd, bytes.data(), bytes.size());
  return fd;
}

// True when the server closed the connection within the limit.
bool closed_by_server(int fd, int limit_ms = 5000) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, limit_ms) <= 0) return false;
  char byte = 0;
  return ::read(fd, &byte, 1) <= 0;
}

std::string login_frame() { return std::string("\x01\x00\x02\x00x", 5); }

struct Recorded {
  std::mutex mutex;
  std::vector<SessionCommandKind> kinds;
  std::vector<std::string> lines;
};

struct RunningTask {
  rt::watch::Sender<bool> stop;
  std::shared_ptr<ListenerStatusByte> status;
  rt::JoinHandle<void> task;
  std::uint16_t port = 0;
};

class ClientListenerTest : public ::testing::Test {
 protected:
  ListenerContext context(std::uint64_t max_sessions) {
    ListenerContext c;
    c.connection.login_timeout_ms = std::make_shared<std::atomic<std::uint64_t>>(5000);
    c.connection.max_payload = 64;
    c.connection.buffer_limit = 68;
    c.connection.connection_limit = *open_nap_session::new_connection_limit(max_sessions);
    c.connection.open_connections = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The session stays until the peer goes: it waits for the end of its stream.
    c.connection.session_entry = [](open_nap_session::SessionHandOver hand_over, const open_nap_session::ConnectionContext&,
                                    rt::mpsc::Sender<SessionCommand> commands) -> rt::Awaitable<SessionExitReason> {
      SessionCommand whois;
      whois.kind = SessionCommandKind::Whois;
      (void)co_await commands.send(std::move(whois));
      char byte = 0;
      auto [error, n] = co_await hand_over.stream.async_read_some(boost::asio::buffer(&byte, 1),
                                                                  boost::asio::as_tuple(boost::asio::use_awaitable));
      (void)error;
      (void)n;
      co_return SessionExitReason::of(SessionExitReason::Kind::PeerClosed);
    };
    c.execute = [recorded = recorded](SessionCommand command, handler_slot::HandlerSlotScope*) -> rt::Awaitable<void> {
      std::lock_guard lock{recorded->mutex};
      recorded->kinds.push_back(command.kind);
      co_return;
    };
    c.stop_grace = 5s;
    c.workers = 2;
    c.write_line = [recorded = recorded](std::string_view line) {
      std::lock_guard lock{recorded->mutex};
      recorded->lines.emplace_back(line);
    };
    return c;
  }

  std::vector<SessionCommandKind> kinds() {
    std::lock_guard lock{recorded->mutex};
    return recorded->kinds;
  }

  template <class F>
  bool eventually(F condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      ::usleep(10'000);
    }
    return true;
  }

  // Connects `count` clients one after another, each once the session before it has sent its
  // command.
  std::vector<int> connect_in_turn(std::uint16_t port, std::size_t count) {
    std::vector<int> clients;
    for (std::size_t i = 1; i <= count; ++i) {
      clients.push_back(connect_to(port, login_frame()));
      if (!eventually([&] { return kinds().size() == i; })) {
        ADD_FAILURE() << "client " << i << " got no session";
        break;
      }
    }
    return clients;
  }

  void stop_and_drain(RunningTask& listener, const std::vector<int>& open);

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
};

// As the registry starts one: the accepted sockets' options on the listening socket.
RunningTask start_listener(rt::Runtime& runtime, ListenerContext context) {
  const AcceptedSocketOptions options{context.connection.keepalive_time_secs,
                                      context.connection.keepalive_interval_secs};
  auto opened = open_client_listening_socket(at("127.0.0.1", 0), options);
  const std::uint16_t port = port_of(opened->socket.get());
  auto [stop, watching] = rt::watch::channel<bool>(false);
  auto status = std::make_shared<ListenerStatusByte>(kStatusListening);
  ListenerTaskInputs inputs(std::move(opened->socket), at("127.0.0.1", port), std::move(context), stop,
                            std::move(watching), status);
  inputs.options_inherited = opened->options_inherited;
  auto task = rt::spawn(runtime, run_client_listener(std::move(inputs)));
  return RunningTask{std::move(stop), std::move(status), std::move(task), port};
}

// Calls `look` with each session's hand-over, on the session's thread, before the session runs.
template <class Look>
void observe_sessions(ListenerContext& c, Look look) {
  c.connection.session_entry = [look, enter = c.connection.session_entry](
                                   open_nap_session::SessionHandOver hand_over,
                                   const open_nap_session::ConnectionContext& connection,
                                   rt::mpsc::Sender<SessionCommand> commands) {
    look(hand_over);
    return enter(std::move(hand_over), connection, std::move(commands));
  };
}

// Stops the listener: new connections are refused while the open ones drain, and it ends as
// stopped once their clients have gone.
void ClientListenerTest::stop_and_drain(RunningTask& listener, const std::vector<int>& open) {
  (void)listener.stop.send(true);
  EXPECT_TRUE(eventually([&] {
    const int late = connect_to(listener.port);
    if (late >= 0) ::close(late);
    return late < 0;
  }));
  EXPECT_FALSE(listener.task.is_finished());
  for (const int fd : open) ::close(fd);
  EXPECT_TRUE(eventually([&] { return listener.task.is_finished(); }));
  EXPECT_EQ(listener.status->load(), kStatusStopped);
}

TEST_F(ClientListenerTest, AFullServerClosesNewConnectionsAndAStopDrainsTheListener) {
  auto listener = start_listener(runtime, context(1));
  const int first = connect_to(listener.port, login_frame());
  ASSERT_TRUE(eventually([&] { return kinds() == std::vector<SessionCommandKind>{SessionCommandKind::Whois}; }));
  // The one permit is held: the next client is closed at once and the pump sees the notice.
  const int second = connect_to(listener.port, login_frame());
  EXPECT_TRUE(closed_by_server(second));
  EXPECT_TRUE(eventually([&] { return kinds().size() == 2; }));
  EXPECT_EQ(kinds().back(), SessionCommandKind::CapacityNotice);
  EXPECT_EQ(listener.status->load(), kStatusListening);
  ::close(second);

  stop_and_drain(listener, {first});
}

// With a context per io thread (as the served process runs), connections made one after another
// spread evenly over the contexts, so long-lived sessions do not pile up on one thread, and a
// stop still drains every one of them.
TEST_F(ClientListenerTest, ConnectionsOneAfterAnotherSpreadOverTheContextsAndAStopDrainsThem) {
  rt::Runtime spread{rt::RuntimeOptions{.io_threads = 3, .connection_contexts = true}};
  auto c = context(16);
  auto threads = std::make_shared<std::pair<std::mutex, std::map<std::thread::id, int>>>();
  observe_sessions(c, [threads](open_nap_session::SessionHandOver&) {
    std::lock_guard lock{threads->first};
    threads->second[std::this_thread::get_id()] += 1;
  });
  auto listener = start_listener(spread, std::move(c));
  const std::vector<int> clients = connect_in_turn(listener.port, 6);
  {
    std::lock_guard lock{threads->first};
    EXPECT_EQ(threads->second.size(), 3u);
    for (const auto& [thread, count] : threads->second) EXPECT_EQ(count, 2);
  }
  stop_and_drain(listener, clients);
}

TEST_F(ClientListenerTest, AFailingCommandEndsTheListenerWithError) {
  auto c = context(4);
  c.execute = [](SessionCommand command, handler_slot::HandlerSlotScope*) -> rt::Awaitable<void> {
    if (command.kind == SessionCommandKind::Whois) throw std::runtime_error("command failed");
    co_return;
  };
  auto listener = start_listener(runtime, std::move(c));
  const int client = connect_to(listener.port, login_frame());
  // The listener stops accepting at once and ends once its connections have.
  EXPECT_TRUE(eventually([&] {
    const int late = connect_to(listener.port);
    if (late >= 0) ::close(late);
    return late < 0;
  }));
  ::close(client);
  EXPECT_TRUE(eventually([&] { return listener.task.is_finished(); }));
  EXPECT_EQ(listener.status->load(), kStatusAcceptFailed);
}

// Keepalive and no write delay are set once on the listening socket before it listens: an
// accepted socket must carry them from there, with the context's times.
TEST_F(ClientListenerTest, AnAcceptedSocketCarriesKeepaliveAndNoDelay) {
  struct Options {
    int keepalive = -1, idle = -1, interval = -1, no_delay = -1;
  };
  auto seen = std::make_shared<std::pair<std::mutex, std::vector<Options>>>();
  auto c = context(4);
  c.connection.keepalive_time_secs = 77;
  c.connection.keepalive_interval_secs = 13;
  observe_sessions(c, [seen](open_nap_session::SessionHandOver& hand_over) {
    const int fd = hand_over.stream.native_handle();
    const auto read = [fd](int level, int name) {
      int value = -1;
      socklen_t length = sizeof value;
      return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
    };
    std::lock_guard lock{seen->first};
    seen->second.push_back(Options{read(SOL_SOCKET, SO_KEEPALIVE), read(IPPROTO_TCP, TCP_KEEPIDLE),
                                   read(IPPROTO_TCP, TCP_KEEPINTVL), read(IPPROTO_TCP, TCP_NODELAY)});
  });
  auto listener = start_listener(runtime, std::move(c));
  const std::vector<int> clients = connect_in_turn(listener.port, 2);
  {
    std::lock_guard lock{seen->first};
    ASSERT_EQ(seen->second.size(), 2u);
    for (const Options& options : seen->second) {
      EXPECT_NE(options.keepalive, 0);
      EXPECT_NE(options.keepalive, -1);
      EXPECT_EQ(options.idle, 77);
      EXPECT_EQ(options.interval, 13);
      EXPECT_NE(options.no_delay, 0);
      EXPECT_NE(options.no_delay, -1);
    }
  }
  stop_and_drain(listener, clients);
}

EndpointStatus view_status(const ListenerStatusTable& view, const ListenEndpoint& endpoint) {
  return view.read([&](const ListenerTable& table) {
    auto found = table.entries.find(endpoint);
    return found == table.entries.end() ? EndpointStatus{"absent", std::nullopt} : endpoint_listener_status(found->second);
  });
}

TEST_F(ClientListenerTest, ReconciliationKeepsUnchangedListenersAndRollsBackOnAPortInUse) {
  auto held = open_listening_socket(at("127.0.0.1", 0));  // another process's port
  const auto taken = at("127.0.0.1", port_of(*held));
  auto held_too = open_listening_socket(at("127.0.0.1", 0));
  const auto busy = at("127.0.0.1", port_of(*held_too));
  const test_helpers::ReservedPort a_held;
  const test_helpers::ReservedPort b_held;
  const auto a = at("127.0.0.1", a_held.port());
  const auto b = at("127.0.0.1", b_held.port());
  auto view = std::make_shared<ListenerStatusTable>();
  auto registry = rt::block_on(runtime, start_client_listeners(ListenerPlan{{a, taken}, {}}, context(10), 5s,
                                                               runtime, view));
  const EndpointStatus listening{"listening", std::nullopt};
  const EndpointStatus bind_failed{"error", std::string(kBindFailedErrorId)};
  EXPECT_EQ(view_status(*view, a), listening);
  EXPECT_EQ(view_status(*view, taken), bind_failed);
  const int client = connect_to(a.port, login_frame());
  ASSERT_TRUE(eventually([&] { return kinds().size() == 1; }));

  // An endpoint that already has an entry is never bound again, even a failed one.
  auto again = rt::block_on(runtime, apply_listener_plan(*registry, ListenerPlan{{a, taken}, {}}));
  EXPECT_TRUE(again.has_value());
  EXPECT_EQ(view_status(*view, taken), bind_failed);

  // A configured endpoint in use: 409 for the caller, nothing changed, b not left bound.
  auto refused = rt::block_on(runtime, apply_listener_plan(*registry, ListenerPlan{{a, b, busy}, {}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (ListenerBindFailure{bans::IpAddress::Family::V4, busy}));
  EXPECT_EQ(view_status(*view, busy).state, "absent");
  EXPECT_EQ(view_status(*view, b).state, "absent");
  auto rebound = open_listening_socket(b);  // its socket was closed again
  ASSERT_TRUE(rebound.has_value());
  ::close(*rebound);
  EXPECT_EQ(view_status(*view, a), listening);

  // A failing trap port is tolerated; a is untouched and its client still connected.
  auto applied = rt::block_on(runtime, apply_listener_plan(*registry, ListenerPlan{{a, b, taken, busy}, {busy}}));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(view_status(*view, b), listening);
  EXPECT_EQ(view_status(*view, busy), bind_failed);
  {
    std::lock_guard lock{recorded->mutex};
    EXPECT_EQ(recorded->lines, std::vector<std::string>{"KORVANE_OPENNAP_LISTENER_DEGRADED best-effort-bind endpoint=" +
                                                        format_socket_address(busy.address, busy.port)});
  }
  char byte = 0;
  pollfd ready{client, POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 100), 0) << "the client of the unchanged endpoint was dropped";
  (void)byte;

  auto shrunk = rt::block_on(runtime, apply_listener_plan(*registry, ListenerPlan{{a}, {}}));
  ASSERT_TRUE(shrunk.has_value());
  EXPECT_EQ(view_status(*view, b).state, "absent");
  EXPECT_EQ(view_status(*view, taken).state, "absent");
  EXPECT_EQ(view_status(*view, busy).state, "absent");

  ::close(client);
  rt::block_on(runtime, stop_all_listeners(*registry));
  EXPECT_EQ(view_status(*view, a), (EndpointStatus{"stopped", std::nullopt}));
  // After the shutdown a new plan is only recorded.
  auto late = rt::block_on(runtime, apply_listener_plan(*registry, ListenerPlan{{b}, {}}));
  EXPECT_TRUE(late.has_value());
  EXPECT_EQ(view_status(*view, b).state, "absent");
  view->read([&](const ListenerTable& table) { EXPECT_EQ(table.desired, std::vector<ListenEndpoint>{b}); });
  ::close(*held);
  ::close(*held_too);
}

TEST(BuildListenerPlan, TrapPortsKeepTheirOrderWithoutZerosAndConsecutiveRepeats) {
  open_nap_settings::OpenNapSettings settings;
  settings.endpoints = {at("0.0.0.0", 8888)};
  settings.listen_ipv6 = false;
  settings.enable_trap_port = true;
  settings.trap_ports = {0, 7777, 7777, 6666, 7777, 8888};
  std::vector<std::string> lines;
  const auto plan = build_listener_plan(settings, {}, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(plan.endpoints, (std::vector<ListenEndpoint>{at("0.0.0.0", 8888), at("0.0.0.0", 7777), at("0.0.0.0", 6666)}));
  EXPECT_EQ(plan.best_effort, (std::vector<ListenEndpoint>{at("0.0.0.0", 7777), at("0.0.0.0", 6666)}));
  EXPECT_EQ(lines, (std::vector<std::string>(2, std::string(kTrapPortAlreadyServedLine))));

  // Both wildcard families get each trap port.
  settings.listen_ipv6 = true;
  settings.trap_ports = {7777};
  lines.clear();
  EXPECT_EQ(build_listener_plan(settings, {}, {}).endpoints,
            (std::vector<ListenEndpoint>{at("0.0.0.0", 8888), at("::", 8888), at("0.0.0.0", 7777), at("::", 7777)}));

  // Off: the list is ignored. A repeated or empty endpoint list falls back to the given plan.
  settings.enable_trap_port = false;
  EXPECT_EQ(build_listener_plan(settings, {}, {}).best_effort, std::vector<ListenEndpoint>{});
  const ListenerPlan fallback{{at("127.0.0.1", 1)}, {}};
  settings.endpoints = {at("127.0.0.1", 5), at("127.0.0.1", 5)};
  EXPECT_EQ(build_listener_plan(settings, fallback, {}), fallback);
  settings.endpoints = {};
  EXPECT_EQ(build_listener_plan(settings, fallback, {}), fallback);
  EXPECT_EQ(find_duplicate_endpoint({at("127.0.0.1", 1), at("127.0.0.1", 2), at("127.0.0.1", 1)}).error(),
            (DuplicateEndpointError{DuplicateEndpointErrorKind::Duplicate, at("127.0.0.1", 1)}));
  EXPECT_EQ(find_duplicate_endpoint({}).error().kind, DuplicateEndpointErrorKind::Empty);
}

// The derived list holds the IPv6 wildcards the plan adds of its own, never a configured one;
// a plan that falls back brings the fallback's list.
TEST(BuildListenerPlan, DerivedIpv6WildcardsAreTheOnesNoConfiguredEndpointNames) {
  struct Case {
    const char* name;
    std::vector<ListenEndpoint> configured;
    bool listen_ipv6;
    std::vector<std::uint16_t> trap_ports;
    std::vector<ListenEndpoint> endpoints;
    std::vector<ListenEndpoint> derived;
  };
  const Case cases[] = {
      {"the twin of an IPv4 wildcard", {at("0.0.0.0", 8888)}, true, {},
       {at("0.0.0.0", 8888), at("::", 8888)}, {at("::", 8888)}},
      {"a configured twin is not derived", {at("0.0.0.0", 8888), at("::", 8888)}, true, {},
       {at("0.0.0.0", 8888), at("::", 8888)}, {}},
      {"a specific IPv4 address gets no twin", {at("192.0.2.5", 8888)}, true, {}, {at("192.0.2.5", 8888)}, {}},
      {"IPv6 listening off", {at("0.0.0.0", 8888)}, false, {}, {at("0.0.0.0", 8888)}, {}},
      {"a trap port on both wildcard families", {at("0.0.0.0", 8888)}, true, {7777},
       {at("0.0.0.0", 8888), at("::", 8888), at("0.0.0.0", 7777), at("::", 7777)},
       {at("::", 8888), at("::", 7777)}},
      {"a trap port on a configured IPv6 wildcard", {at("::", 8888)}, false, {7777},
       {at("::", 8888), at("::", 7777)}, {at("::", 7777)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_nap_settings::OpenNapSettings settings;
    settings.endpoints = c.configured;
    settings.listen_ipv6 = c.listen_ipv6;
    settings.enable_trap_port = !c.trap_ports.empty();
    settings.trap_ports = c.trap_ports;
    const auto plan = build_listener_plan(settings, {}, {});
    EXPECT_EQ(plan.endpoints, c.endpoints);
    EXPECT_EQ(plan.derived_ipv6_wildcards, c.derived);
  }
  open_nap_settings::OpenNapSettings repeated;
  repeated.endpoints = {at("0.0.0.0", 5), at("0.0.0.0", 5)};
  repeated.listen_ipv6 = true;
  const ListenerPlan fallback{{at("0.0.0.0", 1), at("::", 1)}, {}, {at("::", 1)}};
  EXPECT_EQ(build_listener_plan(repeated, fallback, {}), fallback);
}

TEST(ListenerAddresses, Ipv6StatusAndPortsSplitByMembership) {
  open_nap_settings::OpenNapSettings settings;
  settings.endpoints = {at("192.0.2.5", 7000), at("0.0.0.0", 8888)};
  settings.listen_ipv6 = true;
  EXPECT_EQ(listener_ipv6_status(settings),
            (ListenerIpv6Status{{at("192.0.2.5", 0).address, at("0.0.0.0", 0).address, at("::", 0).address}, 8888}));
  settings.listen_ipv6 = false;
  EXPECT_EQ(listener_ipv6_status(settings).ipv6_port, std::nullopt);
  const std::vector<std::uint16_t> ports{8875, 8888, 9000, 8875};
  const std::vector<std::uint16_t> served{8888, 8875};
  EXPECT_EQ(split_ports_by_membership(ports, served),
            (std::pair{std::vector<std::uint16_t>{8875, 8888, 8875}, std::vector<std::uint16_t>{9000}}));
}

TEST(AcceptErrors, RetriedInPlacePausedOrEndingTheLoop) {
  for (int error : {EAGAIN, EINTR, ENETDOWN, EPROTO, ENOPROTOOPT, EHOSTDOWN, ENONET, EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH}) {
    EXPECT_EQ(accept_error_action(error), AcceptErrorAction::RetryInPlace) << error;
  }
  EXPECT_EQ(accept_error_action(EMFILE), AcceptErrorAction::Pause);
  EXPECT_EQ(accept_error_action(ENFILE), AcceptErrorAction::Pause);
  for (int error : {ECONNABORTED, ECONNRESET, ETIMEDOUT, ENOBUFS, ENOMEM, EBADF}) {
    EXPECT_EQ(accept_error_action(error), AcceptErrorAction::End) << error;
  }
  // Of those that end the loop, these let the listener bind again (within its retry limit).
  for (int error : {ECONNRESET, ECONNABORTED, ETIMEDOUT}) EXPECT_TRUE(is_transient_accept_error({error, std::system_category()}));
  for (int error : {ENOBUFS, ENOMEM, EMFILE}) EXPECT_FALSE(is_transient_accept_error({error, std::system_category()}));
}

}  // namespace
}  // namespace korvane::open_nap_listener
