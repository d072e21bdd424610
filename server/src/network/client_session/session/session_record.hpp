#pragma once
// The session record: everything one client session works on, built by the session entry (plain
// TCP or TLS) from the connection's hand-over and owned by it while the session runs. The
// session reaches its stream only through SessionStream, so it never asks which kind it is.
// Socket-facing code only (this header brings in Asio).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame.hpp"
#include "network/client_session/session/login_hand_off.hpp"
#include "network/client_session/session/message_type_set.hpp"
#include "network/client_session/session/ncp/ncp_session_state.hpp"
#include "network/client_session/session/session_reader.hpp"
#include "network/client_session/connection/connection_context.hpp"
#include "network/client_session/outbound/outbound_path.hpp"
#include "network/client_session/commands/session_command_runner.hpp"
#include "network/client_session/lifecycle/session_end.hpp"
#include "network/client_session/lifecycle/session_phase.hpp"
#include "rt/ring_queue.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::open_nap_session {

using SessionClock = std::chrono::steady_clock;

struct LastFrame {
  std::uint16_t type = 0;
  SessionClock::time_point at;
};

// A frame handed back for handling as if the client had sent it, with its link-extension
// context.
struct HeldFrame {
  protocol::WireMessage frame;
  std::optional<protocol::Bytes> context;
};

// What only the login uses, made with the record and let go once the login's one answer is
// taken: a logged-in session keeps none of it.
struct SessionLoginStage {
  explicit SessionLoginStage(rt::mpsc::Receiver<LoginAnswer> a) : answers(std::move(a)) {}
  rt::mpsc::Receiver<LoginAnswer> answers;
  std::optional<rt::mpsc::Sender<LoginAnswer>> answer_sender;  // moves into the login request
  // A login that found every login slot taken, waiting for one (or for the command queue) at the
  // session's next wait (see hand_over_queued_login).
  std::unique_ptr<SessionCommand> queued;
};

struct SessionRecord {
  // The outbound path takes the egress receiver; the record keeps the sending side for the
  // login.
  SessionRecord(const ConnectionContext& c, std::unique_ptr<SessionStream> s, protocol::FrameDecoder d,
                session_registry::EgressChannel e, rt::watch::Receiver<bool> stop,
                rt::mpsc::Sender<SessionCommand> queue, rt::mpsc::Receiver<LoginAnswer> answers)
      : connection(c),
        stream(std::move(s)),
        decoder(std::move(d)),
        shutdown(stop),
        egress(e.egress),
        outbound(std::move(e.receiver), e.egress.stop_signal, std::move(stop)),
        commands(std::move(queue)),
        login(std::make_unique<SessionLoginStage>(std::move(answers))) {
    ncp.connection = &c;
  }

  // The connection's limits, services and counters (payload and buffer limits, command runner,
  // client settings, consent store, byte counters, NCP limits): the context outlives the session,
  // so the record reads them there rather than keeping a copy of each.
  const ConnectionContext& connection;

  std::unique_ptr<SessionStream> stream;
  boost::asio::ip::tcp::endpoint peer;
  std::optional<boost::asio::ip::tcp::endpoint> local;
  ClientAddress client_address;  // the peer as every command carries it
  std::array<std::uint8_t, 16> session_id{};

  // Input.
  protocol::FrameDecoder decoder;
  std::optional<SessionReader> reader;  // in place: one allocation fewer per session
  std::string spill;                    // bytes read while the decoder had no room
  std::optional<std::vector<char>> pre_read;
  std::optional<LastFrame> last_frame;
  rt::RingQueue<protocol::WireMessage> expanded_frames;
  std::unique_ptr<HeldFrame> held;  // made only while a frame is handed back
  MessageTypeSet logged_once;

  // Time limits and signals.
  std::optional<SessionClock::time_point> login_deadline;
  SessionClock::duration login_timeout{};
  SessionClock::time_point login_timer_at = SessionClock::time_point::max();  // armed at start
  rt::watch::Receiver<bool> shutdown;
  std::unique_ptr<rt::watch::Sender<bool>> shutdown_keeper;  // when the context has no shutdown

  // Output: the sending side of the user's egress queue (a clone travels with the login) and
  // the outbound path, which owns the receiving side.
  session_registry::UserEgress egress;
  OutboundPath outbound;

  // The end: phase, registration, share session; and the services the end reaches.
  SessionEndState end;
  // The connection's (the context outlives the session).
  const SessionEndSteps& end_steps() const { return connection.session_end_steps; }

  // Services.
  rt::mpsc::Sender<SessionCommand> commands;
  SessionCommandTasks command_tasks;  // the commands run in the session, awaited at its end

  // Login: none once its answer is taken.
  std::unique_ptr<SessionLoginStage> login;
  std::optional<session_registry::SessionHandle> registered;
  session_registry::OpenFlag queue_open;
  std::shared_ptr<const SessionIdentity> identity;
  std::uint64_t channel_list_word = ~std::uint64_t{0};
  std::optional<SessionClock::time_point> logged_in_at;
  std::optional<SessionClock::time_point> last_probe_answer;

  // The NCP extensions' state: containers, fingerprint, hash proof and batches, share-done.
  NcpSessionState ncp;

  // Flags.
  NegotiatedExtensions extensions;
  bool utf8 = false;
  bool hello_allowed = true;
  bool fingerprint_allowed = false;
  // Share frames run under the registered handle: the login brought a share session, or no share
  // runtime serves the session (they are answered as unavailable then).
  bool share_frames_served = false;
  // A client that had sent its login closed its end (whichever wait read the close): nothing more
  // is read, the login is completed, and the frames it sent before the close are still handled in
  // their order before the session ends.
  bool input_closed = false;
};

// "user=<name> ip=<ip>" once a user is logged in, "user=- ip=<ip>" before.
std::string session_log_context(const SessionRecord& record);

}  // namespace korvane::open_nap_session
