#include "links/sessions/cleanup/link_cleanup.hpp"

#include <gtest/gtest.h>

#include "links/runtime/link_transitions.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link {
namespace link_cleanup_tests {

const std::string kName = "[peer.example]:8888";

class LinkCleanupTest : public ::testing::Test {
 protected:
  LinkCleanupTest()
      : runtime(std::make_shared<LinkRuntime>(LinkRuntimeParts{
            .identity = LinkIdentity("Korvane Server", "19", "", 77, [] { return "hub.example"; }),
            .max_frame_length = 65535})) {}

  // A link of generation 3 in the given state, with its reservation or directory entry.
  void leave_link(LinkSessionState session_state, bool published) {
    auto state = runtime->link_state().try_lock();
    (*state)->topology.claimed_peer_names.insert(kName);
    LinkSession session = new_link_session(3, std::nullopt);
    session.state = session_state;
    (*state)->sessions.insert_or_assign(kName, std::move(session));
    auto directory = runtime->directory().try_lock();
    (*directory)->peer_index[kName] = PeerCatchUp{.generation = 3, .sent_announcements = {}, .changes = {}};
    if (published) {
      ServerAnnouncement announced;
      announced.host = "peer.example";
      announced.link_id = 40;
      (*directory)->direct_servers[kName] = DirectServerEntry{announced, 3};
    }
  }

  LinkSessionState session_state() { return runtime->link_state().blocking_lock()->sessions.at(kName).state; }

  rt::Runtime threads;
  std::shared_ptr<LinkRuntime> runtime;
};

TEST_F(LinkCleanupTest, ADroppedTicketHandsItsLinkToTheWorkerUnlessWithdrawn) {
  auto requests = runtime->take_cleanup_receiver();
  ASSERT_TRUE(requests);
  EXPECT_FALSE(runtime->take_cleanup_receiver());
  {
    LinkCleanupTicket ticket(*runtime, kName, 3);
    ticket.mark_published();
    LinkCleanupTicket moved(std::move(ticket));
  }
  {
    LinkCleanupTicket ticket(*runtime, kName, 4);
    ticket.mark_withdrawn();
  }
  auto request = requests->try_recv();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->link_name, kName);
  EXPECT_EQ(request->generation, 3u);
  EXPECT_TRUE(request->published);
  EXPECT_FALSE(requests->try_recv());
}

TEST_F(LinkCleanupTest, AnUnpublishedLinkIsAbortedAndItsCatchUpDropped) {
  leave_link(LinkSessionState::InitialSync, false);
  rt::block_on(threads, clean_up_link_attempt(*runtime, LinkCleanupRequest{kName, 3, false}));
  EXPECT_EQ(session_state(), LinkSessionState::Displaced);
  EXPECT_FALSE((*runtime->directory().try_lock())->peer_index.contains(kName));
}

TEST_F(LinkCleanupTest, AnotherGenerationIsLeftAlone) {
  leave_link(LinkSessionState::InitialSync, false);
  rt::block_on(threads, clean_up_link_attempt(*runtime, LinkCleanupRequest{kName, 2, false}));
  EXPECT_EQ(session_state(), LinkSessionState::InitialSync);
  EXPECT_TRUE((*runtime->directory().try_lock())->peer_index.contains(kName));
}

TEST_F(LinkCleanupTest, APublishedLinkIsWithdrawnByTheWorker) {
  leave_link(LinkSessionState::AwaitingCommit, true);
  ensure_link_cleanup_worker(runtime, threads);
  ensure_link_cleanup_worker(runtime, threads);  // already running: nothing more
  auto changes = (*runtime->directory().try_lock())->notifier->subscribe();
  {
    LinkCleanupTicket ticket(*runtime, kName, 3);
    ticket.mark_published();
  }
  // The directory's waiters are woken by the withdrawal; each wait is bounded.
  const bool withdrawn = rt::block_on(threads, [&]() -> rt::Awaitable<bool> {
    while (true) {
      {
        auto directory = co_await runtime->directory().lock();
        if (!directory->direct_servers.contains(kName)) co_return true;
      }
      if (!co_await rt::timeout(std::chrono::seconds(10), changes.changed())) co_return false;
    }
  }());
  EXPECT_TRUE(withdrawn);
  EXPECT_EQ(session_state(), LinkSessionState::Displaced);
}

}  // namespace link_cleanup_tests
}  // namespace korvane::server_link
