#include "links/sessions/egress/link_session_writer.hpp"

#include <gtest/gtest.h>

#include "fake_link_stream.hpp"
#include "writer_harness.hpp"

namespace korvane::server_link {
namespace link_session_writer_tests {

const std::string kSession = "[peer.example]:8888";

// A registered and synchronized session: what is queued for it reaches the connection through
// the writer made from its handles, in the link's byte order, and is counted as sent.
TEST(LinkSessionWriter, TheRegisteredSessionsQueueReachesTheConnectionAndIsCounted) {
  LinkState state;
  state.topology.claimed_peer_names = {kSession};
  state.pending_peers[kSession] = PendingLinkPeer{.peer_network = std::nullopt, .generation = 5,
                                                  .direction = LinkDirection::Inbound};
  auto handles = register_link_session(state, kSession, "peer.example", 5, 40, LinkDirection::Inbound);
  ASSERT_TRUE(handles);
  LinkSession& session = state.sessions.at(kSession);
  (*session.control->try_write())->state = LinkSessionState::Synchronized;

  auto wire = std::make_shared<testing::FakeWire>();
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  LinkEgressWriter writer(link_session_writer_parts(
      std::move(*handles), std::make_unique<testing::FakeLinkStream>(wire),
      {.max_frame_length = 65535, .big_endian_header = true, .compress = false, .sent_bytes = sent}));
  ASSERT_TRUE(queue_link_frame(*session.outbound, session.egress,
                               LinkOutboundMessage{LinkOutboundKind::Frame, std::nullopt, LinkClock::now(),
                                                   {205, protocol::Bytes::from_string("hello")}, 5}));

  EXPECT_EQ(testing::run(writer.step()), LinkEgressStep::Continue);
  EXPECT_EQ(testing::split_frames(wire->taken(), true), (std::vector<testing::Frame>{{205, "hello"}}));
  EXPECT_EQ(sent->load(), 9u);
}

}  // namespace link_session_writer_tests
}  // namespace korvane::server_link
