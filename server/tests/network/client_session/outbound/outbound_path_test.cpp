// The outbound path over a scripted stream whose writes can be held back.
#include "outbound_path_fixture.hpp"

namespace korvane::open_nap_session {
namespace outbound_path_test {

TEST_F(OutboundPathTest, TheBacklogTakesMessagesWhileItHoldsLessThanItsLimit) {
  make_path(100);
  const std::string big(496, 'x');  // one 500-byte frame
  struct Step {
    std::optional<sr::EgressMessage> message;  // none: every sender gone
    StepResult result;
    std::uint64_t backlog_bytes;
  };
  std::vector<Step> steps;
  steps.push_back({frames_message(frame(1, big)), std::nullopt, 500});
  steps.push_back({frames_message(frame(2, "")), SessionExitReason::of(Kind::Backpressure), 500});
  steps.push_back({sr::EgressMessage::shutdown(), SessionExitReason::of(Kind::Shutdown), 500});
  steps.push_back({std::nullopt, SessionExitReason::of(Kind::Io), 500});
  for (auto& step : steps) {
    EXPECT_EQ(path->push_outbound_batch(std::move(step.message)), step.result);
    EXPECT_EQ(path->backlog_bytes(), step.backlog_bytes);
  }
  EXPECT_FALSE(path->backlog_has_room());

  // Drained, the backlog has room again; a barrier takes no bytes, and the message that brings
  // it to its limit is the last it takes.
  EXPECT_EQ(run([](OutboundPath& p) { return p.drain_outbound_backlog(); }), std::nullopt);
  EXPECT_EQ(wire->written(), std::vector<std::string>{frame(1, big)});
  EXPECT_TRUE(path->backlog_has_room());
  auto [completion, completed] = rt::oneshot::channel<void>();
  EXPECT_EQ(path->push_outbound_batch(frames_message(frame(3, std::string(46, 'y')))), std::nullopt);
  EXPECT_EQ(path->push_outbound_batch(sr::EgressMessage::share_settle_request(std::move(completion))), std::nullopt);
  EXPECT_EQ(path->push_outbound_batch(frames_message(frame(4, std::string(60, 'z')))), std::nullopt);
  EXPECT_EQ(path->backlog_bytes(), 114u);
  EXPECT_FALSE(path->backlog_has_room());
  EXPECT_EQ(path->push_outbound_batch(frames_message(frame(5, ""))), SessionExitReason::of(Kind::Backpressure));
}

// A write that waits for the socket while senders keep queueing: once the backlog is full the
// rest stays on the queue, held by the queue's own budget, and is written in order after the
// backlog. Only a sender that finds the queue full as well ends the session (it raises the stop
// signal, as every sender does on a refusal).
TEST_F(OutboundPathTest, AStalledWriteFillsTheBacklogThenLeavesTheRestOnTheQueue) {
  const std::string big = frame(2, std::string(496, 'x'));
  const std::string c = frame(3, "c");
  const std::string d = frame(4, "d");
  make_path(100);
  auto write = start_held_write(frame(1, "direct"));
  // The session's own fields are read only once its task is joined; while the write is pending
  // the queue's budget (an atomic) shows what the session took: big left the queue for the
  // backlog when the budget is back at 0.
  const auto in_flight = [this] { return path->egress().budget()->in_flight.load(); };
  queue(frames_message(big));
  ASSERT_TRUE(eventually([&] { return in_flight() == 0; }));
  queue(frames_message(c));
  queue(frames_message(d));
  const auto left_on_queue = sr::egress_charge(frames_message(c)) + sr::egress_charge(frames_message(d));
  std::this_thread::sleep_for(20ms);  // room for a wrong take to show
  EXPECT_EQ(in_flight(), left_on_queue);
  wire->release();
  EXPECT_EQ(join(write), std::nullopt);
  EXPECT_EQ(run([](OutboundPath& p) { return p.flush_outbound(); }), std::nullopt);
  EXPECT_EQ(wire->written(), (std::vector<std::string>{frame(1, "direct"), big + c + d}));

  // Twice over: the backlog full and the queue refusing its senders.
  auto stalled = start_held_write(frame(1, "direct"));
  queue(frames_message(big));
  ASSERT_TRUE(eventually([&] { return in_flight() == 0; }));
  const std::string filler(1000, 'f');
  for (int sent = 0;; ++sent) {
    ASSERT_LT(sent, 1000) << "the queue never refused";
    auto refused = sr::try_send_user_egress(*egress, frames_message(frame(5, filler)));
    if (refused) continue;
    EXPECT_EQ(refused.error().kind, sr::EgressSendErrorKind::Full);
    sr::raise_stop_signal(*egress);
    break;
  }
  EXPECT_EQ(join(stalled), SessionExitReason::of(Kind::Backpressure));
  EXPECT_EQ(wire->cancels, 1);
}

TEST_F(OutboundPathTest, AStalledWriteEndsAtOnceOnShutdownOrBackpressure) {
  struct Case {
    std::string name;
    std::function<void(OutboundPathTest&)> trigger;
    SessionExitReason result;
  };
  const std::vector<Case> cases{
      {"shutdown signal", [](OutboundPathTest& t) { t.shutdown->send(true); }, SessionExitReason::of(Kind::Shutdown)},
      {"shutdown signal gone", [](OutboundPathTest& t) { t.shutdown.reset(); }, SessionExitReason::of(Kind::Shutdown)},
      {"shutdown message", [](OutboundPathTest& t) { t.queue(sr::EgressMessage::shutdown()); },
       SessionExitReason::of(Kind::Shutdown)},
      {"backpressure signal", [](OutboundPathTest& t) { sr::raise_stop_signal(*t.egress); },
       SessionExitReason::of(Kind::Backpressure)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wire = std::make_shared<Wire>();
    make_path(1000);
    auto write = start_held_write(frame(1, "stalled"));
    c.trigger(*this);
    EXPECT_EQ(join(write), c.result);
    EXPECT_EQ(wire->cancels, 1);
    EXPECT_FALSE(wire->holding());
  }
}

// A run the stream takes at once still ends with a signal that was already due: the signals
// come before the write's end. A message waiting in the queue does not: the write's end comes
// before the queue, and the message stays for the next step.
TEST_F(OutboundPathTest, AWriteTakenAtOnceStillEndsOnASignalAlreadyDue) {
  struct Case {
    std::string name;
    std::function<void(OutboundPathTest&)> trigger;
    StepResult result;
  };
  const std::vector<Case> cases{
      {"nothing due", [](OutboundPathTest&) {}, std::nullopt},
      {"shutdown signal", [](OutboundPathTest& t) { t.shutdown->send(true); }, SessionExitReason::of(Kind::Shutdown)},
      {"shutdown signal gone", [](OutboundPathTest& t) { t.shutdown.reset(); }, SessionExitReason::of(Kind::Shutdown)},
      {"backpressure signal", [](OutboundPathTest& t) { sr::raise_stop_signal(*t.egress); },
       SessionExitReason::of(Kind::Backpressure)},
      {"shutdown message queued", [](OutboundPathTest& t) { t.queue(sr::EgressMessage::shutdown()); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wire = std::make_shared<Wire>();
    make_path(1000);
    c.trigger(*this);
    EXPECT_EQ(run([](OutboundPath& p) { return p.write_outbound_bytes(bytes(frame(1, "at once"))); }), c.result);
    EXPECT_EQ(wire->written(), std::vector<std::string>{frame(1, "at once")});
    EXPECT_EQ(path->last_written_frame().has_value(), !c.result.has_value());
  }
}

// A write given a deadline (the one before login) that is still held when the deadline passes
// ends with LoginTimeout, the write stopped; one that the stream takes goes out as any other.
TEST_F(OutboundPathTest, AWriteHeldPastItsDeadlineEndsWithLoginTimeout) {
  make_path(1000);
  {
    std::lock_guard lock{wire->mutex};
    wire->hold_next = true;
  }
  const auto started = std::chrono::steady_clock::now();
  const auto held = run([&](OutboundPath& p) { return p.write_outbound_bytes(bytes(frame(3, "ack")), started + 100ms); });
  EXPECT_EQ(held, SessionExitReason::of(Kind::LoginTimeout));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  EXPECT_EQ(wire->cancels, 1);
  EXPECT_FALSE(wire->holding());
  const auto taken = run([&](OutboundPath& p) { return p.write_outbound_bytes(bytes(frame(3, "ack")), started + 1h); });
  EXPECT_EQ(taken, std::nullopt);
  EXPECT_EQ(wire->written(), std::vector<std::string>{frame(3, "ack")});
}

TEST_F(OutboundPathTest, ABarrierCompletesOnlyAfterTheMessagesTakenBeforeIt) {
  make_path(1000);
  auto [completion, completed] = rt::oneshot::channel<void>();
  auto write = start_held_write(frame(1, "first"));
  queue(frames_message(frame(2, "second")));
  queue(sr::EgressMessage::share_settle_request(std::move(completion)));
  queue(frames_message(frame(3, "third")));
  // All three are taken into the backlog while the write is held (their charges come back).
  ASSERT_TRUE(eventually([&] { return path->egress().budget()->in_flight.load() == 0; }));
  wire->release();
  EXPECT_EQ(join(write), std::nullopt);
  EXPECT_EQ(completed.try_recv().error(), rt::TryRecvError::Empty);
  EXPECT_FALSE(path->has_barriers());

  // The loop drains the backlog; the barrier reaches the list only once "second" is written.
  EXPECT_EQ(run([](OutboundPath& p) { return p.drain_outbound_backlog(); }), std::nullopt);
  EXPECT_EQ(wire->written(), (std::vector<std::string>{frame(1, "first"), frame(2, "second"), frame(3, "third")}));
  ASSERT_TRUE(path->has_barriers());
  EXPECT_EQ(completed.try_recv().error(), rt::TryRecvError::Empty);
  path->complete_barriers();
  EXPECT_TRUE(completed.try_recv().has_value());
}

TEST_F(OutboundPathTest, TargetedMessages) {
  const sr::SessionHandle handle{sr::SessionId{}, 4};
  struct Case {
    std::string name;
    sr::EgressMessage::Kind kind;
    std::uint64_t generation;
    bool same_flag;
    bool open;
    StepResult result;
    bool written;
    bool mark_cleared;
    bool backpressure_raised;
  };
  using MK = sr::EgressMessage::Kind;
  const std::vector<Case> cases{
      {"close for this session", MK::FramesThenClose, 4, true, true, SessionExitReason::of(Kind::Shutdown), true,
       false, false},
      {"frames for this session", MK::FramesForSession, 4, true, true, std::nullopt, true, false, false},
      {"close for an older generation", MK::FramesThenClose, 3, true, true, std::nullopt, false, true, false},
      {"frames for an older generation", MK::FramesForSession, 3, true, true, std::nullopt, false, false, false},
      {"close through another queue", MK::FramesThenClose, 4, false, true, std::nullopt, false, true, false},
      {"frames while the queue is closed", MK::FramesForSession, 4, true, false,
       SessionExitReason::of(Kind::Backpressure), false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wire = std::make_shared<Wire>();
    make_path(1000);
    auto flag = std::make_shared<std::atomic<bool>>(c.open);
    path->identity = OutboundIdentity{handle, flag};
    bool cleared = false;
    path->clear_termination_mark = [&] { cleared = true; };
    auto watcher = egress->stop_signal.subscribe();
    const sr::EgressTarget target{handle.id, c.generation,
                                  c.same_flag ? flag : std::make_shared<std::atomic<bool>>(true)};
    auto message = sr::EgressMessage::targeted(c.kind, target, {bytes(frame(404, "bye"))});
    EXPECT_EQ(run([&](OutboundPath& p) { return p.deliver_egress_message(std::move(message)); }), c.result);
    EXPECT_EQ(!wire->written().empty(), c.written);
    EXPECT_EQ(cleared, c.mark_cleared);
    EXPECT_EQ(watcher.has_changed().value(), c.backpressure_raised);
  }
}

TEST_F(OutboundPathTest, FlushTakesWhatIsWaitingWithoutWaiting) {
  make_path(1000);
  EXPECT_EQ(run([](OutboundPath& p) { return p.flush_outbound(); }), std::nullopt);
  queue(frames_message(frame(1, "a")));
  queue(frames_message(frame(2, "b")));
  EXPECT_EQ(run([](OutboundPath& p) { return p.flush_outbound(); }), std::nullopt);
  // Both in one write: the frames waiting behind a message go with it.
  EXPECT_EQ(wire->written(), (std::vector<std::string>{frame(1, "a") + frame(2, "b")}));
  // Every sender gone (the test's clone and the registry's): the queue reports closed.
  egress.reset();
  EXPECT_EQ(run([](OutboundPath& p) { return p.flush_outbound(); }), SessionExitReason::of(Kind::Io));
}

// A recipient whose senders queue faster than it writes one message at a time keeps up by
// writing what waits behind a message with it; the order is the order taken, whatever the kind.
TEST_F(OutboundPathTest, TheFramesWaitingBehindAMessageGoInItsWriteInTheOrderTaken) {
  const std::string a = frame(1, "aaaaaa");
  const std::string b = frame(2, "bbbbbb");
  const std::string c = frame(3, "cccccc");
  const std::string d = frame(4, "dddddd");
  const std::string p = frame(5, "probe");
  struct Case {
    std::string name;
    std::function<void(OutboundPathTest&)> arrange;
    std::vector<std::string> written;
  };
  const std::vector<Case> cases{
      {"queued messages go in one write",
       [&](OutboundPathTest& t) {
         for (const auto& one : {a, b, c}) t.queue(frames_message(one));
       },
       {a + b + c}},
      {"the chunks of one message and those behind it",
       [&](OutboundPathTest& t) {
         t.queue(sr::EgressMessage::plain_frames({bytes(a), bytes(b)}));
         t.queue(frames_message(c));
       },
       {a + b + c}},
      {"the backlog comes before the queue",
       [&](OutboundPathTest& t) {
         t.queue(frames_message(c));
         EXPECT_EQ(t.path->push_outbound_batch(frames_message(a)), std::nullopt);
         EXPECT_EQ(t.path->push_outbound_batch(frames_message(b)), std::nullopt);
       },
       {a + b + c}},
      {"a message of another kind ends the gathering and is delivered in its place",
       [&](OutboundPathTest& t) {
         t.queue(frames_message(a));
         auto [completion, done] = rt::oneshot::channel<void>();
         t.queue(sr::EgressMessage::probe(std::move(completion), {bytes(p)}));
         t.queue(frames_message(b));
       },
       {a, p, b}},
      {"a write gathers up to the container limit; the rest goes in the next",
       [&](OutboundPathTest& t) {
         t.path->container_limit = 20;  // two of these frames
         for (const auto& one : {a, b, c, d}) t.queue(frames_message(one));
       },
       {a + b, c + d}},
  };
  // The same on a stream that writes at once, where the frames go in one gathered write.
  for (const bool gathering : {false, true}) {
    for (const auto& c_ : cases) {
      SCOPED_TRACE(c_.name + (gathering ? " (gathered)" : " (joined)"));
      wire = std::make_shared<Wire>();
      make_path(1000, gathering);
      c_.arrange(*this);
      EXPECT_EQ(run([](OutboundPath& path) { return path.flush_outbound(); }), std::nullopt);
      EXPECT_EQ(wire->written(), c_.written);
      EXPECT_EQ(path->backlog_bytes(), 0u);
    }
  }
}

// A gathered write: at most kGatherParts runs, then the container limit's bytes; what the
// connection does not take at once is written whole after it, in order; oversize frames are
// dropped from it as from a run, and a failure of the write at once ends the session.
TEST_F(OutboundPathTest, AGatheredWriteKeepsItsBoundsAndTheRestOfAPartialWrite) {
  const auto numbered = [](std::size_t n) { return frame(403, "#lobby m " + std::to_string(n)); };
  const auto take_one = [](OutboundPath& p) -> rt::Awaitable<StepResult> {
    auto [state, message] = p.try_recv_egress();
    co_return co_await p.deliver_egress_message(std::move(message));
  };

  // More frames than one gathered write takes: the first write takes kGatherParts, and the rest
  // waits on the queue for the session's next turn.
  wire = std::make_shared<Wire>();
  make_path(1000, true, 256 * 1024);
  std::string all;
  for (std::size_t n = 0; n < kGatherParts + 10; ++n) {
    all += numbered(n);
    queue(frames_message(numbered(n)));
  }
  EXPECT_EQ(run(take_one), std::nullopt);
  EXPECT_EQ(wire->gathered_parts, std::vector<std::size_t>{kGatherParts});
  std::size_t first_bytes = 0;
  for (std::size_t n = 0; n < kGatherParts; ++n) first_bytes += numbered(n).size();
  ASSERT_EQ(wire->written().size(), 1u);
  EXPECT_EQ(wire->written()[0], all.substr(0, first_bytes));
  // The burst's room (32 KiB) is not kept; a small write's is.
  EXPECT_EQ(path->kept_gather_capacity(), 0u);
  EXPECT_EQ(run([](OutboundPath& p) { return p.flush_outbound(); }), std::nullopt);
  EXPECT_EQ(wire->gathered_parts, (std::vector<std::size_t>{kGatherParts, 10}));
  ASSERT_EQ(wire->written().size(), 2u);
  EXPECT_EQ(wire->written()[0] + wire->written()[1], all);
  EXPECT_GE(path->kept_gather_capacity(), 10u);
  EXPECT_LE(path->kept_gather_capacity(), kKeptGatherParts);

  // The connection takes 9 bytes at once (the first frame and part of the second): the rest of
  // the gathered run follows in one write, and an oversize frame among them is left out; the
  // frame past the container limit's bytes goes in the next write.
  wire = std::make_shared<Wire>();
  make_path(1000, true);
  path->container_limit = 40;
  wire->at_once_limit = 9;
  const std::string a = frame(1, "aaa"), b = frame(2, "bbbbbb"), big = frame(3, std::string(41, 'x')),
                    c = frame(4, "c");
  for (const auto& one : {a, b, big, c}) queue(frames_message(one));
  EXPECT_EQ(run([](OutboundPath& p) { return p.flush_outbound(); }), std::nullopt);
  EXPECT_EQ(wire->written(), (std::vector<std::string>{(a + b).substr(0, 9), (a + b).substr(9), c}));
  EXPECT_EQ(wire->gathered_parts, (std::vector<std::size_t>{2, 1}));
  ASSERT_TRUE(path->last_written_frame());
  EXPECT_EQ(path->last_written_frame()->message_type, 4);

  wire = std::make_shared<Wire>();
  make_path(1000, true);
  wire->fail_with = std::make_error_code(std::errc::connection_reset);
  queue(frames_message(a));
  EXPECT_EQ(run(take_one), SessionExitReason::of(Kind::PeerClosed));
}

TEST_F(OutboundPathTest, OversizeFramesAreDroppedAndLoggedOncePerType) {
  make_path(1000);
  path->container_limit = 4;
  struct Case {
    std::string run;
    std::vector<std::string> written;  // runs reaching the stream
    std::vector<std::string> lines;
  };
  const std::string ctx = "user=ann ip=192.0.2.1";
  const std::vector<Case> cases{
      {frame(1, "ok") + frame(2, "four"), {frame(1, "ok") + frame(2, "four")}, {}},
      {frame(1, "ok") + std::string("\x05\x00", 2), {frame(1, "ok") + std::string("\x05\x00", 2)},
       {"KORVANE_FRAME_UNPARSED_TAIL " + ctx + " bytes=2"}},
      {frame(7, "toolong") + frame(1, "a") + frame(7, "again!") + frame(8, "other") + frame(2, "b"),
       {frame(1, "a") + frame(2, "b")},
       {"KORVANE_FRAME_OVERSIZE_DROPPED " + ctx + " message_type=7 payload_bytes=7 limit=4",
        "KORVANE_FRAME_OVERSIZE_DROPPED " + ctx + " message_type=8 payload_bytes=5 limit=4"}},
      {frame(7, "still too long"), {}, {}},  // nothing left: no write; type 7 already logged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    wire->runs.clear();
    lines.clear();
    EXPECT_EQ(run([&](OutboundPath& p) { return p.write_outbound_bytes(bytes(c.run)); }), std::nullopt);
    EXPECT_EQ(wire->written(), c.written);
    EXPECT_EQ(logged(), c.lines);
  }
}

// The context is made when a line is written: a session that logged in since it started is
// named by its user, not as the anonymous connection it was.
TEST_F(OutboundPathTest, ALineNamesTheSessionAsItIsWhenWritten) {
  make_path(1000);
  path->container_limit = 4;
  std::string user = "-";
  path->log_context = [&user] { return "user=" + user + " ip=192.0.2.1"; };
  EXPECT_EQ(run([&](OutboundPath& p) { return p.write_outbound_bytes(bytes(frame(7, "toolong"))); }), std::nullopt);
  user = "ann";
  EXPECT_EQ(run([&](OutboundPath& p) { return p.write_outbound_bytes(bytes(frame(8, "toolong"))); }), std::nullopt);
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "KORVANE_FRAME_OVERSIZE_DROPPED user=- ip=192.0.2.1 message_type=7 payload_bytes=7 limit=4",
                          "KORVANE_FRAME_OVERSIZE_DROPPED user=ann ip=192.0.2.1 message_type=8 payload_bytes=7 limit=4"}));
}

TEST_F(OutboundPathTest, WriteFailuresAndTheLastWrittenFrame) {
  const std::vector<std::pair<std::errc, Kind>> table{
      {std::errc::connection_reset, Kind::PeerClosed},
      {std::errc::connection_aborted, Kind::PeerClosed},
      {std::errc::broken_pipe, Kind::PeerClosed},
      {std::errc::io_error, Kind::Io},
      {std::errc::timed_out, Kind::Io},
  };
  for (const auto& [error, kind] : table) {
    wire = std::make_shared<Wire>();
    make_path(1000);
    wire->fail_with = std::make_error_code(error);
    EXPECT_EQ(run([](OutboundPath& p) { return p.write_outbound_bytes(bytes(frame(1, "x"))); }),
              SessionExitReason::of(kind))
        << static_cast<int>(error);
    EXPECT_FALSE(path->last_written_frame().has_value());
  }

  // Once the session outlives its client, a write the client no longer takes ends nothing and
  // every later write is dropped (on either kind of stream); any other failure still ends it.
  for (const bool gathering : {false, true}) {
    for (const auto& [error, kind] : table) {
      wire = std::make_shared<Wire>();
      make_path(1000, gathering);
      path->outlives_peer = true;
      wire->fail_with = std::make_error_code(error);
      const bool gone = kind == Kind::PeerClosed;
      queue(frames_message(frame(2, "queued")));
      const auto first = run([](OutboundPath& p) -> rt::Awaitable<StepResult> {
        auto [state, message] = p.try_recv_egress();
        co_return co_await p.deliver_egress_message(std::move(message));
      });
      EXPECT_EQ(first, gone ? StepResult() : StepResult(SessionExitReason::of(kind))) << static_cast<int>(error);
      EXPECT_EQ(path->peer_gone(), gone);
      wire->fail_with.reset();
      if (gone) {
        EXPECT_EQ(run([](OutboundPath& p) { return p.write_outbound_bytes(bytes(frame(1, "after"))); }), std::nullopt);
        EXPECT_TRUE(wire->written().empty());
      }
    }
  }

  wire = std::make_shared<Wire>();
  make_path(1000);
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  path->transmitted_bytes = counter;
  EXPECT_EQ(run([](OutboundPath& p) { return p.write_outbound_bytes(bytes(frame(3, "ab") + frame(9, "xyz"))); }),
            std::nullopt);
  ASSERT_TRUE(path->last_written_frame().has_value());
  EXPECT_EQ(path->last_written_frame()->message_type, 9);
  EXPECT_EQ(path->last_written_frame()->payload_bytes, 3u);
  EXPECT_EQ(counter->load(), 13u);
}

TEST_F(OutboundPathTest, OnlyTheFirstSlowWriteIsLogged) {
  make_path(1000);
  path->slow_write_threshold = std::chrono::nanoseconds(0);
  EXPECT_EQ(run([](OutboundPath& p) { return p.write_outbound_bytes(bytes(frame(201, "r"))); }), std::nullopt);
  EXPECT_EQ(run([](OutboundPath& p) { return p.write_outbound_bytes(bytes(frame(202, "s"))); }), std::nullopt);
  const auto written = logged();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].starts_with("KORVANE_SLOW_WRITE user=ann ip=192.0.2.1 message_type=201 waited_ms="))
      << written[0];
}

TEST_F(OutboundPathTest, AProbeCompletesOnceTheClientSentDataAfterIt) {
  make_path(1000);
  path->unread_input_bytes = [] { return std::uint64_t{10}; };
  auto [completion, completed] = rt::oneshot::channel<void>();
  auto probe = sr::EgressMessage::probe(std::move(completion), {bytes(frame(751, ""))});
  EXPECT_EQ(run([&](OutboundPath& p) { return p.deliver_egress_message(std::move(probe)); }), std::nullopt);
  EXPECT_EQ(wire->written(), std::vector<std::string>{frame(751, "")});
  path->charge_probes(4);   // input that was already there before the probe
  path->charge_probes(6);
  EXPECT_EQ(completed.try_recv().error(), rt::TryRecvError::Empty);
  path->charge_probes(1);  // the first byte sent after it
  EXPECT_TRUE(completed.try_recv().has_value());
}

TEST_F(OutboundPathTest, ResultChunksAreJoinedUpToTheContainerLimit) {
  make_path(1000);
  path->container_limit = 10;
  struct Case {
    std::string first;
    std::vector<std::string> waiting;
    std::string result;
    std::size_t left_waiting;
  };
  const std::vector<Case> cases{
      {"0123456789", {"ab"}, "0123456789", 1},  // long enough already
      {"abc", {}, "abc", 0},
      {"abc", {"defg", "hijkl", "mn"}, "abcdefghijkl", 1},  // the chunk that reaches the limit is taken whole
      {"abc", {"de"}, "abcde", 0},
  };
  for (const auto& c : cases) {
    std::deque<std::string> waiting(c.waiting.begin(), c.waiting.end());
    const auto next = [&]() -> std::optional<protocol::Bytes> {
      if (waiting.empty()) return std::nullopt;
      auto chunk = bytes(waiting.front());
      waiting.pop_front();
      return chunk;
    };
    EXPECT_EQ(path->coalesce_result_chunks(bytes(c.first), next).view(), c.result);
    EXPECT_EQ(waiting.size(), c.left_waiting);
  }
}

}  // namespace outbound_path_test
}  // namespace korvane::open_nap_session
