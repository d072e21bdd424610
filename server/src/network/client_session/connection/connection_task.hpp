#pragma once
// The connection task: one per accepted socket of a client endpoint. It reads the first frame
// within the login time-out, tells a client, an inbound server link and an inbound guild peer
// apart by it, answers an extension hello itself, and hands the connection to its owner; when
// the owner ends, it gives back the connection permit and lowers the open-connection count.
// Socket-facing code only (this header brings in Asio).

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>

#include "unique_fd.hpp"
#include "network/client_session/connection/connection_context.hpp"
#include "rt/sync/semaphore.hpp"

namespace korvane::open_nap_session {

// The socket's two addresses when the accept already gave them: the peer's from the accept
// itself, the local one from a listener bound to one address. None: the session asks the socket.
struct KnownEndpoints {
  std::optional<boost::asio::ip::tcp::endpoint> peer;
  std::optional<boost::asio::ip::tcp::endpoint> local;
};

// An accepted descriptor the stream takes as the task's first step, on the connection's own
// context: the thread that serves the connection registers it, so its readiness (a client's first
// frame is usually there already) wakes no other thread.
// Closed with the record if the task never runs.
struct AcceptedDescriptor {
  os_file::UniqueFd fd;
  bool v6 = false;
};

struct ConnectionTaskRecord {
  ConnectionTaskRecord(Stream s, std::shared_ptr<const ConnectionContext> c, rt::SemaphorePermit p,
                       rt::mpsc::Sender<SessionCommand> q)
      : stream(std::move(s)), context(std::move(c)), permit(std::move(p)), commands(std::move(q)) {}
  Stream stream;  // not yet open while `accepted` holds a descriptor
  AcceptedDescriptor accepted;
  std::shared_ptr<const ConnectionContext> context;  // the listener's, shared by its connections
  rt::SemaphorePermit permit;
  rt::mpsc::Sender<SessionCommand> commands;
  KnownEndpoints endpoints;
};

// The task body: accept_connection, then the count lowered and the permit returned. The reason
// is returned for tests; the listener discards it.
rt::Awaitable<SessionExitReason> connection_task(ConnectionTaskRecord record);

rt::Awaitable<SessionExitReason> accept_connection(Stream stream, const ConnectionContext& context,
                                                   rt::mpsc::Sender<SessionCommand> commands);

// One whole frame: a little-endian client frame, or a big-endian link preface (type bytes
// 0x03 0x98). Exact-length reads, so nothing past the frame is taken from the socket.
rt::Awaitable<std::expected<FirstFrame, SessionExitReason>> read_first_frame(Stream& stream, std::size_t max_payload,
                                                                             std::size_t buffer_limit);

// The first frame from its raw bytes (header and payload, exactly one frame), as read_first_frame
// gives it.
std::expected<FirstFrame, SessionExitReason> first_frame_of(std::vector<char> raw, std::size_t max_payload,
                                                            std::size_t buffer_limit);

// Frames up to this size are taken by first_frame_at_hand; longer ones are read.
inline constexpr std::size_t kFirstFramePeekBytes = 2048;

// read_first_frame without a wait, when the whole frame (of at most kFirstFramePeekBytes) has
// already arrived: it is peeked first and taken only when complete, so nothing is taken from
// the socket otherwise (none then, also for a length over `max_payload`, which the read refuses
// once it has taken the header).
std::optional<std::expected<FirstFrame, SessionExitReason>> first_frame_at_hand(Stream& stream, std::size_t max_payload,
                                                                                std::size_t buffer_limit);

// One frame whose length and type are both big-endian.
rt::Awaitable<std::expected<protocol::WireMessage, SessionExitReason>> read_big_endian_frame(Stream& stream,
                                                                                            std::size_t max_payload);

// Encodes and writes one frame, counting the bytes written; Rejected(Framing) when it cannot be
// encoded, Io when the write fails.
rt::Awaitable<std::optional<SessionExitReason>> write_frame(const protocol::WireMessage& message, Stream& stream,
                                                            const ConnectionContext& context);

// False only when a one-byte peek would block: data, the end of the stream and errors are true.
bool has_pending_input(Stream& stream);

// The session entry used while no client session is wired in: a pre-read upgrade request
// (9210) is refused with 9212 "1"; the connection then ends as a session whose login can never
// be answered (AuthenticationChannelClosed).
rt::Awaitable<SessionExitReason> session_stage_absent(SessionHandOver hand_over, const ConnectionContext& context);

}  // namespace korvane::open_nap_session
