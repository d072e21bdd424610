#include "links/services/link_status_views.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "linked_runtime_fixture.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::link_services {
namespace {

using namespace std::chrono_literals;
using server_link::LinkSessionState;
using testing::announced;

TEST(NetworkServersTest, EachDirectServerIsFollowedByWhatItAnnouncedUnderTheirParents) {
  server_link::LinkServerDirectory directory;
  directory.direct_servers["[a.example]:8888"] = {announced("a.example", 40), 4};
  directory.direct_servers["[b.example]:8888"] = {announced("b.example", 50), 5};
  directory.servers_via["[a.example]:8888"] = {announced("seven.example", 7, 40), announced("eight.example", 8, 7),
                                               announced("lost.example", 9, 99)};
  // Servers listed under a name without a direct link are not in the network.
  directory.servers_via["[gone.example]:8888"] = {announced("stale.example", 60, 0)};
  const auto entries = list_network_servers(directory);
  struct Expected {
    std::string host;
    std::optional<std::string> parent_host;
    std::optional<std::string> parent_alias;
  };
  const std::vector<Expected> expected{{"a.example", std::nullopt, std::nullopt},
                                       {"seven.example", "a.example", "Alias-a.example"},
                                       {"eight.example", "seven.example", "Alias-seven.example"},
                                       {"lost.example", std::nullopt, std::nullopt},
                                       {"b.example", std::nullopt, std::nullopt}};
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].host, expected[i].host) << i;
    EXPECT_EQ(entries[i].parent_host, expected[i].parent_host) << i;
    EXPECT_EQ(entries[i].parent_alias, expected[i].parent_alias) << i;
    EXPECT_EQ(entries[i].reserved, 0) << i;
  }
  EXPECT_EQ(entries[2].link_id, 8);
  EXPECT_EQ(entries[2].port, 8888);
}

class LinkStatusTest : public testing::LinkedRuntimeTest {
 protected:
  std::optional<LinkStatusSnapshot> read(server_link::LinkClock::time_point now) {
    return rt::block_on(threads, read_link_status(runtime(), statistics, now));
  }
  void report(std::int32_t link_id, LinkGeneration generation, std::int64_t users) {
    remote_user_directory::StatsUpdate update{.users = users, .files = users * 10, .size = users * 100};
    ASSERT_TRUE(statistics->update_remote_server_stats(link_id, generation, update, true).value());
  }

  std::shared_ptr<remote_user_directory::RemoteUserDirectory> statistics =
      std::make_shared<remote_user_directory::RemoteUserDirectory>();
};

TEST_F(LinkStatusTest, TheLinkNamesWithTheirStatusStatisticsAndAge) {
  const auto now = server_link::LinkClock::now();
  link("[a.example]:8888", announced("a.example", 40), 4, LinkSessionState::Synchronized, now - 90s);
  link("[b.example]:8888", announced("b.example", 50), 5, LinkSessionState::InitialSync, now - 5s);
  link("[c.example]:8888", announced("c.example", 60), 6, LinkSessionState::Displaced, now - 5s);
  // A session whose clock reads later than now counts as just registered.
  link("[d.example]:8888", announced("d.example", 70), 7, LinkSessionState::Synchronized, now + 5s);
  // Synchronized, but not yet published in the directory: no statistics.
  link("[e.example]:8888", announced("e.example", 80), 8);
  (*runtime()->directory().try_lock())->direct_servers.erase("[e.example]:8888");
  // A reservation under a session's name is listed once, as the session.
  reserve("[a.example]:8888", 9);
  reserve("[f.example]:8888", 10);
  report(40, 4, 3);
  report(70, 6, 9);  // another generation's figures are not this link's
  const auto snapshot = read(now);
  ASSERT_TRUE(snapshot);
  using Status = LinkNameStatus;
  const std::map<std::string, Status> expected{
      {"[a.example]:8888", Status{LinkNameState::Synchronized, LinkedServerStats{3, 30, 300}, 90s}},
      {"[b.example]:8888", Status{LinkNameState::Starting, std::nullopt, 5s}},
      {"[d.example]:8888", Status{LinkNameState::Synchronized, std::nullopt, 0s}},
      {"[e.example]:8888", Status{LinkNameState::Synchronized, std::nullopt, 0s}},
      {"[f.example]:8888", Status{LinkNameState::Reserved, std::nullopt, std::nullopt}},
  };
  ASSERT_EQ(snapshot->link_states.size(), expected.size());
  for (const auto& [name, status] : expected) {
    const auto found = snapshot->link_states.find(name);
    ASSERT_NE(found, snapshot->link_states.end()) << name;
    EXPECT_EQ(found->second.state, status.state) << name;
    EXPECT_EQ(found->second.stats, status.stats) << name;
    if (name == "[e.example]:8888") continue;  // registered a moment before `now`
    EXPECT_EQ(found->second.elapsed, status.elapsed) << name;
  }
}

TEST_F(LinkStatusTest, RelayedServersCarryTheirParentAndTheFiguresUnderTheirLink) {
  link("[a.example]:8888", announced("a.example", 40), 4);
  behind("[a.example]:8888", {announced("seven.example", 7, 40, 7000), announced("eight.example", 8, 7),
                              announced("lost.example", 9, 99)});
  report(8, 4, 2);
  report(7, 3, 5);  // seven's figures came over an older link
  const auto snapshot = read(server_link::LinkClock::now());
  ASSERT_TRUE(snapshot);
  const std::vector<RelayedServerStatus> expected{
      {"seven.example", 7000, std::nullopt, "a.example"},
      {"eight.example", 8888, LinkedServerStats{2, 20, 200}, "seven.example"},
      {"lost.example", 8888, std::nullopt, "a.example"},
  };
  EXPECT_EQ(snapshot->relayed_servers, expected);
  EXPECT_EQ(count_linked_servers(*snapshot), 4u);
}

TEST_F(LinkStatusTest, DeparturesAreCopiedAndAnUnreadableStoreGivesNothing) {
  link("[a.example]:8888", announced("a.example", 40), 4);
  {
    auto state = runtime()->link_state().try_lock();
    (*state)->departures.push_back(server_link::LinkDeparture{"gone.example", "a.example", {}, {}});
  }
  auto snapshot = read(server_link::LinkClock::now());
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->departures.size(), 1u);
  EXPECT_EQ(snapshot->departures[0].host, "gone.example");
  statistics->poison_for_test();
  EXPECT_FALSE(read(server_link::LinkClock::now()));
  // Both locks were given back.
  EXPECT_TRUE(runtime()->directory().try_lock());
  EXPECT_TRUE(runtime()->link_state().try_lock());
}

TEST_F(LinkStatusTest, TheBlockingFormRunsOnAThreadOutsideTheRuntime) {
  link("[a.example]:8888", announced("a.example", 40), 4);
  std::optional<LinkStatusSnapshot> seen;
  std::thread outside([&] { seen = snapshot_link_status(threads, runtime(), statistics); });
  outside.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->link_states.size(), 1u);
}

TEST_F(LinkStatusTest, EachHostKeepsItsNewerOutcomeOfARefusalOrADeparture) {
  const auto now = server_link::LinkClock::now();
  using server_link::LinkEndKind;
  using server_link::LinkHostStatus;
  {
    auto state = runtime()->link_state().try_lock();
    auto& by_host = (*state)->link_status_by_host;
    by_host["failed.example"] = LinkHostStatus{.status = 0, .at = now - 5s};
    by_host["refused.example"] = LinkHostStatus{.status = 1, .at = now - 5s};
    by_host["password.example"] = LinkHostStatus{.status = 2, .at = now - 5s};
    by_host["lost-later.example"] = LinkHostStatus{.status = 1, .at = now - 9s};
    by_host["failed-later.example"] = LinkHostStatus{.status = 0, .at = now - 1s};
    by_host["odd.example"] = LinkHostStatus{.status = 7, .at = now};
    // The event behind a status tells more where it can.
    using enum server_link::LinkTopologyEventKind;
    using server_link::LinkLoginEnd;
    const auto unanswered = [&](LinkLoginEnd end) {
      return LinkHostStatus{.status = 1, .at = now - 5s, .kind = linkNoReply, .called = "192.0.2.8:8888",
                            .login_end = end};
    };
    by_host["unlisted.example"] = unanswered(LinkLoginEnd::ClosedAfterLogin);
    by_host["closed-after-proof.example"] = unanswered(LinkLoginEnd::ClosedAfterProof);
    by_host["silent.example"] = unanswered(LinkLoginEnd::NoReply);
    by_host["closed-then-linked.example"] = unanswered(LinkLoginEnd::ClosedAfterLogin);
    by_host["no-route.example"] = LinkHostStatus{.status = 0, .at = now - 5s, .kind = linkConnectFailed,
                                                 .called = "192.0.2.9:8888", .error_word = "host_unreachable"};
    by_host["bad-proof.example"] = LinkHostStatus{.status = 2, .at = now - 5s, .kind = linkInvalidPassword};
    by_host["bad-address.example"] = LinkHostStatus{.status = 2, .at = now - 5s, .kind = linkInvalidIp};
    by_host["bad-version.example"] = LinkHostStatus{.status = 1, .at = now - 5s, .kind = linkBadVersion};
    // A refusal in this build's words has its own outcome; any other refusal's text is only a refusal.
    by_host["row-off.example"] = LinkHostStatus{.status = 1, .at = now - 5s, .kind = linkRefused,
                                                .called = "192.0.2.8:8888", .error_word = "row_off_or_missing"};
    by_host["refused-in-text.example"] = LinkHostStatus{.status = 1, .at = now - 5s, .kind = linkRefused,
                                                        .called = "192.0.2.8:8888"};
    by_host["renamed.example"] =
        LinkHostStatus{.status = 1, .at = now - 1s, .kind = linkRenamed, .server_name = "renamed2.example"};
    // A rename refused before the link was lost tells nothing of the loss; its name goes with it.
    by_host["renamed-then-lost.example"] =
        LinkHostStatus{.status = 1, .at = now - 5s, .kind = linkRenamed, .server_name = "old.example"};
    // A caller that closed its call on this server's answer, after the link it had ended: each
    // such call is the newest outcome, while a link made after one tells of its own end.
    by_host["untaken.example"] = LinkHostStatus{.status = 1, .at = now - 1s, .kind = linkUntaken};
    by_host["untaken-then-lost.example"] = LinkHostStatus{.status = 1, .at = now - 5s, .kind = linkUntaken};
    (*state)->name_clash_hosts = {"clash.example"};
    auto& departures = (*state)->departures;
    const auto departed = [&](std::string host, LinkEndKind kind, server_link::LinkClock::duration ago) {
      departures.push_back(server_link::LinkDeparture{std::move(host), std::nullopt, {kind, ""}, now - ago});
    };
    departed("Lost-Later.example", LinkEndKind::Ended, 3s);
    departed("failed-later.example", LinkEndKind::Ended, 3s);
    departed("closed.example", LinkEndKind::RemoteDisconnect, 3s);
    departed("closed-then-linked.example", LinkEndKind::Ended, 3s);
    departed("stopped.example", LinkEndKind::OperatorDisconnect, 3s);
    departed("withdrawn.example", LinkEndKind::PeerWithdrawal, 3s);
    departed("killed.example", LinkEndKind::PeerKill, 3s);
    // A shutdown or a replaced announcement tells nothing of the link: the earlier loss stands.
    departed("shut.example", LinkEndKind::Ended, 3s);
    departed("shut.example", LinkEndKind::Shutdown, 2s);
    departed("replaced.example", LinkEndKind::Superseded, 2s);
    departed("renamed-then-lost.example", LinkEndKind::Ended, 3s);
    departed("untaken.example", LinkEndKind::PeerWithdrawal, 3s);
    departed("untaken.example", LinkEndKind::Untaken, 1s);
    departed("untaken-then-lost.example", LinkEndKind::Ended, 3s);
  }
  const auto snapshot = read(now);
  ASSERT_TRUE(snapshot);
  using enum LinkAttemptOutcome;
  const std::map<std::string, LinkAttemptOutcome> expected{
      {"failed.example", Unreachable},   {"refused.example", Refused},     {"password.example", AuthFailed},
      {"lost-later.example", Lost},      {"failed-later.example", Unreachable}, {"closed.example", RemoteClosed},
      {"stopped.example", Operator},     {"withdrawn.example", EndedByPeer}, {"killed.example", EndedByPeer}, {"shut.example", Lost},
      {"unlisted.example", ClosedAfterLogin},   {"closed-after-proof.example", ClosedAfterProof},
      {"silent.example", NoLoginReply},         {"no-route.example", Unreachable},
      {"closed-then-linked.example", Lost},
      {"bad-proof.example", PasswordMismatch}, {"bad-address.example", AddressMismatch},
      {"bad-version.example", Refused},  {"renamed.example", Renamed},   {"renamed-then-lost.example", Lost},
      {"row-off.example", RowOffOrMissing}, {"refused-in-text.example", Refused},
      {"untaken.example", ClosedAfterAnswer}, {"untaken-then-lost.example", Lost},
  };
  EXPECT_EQ(snapshot->last_outcomes, expected);
  EXPECT_EQ(snapshot->announced_names, (std::map<std::string, std::string>{{"renamed.example", "renamed2.example"}}));
  EXPECT_EQ(snapshot->name_clashes, (std::set<std::string>{"clash.example"}));
  // Only the outcomes of this server's dials name what they called; a departure replaces the detail.
  const std::map<std::string, LinkOutcomeDetail> details{
      {"unlisted.example", {"192.0.2.8:8888", ""}},
      {"closed-after-proof.example", {"192.0.2.8:8888", ""}},
      {"silent.example", {"192.0.2.8:8888", ""}},
      {"no-route.example", {"192.0.2.9:8888", "host_unreachable"}},
      {"row-off.example", {"192.0.2.8:8888", "row_off_or_missing"}},
      {"refused-in-text.example", {"192.0.2.8:8888", ""}},
  };
  EXPECT_EQ(snapshot->outcome_details, details);
  std::vector<std::string_view> words;
  for (const auto outcome : {Unreachable, Refused, AuthFailed, Lost, RemoteClosed, Operator, ClosedAfterLogin,
                             ClosedAfterProof, NoLoginReply, PasswordMismatch, AddressMismatch, Renamed, EndedByPeer, RowOffOrMissing,
                             ClosedAfterAnswer}) {
    words.push_back(link_attempt_outcome_word(outcome));
  }
  EXPECT_EQ(words, (std::vector<std::string_view>{"unreachable", "refused", "auth_failed", "lost", "remote_closed",
                                                   "operator", "closed_after_login", "closed_after_proof",
                                                   "no_login_reply", "password_mismatch", "address_mismatch",
                                                   "renamed", "ended_by_peer", "row_off_or_missing",
                                                   "closed_after_answer"}));
}

TEST_F(LinkStatusTest, AForgottenHostLeavesNoOutcomeAndTheOthersKeepTheirs) {
  const auto now = server_link::LinkClock::now();
  using server_link::LinkEndKind;
  using server_link::LinkHostStatus;
  {
    auto state = runtime()->link_state().try_lock();
    auto& by_host = (*state)->link_status_by_host;
    by_host["gone.example"] = LinkHostStatus{.status = 0, .at = now - 5s, .called = "192.0.2.8:8888"};
    by_host["kept.example"] = LinkHostStatus{.status = 0, .at = now - 5s};
    (*state)->name_clash_hosts = {"gone.example", "kept.example"};
    // A departure keeps the host as announced, in any case.
    (*state)->departures.push_back(server_link::LinkDeparture{"Gone.Example", std::nullopt, {LinkEndKind::Ended, ""}, now});
    (*state)->departures.push_back(server_link::LinkDeparture{"kept.example", std::nullopt, {LinkEndKind::Ended, ""}, now});
    server_link::forget_host_outcomes(**state, "GONE.example");
  }
  const auto snapshot = read(now);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->last_outcomes, (std::map<std::string, LinkAttemptOutcome>{{"kept.example", LinkAttemptOutcome::Lost}}));
  EXPECT_TRUE(snapshot->outcome_details.empty());
  EXPECT_EQ(snapshot->name_clashes, (std::set<std::string>{"kept.example"}));
  ASSERT_EQ(snapshot->departures.size(), 1u);
  EXPECT_EQ(snapshot->departures[0].host, "kept.example");
}

TEST_F(LinkStatusTest, TheLockWaitingFormRunsOnAPlainThread) {
  link("[a.example]:8888", announced("a.example", 40), 4, LinkSessionState::Synchronized);
  report(40, 4, 3);
  std::optional<LinkStatusSnapshot> seen;
  std::thread outside([&] { seen = blocking_link_status(runtime(), statistics); });
  outside.join();
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->link_states.size(), 1u);
  EXPECT_EQ(seen->link_states.begin()->second.stats, (LinkedServerStats{3, 30, 300}));
  EXPECT_TRUE(runtime()->directory().try_lock());
  EXPECT_TRUE(runtime()->link_state().try_lock());
}

}  // namespace
}  // namespace korvane::link_services
