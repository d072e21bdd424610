#pragma once
// The entry of a client session over plain TCP: builds the session record from the connection's
// hand-over, runs the session, writes the abnormal-close line and the session-end line, and
// releases the connection. The record building and the run with its lines serve the TLS entry
// too (tls_session.hpp). Socket-facing code only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "network/client_session/session/session_record.hpp"
#include "network/client_session/connection/connection_context.hpp"

namespace korvane::open_nap_session {

// A read of a session takes at most this many bytes, into a buffer that exists only from the
// read to the session taking its bytes (never zero-filled); a full frame arrives over several
// reads.
inline constexpr std::size_t kSessionReadSize = 4096;

rt::Awaitable<SessionExitReason> run_plain_session(SessionHandOver hand_over, const ConnectionContext& context,
                                                   rt::mpsc::Sender<SessionCommand> commands);

// The record of a handed-over connection over `stream`, with the decoder the caller made from
// the context's limits. The caller installs the outbound path's stream before the run.
std::unique_ptr<SessionRecord> make_session_record(SessionHandOverFacts facts, std::unique_ptr<SessionStream> stream,
                                                   protocol::FrameDecoder decoder, const ConnectionContext& context,
                                                   rt::mpsc::Sender<SessionCommand> commands);

// Runs the session over a built record, then writes the abnormal-close line (registered
// sessions) and hands the session-end line to the diagnostic log. The stream is the caller's to
// release afterwards.
rt::Awaitable<SessionExitReason> run_session_record(SessionRecord& record, const ConnectionContext& context);

// What the session-end line reports of one ended session.
struct SessionEndFacts {
  std::string user;
  std::string ip;
  std::uint16_t peer_port = 0;
  std::optional<std::uint16_t> local_port;
  std::optional<SessionClock::time_point> logged_in_at;
  std::optional<LastFrame> last_received;
  std::optional<LastFrame> last_sent;
  std::optional<std::uint64_t> last_sent_payload_bytes;
  std::optional<SessionClock::time_point> last_pong;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> ghost_ports;  // the new connection's peer and local port
  SessionExitReason reason;
};

// "KORVANE_SESSION_END user=... end=<reason>", every _ago_ms against `now`.
std::string session_end_line(const SessionEndFacts& facts, SessionClock::time_point now);

}  // namespace korvane::open_nap_session
