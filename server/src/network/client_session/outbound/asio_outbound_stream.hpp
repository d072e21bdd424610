#pragma once
// The outbound path's stream over an Asio stream (a TCP socket, or a TLS stream over one): one
// whole-run write at a time. A plain socket first takes what it can at once, and a run it takes
// whole completes there, without a handler to post; the rest (and every TLS run) goes through an
// async_write whose handler runs on the session task's executor, cancelled through its own
// cancellation slot so that the session's read in flight on the same stream is left alone.
// Socket-facing code only (this header brings in Asio).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "network/client_session/outbound/outbound_path.hpp"

namespace korvane::open_nap_session {

template <class AsyncStream>
class AsioOutboundStream final : public OutboundStream {
  static constexpr bool kPlainSocket = std::is_same_v<AsyncStream, boost::asio::ip::tcp::socket>;

 public:
  // `stream` must outlive this object and every write it starts; `executor` is the session
  // task's own (its strand), where the handler runs.
  AsioOutboundStream(AsyncStream& stream, boost::asio::any_io_executor executor)
      : stream_(&stream), executor_(std::move(executor)) {}

  void start_write(protocol::Bytes run, std::function<void(std::error_code)> done) override {
    std::size_t taken = 0;
    if constexpr (kPlainSocket) {
      // Each run written this way saves the posted completion and the wake-up of the session task
      // that follows it: a channel line costs every member's session that much less.
      const auto at_once = write_at_once(run.view());
      if (at_once.error) {
        done(at_once.error);
        return;
      }
      if (at_once.taken == run.size()) {
        done(std::error_code());
        return;
      }
      taken = at_once.taken;  // the rest waits
    }
    auto buffer = boost::asio::buffer(run.data() + taken, run.size() - taken);
    if (!cancel_) cancel_ = std::make_shared<boost::asio::cancellation_signal>();
    boost::asio::async_write(
        *stream_, buffer,
        boost::asio::bind_cancellation_slot(
            cancel_->slot(),
            boost::asio::bind_executor(executor_, [run = std::move(run), done = std::move(done), cancel = cancel_](
                                                      const boost::system::error_code& error, std::size_t) {
              done(error ? std::error_code(error) : std::error_code());
            })));
  }

  void cancel_write() override {
    if (cancel_) cancel_->emit(boost::asio::cancellation_type::terminal);
  }

  bool writes_at_once() const override { return kPlainSocket; }

  // The send does not wait by its own flag, so the socket's mode stays as it was.
  AtOnce write_at_once(std::string_view bytes) override {
    if constexpr (!kPlainSocket) {
      return OutboundStream::write_at_once(bytes);
    } else {
      std::size_t taken = 0;
      while (taken < bytes.size()) {
        const ssize_t sent =
            ::send(stream_->native_handle(), bytes.data() + taken, bytes.size() - taken, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
          taken += static_cast<std::size_t>(sent);
          continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return AtOnce{taken, std::error_code(sent < 0 ? errno : EIO, std::system_category())};
      }
      return AtOnce{taken, std::error_code()};
    }
  }

  // One sendmsg over every part (kGatherParts at most a call), the parts a partial send left
  // taken up again from where it stopped.
  AtOnce write_parts_at_once(std::span<const protocol::Bytes> parts) override {
    if constexpr (!kPlainSocket) {
      return OutboundStream::write_parts_at_once(parts);
    } else {
      std::size_t taken = 0;
      std::size_t first = 0;   // the first part not wholly sent
      std::size_t offset = 0;  // the bytes of it already sent
      std::array<iovec, kGatherParts> vectors;
      for (;;) {
        while (first < parts.size() && offset == parts[first].size()) {
          ++first;
          offset = 0;
        }
        if (first == parts.size()) break;
        std::size_t count = 0;
        for (std::size_t i = first; i < parts.size() && count < vectors.size(); ++i) {
          const std::size_t skip = i == first ? offset : 0;
          vectors[count++] = iovec{const_cast<char*>(parts[i].data() + skip), parts[i].size() - skip};
        }
        msghdr message{};
        message.msg_iov = vectors.data();
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(stream_->native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (sent <= 0) return AtOnce{taken, std::error_code(sent < 0 ? errno : EIO, std::system_category())};
        taken += static_cast<std::size_t>(sent);
        for (std::size_t left = static_cast<std::size_t>(sent); left > 0;) {
          const std::size_t rest = parts[first].size() - offset;
          if (left < rest) {
            offset += left;
            break;
          }
          left -= rest;
          ++first;
          offset = 0;
        }
      }
      return AtOnce{taken, std::error_code()};
    }
  }

 private:
  AsyncStream* stream_;
  boost::asio::any_io_executor executor_;
  // Shared with the handler, so the slot outlives the write even when this object goes first;
  // made at the first write that waits for the socket (none before: nothing to cancel).
  std::shared_ptr<boost::asio::cancellation_signal> cancel_;
};

}  // namespace korvane::open_nap_session
