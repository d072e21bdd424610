#pragma once
// The link writer over a fake connection for the writer tests: a synchronized session of
// generation 5 with its queue, frames queued as the senders queue them, and readers of what
// went out (frames in either byte order, the inner frames of a container).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fake_link_stream.hpp"
#include "links/sessions/egress/link_egress_writer.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "link_test_frame.hpp"
#include "message_types.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link::testing {

inline constexpr LinkGeneration kGeneration = 5;

// The frames of a byte stream whose header words are in that order.
inline std::vector<Frame> split_frames(std::string_view bytes, bool big_endian) {
  std::vector<Frame> frames;
  const auto word = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(bytes[at]);
    const auto b = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<std::uint16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  std::size_t at = 0;
  while (bytes.size() - at >= 4) {
    const std::size_t length = word(at);
    if (bytes.size() - at - 4 < length) break;
    frames.push_back(Frame{word(at + 2), std::string(bytes.substr(at + 4, length))});
    at += 4 + length;
  }
  EXPECT_EQ(at, bytes.size()) << "a partial frame at the end";
  return frames;
}

// The inner frames of one 8016 container.
inline std::vector<Frame> inner_frames(const Frame& container) {
  EXPECT_EQ(container.type, protocol::kLinkCompressedType);
  std::vector<Frame> frames;
  const auto inner = server_link_transport::decode_compressed_link_frames(container.payload, 65535);
  EXPECT_TRUE(inner.has_value());
  if (!inner) return frames;
  for (const auto& message : *inner) frames.push_back(Frame{message.type, message.payload.to_string()});
  return frames;
}

// A synchronized session of generation 5 with its queue and the writer over a fake connection.
struct Harness {
  explicit Harness(bool big_endian, bool compress, std::chrono::nanoseconds wait_limit = kLinkWriteWaitLimit,
                   std::unique_ptr<LinkEgressStream> stream = nullptr) {
    auto [sender, receiver] = rt::mpsc::unbounded<LinkOutboundMessage>();
    queue = std::move(sender);
    session.outbound = queue;
    set_state(LinkSessionState::Synchronized);
    writer = std::make_unique<LinkEgressWriter>(LinkEgressWriterParts{
        .stream = stream ? std::move(stream) : std::make_unique<FakeLinkStream>(wire),
        .queue = std::move(receiver),
        .control = session.control,
        .state_signal = session.state_signal.subscribe(),
        .egress = session.egress,
        .max_frame_length = 65535,
        .sent_bytes = sent,
        .big_endian_header = big_endian,
        .compress = compress,
        .write_wait_limit = wait_limit,
    });
  }

  void set_state(LinkSessionState state) {
    auto guard = session.control->try_write();
    ASSERT_TRUE(guard.has_value());
    (*guard)->state = state;
  }
  void frame(std::uint16_t type, std::string payload, LinkGeneration generation = kGeneration) {
    ASSERT_TRUE(queue_link_frame(*queue, session.egress,
                                     LinkOutboundMessage{LinkOutboundKind::Frame, std::nullopt,
                                                             LinkClock::now(),
                                                             {type, protocol::Bytes::from_string(std::move(payload))},
                                                             generation}));
  }
  // A frame of `encoded` bytes in all (header included).
  void frame_of_size(std::size_t encoded, char fill) { frame(205, std::string(encoded - 4, fill)); }
  rt::oneshot::Receiver<LinkRequestReply> request(std::uint16_t type, std::string payload) {
    auto [reply_sender, reply] = rt::oneshot::channel<LinkRequestReply>();
    EXPECT_TRUE(queue_link_frame(*queue, session.egress,
                                     LinkOutboundMessage{LinkOutboundKind::Request, std::move(reply_sender),
                                                             LinkClock::now(),
                                                             {type, protocol::Bytes::from_string(std::move(payload))},
                                                             kGeneration}));
    return std::move(reply);
  }

  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
  std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<LinkOutboundSender> queue;
  LinkSession session = new_link_session(kGeneration, std::nullopt);
  std::unique_ptr<LinkEgressWriter> writer;
};

template <class T>
T run(rt::Awaitable<T> body) {
  rt::Runtime threads;
  return rt::block_on(threads, std::move(body));
}

inline std::uint8_t status_of(rt::oneshot::Receiver<LinkRequestReply>& reply) {
  auto value = reply.try_recv();
  EXPECT_TRUE(value.has_value());
  if (!value || value->size() != 1) return 255;
  return (*value)[0];
}

}  // namespace korvane::server_link::testing
