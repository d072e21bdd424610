#include "links/sessions/egress/link_egress_writer.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "link_session_test_support.hpp"
#include "rt/tasks/task.hpp"
#include "writer_harness.hpp"

namespace korvane::server_link {
namespace {

using testing::eventually;
using testing::Frame;
using testing::Harness;
using testing::inner_frames;
using testing::kGeneration;
using testing::run;
using testing::split_frames;
using testing::status_of;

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

TEST(LinkEgressWriter, ALinkWithoutCompressionJoinsTheWaitingFramesIntoOneWriteUpTo64KiB) {
  // Frames in queue order in every write, none lost or doubled where a write ends, the frame
  // that would pass the limit first in the next write; a single frame larger than the limit
  // still goes, alone.
  struct Case {
    const char* name;
    bool big_endian;
    std::vector<std::size_t> sizes;             // encoded sizes of the frames queued, in order
    std::vector<std::size_t> frames_per_write;  // frames each step writes
  };
  const Case cases[] = {
      {"small frames, little-endian", false, {10, 20, 30}, {3}},
      {"small frames, big-endian", true, {10, 20, 30}, {3}},
      {"exactly the limit", false, {30000, 30000, 5536}, {3}},
      {"one byte over", false, {30000, 30000, 5537}, {2, 1}},
      {"several writes", false, {40000, 40000, 40000, 10, 10}, {1, 1, 3}},
      {"a frame over the limit alone", false, {65539, 10, 65539}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    Harness h{c.big_endian, false};
    std::vector<Frame> queued;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const char fill = static_cast<char>('a' + i);
      h.frame_of_size(c.sizes[i], fill);
      queued.push_back(Frame{205, std::string(c.sizes[i] - 4, fill)});
    }
    std::size_t taken = 0;
    std::size_t written_frames = 0;
    for (const std::size_t expected : c.frames_per_write) {
      EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Continue) << c.name;
      const std::string wire = h.wire->taken();
      const auto frames = split_frames(std::string_view(wire).substr(taken), c.big_endian);
      EXPECT_EQ(frames.size(), expected) << c.name;
      for (std::size_t i = 0; i < frames.size() && written_frames + i < queued.size(); ++i) {
        EXPECT_EQ(frames[i], queued[written_frames + i]) << c.name << ": frame " << written_frames + i;
      }
      written_frames += frames.size();
      taken = wire.size();
    }
    EXPECT_EQ(written_frames, queued.size()) << c.name;
    EXPECT_EQ(h.session.egress->pending.load(), 0) << c.name;
    EXPECT_EQ(h.session.egress->queued_bytes.load(), 0u) << c.name;
    EXPECT_EQ(h.sent->load(), taken) << c.name;
  }
}

TEST(LinkEgressWriter, ARequestEndsTheJoinedWriteOfALinkWithoutCompression) {
  Harness h{false, false};
  h.frame(205, "one");
  h.frame(205, "two");
  auto reply = h.request(10120, "ping");
  h.frame(205, "three");
  EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Continue);
  EXPECT_EQ(split_frames(h.wire->taken(), false), (std::vector<Frame>{{205, "one"}, {205, "two"}}));
  EXPECT_EQ(h.session.egress->pending.load(), 1) << "the request is held over";
  EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Continue);
  EXPECT_EQ(status_of(reply), 0);
  EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Continue);
  EXPECT_EQ(split_frames(h.wire->taken(), false),
            (std::vector<Frame>{{205, "one"}, {205, "two"}, {10120, "ping"}, {205, "three"}}));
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
    LinkSessionState state;
    LinkEgressStep step;
    std::uint8_t status;
  };
  const Case cases[] = {
      {"socket full", 0, {}, LinkSessionState::Synchronized, LinkEgressStep::Failed, 1},
      {"part taken", 3, {}, LinkSessionState::Synchronized, LinkEgressStep::Failed, 1},
      {"socket error", 100, std::make_error_code(std::errc::connection_reset), LinkSessionState::Synchronized,
       LinkEgressStep::Failed, 3},
      {"displaced", 100, {}, LinkSessionState::Displaced, LinkEgressStep::Superseded, 2},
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
  // A stale frame behind a current one drops the whole batch, joined or compressed.
  for (const bool compress : {false, true}) {
    Harness h{true, compress};
    h.frame(205, "current");
    h.frame(205, "old", kGeneration + 1);
    EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Superseded) << compress;
    EXPECT_TRUE(h.wire->taken().empty()) << compress;
    EXPECT_EQ(h.session.egress->queued_bytes.load(), 0u) << compress;
  }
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
          EXPECT_TRUE(queue_link_frame(
              *h.queue, h.session.egress,
              LinkOutboundMessage{LinkOutboundKind::Frame, std::nullopt, LinkClock::now(),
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
  (void)h.session.egress->in_flight.with([](auto& at) { at = LinkClock::now(); });
  EXPECT_TRUE(run(body()));
}

TEST(LinkEgressWriter, TheSentBytesCounterSaturates) {
  Harness h{false, false};
  h.sent->store(std::numeric_limits<std::uint64_t>::max() - 2);
  h.frame(205, "text");
  EXPECT_EQ(run(h.writer->step()), LinkEgressStep::Continue);
  EXPECT_EQ(h.sent->load(), std::numeric_limits<std::uint64_t>::max());
}


}  // namespace
}  // namespace korvane::server_link
