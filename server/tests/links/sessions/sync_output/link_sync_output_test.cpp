#include "links/sessions/sync_output/link_sync_output.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "egress/fake_link_stream.hpp"
#include "egress/writer_harness.hpp"
#include "link_session_test_support.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::server_link {
namespace {

using testing::FakeLinkStream;
using testing::FakeWire;
using testing::Frame;
using testing::run;

// A whole frame of `length` bytes (header included) with big-endian header words.
std::string frame_of(std::size_t length, std::uint16_t type = 214, char fill = 'x') {
  const std::size_t payload = length - 4;
  std::string bytes;
  bytes.push_back(static_cast<char>(payload >> 8));
  bytes.push_back(static_cast<char>(payload & 0xFF));
  bytes.push_back(static_cast<char>(type >> 8));
  bytes.push_back(static_cast<char>(type & 0xFF));
  bytes.append(payload, fill);
  return bytes;
}

struct Output {
  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
  FakeLinkStream stream{wire};
  std::optional<rt::watch::Sender<bool>> stop_sender;
  std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::unique_ptr<LinkSyncOutput> output;

  explicit Output(bool compress, std::uint64_t budget = 1'000'000,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto [sender, receiver] = rt::watch::channel<bool>(false);
    stop_sender.emplace(std::move(sender));
    output = std::make_unique<LinkSyncOutput>(LinkSyncOutputParts{.stream = &stream,
                                                                  .deadline = LinkSyncClock::now() + limit,
                                                                  .byte_budget = budget,
                                                                  .max_payload = 65535,
                                                                  .compress = compress,
                                                                  .stop = std::move(receiver),
                                                                  .sent_bytes = sent});
  }
  bool queue(const std::string& frame) { return run(queue_link_sync_frame(*output, frame)); }
  bool flush() { return run(flush_link_sync_batch(*output)); }
  std::vector<Frame> written() { return testing::split_frames(wire->taken(), true); }
};

TEST(LinkSyncOutput, BatchesFramesUntilTheNextOneDoesNotFit) {
  Output out(true);
  ASSERT_TRUE(out.queue(frame_of(2000, 214, 'a')));
  ASSERT_TRUE(out.queue(frame_of(2000, 214, 'b')));
  EXPECT_TRUE(out.wire->taken().empty());
  EXPECT_EQ(out.output->pending_batch(), 4000u);

  ASSERT_TRUE(out.queue(frame_of(100, 8029, 'c')));
  auto containers = out.written();
  ASSERT_EQ(containers.size(), 1u);
  const auto first = testing::inner_frames(containers[0]);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].payload, std::string(1996, 'a'));
  EXPECT_EQ(first[1].payload, std::string(1996, 'b'));
  EXPECT_EQ(out.output->pending_batch(), 100u);
  EXPECT_EQ(out.output->running_total(), 4100u);

  ASSERT_TRUE(out.flush());
  containers = out.written();
  ASSERT_EQ(containers.size(), 2u);
  const auto second = testing::inner_frames(containers[1]);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].type, 8029);
  EXPECT_EQ(out.output->pending_batch(), 0u);
  EXPECT_EQ(out.sent->load(), out.wire->taken().size());
  EXPECT_TRUE(out.flush()) << "an empty batch flushes at once";
  EXPECT_EQ(out.written().size(), 2u);
}

TEST(LinkSyncOutput, ACompressingLinkTakesFramesUpTo4091Bytes) {
  struct Case {
    std::size_t length;
    bool sent;
  };
  for (const Case c : {Case{4091, true}, Case{4092, false}}) {
    Output out(true);
    EXPECT_EQ(out.queue(frame_of(c.length)), c.sent) << c.length;
    EXPECT_EQ(out.output->running_total(), c.sent ? c.length : 0u) << c.length;
    EXPECT_EQ(out.output->pending_batch(), c.sent ? c.length : 0u) << c.length;
  }
}

TEST(LinkSyncOutput, TheByteBudgetBoundsTheRunningTotal) {
  for (const bool compress : {false, true}) {
    Output out(compress, 300);
    ASSERT_TRUE(out.queue(frame_of(200)));
    EXPECT_FALSE(out.queue(frame_of(101))) << "one byte past the budget";
    EXPECT_EQ(out.output->running_total(), 200u);
    EXPECT_TRUE(out.queue(frame_of(100))) << "a total equal to the budget passes";
    EXPECT_EQ(out.output->running_total(), 300u);
  }
}

TEST(LinkSyncOutput, AnUncompressedFrameIsWrittenAsItIsAndCounted) {
  Output out(false);
  const std::string frame = frame_of(64, 8029);
  ASSERT_TRUE(out.queue(frame));
  EXPECT_EQ(out.wire->taken(), frame);
  EXPECT_EQ(out.sent->load(), 64u);
  EXPECT_EQ(out.output->pending_batch(), 0u);
}

TEST(LinkSyncOutput, NothingIsTakenOnceStopping) {
  for (const bool compress : {false, true}) {
    Output out(compress);
    ASSERT_TRUE(out.stop_sender->send(true));
    EXPECT_FALSE(out.queue(frame_of(64)));
    EXPECT_EQ(out.output->running_total(), 0u);
    EXPECT_EQ(out.output->pending_batch(), 0u);
    EXPECT_TRUE(out.wire->taken().empty());
  }
}

TEST(LinkSyncOutput, AFailedWriteKeepsTheTotalAndTheBatch) {
  Output plain(false);
  plain.wire->at_once_error = std::make_error_code(std::errc::connection_reset);
  EXPECT_FALSE(plain.queue(frame_of(64)));
  EXPECT_EQ(plain.output->running_total(), 0u);

  Output batched(true);
  ASSERT_TRUE(batched.queue(frame_of(3000)));
  batched.wire->at_once_error = std::make_error_code(std::errc::connection_reset);
  EXPECT_FALSE(batched.queue(frame_of(2000))) << "the flush it needed failed";
  EXPECT_EQ(batched.output->running_total(), 3000u);
  EXPECT_EQ(batched.output->pending_batch(), 3000u);
  EXPECT_FALSE(batched.flush());
  EXPECT_EQ(batched.output->pending_batch(), 3000u);
  EXPECT_EQ(batched.sent->load(), 0u);
}

TEST(LinkSendWithDeadline, GivesUpWhenTheDeadlineComesFirst) {
  auto wire = std::make_shared<FakeWire>();
  FakeLinkStream stream{wire};
  const auto frame = protocol::Bytes::copy_of(frame_of(64));
  // A time limit too large to add to the clock gives no deadline: refused at once.
  EXPECT_FALSE(run(send_link_frame_with_deadline(stream, frame, std::nullopt)));
  EXPECT_FALSE(run(send_link_frame_with_deadline(stream, frame, LinkSyncClock::now() - std::chrono::seconds(1))));
  EXPECT_TRUE(wire->taken().empty());

  wire->room = 10;  // the peer takes ten bytes and then stops reading
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  const auto started = LinkSyncClock::now();
  EXPECT_FALSE(
      run(send_link_frame_with_deadline(stream, frame, started + std::chrono::milliseconds(50), sent)));
  EXPECT_GE(LinkSyncClock::now() - started, std::chrono::milliseconds(50));
  EXPECT_FALSE(wire->has_waiting()) << "the waiting write was cancelled";
  EXPECT_EQ(sent->load(), 0u) << "a write that did not finish counts nothing";
}

}  // namespace
}  // namespace korvane::server_link
