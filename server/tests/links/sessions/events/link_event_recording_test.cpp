#include "links/sessions/events/link_event_recording.hpp"

#include <gtest/gtest.h>

#include "../recording_notice_sink.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link {
namespace link_event_recording_tests {

using enum LinkTopologyEventKind;
using testing::RecordingNoticeSink;

server_link_persistence::LinkTarget target(std::string host) {
  server_link_persistence::LinkTarget link;
  link.endpoint = "[" + host + "]:8888";
  link.hostname = std::move(host);
  link.port = 8888;
  return link;
}

class LinkEventRecordingTest : public ::testing::Test {
 protected:
  LinkEventRecordingTest()
      : runtime(std::make_shared<LinkRuntime>(LinkRuntimeParts{
            .configured_links = {target("peer.example"), target("caf\xC3\xA9.example")}})) {
    runtime->install_notice_sink(sink);
  }

  LinkState& state() { return **runtime->link_state().try_lock(); }

  std::shared_ptr<RecordingNoticeSink> sink = std::make_shared<RecordingNoticeSink>();
  std::shared_ptr<LinkRuntime> runtime;
};

TEST_F(LinkEventRecordingTest, EachKindWritesItsHostStatusAndRaisesItsNotice) {
  struct Case {
    LinkTopologyEventKind kind;
    std::optional<std::uint8_t> status;
  };
  const std::vector<Case> cases{
      {linkRelink, std::nullopt}, {linkConnectFailed, 0}, {linkOutbound, std::nullopt},
      {linkLoggingIn, std::nullopt}, {linkRefused, 1}, {linkNoReply, 1}, {linkBadVersion, 1},
      {linkMaxServers, 1}, {linkNotListed, 1}, {linkDisabled, 1}, {linkInvalidHandle, 1},
      {linkInvalidIp, 2}, {linkInvalidPassword, 2}, {linkInbound, std::nullopt},
      {linkThrough, std::nullopt}, {linkInvalidParent, 1}, {linkDuplicateHandle, 1}, {linkRenamed, 1},
      {linkUntaken, 1}, {linkProofHold, std::nullopt}, {linkProofHeld, std::nullopt},
  };
  ASSERT_EQ(cases.size(), kLinkTopologyEventKinds);
  for (const Case& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.kind));
    auto locked = runtime->link_state().try_lock();
    (*locked)->link_status_by_host.clear();
    (*locked)->link_status_by_host["peer.example"] = LinkHostStatus{.status = 9};
    const std::size_t before = sink->events.size();
    record_link_event(*runtime, **locked,
                      LinkTopologyEvent{.kind = test.kind, .host = "Peer.Example", .ip = "192.0.2.1"});
    ASSERT_EQ(sink->events.size(), before + 1);
    EXPECT_EQ(sink->events.back().kind, test.kind);
    EXPECT_EQ((*locked)->link_status_by_host.at("peer.example").status, test.status.value_or(9));
  }
}

TEST_F(LinkEventRecordingTest, OneEntryPerHostUnderItsAsciiLoweredNameAndOnlyForConfiguredHosts) {
  auto locked = runtime->link_state().try_lock();
  record_link_event(*runtime, **locked, {.kind = linkInvalidIp, .host = "peer.example", .ip = "192.0.2.1"});
  record_link_event(*runtime, **locked, {.kind = linkRefused, .host = "PEER.example", .reason = "no"});
  // Only the ASCII capitals are lowered: the configured "café" matches "CAFé", not "CAFÉ".
  record_link_event(*runtime, **locked, {.kind = linkConnectFailed, .host = "CAF\xC3\xA9.example"});
  record_link_event(*runtime, **locked, {.kind = linkConnectFailed, .host = "CAF\xC3\x89.example"});
  record_link_event(*runtime, **locked, {.kind = linkDisabled, .host = "stranger.example", .ip = "192.0.2.2"});
  const std::map<std::string, std::uint8_t> expected{{"peer.example", 1}, {"caf\xC3\xA9.example", 0}};
  std::map<std::string, std::uint8_t> kept;
  for (const auto& [host, status] : (*locked)->link_status_by_host) kept.emplace(host, status.status);
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(sink->events.size(), 5u);
}

TEST_F(LinkEventRecordingTest, RefusalsBeforeAuthenticationRaiseOneNoticePerKindAndAddressAMinute) {
  auto locked = runtime->link_state().try_lock();
  LinkState& link_state = **locked;
  const auto start = LinkClock::now();
  const auto hello = [&](LinkTopologyEventKind kind, std::string ip, std::chrono::seconds at) {
    record_link_event(*runtime, link_state, {.kind = kind, .host = "c.example", .ip = std::move(ip)}, start + at);
  };
  for (int i = 0; i < 100; ++i) hello(linkNotListed, "192.0.2.3", std::chrono::seconds(i % 60));
  hello(linkNotListed, "192.0.2.4", std::chrono::seconds(1));   // another address
  hello(linkBadVersion, "192.0.2.3", std::chrono::seconds(1));  // another kind
  hello(linkInvalidPassword, "192.0.2.3", std::chrono::seconds(1));  // after a proof: never held back
  hello(linkInvalidPassword, "192.0.2.3", std::chrono::seconds(2));
  ASSERT_EQ(sink->events.size(), 5u);
  EXPECT_EQ(sink->events[0].suppressed, 0u);
  hello(linkNotListed, "192.0.2.3", std::chrono::seconds(60));
  ASSERT_EQ(sink->events.size(), 6u);
  EXPECT_EQ(sink->events.back().suppressed, 99u);
  EXPECT_EQ(link_state.refusal_notices.size(), 3u);
}

TEST_F(LinkEventRecordingTest, TheRefusalWindowsStayBoundedHoweverManyAddressesCall) {
  auto locked = runtime->link_state().try_lock();
  const auto start = LinkClock::now();
  for (std::size_t i = 0; i < kRefusalNoticeWindows + 10; ++i) {
    record_link_event(*runtime, **locked, {.kind = linkNotListed, .host = "x", .ip = std::to_string(i)}, start);
  }
  EXPECT_EQ((*locked)->refusal_notices.size(), kRefusalNoticeWindows);
  EXPECT_EQ(sink->events.size(), kRefusalNoticeWindows);
  // A minute later the closed windows make room again.
  record_link_event(*runtime, **locked, {.kind = linkNotListed, .host = "x", .ip = "new"},
                    start + kRefusalNoticeInterval);
  EXPECT_EQ((*locked)->refusal_notices.size(), 1u);
  EXPECT_EQ(sink->events.size(), kRefusalNoticeWindows + 1);
}

TEST_F(LinkEventRecordingTest, AFullSetOfWindowsDropsOnlyTheClosedOnesAndItsOrderStaysBounded) {
  auto locked = runtime->link_state().try_lock();
  LinkState& link_state = **locked;
  const auto start = LinkClock::now();
  const auto refuse = [&](std::string ip, LinkClock::duration at) {
    record_link_event(*runtime, link_state, {.kind = linkNotListed, .host = "x", .ip = std::move(ip)}, start + at);
  };
  const std::size_t half = kRefusalNoticeWindows / 2;
  for (std::size_t i = 0; i < half; ++i) refuse("early" + std::to_string(i), {});
  for (std::size_t i = 0; i < kRefusalNoticeWindows - half; ++i) {
    refuse("late" + std::to_string(i), kRefusalNoticeInterval / 2);
  }
  // One minute after the first half: those windows are closed, the second half's still open.
  refuse("new", kRefusalNoticeInterval);
  EXPECT_EQ(link_state.refusal_notices.size(), kRefusalNoticeWindows - half + 1);
  EXPECT_TRUE(link_state.refusal_notices.contains({static_cast<std::uint8_t>(linkNotListed), "late0"}));
  refuse("late0", kRefusalNoticeInterval);
  EXPECT_EQ(sink->events.size(), kRefusalNoticeWindows + 1);

  // One address whose window opens again every minute keeps the order within its bound.
  for (std::size_t minute = 2; minute < 2 + 3 * kRefusalNoticeWindows; ++minute) {
    refuse("again", kRefusalNoticeInterval * minute);
  }
  EXPECT_LE(link_state.refusal_notice_order.size(), 2 * kRefusalNoticeWindows);
  EXPECT_EQ(sink->events.size(), 4 * kRefusalNoticeWindows + 1);
}

TEST_F(LinkEventRecordingTest, ReportTakesTheLockAndRecords) {
  rt::Runtime threads;
  rt::block_on(threads, report_link_event(*runtime, {.kind = linkInvalidPassword, .host = "peer.example"}));
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(state().link_status_by_host.at("peer.example").status, 2u);
}

TEST_F(LinkEventRecordingTest, WithoutASinkTheStatusIsStillKept) {
  auto bare = std::make_shared<LinkRuntime>(LinkRuntimeParts{.configured_links = {target("peer.example")}});
  auto locked = bare->link_state().try_lock();
  record_link_event(*bare, **locked, {.kind = linkRefused, .host = "peer.example"});
  EXPECT_EQ((*locked)->link_status_by_host.at("peer.example").status, 1u);
}

TEST_F(LinkEventRecordingTest, LostServersAreAnnouncedNewestFirstAndRecorded) {
  const std::vector<LostServer> lost{{"peer.example", std::nullopt},
                                     {"b.example", "peer.example"},
                                     {"C.example", "b.example"}};
  announce_lost_servers(*runtime, lost, LinkCloseReason{.kind = LinkCloseKind::Lost});
  ASSERT_EQ(sink->lost.size(), 3u);
  EXPECT_EQ(sink->lost[0].first, "C.example");
  EXPECT_EQ(sink->lost[0].second.kind, LinkCloseKind::ParentLost);
  EXPECT_EQ(sink->lost[0].second.parent, "b.example");
  EXPECT_TRUE(sink->lost[0].second.notify);
  EXPECT_EQ(sink->lost[1].first, "b.example");
  EXPECT_EQ(sink->lost[2].first, "peer.example");
  EXPECT_EQ(sink->lost[2].second.kind, LinkCloseKind::Lost);
  for (const char* name : {"peer.example", "b.example", "c.example"}) {
    EXPECT_EQ(runtime->recently_closed().close_kind(name), std::optional<std::uint8_t>(3)) << name;
  }
}

TEST_F(LinkEventRecordingTest, TheNotifyFlagAndRecordedKindFollowTheNeighboursReason) {
  struct Case {
    LinkCloseReason reason;
    bool notify;
    std::optional<std::uint8_t> neighbour_kind;
  };
  const std::vector<Case> cases{
      {{.kind = LinkCloseKind::Lost}, true, 3},
      {{.kind = LinkCloseKind::Shutdown}, false, std::nullopt},
      {{.kind = LinkCloseKind::Requested, .actor = "x"}, true, 4},
      {{.kind = LinkCloseKind::Quiet}, false, std::nullopt},
      {{.kind = LinkCloseKind::OperatorDisconnect}, true, 5},
      {{.kind = LinkCloseKind::RemoteDisconnect}, true, 4},
      {{.kind = LinkCloseKind::ParentLost, .parent = "p", .notify = false}, false, 3},
      {{.kind = LinkCloseKind::ParentLost, .parent = "p", .notify = true}, true, 3},
  };
  int round = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.reason.kind));
    sink->lost.clear();
    const std::string neighbour = "n" + std::to_string(round) + ".example";
    const std::string behind = "b" + std::to_string(round++) + ".example";
    const std::vector<LostServer> lost{{neighbour, std::nullopt}, {behind, neighbour}};
    announce_lost_servers(*runtime, lost, test.reason);
    ASSERT_EQ(sink->lost.size(), 2u);
    EXPECT_EQ(sink->lost[0].second.notify, test.notify);
    EXPECT_EQ(runtime->recently_closed().close_kind(behind), std::optional<std::uint8_t>(3));
    EXPECT_EQ(runtime->recently_closed().close_kind(neighbour), test.neighbour_kind);
  }
}

TEST(LinkCloseReasonOfEnd, EachEndGivesItsCloseReason) {
  struct Case {
    LinkEndReason end;
    LinkCloseKind kind;
    std::string actor;
  };
  const std::vector<Case> cases{
      {{LinkEndKind::Ended, ""}, LinkCloseKind::Lost, ""},
      {{LinkEndKind::Shutdown, ""}, LinkCloseKind::Shutdown, ""},
      {{LinkEndKind::PeerWithdrawal, "far.example"}, LinkCloseKind::Requested, "far.example"},
      {{LinkEndKind::Superseded, ""}, LinkCloseKind::Quiet, ""},
      {{LinkEndKind::OperatorDisconnect, "alice"}, LinkCloseKind::OperatorDisconnect, "alice"},
      {{LinkEndKind::RemoteDisconnect, "Handler_SrvRemoteDisconnect from x"}, LinkCloseKind::RemoteDisconnect, ""},
      // The peer's kill is told as any lost link, with no one named.
      {{LinkEndKind::PeerKill, ""}, LinkCloseKind::Lost, ""},
  };
  for (const Case& test : cases) {
    const LinkCloseReason reason = link_close_reason(test.end);
    EXPECT_EQ(reason.kind, test.kind);
    EXPECT_EQ(reason.actor, test.actor);
  }
}

TEST(LinkDepartures, TheNewest256AreKept) {
  LinkState state;
  std::vector<RemovedServer> removed;
  for (int i = 0; i < 300; ++i) removed.push_back({"s" + std::to_string(i), std::nullopt});
  record_link_departures(state, removed, {LinkEndKind::PeerWithdrawal, "why"});
  ASSERT_EQ(state.departures.size(), kLinkDepartureRecords);
  EXPECT_EQ(state.departures.front().host, "s44");
  EXPECT_EQ(state.departures.back().host, "s299");
  EXPECT_EQ(state.departures.back().reason.text, "why");
}

}  // namespace link_event_recording_tests
}  // namespace korvane::server_link
