#include "network/client_listener/client_listener.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "network/client_listener/endpoint_text.hpp"
#include "network/client_listener/listener_socket.hpp"
#include "network/client_session/connection/readable_branch.hpp"
#include "network/client_session/connection/connection_task.hpp"
#include "network/client_session/commands/session_command_runner.hpp"
#include "base/os_error/os_error_text.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/select.hpp"
#include "rt/runtime/shared_context.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/task_set.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::open_nap_listener {

namespace asio = boost::asio;
using asio::ip::tcp;
using open_nap_session::ConnectionContext;
using open_nap_session::ReadableBranch;
using open_nap_session::ReadableSlot;
using open_nap_session::SessionCommand;
using open_nap_session::SessionExitReason;

namespace {

enum class AcceptOutcomeKind : std::uint8_t { AcceptError, TaskFailed, Stopped };
struct AcceptOutcome {
  AcceptOutcomeKind kind = AcceptOutcomeKind::Stopped;
  std::error_code error;
};

void write_diagnostic(const ListenerContext& context, std::string_view line) {
  if (context.write_line) {
    context.write_line(line);
    return;
  }
  std::string text(line);
  text.push_back('\n');
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

open_nap_session::ClientAddress client_address(const sockaddr_storage& peer) {
  open_nap_session::ClientAddress address;
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    address.ip.family = bans::IpAddress::Family::V6;
    std::memcpy(address.ip.bytes.data(), &v6.sin6_addr, 16);
    address.port = ntohs(v6.sin6_port);
  } else {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    address.ip.family = bans::IpAddress::Family::V4;
    std::memcpy(address.ip.bytes.data(), &v4.sin_addr, 4);
    address.port = ntohs(v4.sin_port);
  }
  return address;
}

bool stop_requested(rt::watch::Receiver<bool>& stop) {
  if (!stop.has_changed().has_value()) return true;  // every sender is gone
  return stop.borrow();
}

bool failed(const rt::TaskSet<SessionExitReason>::Outcome& outcome) { return !outcome.has_value(); }

// Admits one accepted socket: keepalive and no write delay (unless it inherited them from the
// listening socket), a permit, then its connection task.
void admit(int fd, const sockaddr_storage& peer, socklen_t peer_length,
           const std::optional<tcp::endpoint>& local, const ListenerContext& listener,
           const std::shared_ptr<const ConnectionContext>& shared_connection, bool options_inherited,
           rt::TaskSet<SessionExitReason>& connections, rt::mpsc::Sender<SessionCommand>& commands,
           const asio::any_io_executor& where) {
  const ConnectionContext& context = listener.connection;
  const auto address = client_address(peer);
  if (!options_inherited) {
    const AcceptedSocketOptions options = accepted_socket_options(context);
    if (const int error = set_keepalive(fd, options); error != 0) {
      write_diagnostic(listener, fmt::format("KORVANE_ACCEPTED_SOCKET_REJECTED operation=keepalive peer={} error={}",
                                             format_socket_address(address.ip, address.port),
                                             os_error::os_error_text(error)));
      ::close(fd);
      return;
    }
    // No write delay, best effort: a socket without it still works.
    (void)set_no_delay(fd);
  }
  auto permit = context.connection_limit.permits->try_acquire(1);
  if (!permit) {
    (void)commands.try_send(SessionCommand::capacity_notice(address));
    ::close(fd);
    return;
  }
  // The connection lives on one context from here on: its socket, its task and every task and
  // timer it starts beside its own. The contexts are handed out by the main context, which the
  // loop's own (a connection context) leads to. The socket is opened there by the task itself.
  auto& home = rt::connection_context(rt::shared_context(where).context());
  if (context.open_connections) open_nap_session::add_saturating(*context.open_connections, 1);
  open_nap_session::ConnectionTaskRecord record(tcp::socket(home), shared_connection, std::move(*permit), commands);
  record.accepted = open_nap_session::AcceptedDescriptor{os_file::UniqueFd(fd), peer.ss_family == AF_INET6};
  record.endpoints.local = local;
  if (tcp::endpoint from; peer_length <= from.capacity()) {
    std::memcpy(from.data(), &peer, peer_length);
    from.resize(peer_length);
    record.endpoints.peer = from;
  }
  connections.spawn(home, open_nap_session::connection_task(std::move(record)));
}

rt::Awaitable<AcceptOutcome> accept_client_socket(os_file::UniqueFd listening, bool options_inherited,
                                                  ListenEndpoint endpoint, ListenerContext listener,
                                                  rt::watch::Receiver<bool> stop,
                                                  rt::mpsc::Sender<SessionCommand> commands) {
  const auto where = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(where);
  {
    boost::system::error_code error;
    const bool v6 = endpoint.address.family == bans::IpAddress::Family::V6;
    acceptor.assign(v6 ? tcp::v6() : tcp::v4(), listening.get(), error);
    if (error) co_return AcceptOutcome{AcceptOutcomeKind::AcceptError, std::error_code(error.value(), std::system_category())};
    (void)listening.release();
  }
  auto readable = std::make_shared<ReadableSlot>();
  // A listener bound to one address gives each of its connections that address as their own.
  std::optional<tcp::endpoint> bound;
  {
    boost::system::error_code error;
    const auto local = acceptor.local_endpoint(error);
    if (!error && !local.address().is_unspecified()) bound = local;
  }
  // One copy for every connection of this listener (the context never changes while it runs).
  const auto shared_connection = std::make_shared<const ConnectionContext>(listener.connection);
  rt::TaskSet<SessionExitReason> connections;
  std::optional<rt::Clock::time_point> paused_until;
  while (true) {
    while (auto ended = connections.try_join_next()) {
      if (failed(*ended)) co_return AcceptOutcome{AcceptOutcomeKind::TaskFailed, {}};
    }
    // While out of descriptors, the third branch is the end of the pause instead of the socket.
    std::variant<std::expected<void, rt::RecvError>, rt::TaskSet<SessionExitReason>::Outcome,
                 boost::system::error_code, std::monostate>
        event;
    if (paused_until) {
      auto woke = co_await rt::select_biased(stop.changed_branch(), connections.join_next_branch(),
                                             rt::sleep_until_branch(*paused_until));
      if (woke.index() == 0) event.emplace<0>(std::get<0>(woke));
      if (woke.index() == 1) event.emplace<1>(std::move(std::get<1>(woke)));
      if (woke.index() == 2) event.emplace<3>();
    } else {
      auto woke = co_await rt::select_biased(stop.changed_branch(), connections.join_next_branch(),
                                             ReadableBranch(acceptor, readable));
      if (woke.index() == 0) event.emplace<0>(std::get<0>(woke));
      if (woke.index() == 1) event.emplace<1>(std::move(std::get<1>(woke)));
      if (woke.index() == 2) event.emplace<2>(std::get<2>(woke));
    }
    if (event.index() == 0) {
      const bool closed = !std::get<0>(event).has_value();
      if (!closed && !stop.borrow()) continue;  // a change to false
      boost::system::error_code ignored;
      acceptor.close(ignored);
      while (!connections.empty()) {
        auto ended = co_await connections.join_next();
        if (ended && failed(*ended)) co_return AcceptOutcome{AcceptOutcomeKind::TaskFailed, {}};
      }
      co_return AcceptOutcome{AcceptOutcomeKind::Stopped, {}};
    }
    if (event.index() == 1) {
      if (failed(std::get<1>(event))) co_return AcceptOutcome{AcceptOutcomeKind::TaskFailed, {}};
      continue;
    }
    if (event.index() == 3) {
      paused_until.reset();
      continue;
    }
    if (const auto wait_error = std::get<2>(event)) {
      co_return AcceptOutcome{AcceptOutcomeKind::AcceptError, std::error_code(wait_error.value(), std::system_category())};
    }
    // Take what the socket has ready; a pending error is handled by its kind.
    while (true) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        admit(fd, peer, length, bound, listener, shared_connection, options_inherited, connections, commands,
              where);
        continue;
      }
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) break;
      const AcceptErrorAction action = accept_error_action(error);
      if (action == AcceptErrorAction::RetryInPlace) continue;
      if (action == AcceptErrorAction::Pause) {
        paused_until = rt::Clock::now() + listener.descriptor_pause;
        break;
      }
      co_return AcceptOutcome{AcceptOutcomeKind::AcceptError, std::error_code(error, std::system_category())};
    }
  }
}

// Aborts the run's two tasks when the listener ends or is aborted; a join handle alone would
// leave them running.
struct RunTasks {
  rt::JoinHandle<AcceptOutcome> accept;
  rt::JoinHandle<PumpResult> pump;
  RunTasks(rt::JoinHandle<AcceptOutcome> a, rt::JoinHandle<PumpResult> p) : accept(std::move(a)), pump(std::move(p)) {}
  RunTasks(const RunTasks&) = delete;
  RunTasks& operator=(const RunTasks&) = delete;
  ~RunTasks() {
    accept.abort();
    pump.abort();
  }
};

}  // namespace

AcceptedSocketOptions accepted_socket_options(const open_nap_session::ConnectionContext& context) {
  return AcceptedSocketOptions{context.keepalive_time_secs, context.keepalive_interval_secs};
}

AcceptErrorAction accept_error_action(int error_number) {
  switch (error_number) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return AcceptErrorAction::RetryInPlace;
    case EMFILE:
    case ENFILE:
      return AcceptErrorAction::Pause;
    default:
      return AcceptErrorAction::End;
  }
}

bool is_transient_accept_error(const std::error_code& error) {
  if (error.category() != std::system_category()) return false;
  switch (error.value()) {
    case ECONNRESET:
    case ECONNABORTED:
    case EAGAIN:
    case ETIMEDOUT:
    case EINTR:
      return true;
    default:
      return false;
  }
}

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

rt::Awaitable<void> run_client_listener(ListenerTaskInputs inputs) {
  const auto where = co_await asio::this_coro::executor;
  ListenerContext& context = inputs.context;
  inputs.status->store(kStatusListening);
  std::uint32_t retries = 0;
  os_file::UniqueFd socket = std::move(inputs.socket);
  bool options_inherited = inputs.options_inherited;
  while (true) {
    auto [commands, queue] = rt::mpsc::bounded<SessionCommand>(std::max<std::uint64_t>(context.workers, 1));
    // The run's handler slots, shared by its pump and the sessions that run commands themselves.
    auto runner = std::make_shared<open_nap_session::SessionCommandRunner>();
    runner->execute = context.execute;
    runner->answer_from_memory = context.answer_from_memory;
    runner->answer_command_from_memory = context.answer_command_from_memory;
    runner->slots = handler_slot::HandlerSlots(context.workers);
    runner->login_slots = handler_slot::HandlerSlots(context.workers);
    ListenerContext run_context = context;
    run_context.connection.command_runner = runner;
    // The accept loop runs on the listeners' own single-threaded context (its own context where
    // the runtime has none): the listening socket's readiness, the wake-up and the accept are
    // then one thread's work, where the main context's scheduler would hand each handler to
    // another of its threads, and no connection's handlers wait behind an accept that blocks in
    // the kernel. Each accepted socket goes to the next connection context in turn (`admit`).
    auto& accepting = rt::listener_context(where).context();
    RunTasks run(rt::spawn(accepting, accept_client_socket(std::move(socket), options_inherited, inputs.endpoint, std::move(run_context),
                                                           inputs.stop, std::move(commands))),
                 rt::spawn(where, drive_registered_sessions(context.execute, std::move(queue), runner->slots,
                                                            runner->failures)));
    auto first = co_await rt::select_random(run.accept.join_branch(), run.pump.join_branch());
    std::optional<rt::JoinHandle<AcceptOutcome>::Outcome> accepted;
    std::optional<rt::JoinHandle<PumpResult>::Outcome> pumped;
    if (first.index() == 1) {
      pumped.emplace(std::move(std::get<1>(first)));
      // Only a failed command task ends the pump early: the listener stops its own accept loop.
      if (inputs.stop_sender.receiver_count() > 0) (void)inputs.stop_sender.send(true);
      accepted.emplace(co_await run.accept.join());
    } else {
      accepted.emplace(std::move(std::get<0>(first)));
      const bool accept_error = accepted->has_value() && (*accepted)->kind == AcceptOutcomeKind::AcceptError;
      if (!accepted->has_value() || (*accepted)->kind == AcceptOutcomeKind::TaskFailed) {
        inputs.status->store(kStatusAcceptFailed);
      } else if (accept_error) {
        const bool may_retry = is_transient_accept_error((*accepted)->error) && retries < context.retry_limit;
        inputs.status->store(may_retry ? kStatusRetrying : kStatusAcceptFailed);
      }
      pumped.emplace(co_await run.pump.join());
    }
    const bool pump_failed = !pumped->has_value() || **pumped == PumpResult::Failed;
    if (pump_failed || !accepted->has_value()) {
      inputs.status->store(kStatusAcceptFailed);
      co_return;
    }
    if (stop_requested(inputs.stop)) {
      inputs.status->store(kStatusStopped);
      co_return;
    }
    const AcceptOutcome outcome = **accepted;
    if (outcome.kind == AcceptOutcomeKind::AcceptError && is_transient_accept_error(outcome.error) &&
        retries < context.retry_limit) {
      retries += 1;
      inputs.status->store(kStatusRetrying);
      co_await rt::sleep(context.retry_delay);
      auto rebound = open_client_listening_socket(inputs.endpoint, accepted_socket_options(context.connection));
      if (!rebound) {
        inputs.status->store(kStatusAcceptFailed);
        co_return;
      }
      socket = std::move(rebound->socket);
      options_inherited = rebound->options_inherited;
      inputs.status->store(kStatusListening);
      continue;
    }
    inputs.status->store(kStatusAcceptFailed);
    co_return;
  }
}

}  // namespace korvane::open_nap_listener
