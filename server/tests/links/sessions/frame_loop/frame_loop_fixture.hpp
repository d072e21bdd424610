#pragma once
// The frame loop's test bench: a runtime with this server's identity, the peer's session and
// any others a test adds, a hook and a notice sink that record what the loop handed them, and
// the loop served from scripted bytes. Also the frames the tests write: envelopes, server
// announcements, relays and compressed containers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "../commit/recording_sync_hook.hpp"
#include "../recording_notice_sink.hpp"
#include "links/sessions/frame_loop/linked_server_frame_loop.hpp"
#include "links/transport/compressed_link_batches.hpp"
#include "messages/links/link_envelope.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/time.hpp"
#include "scripted_frame_source.hpp"

namespace korvane::server_link::frame_loop_test {

namespace transport = server_link_transport;
using testing::ScriptedFrameSource;
using testing::wire_frame;

inline constexpr std::int32_t kOwn = 10;
inline constexpr std::int32_t kPeerId = 20;
inline constexpr LinkGeneration kGeneration = 5;
inline const std::string kPeer = "[peer.example]:8888";
inline const std::string kOther = "[other.example]:8888";

// A Korvane link session of `name` put into the runtime's state as its registration leaves it,
// claimed and routed under `link_id`; the receiving end of its queue.
inline LinkOutboundReceiver add_link_session(LinkRuntime& runtime, const std::string& name, std::int32_t link_id,
                                             LinkSessionState session_state, LinkGeneration generation) {
  auto [sender, receiver] = rt::mpsc::unbounded<LinkOutboundMessage>();
  LinkSession session = new_link_session(generation, std::move(sender));
  session.state = session_state;
  session.dialect = static_cast<std::uint8_t>(transport::LinkDialect::Korvane);
  LinkState& s = **runtime.link_state().try_lock();
  s.sessions.insert_or_assign(name, std::move(session));
  s.topology.claimed_peer_names.insert(name);
  s.topology.server_name_by_link_id[link_id] = name;
  s.topology.link_id_by_peer_name[name] = link_id;
  return std::move(receiver);
}

inline std::string envelope(std::uint16_t type, std::string_view payload, std::int32_t origin = kPeerId) {
  const auto wrapped = protocol::encode_link_routed_message(
      origin, LinkFrame{type, protocol::Bytes::copy_of(payload)}, 65535);
  return wire_frame(8003, std::string_view(wrapped->payload.data(), wrapped->payload.size()));
}

inline std::string announcement(std::int32_t link_id, std::int32_t parent) {
  transport::ServerAnnouncement server{.host = "s" + std::to_string(link_id) + ".example", .software = "x",
                                       .server_name = "s" + std::to_string(link_id), .link_id = link_id,
                                       .parent_link_id = parent, .port = 8888};
  const auto frame = transport::encode_server_announcement(server, transport::kLinkTextCp932);
  return std::string(frame->payload.data(), frame->payload.size());
}

// An 8016 of the frames given (big-endian inner headers), deflated as one stream.
inline std::string container(const std::vector<std::string>& inner) {
  std::string joined;
  for (const auto& frame : inner) joined += frame;
  transport::CompressedLinkBatchWriter writer;
  const auto packed = writer.compress(joined, 65535);
  return std::string(packed->data(), packed->size());
}

inline const std::string kStatistics = envelope(214, "1 2 3 4");

inline std::string relay(std::int32_t destination, std::int32_t source, std::uint16_t type, std::string_view payload) {
  const auto wrapped = protocol::encode_link_relay_envelope(
      destination, source, LinkFrame{type, protocol::Bytes::copy_of(payload)}, 65535);
  return wire_frame(8007, std::string_view(wrapped->payload.data(), wrapped->payload.size()));
}

struct Inner {
  std::int32_t route = 0;
  std::uint16_t type = 0;
  std::string payload;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// What a link was given, each envelope read as its origin and inner frame (origin 0 for a frame
// that goes as itself).
inline std::vector<Inner> drain(LinkOutboundReceiver& queue) {
  std::vector<Inner> seen;
  while (auto message = queue.try_recv()) {
    if (message->frame.type != 8003) {
      seen.push_back(Inner{0, message->frame.type, message->frame.payload.to_string()});
      continue;
    }
    auto routed = protocol::decode_link_routed_message(message->frame, 65535);
    seen.push_back(routed.ok() ? Inner{routed->route, routed->inner_type, routed->inner_payload.to_string()} : Inner{});
  }
  return seen;
}

class FrameLoopTest : public ::testing::Test {
 protected:
  FrameLoopTest() : runtime(new_runtime()) {
    runtime->install_notice_sink(sink);
    peer_queue.emplace(add_session(kPeer, kPeerId, LinkSessionState::AwaitingCommit));
  }

  std::shared_ptr<LinkRuntime> new_runtime() {
    return std::make_shared<LinkRuntime>(LinkRuntimeParts{
        .identity = LinkIdentity("Korvane Server", "19", "", kOwn, [] { return "hub.example"; }),
        .max_frame_length = 65535,
        .configured_links = configured_links,
        .database = database,
        .sync_hook = hook,
        .event_handler = handler_cell,
        .byte_counters = {.received = received}});
  }

  // A fresh runtime, hook and sink with only the peer's session, for a table's next case.
  void rebuild() {
    hook = std::make_shared<testing::RecordingSyncHook>();
    sink = std::make_shared<testing::RecordingNoticeSink>();
    handler_cell = std::make_shared<LinkEventHandlerCell>();
    runtime = new_runtime();
    runtime->install_notice_sink(sink);
    peer_queue.emplace(add_session(kPeer, kPeerId, LinkSessionState::AwaitingCommit));
  }

  LinkOutboundReceiver add_session(const std::string& name, std::int32_t link_id, LinkSessionState session_state,
                                   LinkGeneration generation = kGeneration) {
    return add_link_session(*runtime, name, link_id, session_state, generation);
  }
  LinkState& state() { return **runtime->link_state().try_lock(); }

  LinkFrameLoopInputs inputs(LinkFrameSource& source) {
    return LinkFrameLoopInputs{
        .runtime = runtime,
        .peer_name = kPeer,
        .generation = kGeneration,
        .source = &source,
        .max_payload_length = max_payload,
        .initial_phase = initial_phase,
        .peer_link_id = kPeerId,
        .own_link_id = kOwn,
        .big_endian_header = big_endian,
        .direction = LinkDirection::Inbound,
        .dialect = dialect,
        .budget = budget,
        .commit = [this](InitialCommitRequest request) -> rt::Awaitable<bool> {
          ++commits;
          for (const auto& server : request.intake.announced_servers) committed_ids.push_back(server.link_id);
          if (commit_succeeds) state().sessions.at(kPeer).state = LinkSessionState::Synchronized;
          co_return commit_succeeds;
        },
        .log = [this](std::string_view line) { lines.emplace_back(line); }};
  }

  LinkCloseCode serve(std::string bytes, bool stays_open = false) {
    ScriptedFrameSource source(std::move(bytes), stays_open);
    return rt::block_on(threads, serve_linked_server(inputs(source)));
  }

  // Served after the peer's commit (the session awaits it again first); whether the loop read on
  // past the frames: a probe from an unrouted origin leaves its discard line only then.
  bool serve_synchronized(const std::string& frames) {
    lines.clear();
    state().sessions.at(kPeer).state = LinkSessionState::AwaitingCommit;
    const std::string probe = envelope(9999, "x", 7777);
    EXPECT_EQ(serve(kStatistics + frames + probe), LinkCloseCode::Violation);
    return !lines.empty() && lines.back() == broadcast_discarded_line(kPeer, kGeneration);
  }

  rt::Runtime threads;
  std::shared_ptr<testing::RecordingSyncHook> hook = std::make_shared<testing::RecordingSyncHook>();
  std::shared_ptr<testing::RecordingNoticeSink> sink = std::make_shared<testing::RecordingNoticeSink>();
  std::shared_ptr<LinkEventHandlerCell> handler_cell = std::make_shared<LinkEventHandlerCell>();
  // What a rebuilt runtime is given: the configured links and the main database.
  std::vector<server_link_persistence::LinkTarget> configured_links;
  std::optional<db::MainDatabase> database;
  std::shared_ptr<std::atomic<std::uint64_t>> received = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<LinkRuntime> runtime;
  std::optional<LinkOutboundReceiver> peer_queue;  // what this server sends the peer
  std::uint64_t max_payload = 65535;
  std::chrono::nanoseconds initial_phase = std::chrono::seconds(10);
  bool big_endian = true;
  transport::LinkDialect dialect = transport::LinkDialect::Korvane;
  LinkIntakeBudget budget{1000, 1'000'000, true};
  bool commit_succeeds = true;
  int commits = 0;
  std::vector<std::int32_t> committed_ids;
  std::vector<std::string> lines;
};

}  // namespace korvane::server_link::frame_loop_test
