#pragma once
// The listener task of one client endpoint: its accept loop, which admits each accepted socket
// (keepalive, one permit of the connection limit) and spawns its connection task, and the
// endpoint's command pump beside it. It keeps the endpoint's status byte, stops when its stop
// signal turns true, and survives two transient accept failures over its life by binding its
// socket again. Socket-facing code only (this header brings in Asio through the session).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

#include "network/client_listener/listener_plan.hpp"
#include "network/client_listener/listener_socket.hpp"
#include "network/client_listener/listener_status.hpp"
#include "network/client_listener/session_pump.hpp"
#include "network/client_session/connection/connection_context.hpp"
#include "network/client_session/commands/command_from_memory.hpp"
#include "network/client_session/commands/session_share_query.hpp"
#include "unique_fd.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::open_nap_listener {

// What every listener task of the registry receives (one clone each).
struct ListenerContext {
  open_nap_session::ConnectionContext connection;
  ExecuteCommand execute;  // command execution over the session runtime context
  // A search answered from memory on its session's thread; empty: every search runs as a command.
  open_nap_session::AnswerFromMemory answer_from_memory;
  // A command of a row that runs in the session answered from memory on its session's thread;
  // empty: every such command runs.
  open_nap_session::AnswerCommandFromMemory answer_command_from_memory;
  std::chrono::milliseconds retry_delay{50};
  std::uint32_t retry_limit = 2;
  std::chrono::steady_clock::duration stop_grace{};
  std::uint64_t workers = 1;  // the handler slots of each run's pump
  // How long accepting pauses when the process or the system is out of descriptors.
  std::chrono::milliseconds descriptor_pause{100};
  std::function<void(std::string_view)> write_line;  // one diagnostic line; standard error when empty
};

// The options every socket accepted under `context` carries (keepalive and no write delay).
AcceptedSocketOptions accepted_socket_options(const open_nap_session::ConnectionContext& context);

struct ListenerTaskInputs {
  ListenerTaskInputs(os_file::UniqueFd s, ListenEndpoint e, ListenerContext c, rt::watch::Sender<bool> ss,
                     rt::watch::Receiver<bool> sr, std::shared_ptr<ListenerStatusByte> st)
      : socket(std::move(s)), endpoint(e), context(std::move(c)), stop_sender(std::move(ss)), stop(std::move(sr)),
        status(std::move(st)) {}
  os_file::UniqueFd socket;  // bound and listening
  // Whether the socket carries the options its accepted sockets inherit
  // (open_client_listening_socket); otherwise each accepted socket gets them itself.
  bool options_inherited = false;
  ListenEndpoint endpoint;
  ListenerContext context;
  rt::watch::Sender<bool> stop_sender;  // the listener raises its own stop when its pump fails
  rt::watch::Receiver<bool> stop;
  std::shared_ptr<ListenerStatusByte> status;
};

inline constexpr std::uint8_t kStatusListening = 0;
inline constexpr std::uint8_t kStatusRetrying = 1;
inline constexpr std::uint8_t kStatusAcceptFailed = 2;
inline constexpr std::uint8_t kStatusStopped = 3;

rt::Awaitable<void> run_client_listener(ListenerTaskInputs inputs);

// What to do about an accept error: retry at once without counting it (the errors Linux passes
// on from the network, EAGAIN, EINTR), pause and retry (out of descriptors), or end the accept
// loop with it.
enum class AcceptErrorAction : std::uint8_t { RetryInPlace, Pause, End };
AcceptErrorAction accept_error_action(int error_number);

// Errors after which the listener binds its socket again (while its retry count lasts).
bool is_transient_accept_error(const std::error_code& error);

// Raises the soft limit of open descriptors to the hard limit.
void raise_descriptor_limit();

}  // namespace korvane::open_nap_listener
