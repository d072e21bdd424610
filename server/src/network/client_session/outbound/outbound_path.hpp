#pragma once
// The outbound path of a client session: every byte that reaches the client leaves through it.
// The session's own answers are written inline (write_outbound_bytes); what other tasks send
// arrives on the session's egress queue and is written in the order it was taken. While any
// write is pending the session keeps taking messages off the queue into its private backlog,
// so senders never see a full queue because of a slow client. The backlog takes messages while
// it holds less than the egress byte limit; once it holds that much the session leaves what
// comes next on the queue, whose own byte budget holds it, and a sender that finds the queue
// full too ends the session with Backpressure.
//
// Every step answers go on (an empty StepResult) or the reason that ends the session; the
// caller hands a reason to finish_session. Nothing here includes Asio: the stream is reached
// through OutboundStream (asio_outbound_stream.hpp adapts a socket or a TLS stream).

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "network/client_session/lifecycle/session_exit_reason.hpp"
#include "network/client_session/lifecycle/session_lines.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/ring_queue.hpp"
#include "rt/sync/watch.hpp"
#include "state/session_registry/session_entry.hpp"
#include "state/session_registry/session_id.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::open_nap_session {

// Go on (empty) or the reason that ends the session.
using StepResult = std::optional<SessionExitReason>;

// The egress byte limit L of a client session: the byte budget of its egress queue (which has
// L / 64 slots) and the limit of its outbound backlog. A session that falls this far behind
// twice over (queue and backlog) is cut off with Backpressure, so a slow reader costs at most
// about 2 L of memory (and one message) besides the socket buffers. Both halves count: a
// session that emptied its queue into a full backlog and ended there would be cut off after
// one L, which two senders flooding a reader that reads everything fill while one write of the
// reader's waits for the socket or the session waits for a command's reply.
//
// L is 1 MiB: senders never wait, so a burst reaches the queue at the senders' speed, and a
// session that reads everything may still not get a processor for some milliseconds on a busy
// machine. Two senders writing at loopback speed fill 256 KiB in 2 to 5 ms, which cut readers
// off that kept up. A ring only grows while it holds messages and chunks are shared between
// recipients, so the larger limit costs memory only while a reader is behind.
inline constexpr std::uint64_t kEgressByteLimit = 1024 * 1024;

// The write side of the client stream, one write of a whole run at a time. `done` is called
// exactly once, on the session's executor, also after cancel_write (then with an error).
class OutboundStream {
 public:
  virtual ~OutboundStream() = default;
  // Writes every byte of `run` (a write of 0 bytes fails), then flushes the stream.
  virtual void start_write(protocol::Bytes run, std::function<void(std::error_code)> done) = 0;
  // Asks the write in flight to stop; does nothing when none is in flight.
  virtual void cancel_write() = 0;

  // What a write that does not wait did: the bytes the connection took at once, or its error.
  struct AtOnce {
    std::size_t taken = 0;
    std::error_code error;
  };
  // True when write_at_once works on this stream (a plain socket; never TLS).
  virtual bool writes_at_once() const { return false; }
  // Writes what the connection takes now, without waiting and without a handler; called with no
  // write in flight, from any thread.
  virtual AtOnce write_at_once([[maybe_unused]] std::string_view bytes) {
    return AtOnce{0, std::make_error_code(std::errc::operation_not_supported)};
  }
  // The same for several runs one after the other, as if joined: a socket takes them in one
  // gather write. By default each goes through write_at_once until one is not taken whole.
  virtual AtOnce write_parts_at_once(std::span<const protocol::Bytes> parts);
};

// The most runs one gathered write of waiting frames takes (the system's limit of a gather
// write); its bytes are bounded by the container limit, as a joined run's are.
inline constexpr std::size_t kGatherParts = 1024;
// The most runs whose room the path keeps between gathered writes (512 bytes): a burst's larger
// vector (up to 32 KiB) goes once its write is done, so a session that a burst reached does not
// hold it while idle afterwards.
inline constexpr std::size_t kKeptGatherParts = 16;

// PeerClosed for a reset, an aborted connection and a broken pipe; Io for any other error.
SessionExitReason write_failure_reason(std::error_code error);

// The last whole frame written, for the session-end line.
struct WrittenFrame {
  std::uint16_t message_type = 0;
  std::uint64_t payload_bytes = 0;
  std::chrono::steady_clock::time_point at;
};

// The egress queue seen without waiting.
enum class EgressPoll : std::uint8_t { Message, Empty, Closed };

// The target of the messages meant for one session (FramesThenClose, FramesForSession): the
// registered handle and the queue-open flag the login installed.
struct OutboundIdentity {
  session_registry::SessionHandle handle;
  session_registry::OpenFlag open_flag;
};

class OutboundPath {
 public:
  // `egress` is the session's receiving side; `backpressure` a sender of its stop signal (the
  // same watch as egress.stop_signal()); `shutdown` the server's shutdown signal (none: never).
  OutboundPath(session_registry::EgressReceiver egress, rt::watch::Sender<bool> backpressure,
               std::optional<rt::watch::Receiver<bool>> shutdown, std::uint64_t byte_limit = kEgressByteLimit);
  OutboundPath(OutboundPath&&) noexcept = default;

  // --- Set by the session record ---
  std::unique_ptr<OutboundStream> stream;  // installed before the first write
  // The container limit in force: no frame with a longer payload is written.
  std::uint16_t container_limit = 65535;
  bool compression = false;  // set after the first welcome frame when compression was granted
  std::uint32_t compression_minimum = 0;
  // A write that takes at least this long logs one slow-write line per session.
  std::chrono::nanoseconds slow_write_threshold{std::chrono::seconds(120)};
  std::shared_ptr<std::atomic<std::uint64_t>> transmitted_bytes;  // optional
  // "user=... ip=...", made when a line is written (empty: no context): the session's name
  // changes at its login, and an idle session keeps no copy of a text it seldom writes.
  std::function<std::string()> log_context;
  SessionLineWriter write_line;                                   // empty: standard error
  std::optional<OutboundIdentity> identity;                       // installed by the login
  // Clears the session's termination mark in the registry (a FramesThenClose meant for an older
  // registration of the same session); empty before registration.
  std::function<void()> clear_termination_mark;
  // Set once the session is logged in: a write the client no longer takes (a reset, an aborted
  // connection, a broken pipe) then ends nothing. The session still carries out the commands the
  // client sent before it went, until its read sees the close; what they would send it is dropped
  // from then on (peer_gone). Before login such a write ends the session with PeerClosed.
  bool outlives_peer = false;
  // The input received and not yet taken as frames (decoder, spill buffer, unread pre-read
  // bytes and the decrypted bytes a TLS stream holds): the mark of a written probe.
  std::function<std::uint64_t()> unread_input_bytes;

  // --- The steps ---
  // Writes one run of encoded frames to the client, taking egress messages into the backlog
  // meanwhile; ends at once on shutdown or backpressure (the write in flight is cancelled and
  // awaited before the result is returned). With a deadline, a write still waiting for the
  // socket when it passes ends the same way, with LoginTimeout; a write the socket takes at once
  // arms no timer for it.
  rt::Awaitable<StepResult> write_outbound_bytes(protocol::Bytes run,
                                                 std::optional<std::chrono::steady_clock::time_point> deadline = {});
  // Appends a message taken off the queue to the backlog; none means every sender is gone. A
  // backlog without room (backlog_has_room) refuses it with Backpressure.
  StepResult push_outbound_batch(std::optional<session_registry::EgressMessage> message);
  // Delivers the backlog in order until it is empty.
  rt::Awaitable<StepResult> drain_outbound_backlog();
  // Acts on one message; none means every sender is gone.
  rt::Awaitable<StepResult> deliver_egress_message(std::optional<session_registry::EgressMessage> message);
  // drain_outbound_backlog, then deliver_egress_message (the message is dropped on a failure).
  rt::Awaitable<StepResult> deliver_after_backlog(std::optional<session_registry::EgressMessage> message);
  // Drains the backlog and then whatever is waiting on the queue, without waiting for more.
  rt::Awaitable<StepResult> flush_outbound();

  // The oldest waiting message without waiting (its charge given back to the budget).
  std::pair<EgressPoll, std::optional<session_registry::EgressMessage>> try_recv_egress();
  // The run without the frames whose payload passes the container limit (each type logged
  // once); none when the run may be written unchanged (a partial tail is logged each time).
  std::optional<protocol::Bytes> drop_oversize_frames(protocol::Bytes run);
  // The first chunk with whatever more is waiting (next() answers none when nothing is), up to
  // the container limit; the first chunk unchanged when it is long enough or nothing waits.
  protocol::Bytes coalesce_result_chunks(protocol::Bytes first, const std::function<std::optional<protocol::Bytes>()>& next);

  // --- For the session's waits ---
  bool backlog_empty() const { return backlog_.empty(); }
  // A write found that the client takes no more bytes (see outlives_peer): nothing is written now.
  bool peer_gone() const { return peer_gone_; }
  // True while the backlog holds less than the byte limit (a message of any size enters an
  // empty one); the waits take nothing off the queue without room (egress_branch).
  bool backlog_has_room() const { return backlog_.empty() || queued_bytes_ < byte_limit_; }
  std::uint64_t backlog_bytes() const { return queued_bytes_; }
  bool has_barriers() const { return !barriers_.empty(); }
  // Completes every delivered barrier, in order.
  void complete_barriers();
  // n input bytes taken as a frame: completes each probe whose mark is below n and lowers the
  // others' marks by n.
  void charge_probes(std::uint64_t n);
  // A branch that takes the next egress message (none: every sender gone), never ready while the
  // backlog has no room. While the writer is lent it takes the writer back before it takes a
  // message, and lends it again when none waits.
  class EgressTakeBranch {
   public:
    using Output = std::optional<session_registry::EgressMessage>;
    explicit EgressTakeBranch(OutboundPath& path) : path_(&path), inner_(path.egress_.take_branch()) {}
    EgressTakeBranch(EgressTakeBranch&&) noexcept = default;
    EgressTakeBranch& operator=(EgressTakeBranch&&) = delete;
    std::optional<Output> poll(rt::detail::PollContext& cx);

   private:
    OutboundPath* path_;
    session_registry::EgressReceiver::TakeBranch inner_;
  };
  EgressTakeBranch egress_branch() { return EgressTakeBranch{*this}; }
  // The backpressure signal's receiver (any change ends the session with Backpressure).
  rt::watch::Receiver<bool>& backpressure_signal() { return egress_.stop_signal(); }
  session_registry::EgressReceiver& egress() { return egress_; }
  const std::optional<WrittenFrame>& last_written_frame() const { return last_written_; }
  // The runs the path keeps room for between gathered writes.
  std::size_t kept_gather_capacity() const { return gathered_.capacity(); }

  // --- Lending the writer (plain TCP) ---
  // Lets senders write through this path while the session waits idle (see
  // EgressDirectWriter); none when the stream cannot write at once. The result goes into the
  // session's UserEgress before the login clones it.
  std::shared_ptr<session_registry::EgressDirectWriter> lend_to_senders();
  // Lends the writer for the idle wait it spans when the backlog is empty (no write is in
  // flight then); the session takes it back when the lease ends, or at its first write or take.
  class IdleWriterLease {
   public:
    explicit IdleWriterLease(OutboundPath& path);
    ~IdleWriterLease();
    // A moved lease hands its end on: the moved-from one ends nothing.
    IdleWriterLease(IdleWriterLease&& other) noexcept : path_(std::exchange(other.path_, nullptr)) {}
    IdleWriterLease(const IdleWriterLease&) = delete;
    IdleWriterLease& operator=(const IdleWriterLease&) = delete;
    IdleWriterLease& operator=(IdleWriterLease&&) = delete;

   private:
    OutboundPath* path_;
  };

 private:
  struct LentWriter;
  struct Parked {
    session_registry::EgressMessage message;
    std::uint64_t size = 0;
  };
  struct ProbeWait {
    rt::oneshot::Sender<void> completion;
    std::uint64_t mark = 0;
  };

  rt::Awaitable<StepResult> write_chunks(const std::vector<protocol::Bytes>& chunks);
  // The frames of a Frames message written together with the plain frames waiting behind it.
  rt::Awaitable<StepResult> write_frames_and_waiting(std::vector<protocol::Bytes> frames);
  // Writes the gathered runs in order as one: on a stream that writes at once in one gather
  // write with nothing copied (only what the connection leaves is joined and waits), otherwise
  // joined and written as one run. Empties `parts`.
  rt::Awaitable<StepResult> write_gathered(std::vector<protocol::Bytes>& parts);
  // What ends a write the connection took whole at once before it was waited for: the
  // shutdown, then the stop signal, when already due; none otherwise.
  StepResult signal_due_reason();
  // The oldest message waiting without waiting: the backlog's first, else the queue's.
  std::optional<session_registry::EgressMessage> take_waiting_message();
  // The run as written: oversize frames dropped, compressed when granted; none when empty.
  std::optional<protocol::Bytes> prepare_run(protocol::Bytes run);
  // `whole`: the run that `run` ends, counted once it is written (none: `run` itself).
  rt::Awaitable<StepResult> run_write(const protocol::Bytes& run, const protocol::Bytes* whole = nullptr,
                                      std::optional<std::chrono::steady_clock::time_point> deadline = {});
  void finish_written(const protocol::Bytes& run);
  // The step of a write that failed with `error`: its reason, or go on when the client is gone
  // and the session outlives it (peer_gone from then on).
  StepResult write_failed(std::error_code error);
  // True when nothing is to be written because the client is gone; a sender's leftover goes too.
  bool dropping_writes();
  // The writer back from senders: no lending from now on until the next lease; waits out a
  // sender that is writing (it never waits on the connection).
  void hold_writer();
  bool lent_tail_waiting() const;
  // Writes what a sender's write left over, before anything else.
  rt::Awaitable<StepResult> write_lent_tail();
  // On the sender's thread, holding the writer: true when something is left for the session.
  bool write_lent_frames(std::vector<protocol::Bytes>& frames);
  void note_written(std::string_view run);
  std::string context_text() const { return log_context ? log_context() : std::string(); }
  void log_slow_write(std::string_view run, std::chrono::steady_clock::duration waited);
  bool is_for_this_session(const session_registry::EgressMessage& message) const;

  session_registry::EgressReceiver egress_;
  rt::watch::Sender<bool> backpressure_;
  std::optional<rt::watch::Receiver<bool>> shutdown_;
  std::uint64_t byte_limit_;
  rt::RingQueue<Parked> backlog_;
  std::uint64_t queued_bytes_ = 0;
  std::vector<rt::oneshot::Sender<void>> barriers_;
  std::vector<ProbeWait> probes_;
  std::vector<protocol::Bytes> gathered_;  // the runs of the gathered write, kept for a small capacity
  std::unique_ptr<std::bitset<65536>> oversize_logged_;  // made at the first oversize frame
  std::optional<WrittenFrame> last_written_;
  std::shared_ptr<LentWriter> lent_;  // made by lend_to_senders
  bool lending_ = false;              // inside a lease, until the session writes or takes
  bool slow_write_logged_ = false;
  bool peer_gone_ = false;
};

}  // namespace korvane::open_nap_session
