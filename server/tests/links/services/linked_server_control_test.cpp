#include "links/services/linked_server_control.hpp"

#include <gtest/gtest.h>

#include "linked_runtime_fixture.hpp"
#include "links/persistence/linked_server_repository.hpp"
#include "links/sessions/outbound/link_starts.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::link_services {
namespace {

using testing::announced;

class LinkedServerControlTest : public testing::LinkedRuntimeTest {
 protected:
  void install_context() {
    runtime()->install_outbound_context(std::make_shared<const server_link::OutboundLinkContext>(
        server_link::OutboundLinkContext{.own_name = "hub.example", .own_port = 8888, .stop = stop.second}));
  }

  ConnectAnswer connect(std::string target) { return rt::block_on(threads, connect_linked_server(runtime(), target)); }
  RemoveOutcome remove(std::string host) { return rt::block_on(threads, remove_linked_server(runtime(), host)); }
  bool stored(const std::string& target) {
    auto row = server_link_persistence::load_linked_server_by_host({database, nullptr}, target);
    return row && row->has_value();
  }

  std::pair<rt::watch::Sender<bool>, rt::watch::Receiver<bool>> stop = rt::watch::channel<bool>(false);
};

TEST_F(LinkedServerControlTest, ConnectOutcomesBeforeAnyDial) {
  ASSERT_NO_FATAL_FAILURE(configure("peer.example", 8888));
  install_context();
  // The configured name is already held by a link being set up: whichever port names it.
  reserve("[peer.example]:8888", 3);
  struct Case {
    std::string target;
    ConnectOutcome outcome;
    std::string answered;
  };
  const std::vector<Case> cases{
      {"peer.example", ConnectOutcome::AlreadyLinked, "peer.example:0"},
      {"peer.example:8888", ConnectOutcome::AlreadyLinked, "peer.example:8888"},
      {"peer.example:7777", ConnectOutcome::NotConfigured, "peer.example:7777"},
      {"other.example", ConnectOutcome::NotConfigured, "other.example:0"},
      {"", ConnectOutcome::Failed, ""},
      {":8888", ConnectOutcome::Failed, ":8888"},
      {"peer.example:", ConnectOutcome::Failed, "peer.example:"},
      {"peer.example:88x", ConnectOutcome::Failed, "peer.example:88x"},
      {"peer.example:+88", ConnectOutcome::Failed, "peer.example:+88"},
      {"peer.example:65536", ConnectOutcome::Failed, "peer.example:65536"},
  };
  for (const Case& test : cases) {
    const ConnectAnswer answer = connect(test.target);
    EXPECT_EQ(answer.outcome, test.outcome) << test.target;
    EXPECT_EQ(answer.target, test.answered) << test.target;
  }
}

TEST_F(LinkedServerControlTest, ConnectFailsWhileTheLinkLayerCannotStartLinks) {
  ASSERT_NO_FATAL_FAILURE(configure("peer.example", 8888));
  const ConnectAnswer answer = connect("peer.example:8888");
  EXPECT_EQ(answer.outcome, ConnectOutcome::Failed);
  EXPECT_EQ(answer.target, "peer.example:8888");
  EXPECT_TRUE(rt::block_on(threads, runtime()->link_state().lock())->pending_peers.empty());
}

TEST_F(LinkedServerControlTest, ConnectToAServerANeighbourReportsIsAlreadyLinkedAndStartsNothing) {
  ASSERT_NO_FATAL_FAILURE(configure("far.example", 9000));
  install_context();
  link("[near.example]:8888", announced("near.example", 40), 4);
  {
    auto state = runtime()->link_state().try_lock();
    (*state)->topology.names_by_peer["[near.example]:8888"].insert("[far.example]:9000");
  }
  EXPECT_EQ(connect("far.example").outcome, ConnectOutcome::AlreadyLinked);
  EXPECT_TRUE(rt::block_on(threads, runtime()->link_state().lock())->pending_peers.empty());
}

TEST_F(LinkedServerControlTest, RemoveKeepsTheRowOfAServerThatIsLinkedInAnyWay) {
  ASSERT_NO_FATAL_FAILURE(configure("direct.example", 8888));
  ASSERT_NO_FATAL_FAILURE(configure("behind.example", 8888));
  ASSERT_NO_FATAL_FAILURE(configure("pending.example", 8888));
  ASSERT_NO_FATAL_FAILURE(configure("idle.example", 8888));
  link("[direct.example]:8888", announced("direct.example", 40), 4);
  behind("[direct.example]:8888", {announced("BEHIND.example", 41, 40)});
  reserve("[pending.example]:8888", 5);
  {
    auto state = runtime()->link_state().try_lock();
    (*state)->topology.claimed_peer_names.insert("[idle.example]:8888");
  }
  struct Case {
    std::string host;
    RemoveOutcome outcome;
    bool kept;
  };
  const std::vector<Case> cases{
      {"direct.example", RemoveOutcome::StillLinked, true},
      {"behind.example", RemoveOutcome::StillLinked, true},
      {"pending.example", RemoveOutcome::StillLinked, true},
      {"nobody.example", RemoveOutcome::NotConfigured, false},
      {"idle.example", RemoveOutcome::Removed, false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(remove(test.host), test.outcome) << test.host;
    EXPECT_EQ(stored(test.host), test.kept) << test.host;
  }
  // The removed server's claim went with its row.
  EXPECT_FALSE(rt::block_on(threads, runtime()->link_state().lock())->topology.claimed_peer_names.contains(
      "[idle.example]:8888"));
  EXPECT_EQ(remove("idle.example"), RemoveOutcome::NotConfigured);
}

TEST_F(LinkedServerControlTest, DisconnectFindsADirectServerByEitherNameInAnyCase) {
  link("[peer.example]:8888", announced("peer.example", 40), 4);
  link("[other.example]:8888", announced("other.example", 50), 5);
  behind("[peer.example]:8888", {announced("far.example", 41, 40)});
  const auto answer = [&](std::string name) {
    return rt::block_on(threads, disconnect_linked_server(runtime(), name, "alice", 0));
  };
  const DisconnectAnswer far = answer("FAR.EXAMPLE");
  EXPECT_EQ(far.outcome, DisconnectOutcome::NotLinked);
  EXPECT_EQ(far.server_name, "far.example");
  EXPECT_EQ(answer("nobody.example").outcome, DisconnectOutcome::NoSuchServer);
  const DisconnectAnswer peer = answer("ALIAS-PEER.example");
  EXPECT_EQ(peer.outcome, DisconnectOutcome::Disconnected);
  EXPECT_EQ(peer.server_name, "peer.example");
  EXPECT_FALSE(rt::block_on(threads, runtime()->directory().lock())->direct_servers.contains("[peer.example]:8888"));
  EXPECT_EQ(answer("OTHER.example").outcome, DisconnectOutcome::Disconnected);
}

}  // namespace
}  // namespace korvane::link_services
