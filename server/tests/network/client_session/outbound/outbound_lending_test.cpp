// The outbound path's writer lent to a sender while the session waits idle: when a sender may
// write from its own thread, what it leaves for the session, and that nothing overtakes a frame
// queued before it. Over a scripted stream that takes a set number of bytes at once. The last
// test runs two sender threads against one session task for many rounds and is meant to run
// under ThreadSanitizer too (KORVANE_TSAN=1 bash scripts/test.sh); the rounds come from
// KORVANE_RACE_ROUNDS.
#include "network/client_session/outbound/outbound_path.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::open_nap_session {
namespace outbound_lending_test {

namespace sr = session_registry;
using Kind = SessionExitReason::Kind;

std::string frame(std::uint16_t type, std::string_view payload) {
  return protocol::encode_frame_bytes(type, payload, 65535).value().to_string();
}

sr::EgressMessage frames_message(const std::string& text) {
  return sr::EgressMessage::one_frame(protocol::Bytes::from_string(std::string(text)));
}

// The bytes on the connection in order, whichever way they went.
struct Wire {
  std::mutex mutex;
  std::string bytes;
  std::size_t at_once_limit = std::string::npos;  // what one write at once takes
  int short_every = 0;                            // when set, every nth write at once takes 100 bytes at most
  std::function<void()> before_at_once;           // run by each write at once before it takes bytes
  std::optional<std::error_code> at_once_error;
  int at_once_calls = 0;
  int handler_writes = 0;
};

class CountingStream final : public OutboundStream {
 public:
  explicit CountingStream(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  void start_write(protocol::Bytes run, std::function<void(std::error_code)> done) override {
    {
      std::lock_guard lock{wire_->mutex};
      ++wire_->handler_writes;
      wire_->bytes.append(run.view());
    }
    done({});
  }
  void cancel_write() override {}
  bool writes_at_once() const override { return true; }
  AtOnce write_at_once(std::string_view bytes) override {
    if (wire_->before_at_once) wire_->before_at_once();
    std::lock_guard lock{wire_->mutex};
    ++wire_->at_once_calls;
    if (wire_->at_once_error) return AtOnce{0, *wire_->at_once_error};
    auto taken = std::min(bytes.size(), wire_->at_once_limit);
    if (wire_->short_every > 0 && wire_->at_once_calls % wire_->short_every == 0) taken = std::min<std::size_t>(taken, 100);
    wire_->bytes.append(bytes.substr(0, taken));
    return AtOnce{taken, {}};
  }

 private:
  std::shared_ptr<Wire> wire_;
};

class OutboundLendingTest : public ::testing::Test {
 public:
  OutboundLendingTest() { make(); }

  // A fresh session path and connection.
  void make() {
    path.reset();
    egress.reset();
    wire = std::make_shared<Wire>();
    transmitted->store(0);
    lines.clear();
    auto channel = sr::create_client_egress(kEgressByteLimit);
    egress.emplace(channel.egress);
    path.emplace(std::move(channel.receiver), egress->stop_signal, std::nullopt);
    path->stream = std::make_unique<CountingStream>(wire);
    path->transmitted_bytes = transmitted;
    path->write_line = [this](std::string_view line) { lines.emplace_back(line); };
    egress->direct_writer = path->lend_to_senders();
  }

  // A sender's offer, as a private message's delivery makes it.
  bool offer(const std::string& text) {
    rt::mpsc::DeferredWakes wakes;
    auto sent = sr::try_send_user_egress_now(*egress, frames_message(text), wakes);
    wakes.forget();
    return sent.has_value();
  }
  // The same from a sender's thread, whose delivery wakes the session as the server's does.
  bool offer_waking(const std::string& text) {
    rt::mpsc::DeferredWakes wakes;
    auto sent = sr::try_send_user_egress_now(*egress, frames_message(text), wakes);
    rt::mpsc::wake_as_continuation(std::move(wakes));
    return sent.has_value();
  }
  std::string on_wire() {
    std::lock_guard lock{wire->mutex};
    return wire->bytes;
  }
  // The session's turn: everything queued delivered, as its idle wait does after a take.
  StepResult session_delivers_queue() {
    return rt::block_on(runtime, [](OutboundPath& p) -> rt::Awaitable<StepResult> {
      co_return co_await p.flush_outbound();
    }(*path));
  }
  StepResult session_writes(std::string text) {
    return rt::block_on(runtime, [](OutboundPath& p, std::string run) -> rt::Awaitable<StepResult> {
      co_return co_await p.write_outbound_bytes(protocol::Bytes::from_string(std::move(run)));
    }(*path, std::move(text)));
  }
  std::size_t queued() const { return egress->frame_sender.occupied_slots(); }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();
  std::shared_ptr<std::atomic<std::uint64_t>> transmitted = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<sr::UserEgress> egress;
  std::optional<OutboundPath> path;
  std::vector<std::string> lines;
};

TEST_F(OutboundLendingTest, ASenderWritesAtOnceOnlyWhileTheSessionWaitsIdleWithNothingBeforeIt) {
  const std::string a = frame(205, "alice first");
  const std::string b = frame(205, "alice second");
  struct Case {
    std::string name;
    std::function<void(OutboundLendingTest&, std::optional<OutboundPath::IdleWriterLease>&)> before;
    bool written_at_once;
  };
  const std::vector<Case> cases{
      {"idle, queue empty", [](auto& t, auto& lease) { lease.emplace(*t.path); }, true},
      {"no lease: the session is busy", [](auto&, auto&) {}, false},
      {"a message queued before it", [](auto& t, auto& lease) {
         ASSERT_TRUE(sr::try_send_user_egress(*t.egress, frames_message(frame(404, "queued first"))));
         lease.emplace(*t.path);
       }, false},
      {"the lease ended", [](auto& t, auto& lease) {
         lease.emplace(*t.path);
         lease.reset();
       }, false},
      {"the session wrote during the lease", [](auto& t, auto& lease) {
         lease.emplace(*t.path);
         EXPECT_EQ(t.session_writes(frame(401, "own answer")), std::nullopt);
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    std::optional<OutboundPath::IdleWriterLease> lease;
    c.before(*this, lease);
    const std::string before = on_wire();
    const std::size_t queued_before = queued();
    ASSERT_TRUE(offer(a));
    if (c.written_at_once) {
      EXPECT_EQ(on_wire(), before + a);
      EXPECT_EQ(queued(), queued_before);
      EXPECT_EQ(transmitted->load(), a.size());
      ASSERT_TRUE(path->last_written_frame());
      EXPECT_EQ(path->last_written_frame()->message_type, 205);
    } else {
      EXPECT_EQ(on_wire(), before);
      EXPECT_EQ(queued(), queued_before + 1);
    }
    // The next frame of the same sender never passes the first, however the first went.
    ASSERT_TRUE(offer(b));
    lease.reset();
    EXPECT_EQ(session_delivers_queue(), std::nullopt);
    const std::string wire_bytes = on_wire();
    ASSERT_NE(wire_bytes.find(a), std::string::npos);
    EXPECT_LT(wire_bytes.find(a), wire_bytes.find(b));
    EXPECT_EQ(queued(), 0u);
  }
}

TEST_F(OutboundLendingTest, WhatTheConnectionDoesNotTakeAtOnceTheSessionWritesBeforeAnythingElse) {
  const std::string lent = frame(205, "alice a long enough private message");
  const std::string second = frame(205, "a second frame of the same message");
  const std::string later = frame(205, "bob after");
  wire->at_once_limit = 5;
  std::optional<OutboundPath::IdleWriterLease> lease;
  lease.emplace(*path);
  {
    rt::mpsc::DeferredWakes wakes;
    std::vector<protocol::Bytes> frames;
    frames.push_back(protocol::Bytes::from_string(std::string(lent)));
    frames.push_back(protocol::Bytes::from_string(std::string(second)));
    ASSERT_TRUE(sr::try_send_user_egress_now(*egress, sr::EgressMessage::plain_frames(std::move(frames)), wakes));
    wakes.forget();
  }
  EXPECT_EQ(on_wire(), lent.substr(0, 5));
  EXPECT_EQ(queued(), 1u);  // the session's wake-up
  // While the rest waits, no sender writes at once: the frame is queued behind it.
  ASSERT_TRUE(offer(later));
  EXPECT_EQ(queued(), 2u);
  lease.reset();
  wire->at_once_limit = std::string::npos;
  EXPECT_EQ(session_delivers_queue(), std::nullopt);
  EXPECT_EQ(on_wire(), lent + second + later);
  EXPECT_EQ(transmitted->load(), lent.size() + second.size() + later.size());

  // The session's own answer also writes a waiting rest first.
  wire->at_once_limit = 3;
  lease.emplace(*path);
  ASSERT_TRUE(offer(lent));
  lease.reset();
  EXPECT_EQ(session_writes(frame(401, "own")), std::nullopt);
  EXPECT_EQ(on_wire(), lent + second + later + lent + frame(401, "own"));
}

TEST_F(OutboundLendingTest, ALentWriteGoesThroughTheSessionsOutboundRules) {
  // A failed write ends the session at its next delivery, as its own failed write would.
  wire->at_once_error = std::make_error_code(std::errc::broken_pipe);
  {
    const OutboundPath::IdleWriterLease lease{*path};
    ASSERT_TRUE(offer(frame(205, "to a closed peer")));
  }
  EXPECT_EQ(session_delivers_queue(), SessionExitReason::of(Kind::PeerClosed));

  // A frame past the container limit is dropped with its line, the others written.
  make();
  path->container_limit = 8;
  {
    const OutboundPath::IdleWriterLease lease{*path};
    ASSERT_TRUE(offer(frame(205, "far past the container limit") + frame(205, "short")));
  }
  EXPECT_EQ(on_wire(), frame(205, "short"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("KORVANE_FRAME_OVERSIZE_DROPPED"), std::string::npos);
}

// A sender holding the lent writer while the session takes it back: the session waits out the
// write, whose tail and wake-up come after the lease is gone; the next lease is refused while the
// tail waits, and a frame offered meanwhile is queued behind it. Whichever way the two meet, the
// wire holds the lent frame, then the later one, each whole.
TEST_F(OutboundLendingTest, AWriteLeavingATailWhileTheLeaseReturnsIsFinishedBeforeAnythingElse) {
  const std::string lent = frame(205, "alice a private message long enough to leave a tail");
  const std::string later = frame(205, "carol after it");
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    make();
    wire->at_once_limit = 7;
    std::atomic<bool> writing{false};
    std::atomic<bool> returning{false};
    wire->before_at_once = [&] {
      writing = true;
      while (!returning) std::this_thread::yield();
    };
    std::optional<OutboundPath::IdleWriterLease> lease;
    lease.emplace(*path);
    std::thread sender([&] { EXPECT_TRUE(offer_waking(lent)); });
    while (!writing) std::this_thread::yield();
    returning = true;
    lease.reset();  // waits until the sender has let go of the writer
    sender.join();
    wire->before_at_once = nullptr;
    EXPECT_EQ(on_wire(), lent.substr(0, 7));
    lease.emplace(*path);  // refused: the tail waits
    ASSERT_TRUE(offer_waking(later));
    EXPECT_EQ(on_wire(), lent.substr(0, 7));
    lease.reset();
    wire->at_once_limit = std::string::npos;
    EXPECT_EQ(session_delivers_queue(), std::nullopt);
    EXPECT_EQ(on_wire(), lent + later);
  }
}

int race_rounds() {
  const char* text = std::getenv("KORVANE_RACE_ROUNDS");
  const int rounds = text == nullptr ? 0 : std::atoi(text);
  return rounds > 0 ? rounds : 20;
}

// The session's side as its logged-in wait runs it: the writer lent while it waits for the next
// message, the message delivered after the backlog, and every 50 turns an answer of its own (a
// whois, say) written inline. Ends with the reason a delivery gives (Shutdown once the test
// queues it behind everything the senders sent), or at the deadline.
rt::Awaitable<SessionExitReason> serve_reading_session(OutboundPath& path, std::string own_answer) {
  const auto deadline = rt::Clock::now() + std::chrono::seconds(20);
  for (int turn = 1;; ++turn) {
    if (!path.backlog_empty()) {
      if (auto ended = co_await path.drain_outbound_backlog()) co_return *ended;
    }
    std::optional<sr::EgressMessage> taken;
    {
      const OutboundPath::IdleWriterLease lease{path};
      auto woke = co_await rt::select_biased(path.egress_branch(), rt::sleep_until_branch(deadline));
      if (woke.index() == 1) co_return SessionExitReason::of(Kind::LoginTimeout);
      taken = std::move(std::get<0>(woke));
    }
    if (auto ended = co_await path.deliver_after_backlog(std::move(taken))) co_return *ended;
    if (turn % 50 == 0) {
      if (auto ended = co_await path.write_outbound_bytes(protocol::Bytes::from_string(std::string(own_answer)))) {
        co_return *ended;
      }
    }
  }
}

// Two senders write to one recipient at once while its session reads, takes the writer back for
// its own answers and lends it again: written from a sender's thread or queued, every frame
// arrives whole, each sender's in its order, and nothing is left unwritten.
TEST_F(OutboundLendingTest, TwoSendersAtOnceToOneReadingSessionArriveWholeAndInEachSendersOrder) {
  constexpr int kMessages = 300;
  const std::string filler(700, 'x');
  const std::string own_answer = frame(604, "bob own answer");
  const std::vector<std::string> names{"alice", "carol"};
  for (int round = 0; round < race_rounds(); ++round) {
    SCOPED_TRACE(round);
    make();
    wire->short_every = 3;  // a third of the writes at once leave a tail
    // A sender gives up once the session would have timed out, so that a failure ends too.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    std::vector<std::thread> senders;
    for (const auto& name : names) {
      senders.emplace_back([this, &name, &filler, give_up] {
        for (int n = 0; n < kMessages; ++n) {
          const std::string one = frame(205, name + " " + std::to_string(n) + " " + filler);
          // A full queue would end the recipient; here the sender tries again, keeping its order.
          while (!offer_waking(one)) {
            if (std::chrono::steady_clock::now() > give_up) return;
            std::this_thread::yield();
          }
        }
      });
    }
    auto session = rt::spawn(runtime, serve_reading_session(*path, own_answer));
    for (auto& sender : senders) sender.join();
    // Behind everything the senders sent: the session ends once it has written all of it.
    while (!sr::try_send_user_egress(*egress, sr::EgressMessage::shutdown()) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    const auto ended = rt::block_on(runtime, session.join());
    ASSERT_TRUE(ended.has_value());
    ASSERT_EQ(*ended, SessionExitReason::of(Kind::Shutdown)) << "queued " << queued();

    // The wire parsed back frame by frame: whole frames only, each sender's numbers in order.
    std::map<std::string, int> next;
    const std::string written = on_wire();
    std::string_view rest = written;
    while (!rest.empty()) {
      ASSERT_GE(rest.size(), 4u);
      const std::size_t length = static_cast<std::uint8_t>(rest[0]) | (static_cast<std::uint8_t>(rest[1]) << 8);
      ASSERT_GE(rest.size(), 4 + length);
      const std::string_view payload = rest.substr(4, length);
      rest.remove_prefix(4 + length);
      if (payload == "bob own answer") continue;
      const auto space = payload.find(' ');
      ASSERT_NE(space, std::string_view::npos);
      const std::string name(payload.substr(0, space));
      ASSERT_TRUE(name == "alice" || name == "carol") << payload.substr(0, 40);
      EXPECT_EQ(std::string(payload.substr(space + 1)), std::to_string(next[name]) + " " + filler) << name;
      ++next[name];
    }
    EXPECT_EQ(next["alice"], kMessages);
    EXPECT_EQ(next["carol"], kMessages);
  }
}

}  // namespace outbound_lending_test
}  // namespace korvane::open_nap_session
