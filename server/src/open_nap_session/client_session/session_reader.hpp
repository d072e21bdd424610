#pragma once
// The one read of a session's stream that may be in flight: started by whichever wait polls
// it first, with its buffer held by the reader itself, so a wait that another event wins
// leaves the read running and its result waiting for the next wait. Socket-facing code only.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "rt/branch.hpp"

namespace korvane::open_nap_session {

struct ReadOutcome {
  boost::system::error_code error;
  std::size_t count = 0;
  bool immediate = false;  // no read: input is already at hand (see ReadBranch)
};

class SessionReader {
 public:
  // `buffer_size` bytes, allocated once and never zero-filled.
  explicit SessionReader(std::size_t buffer_size);

  std::size_t buffer_size() const { return state_->size; }
  // The bytes of the last completed read, valid until the next read starts.
  std::string_view bytes(std::size_t count) const { return {state_->buffer.get(), count}; }
  bool in_flight() const;

  struct State {
    std::mutex mutex;
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    bool pending = false;
    std::optional<ReadOutcome> ready;
    std::weak_ptr<rt::detail::Waker> waker;
  };

 private:
  friend class ReadBranch;
  std::shared_ptr<State> state_;
};

// One wait's view of the reader. Immediate: ready at once without reading. Disabled: never
// ready and starts nothing. Otherwise it takes a completed read, or starts one of at most
// `limit` bytes when none is in flight.
class ReadBranch {
 public:
  using Output = ReadOutcome;
  enum class Mode : std::uint8_t { Read, Immediate, Disabled };

  ReadBranch(SessionReader& reader, boost::asio::ip::tcp::socket& stream, std::size_t limit, Mode mode)
      : state_(reader.state_), stream_(&stream), limit_(limit), mode_(mode) {}
  ReadBranch(ReadBranch&&) noexcept = default;
  ReadBranch& operator=(ReadBranch&&) = delete;

  std::optional<Output> poll(rt::detail::PollContext& cx);

 private:
  std::shared_ptr<SessionReader::State> state_;
  boost::asio::ip::tcp::socket* stream_;
  std::size_t limit_;
  Mode mode_;
};

}  // namespace korvane::open_nap_session
