#pragma once
// The one read of a session's stream that may be in flight: started by whichever wait polls
// it first, with its buffer held by the reader itself, so a wait that another event wins
// leaves the read running and its result waiting for the next wait. The stream is reached
// through SessionStream, one small adapter per kind of stream (plain TCP, TLS). Socket-facing
// code only.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include <boost/system/error_code.hpp>

#include "rt/tasks/branch.hpp"

namespace korvane::open_nap_session {

struct ReadOutcome {
  boost::system::error_code error;
  std::size_t count = 0;
  bool immediate = false;  // no read: input is already at hand (see ReadBranch)
  // The stream became readable and nothing is read yet: the next wait takes the bytes from the
  // stream itself (SessionStream::take_readable). A wait never returns such an outcome.
  bool readable = false;
};

// What the reader and its reads share; a read's handler holds it, so the buffer outlives a
// session that ends mid-read. The buffer exists only while a read needs it: a stream allocates
// it when its read takes bytes (reserve), and the session gives it back once it has taken the
// bytes of a completed read (release_buffer).
struct SessionReadState {
  std::mutex mutex;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;  // of `buffer`
  std::size_t size = 0;      // the most one read takes
  bool pending = false;
  std::optional<ReadOutcome> ready;
  std::weak_ptr<rt::detail::Waker> waker;

  // A read's completion: keeps its outcome for the next wait and wakes the waiting task.
  void complete(boost::system::error_code error, std::size_t count);
  // The same for a wait that found the stream readable.
  void complete_readable();
  // The buffer for a read of `count` bytes (at most `size`), allocated when it is smaller.
  char* reserve(std::size_t count);
};

// The session's stream as the session uses it.
class SessionStream {
 public:
  virtual ~SessionStream() = default;
  // Starts one read of at most `size` bytes into the state's buffer (state->reserve); its
  // handler calls state->complete.
  virtual void start_read(const std::shared_ptr<SessionReadState>& state, std::size_t size) = 0;
  // Input the stream holds that a read would give at once (decrypted bytes of a TLS stream).
  virtual std::size_t buffered_input() { return 0; }
  // After a readable completion, on the session's task: one read without waiting of at most
  // `size` bytes into the state's buffer; none when nothing is at hand after all.
  virtual std::optional<ReadOutcome> take_readable(SessionReadState& /*state*/, std::size_t /*size*/) {
    return std::nullopt;
  }
};

class SessionReader {
 public:
  // Reads of at most `buffer_size` bytes into a buffer that is never zero-filled.
  explicit SessionReader(std::size_t buffer_size);

  std::size_t buffer_size() const { return state_->size; }
  // The bytes of the last completed read, valid until the next read starts or the buffer is
  // given back.
  std::string_view bytes(std::size_t count) const { return {state_->buffer.get(), count}; }
  // Frees the buffer when no read is in flight: what a session does once it has taken a read's
  // bytes, so that a session waiting for input holds no buffer a read does not need.
  void release_buffer();
  bool in_flight() const;
  const std::shared_ptr<SessionReadState>& state() const { return state_; }

 private:
  friend class ReadBranch;
  std::shared_ptr<SessionReadState> state_;
};

// One wait's view of the reader. Immediate: ready at once without reading. Disabled: never
// ready and starts nothing. Otherwise it takes a completed read, or starts one of at most
// `limit` bytes when none is in flight.
class ReadBranch {
 public:
  using Output = ReadOutcome;
  enum class Mode : std::uint8_t { Read, Immediate, Disabled };

  ReadBranch(SessionReader& reader, SessionStream& stream, std::size_t limit, Mode mode)
      : state_(reader.state_), stream_(&stream), limit_(limit), mode_(mode) {}
  ReadBranch(ReadBranch&&) noexcept = default;
  ReadBranch& operator=(ReadBranch&&) = delete;

  std::optional<Output> poll(rt::detail::PollContext& cx);

 private:
  std::shared_ptr<SessionReadState> state_;
  SessionStream* stream_;
  std::size_t limit_;
  Mode mode_;
};

// Ready once no read is in flight (its outcome, if any, is left for nobody): what a close
// awaits before it lets go of the stream the read uses.
class ReadSettledBranch {
 public:
  using Output = std::monostate;
  explicit ReadSettledBranch(std::shared_ptr<SessionReadState> state) : state_(std::move(state)) {}
  std::optional<Output> poll(rt::detail::PollContext& cx);

 private:
  std::shared_ptr<SessionReadState> state_;
};

}  // namespace korvane::open_nap_session
