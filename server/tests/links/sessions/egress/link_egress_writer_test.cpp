#include "links/sessions/egress/link_egress_writer.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "link_session_test_support.hpp"
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fake_link_stream.hpp"
#include "links/sessions/egress/asio_link_egress_stream.hpp"
#include "loopback_client.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "message_types.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link {
namespace {

using testing::eventually;
namespace sl = server_link;
using testing::FakeLinkStream;
using testing::FakeWire;

constexpr sl::LinkGeneration kGeneration = 5;

struct Frame {
  std::uint16_t type = 0;
  std::string payload;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// The frames of a byte stream whose header words are in that order.
std::vector<Frame> split_frames(std::string_view bytes, bool big_endian) {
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
std::vector<Frame> inner_frames(const Frame& container) {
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
    auto [sender, receiver] = rt::mpsc::unbounded<sl::LinkOutboundMessage>();
    queue = std::move(sender);
    session.outbound = queue;
    set_state(sl::LinkSessionState::Synchronized);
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

  void set_state(sl::LinkSessionState state) {
    auto guard = session.control->try_write();
    ASSERT_TRUE(guard.has_value());
    (*guard)->state = state;
  }
  void frame(std::uint16_t type, std::string payload, sl::LinkGeneration generation = kGeneration) {
    ASSERT_TRUE(sl::queue_link_frame(*queue, session.egress,
                                     sl::LinkOutboundMessage{sl::LinkOutboundKind::Frame, std::nullopt,
                                                             sl::LinkClock::now(),
                                                             {type, protocol::Bytes::from_string(std::move(payload))},
                                                             generation}));
  }
  // A frame of `encoded` bytes in all (header included).
  void frame_of_size(std::size_t encoded, char fill) { frame(205, std::string(encoded - 4, fill)); }
  rt::oneshot::Receiver<sl::LinkRequestReply> request(std::uint16_t type, std::string payload) {
    auto [reply_sender, reply] = rt::oneshot::channel<sl::LinkRequestReply>();
    EXPECT_TRUE(sl::queue_link_frame(*queue, session.egress,
                                     sl::LinkOutboundMessage{sl::LinkOutboundKind::Request, std::move(reply_sender),
                                                             sl::LinkClock::now(),
                                                             {type, protocol::Bytes::from_string(std::move(payload))},
                                                             kGeneration}));
    return std::move(reply);
  }

  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
  std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<sl::LinkOutboundSender> queue;
  sl::LinkSession session = sl::new_link_session(kGeneration, std::nullopt);
  std::unique_ptr<LinkEgressWriter> writer;
};

template <class T>
T run(rt::Awaitable<T> body) {
  rt::Runtime threads;
  return rt::block_on(threads, std::move(body));
}

std::uint8_t status_of(rt::oneshot::Receiver<sl::LinkRequestReply>& reply) {
  auto value = reply.try_recv();
  EXPECT_TRUE(value.has_value());
  if (!value || value->size() != 1) return 255;
  return (*value)[0];
}

TEST(LinkEgressWriter, FrameHeadersFollowTheLinksByteOrder) {
  struct Case {
    bool big_endian;
    bool compress;
    std::string header;
  };
  // Compression is used only with big-endian headers: neither link batches.
  const Case cases[] = {{true, false, std::string("\x00\x05\x1F\x43", 4)},
                        {false, true, std::string("\x05\x00\x43\x1F", 4)}};
  for (const auto& c : cases) {
    Harness h{c.big_endian, c.compress};
    h.frame(8003, "hello");
    EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Continue);
    EXPECT_EQ(h.wire->taken(), c.header + "hello") << c.big_endian;
    EXPECT_EQ(h.sent->load(), 9u);
    EXPECT_EQ(h.session.egress->queued_bytes.load(), 0u);
    EXPECT_EQ(h.session.egress->pending.load(), 0);
  }
}

TEST(LinkEgressWriter, ACompressingLinkFillsContainersUpTo4091BytesAndCarriesTheRestOver) {
  Harness h{true, true};
  h.frame_of_size(2000, 'a');
  h.frame_of_size(2000, 'b');
  h.frame_of_size(100, 'c');
  EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Continue);
  EXPECT_EQ(h.session.egress->pending.load(), 1) << "the third frame is held over";
  auto containers = split_frames(h.wire->taken(), true);
  ASSERT_EQ(containers.size(), 1u);
  const auto first = inner_frames(containers[0]);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].payload, std::string(1996, 'a'));
  EXPECT_EQ(first[1].payload, std::string(1996, 'b'));

  EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Continue);
  EXPECT_EQ(h.session.egress->pending.load(), 0);
  containers = split_frames(h.wire->taken(), true);
  ASSERT_EQ(containers.size(), 2u);
  const auto second = inner_frames(containers[1]);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].payload, std::string(96, 'c'));
  EXPECT_EQ(h.session.egress->queued_bytes.load(), 0u);
}

TEST(LinkEgressWriter, EachContainerIsAStreamOfItsOwn) {
  // The kept deflate stream is reset per container: the same batch twice gives the same bytes,
  // and each container inflates alone.
  Harness h{true, true};
  h.frame(205, "a line of text");
  EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Continue);
  h.frame(205, "a line of text");
  EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Continue);
  const auto containers = split_frames(h.wire->taken(), true);
  ASSERT_EQ(containers.size(), 2u);
  EXPECT_EQ(containers[0], containers[1]);
  EXPECT_EQ(inner_frames(containers[1]), (std::vector<Frame>{{205, "a line of text"}}));
}

TEST(LinkEgressWriter, OneFrameFillsAContainerAloneAndALongerOneEndsTheLink) {
  struct Case {
    std::size_t encoded;
    LinkEgressStep step;
  };
  for (const Case c : {Case{4091, LinkEgressStep::Continue}, Case{4092, LinkEgressStep::Failed}}) {
    Harness h{true, true};
    h.frame_of_size(c.encoded, 'x');
    EXPECT_EQ(run(h.writer->step()), c.step) << c.encoded;
    if (c.step == LinkEgressStep::Failed) {
      EXPECT_TRUE(h.wire->taken().empty());
      EXPECT_EQ(h.session.egress->pending.load(), 0);
    } else {
      const auto containers = split_frames(h.wire->taken(), true);
      ASSERT_EQ(containers.size(), 1u);
      EXPECT_EQ(inner_frames(containers[0]).size(), 1u);
    }
  }
}

TEST(LinkEgressWriter, ARequestClosesTheBatchAndIsWrittenAloneWithItsStatus) {
  Harness h{true, true};
  h.frame(205, "one");
  h.frame(205, "two");
  auto reply = h.request(10120, "ping");
  EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Continue);
  EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Continue);
  EXPECT_EQ(status_of(reply), 0);
  const auto containers = split_frames(h.wire->taken(), true);
  ASSERT_EQ(containers.size(), 2u);
  EXPECT_EQ(inner_frames(containers[0]), (std::vector<Frame>{{205, "one"}, {205, "two"}}));
  EXPECT_EQ(inner_frames(containers[1]), (std::vector<Frame>{{10120, "ping"}}));
  EXPECT_EQ(h.sent->load(), containers[0].payload.size() + 4) << "requests are not counted";
}

TEST(LinkEgressWriter, RequestsThatCannotBeWrittenAtOnceOrAreStaleGetTheirStatus) {
  struct Case {
    const char* name;
    std::size_t room;
    std::error_code error;
    sl::LinkSessionState state;
    LinkEgressStep step;
    std::uint8_t status;
  };
  const Case cases[] = {
      {"socket full", 0, {}, sl::LinkSessionState::Synchronized, LinkEgressStep::Failed, 1},
      {"part taken", 3, {}, sl::LinkSessionState::Synchronized, LinkEgressStep::Failed, 1},
      {"socket error", 100, std::make_error_code(std::errc::connection_reset), sl::LinkSessionState::Synchronized,
       LinkEgressStep::Failed, 3},
      {"displaced", 100, {}, sl::LinkSessionState::Displaced, LinkEgressStep::Superseded, 2},
  };
  for (const auto& c : cases) {
    Harness h{false, false};
    h.wire->room = c.room;
    h.wire->at_once_error = c.error;
    h.set_state(c.state);
    auto reply = h.request(10120, "ping");
    EXPECT_EQ(run(h.writer->step()), c.step) << c.name;
    EXPECT_EQ(status_of(reply), c.status) << c.name;
    EXPECT_EQ(h.wire->waits, 0) << c.name << ": a request never waits";
    EXPECT_EQ(h.session.egress->pending.load(), 0) << c.name;
  }
}

TEST(LinkEgressWriter, AFrameOfAnotherGenerationEndsTheWriterUnwritten) {
  for (const bool compress : {false, true}) {
    Harness h{true, compress};
    h.frame(205, "old", kGeneration - 1);
    EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Superseded);
    EXPECT_TRUE(h.wire->taken().empty());
  }
  // A stale frame behind a current one drops the whole batch.
  Harness h{true, true};
  h.frame(205, "current");
  h.frame(205, "old", kGeneration + 1);
  EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Superseded);
  EXPECT_TRUE(h.wire->taken().empty());
  EXPECT_EQ(h.session.egress->queued_bytes.load(), 0u);
}

TEST(LinkEgressWriter, TheStateSignalDuringAWaitingWriteEndsTheStepUncounted) {
  Harness h{false, false};
  h.wire->room = 10;
  h.frame(205, std::string(1000, 'x'));
  auto body = [&]() -> rt::Awaitable<LinkEgressStep> {
    auto step = rt::spawn(co_await rt::current_executor, h.writer->step());
    EXPECT_TRUE(co_await eventually([&] { return h.wire->has_waiting(); }));
    EXPECT_EQ(h.session.egress->blocked.load(), 1);
    h.session.state_signal.send();
    auto joined = co_await step.join();
    co_return joined ? *joined : LinkEgressStep::Continue;
  };
  EXPECT_EQ(run(body()), LinkEgressStep::Superseded);
  EXPECT_EQ(h.wire->taken().size(), 10u);
  EXPECT_EQ(h.sent->load(), 0u);
  EXPECT_FALSE(h.writer->ended_by_backpressure());
}

TEST(LinkEgressWriter, AWriteThatWaitsCompletesAcrossPartialWrites) {
  Harness h{false, false};
  h.wire->room = 10;
  h.frame(205, std::string(1000, 'x'));
  auto body = [&]() -> rt::Awaitable<LinkEgressStep> {
    auto step = rt::spawn(co_await rt::current_executor, h.writer->step());
    for (int round = 0; round < 3; ++round) {
      EXPECT_TRUE(co_await eventually([&] { return h.wire->has_waiting(); }));
      h.wire->open(400);
    }
    auto joined = co_await step.join();
    co_return joined ? *joined : LinkEgressStep::Failed;
  };
  EXPECT_EQ(run(body()), LinkEgressStep::Continue);
  EXPECT_EQ(h.wire->taken().size(), 1004u);
  EXPECT_EQ(h.sent->load(), 1004u);
  EXPECT_EQ(h.session.egress->blocked.load(), 1) << "cleared only by a write that goes at once";
  h.frame(205, "next");
  EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Continue);
  EXPECT_EQ(h.session.egress->blocked.load(), 0);
}

TEST(LinkEgressWriter, APeerThatStopsReadingEndsTheLinkWithBackpressure) {
  struct Case {
    const char* name;
    bool overflow;  // the queue passes its cap; otherwise the write waits past its limit
  };
  for (const Case c : {Case{"queued bytes over the cap", true}, Case{"write waits past its limit", false}}) {
    Harness h{false, false, c.overflow ? kLinkWriteWaitLimit : std::chrono::milliseconds(50)};
    h.wire->room = 0;
    h.frame(205, std::string(1000, 'x'));
    auto body = [&]() -> rt::Awaitable<LinkEgressEnd> {
      auto writer = rt::spawn(co_await rt::current_executor, run_link_egress_writer(*h.writer));
      EXPECT_TRUE(co_await eventually([&] { return h.wire->has_waiting(); }));
      if (c.overflow) {
        // One shared payload, queued over and over, counts for its length each time.
        const auto payload = protocol::Bytes::from_string(std::string(60000, 'y'));
        while (!h.session.egress->overflow.load()) {
          EXPECT_TRUE(sl::queue_link_frame(
              *h.queue, h.session.egress,
              sl::LinkOutboundMessage{sl::LinkOutboundKind::Frame, std::nullopt, sl::LinkClock::now(),
                                      {205, payload}, kGeneration}));
        }
      }
      auto joined = co_await writer.join();
      co_return joined ? *joined : LinkEgressEnd::Ended;
    };
    EXPECT_EQ(run(body()), LinkEgressEnd::Backpressure) << c.name;
    EXPECT_FALSE(h.wire->has_waiting()) << c.name << ": the waiting write was cancelled";
  }
}

TEST(LinkWriteStep, AWaitingWriteThatTakesNothingFailsWithWriteZero) {
  auto wire = std::make_shared<FakeWire>();
  wire->room = 0;
  FakeLinkStream stream{wire};
  LinkWriteStep step{&stream, protocol::Bytes::from_string("abcdef"), 0, nullptr, nullptr};
  auto body = [&]() -> rt::Awaitable<LinkWriteOutcome> {
    auto write = rt::spawn(co_await rt::current_executor, write_link_batch_or_stop(step, LinkWriteWatches{}));
    EXPECT_TRUE(co_await eventually([&] { return wire->has_waiting(); }));
    wire->finish_waiting(0, {});
    auto joined = co_await write.join();
    co_return joined.value_or(LinkWriteOutcome{});
  };
  const auto outcome = run(body());
  EXPECT_EQ(outcome.end, LinkWriteEnd::Failed);
  EXPECT_EQ(outcome.error.message(), "write zero");
}

TEST(LinkEgressWriter, OnlyBackpressureGivesTheDegradedLine) {
  EXPECT_EQ(link_egress_end_line(LinkEgressEnd::Backpressure, "peer.example"),
            "KORVANE_SERVER_LINK_DEGRADED error_id=egress-backpressure host=peer.example\n");
  EXPECT_EQ(link_egress_end_line(LinkEgressEnd::Ended, "peer.example"), std::nullopt);
}

TEST(LinkEgressWriter, ErrorsOfTheConnectionEndTheWriterWithoutBackpressure) {
  struct Case {
    const char* name;
    std::size_t taken;
    std::error_code error;
  };
  const Case cases[] = {{"write of zero", 0, {}}, {"reset", 0, std::make_error_code(std::errc::connection_reset)}};
  for (const auto& c : cases) {
    Harness h{false, false};
    h.wire->room = 0;
    h.frame(205, "text");
    auto body = [&]() -> rt::Awaitable<LinkEgressEnd> {
      auto writer = rt::spawn(co_await rt::current_executor, run_link_egress_writer(*h.writer));
      EXPECT_TRUE(co_await eventually([&] { return h.wire->has_waiting(); }));
      h.wire->finish_waiting(c.taken, c.error);
      auto joined = co_await writer.join();
      co_return joined ? *joined : LinkEgressEnd::Backpressure;
    };
    EXPECT_EQ(run(body()), LinkEgressEnd::Ended) << c.name;
    EXPECT_FALSE(h.writer->ended_by_backpressure()) << c.name;
  }
}

TEST(LinkEgressWriter, TheWriterEndsOnceEverySenderIsGoneAndTheQueueIsDrained) {
  Harness h{false, false};
  h.frame(205, "last");
  h.queue.reset();
  h.session.outbound.reset();
  EXPECT_EQ(run(run_link_egress_writer(*h.writer)), LinkEgressEnd::Ended);
  EXPECT_EQ(split_frames(h.wire->taken(), false), (std::vector<Frame>{{205, "last"}}));
}

TEST(LinkEgressWriter, WaitingOnAnEmptyQueueShowsNothingInFlight) {
  Harness h{false, false};
  auto body = [&]() -> rt::Awaitable<bool> {
    auto step = rt::spawn(co_await rt::current_executor, h.writer->step());
    const bool idle = co_await eventually([&] {
      return !h.session.egress->in_flight.copy_even_if_poisoned().has_value() && h.session.egress->pending.load() == 0;
    });
    h.frame(205, "x");
    auto joined = co_await step.join();
    co_return idle && joined && *joined == LinkEgressStep::Continue;
  };
  (void)h.session.egress->in_flight.with([](auto& at) { at = sl::LinkClock::now(); });
  EXPECT_TRUE(run(body()));
}

TEST(LinkEgressWriter, TheSentBytesCounterSaturates) {
  Harness h{false, false};
  h.sent->store(std::numeric_limits<std::uint64_t>::max() - 2);
  h.frame(205, "text");
  EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Continue);
  EXPECT_EQ(h.sent->load(), std::numeric_limits<std::uint64_t>::max());
}

// A loopback connection whose accepted end the writer writes to; the client end is the test's.
struct LoopbackLink {
  explicit LoopbackLink(rt::Runtime& threads) : acceptor(threads.context()), server(threads.context()) {
    acceptor.open(boost::asio::ip::tcp::v4());
    acceptor.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen();
    client = test_helpers::connect_loopback(acceptor.local_endpoint().port());
    const int small = 16 * 1024;
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    server = acceptor.accept();
    ::setsockopt(server.native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  ~LoopbackLink() {
    if (client >= 0) ::close(client);
  }
  // Exactly `count` bytes, or what came before ten seconds without any.
  std::string read_bytes(std::size_t count) const {
    std::string got;
    char buffer[65536];
    while (got.size() < count) {
      pollfd ready{client, POLLIN, 0};
      if (::poll(&ready, 1, 10000) <= 0) break;
      const auto n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::ip::tcp::socket server;
  int client = -1;
};

TEST(LinkEgressWriterOverTcp, APeerThatReadsGetsEveryFrameInOrderAndOneThatDoesNotEndsTheLink) {
  rt::Runtime threads;
  const std::string payload(60000, 'p');
  constexpr int kFrames = 64;
  {
    LoopbackLink link{threads};
    Harness h{false, false, kLinkWriteWaitLimit, std::make_unique<AsioLinkEgressStream>(link.server)};
    for (int i = 0; i < kFrames; ++i) h.frame(static_cast<std::uint16_t>(200 + i), payload);
    h.queue.reset();
    h.session.outbound.reset();
    std::string received;
    std::thread reader([&] { received = link.read_bytes(kFrames * (payload.size() + 4)); });
    EXPECT_EQ(run(run_link_egress_writer(*h.writer)), LinkEgressEnd::Ended);
    reader.join();
    const auto frames = split_frames(received, false);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(frames[static_cast<std::size_t>(i)].type, 200 + i);
    EXPECT_EQ(h.sent->load(), received.size());
  }
  {
    LoopbackLink link{threads};
    Harness h{false, false, std::chrono::milliseconds(200), std::make_unique<AsioLinkEgressStream>(link.server)};
    for (int i = 0; i < kFrames; ++i) h.frame(205, payload);
    EXPECT_EQ(run(run_link_egress_writer(*h.writer)), LinkEgressEnd::Backpressure);
    EXPECT_EQ(h.session.egress->blocked.load(), 1);
  }
}

}  // namespace
}  // namespace korvane::server_link
