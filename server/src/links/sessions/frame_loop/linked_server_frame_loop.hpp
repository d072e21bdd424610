#pragma once
// The serving of one linked server once its handshake is done: the only reader of the link's
// connection. It reads frames (unpacking compressed containers before it reads on), takes the
// peer's initial state within a bounded initial phase (deadline, frame and byte budget), checks
// every frame against the route of the peer, unwraps broadcast envelopes, hands each message to
// its handling and passes accepted broadcasts on to the other links. It ends with a close code
// when the connection ends or the peer breaks the protocol; the link task runs it beside the
// stop signal and the writer and ends the link when any of them ends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "links/runtime/link_runtime.hpp"
#include "links/sessions/frame_loop/link_frame_source.hpp"
#include "links/sessions/intake/initial_state_intake.hpp"
#include "rt/awaitable.hpp"

namespace korvane::server_link {

// Why the frame loop ended.
enum class LinkCloseCode : std::uint16_t {
  LimitExceeded = 2,  // an over-long payload, the initial budget spent, or its deadline passed
  Violation = 4,      // the stream ended, or the peer broke the protocol
  ReadFailed = 17,
};

// What the initial phase may take: frames and bytes (headers included), and whether
// registered accounts are kept.
struct LinkIntakeBudget {
  std::uint64_t frame_limit = 0;
  std::uint64_t byte_limit = 0;
  bool sync_registered = false;
};

// The commit of a peer's initial state, run when its statistics arrive in the initial phase.
// True once the state was applied and the link is synchronized; false ends the link with code 4
// (nothing of the state applied then).
struct InitialCommitRequest {
  InitialStateIntake& intake;
  const IntakeSettings& settings;
  const LinkFrame& statistics;
  LinkFrameTag tag;
  std::chrono::steady_clock::time_point deadline;
};
using InitialStateCommit = std::function<rt::Awaitable<bool>(InitialCommitRequest request)>;

struct LinkFrameLoopInputs {
  std::shared_ptr<LinkRuntime> runtime;
  std::string peer_name;  // the link name of the peer's session
  LinkGeneration generation = 0;
  LinkFrameSource* source = nullptr;  // outlives the loop
  std::uint64_t max_payload_length = 0;
  std::chrono::nanoseconds initial_phase{0};
  std::int32_t peer_link_id = 0;
  std::int32_t own_link_id = 0;
  bool big_endian_header = false;
  LinkDirection direction = LinkDirection::Inbound;
  server_link_transport::LinkDialect dialect = server_link_transport::LinkDialect::Korvane;
  LinkIntakeBudget budget;
  InitialStateCommit commit;  // none: statistics in the initial phase end the link
  // Run once, when the first frame of the peer has been read: the peer has taken the link.
  std::function<rt::Awaitable<void>()> taken;
  server_link_transport::LinkLogSink log = server_link_transport::write_link_log_line;
};

// Never returns while the connection brings valid frames; cancelling it drops everything it held.
rt::Awaitable<LinkCloseCode> serve_linked_server(LinkFrameLoopInputs inputs);

// The discard line of an envelope refused by its route (with its line feed).
std::string broadcast_discarded_line(const std::string& peer, LinkGeneration generation);

}  // namespace korvane::server_link
