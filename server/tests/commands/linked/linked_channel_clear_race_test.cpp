// A linked server's clear of a channel here while the link that reported the channel's remote
// members goes, a thousand times over the real link runtime. The link's departure holds the
// link-state lock while it waits for the user-ownership lock (as a link's state commit does);
// the clear takes the user-ownership lock for its removal and then tells the links of the parts,
// which needs the link-state lock. Every round must finish, in either order.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/lock_rank/lock_rank.hpp"
#include "commands/linked/channels/linked_channel_clear.hpp"
#include "linked_channels_fixture.hpp"
#include "links/services/runtime_link_services.hpp"
#include "rt/tasks/time.hpp"
#include "state/channels/membership/linked_channels.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"

namespace korvane::linked_commands::testing {
namespace {

constexpr int kRounds = 1000;
constexpr auto kRoundLimit = std::chrono::seconds(20);

class LinkedClearRace : public LinkedChannelsTest {
 protected:
  void SetUp() override {
    LinkedChannelsTest::SetUp();
    services = std::make_shared<link_services::RuntimeLinkServices>(link_runtime);
    install_broadcaster(link_services::link_broadcaster_handle(services));
    ann = local("ann", 1);
  }

  const channel_membership::ChannelRegistry& channels() { return channel_registry(); }

  // The link to B back as it was, bob of B in #race (one member of the link there), ann here in it.
  void set_up_round() {
    auto [sender, receiver] = rt::mpsc::unbounded<server_link::LinkOutboundMessage>();
    server_link::LinkSession session = server_link::new_link_session(kSession, std::move(sender));
    session.state = server_link::LinkSessionState::Synchronized;
    (**link_runtime->link_state().try_lock()).sessions.insert_or_assign("b", std::move(session));
    b_queue.emplace(std::move(receiver));
    if (!*directory->find_remote_user("bob")) remote_user("bob", 1, kB);
    ASSERT_EQ(directory->add_remote_user_channel(kSession, "bob", "#race"),
              remote_user_directory::MembershipChange::Changed);
    ASSERT_TRUE(channel_membership::track_linked_channel_member(channels(), kSession, "#race", true));
    ASSERT_NO_FATAL_FAILURE(join(ann, "ann", "#race", 1));
  }

  // The link to B goes: under the link-state lock its users leave under the user-ownership lock,
  // then the session is withdrawn. It starts after `turns` turns of the executor, so that over
  // the rounds it meets the clear at every step.
  rt::Awaitable<void> drop_link(int turns) {
    for (int turn = 0; turn < turns; ++turn) {
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    auto state = co_await link_runtime->link_state().lock();
    auto leave = [this] {
      lock_rank::RankedLock ownership{*directory->user_ownership_lock(), lock_rank::LockRank::UserOwnership};
      directory->forget_link(kSession);
      (void)channel_membership::forget_linked_server_channels(channels(), kSession);
    };
    co_await rt::run_blocking(std::move(leave));
    state->sessions.erase("b");
  }

  // Both at once; none when the round did not end within the limit.
  rt::Awaitable<std::optional<linked_channels::ChannelAdminResult>> clear_while_dropping(int turns) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto clear = linked_channels::clear_channel_for_linked_actor(linked_channel_context(context), {"carol", 4, false},
                                                                 "#race", "race");
    auto both = std::move(clear) && drop_link(turns);
    auto limit = rt::sleep(kRoundLimit);
    auto ended = co_await (std::move(both) || std::move(limit));
    if (ended.index() != 0) co_return std::nullopt;
    co_return std::move(std::get<0>(ended));
  }

  std::shared_ptr<link_services::RuntimeLinkServices> services;
  session_registry::SessionHandle ann;
};

TEST_F(LinkedClearRace, AClearWhileTheLinkDropsAlwaysFinishes) {
  int parts_sent = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_NO_FATAL_FAILURE(set_up_round());
    const auto ended = rt::block_on(runtime_, clear_while_dropping(round % 200));
    ASSERT_TRUE(ended) << "round " << round << " did not finish";
    ASSERT_TRUE(ended->has_value()) << "round " << round;
    EXPECT_EQ((*ended)->kind, linked_channels::ChannelAdminKind::Done);
    // Nobody is left: ann went with the clear, bob with the link, and the empty channel went.
    const auto left = channel_membership::snapshot_channel_settings(channels(), "#race");
    ASSERT_TRUE(left.has_value());
    EXPECT_FALSE(*left) << "round " << round;
    ASSERT_FALSE(*directory->find_remote_user("bob"));
    for (const auto& sent : sent_to_b()) parts_sent += sent.type == 401 ? 1 : 0;
    (void)frames_of(1);
  }
  // ann's part reached B whenever the clear came first; it never went to a withdrawn link.
  EXPECT_LE(parts_sent, kRounds);
}

}  // namespace
}  // namespace korvane::linked_commands::testing
