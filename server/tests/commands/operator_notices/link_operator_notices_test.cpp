#include "commands/operator_notices/link_operator_notices.hpp"

#include "operator_notices_test_support.hpp"

namespace korvane::operator_notices {
namespace {

using server_link::LinkCloseKind;
using server_link::LinkCloseReason;
using server_link::LinkTopologyEvent;
using server_link::LinkTopologyEventKind;
using testing::OnlineSessions;
using Fields = std::vector<std::pair<NoticeField, std::string>>;

class LinkOperatorNoticesTest : public OnlineSessions {
 protected:
  void SetUp() override {
    online("mod", 1, {.level = 2});
    online("hider", 2, {.level = 2, .hidden = kServerNoticeCategory});
    online("user", 3, {.level = 1});
    sink = new_link_notice_sink(context());
  }

  std::shared_ptr<server_link::LinkNoticeSink> sink;
};

TEST_F(LinkOperatorNoticesTest, EachEventKindRendersItsTextKindAndFields) {
  using enum LinkTopologyEventKind;
  struct Case {
    LinkTopologyEvent event;
    std::string text;
    NoticeKind kind;
    Fields fields;
  };
  const std::vector<Case> cases{
      {{.kind = linkRelink, .host = "peer.example"}, "Trying to link this server to peer.example.",
       NoticeKind::linkRelink, {}},
      {{.kind = linkConnectFailed, .host = "peer.example", .reason = "Connection refused",
        .error_word = "connection_refused", .called = "192.0.2.7:8888"},
       "Cannot link to peer.example - Connection refused (192.0.2.7:8888).", NoticeKind::linkConnectFailed,
       {{NoticeField::reason, "Connection refused"}, {NoticeField::error, "connection_refused"},
        {NoticeField::ip, "192.0.2.7:8888"}}},
      {{.kind = linkOutbound, .host = "peer.example"}, "Linked to peer.example.", NoticeKind::linkOutbound, {}},
      {{.kind = linkLoggingIn, .host = "peer.example"}, "Connected to peer.example, logging in...",
       NoticeKind::linkLoggingIn, {}},
      {{.kind = linkRefused, .host = "peer.example", .reason = "bad", .called = "192.0.2.7:8888"},
       "Cannot link to peer.example: bad (192.0.2.7:8888)", NoticeKind::linkRefused,
       {{NoticeField::reason, "bad"}, {NoticeField::ip, "192.0.2.7:8888"}}},
      {{.kind = linkNoReply, .host = "peer.example", .called = "192.0.2.7:8888"},
       "Cannot link to peer.example: no reply to the login from 192.0.2.7:8888.", NoticeKind::linkNoReply,
       {{NoticeField::reason, "no reply to the login from 192.0.2.7:8888."}, {NoticeField::ip, "192.0.2.7:8888"},
        {NoticeField::stage, "no_reply"}}},
      {{.kind = linkBadVersion, .host = "peer.example", .ip = "192.0.2.7", .version = "17"},
       "Server peer.example (192.0.2.7) tried to link with invalid server version: 17.", NoticeKind::linkBadVersion,
       {{NoticeField::ip, "192.0.2.7"}, {NoticeField::version, "17"}}},
      {{.kind = linkMaxServers, .host = "peer.example", .ip = "192.0.2.7", .limit = 8},
       "Server peer.example (192.0.2.7) tried to link: max servers limit reached (8)", NoticeKind::linkMaxServers,
       {{NoticeField::ip, "192.0.2.7"}, {NoticeField::limit, "8"}}},
      {{.kind = linkNotListed, .host = "peer.example", .ip = "192.0.2.7"},
       "Server peer.example (192.0.2.7) tried to link: not in list.", NoticeKind::linkNotListed,
       {{NoticeField::ip, "192.0.2.7"}}},
      {{.kind = linkDisabled, .host = "peer.example", .ip = "192.0.2.7"},
       "Server peer.example (192.0.2.7) tried to link: link disabled.", NoticeKind::linkDisabled,
       {{NoticeField::ip, "192.0.2.7"}}},
      {{.kind = linkInvalidHandle, .host = "peer.example", .ip = "192.0.2.7"},
       "Server peer.example (192.0.2.7) tried to link with invalid server handle.", NoticeKind::linkInvalidHandle,
       {{NoticeField::ip, "192.0.2.7"}}},
      {{.kind = linkInvalidIp, .host = "peer.example", .ip = "192.0.2.7"},
       "Server peer.example tried to login with invalid IP: 192.0.2.7", NoticeKind::linkInvalidIp,
       {{NoticeField::ip, "192.0.2.7"}}},
      {{.kind = linkInvalidPassword, .host = "peer.example"}, "Server peer.example tried to login with invalid password.",
       NoticeKind::linkInvalidPassword, {}},
      {{.kind = linkInbound, .host = "peer.example"}, "Server peer.example linked.", NoticeKind::linkInbound, {}},
      {{.kind = linkThrough, .host = "far.example", .parent_host = "peer.example"},
       "Server far.example linked thru peer.example.", NoticeKind::linkThrough, {{NoticeField::via, "peer.example"}}},
      {{.kind = linkInvalidParent, .host = "far.example", .parent_handle = -5},
       "Warning: error adding server far.example to list: invalid parent handle: -5.", NoticeKind::linkInvalidParent,
       {{NoticeField::handle, "-5"}}},
      {{.kind = linkDuplicateHandle, .host = "far.example"},
       "Warning: server far.example has invalid handle. This might cause chaos in network.",
       NoticeKind::linkDuplicateHandle, {}},
      {{.kind = linkRenamed, .host = "peer.example", .server_name = "peer2.example"},
       "Cannot link to peer.example: the other server now calls itself peer2.example.", NoticeKind::linkRenamed,
       {{NoticeField::name, "peer2.example"}}},
      {{.kind = linkUntaken, .host = "peer.example"},
       "Server peer.example closed the link after this server's answer, before it was made; its own operation log "
       "tells why.",
       NoticeKind::linkUntaken, {}},
      {{.kind = linkProofHold, .host = "peer.example", .ip = "192.0.2.7"},
       "Server peer.example (192.0.2.7) failed its fifth password proof in ten minutes: link calls from 192.0.2.7 "
       "are held for ten minutes.",
       NoticeKind::linkProofHold, {{NoticeField::ip, "192.0.2.7"}}},
      {{.kind = linkProofHeld, .host = "peer.example", .ip = "192.0.2.7", .suppressed = 4},
       "Server peer.example (192.0.2.7) tried to link, but calls from 192.0.2.7 are held after five failed password "
       "proofs.",
       NoticeKind::linkProofHeld, {{NoticeField::ip, "192.0.2.7"}, {NoticeField::value, "4"}}},
  };
  ASSERT_EQ(cases.size(), server_link::kLinkTopologyEventKinds);
  // The operation log files each under its group, by kind in order.
  using enum LinkEventGroup;
  const std::vector<LinkEventGroup> groups{Attempt, CannotLink, Linked,  Attempt, CannotLink, CannotLink,
                                           Refused, Refused,    Refused, Refused, Refused,    Refused,
                                           Refused, Linked,     Linked,  Warning, Warning, CannotLink,
                                           CannotLink, Refused, Refused};
  ASSERT_EQ(groups.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& test = cases[i];
    SCOPED_TRACE(test.text);
    log->events.clear();
    sink->publish_link_topology_notice(protocol_text::ProtocolLocale::En, test.event);
    EXPECT_EQ(taken(1), std::vector<std::string>{test.text});
    EXPECT_TRUE(taken(2).empty());
    EXPECT_TRUE(taken(3).empty());
    ASSERT_EQ(log->events.size(), 1u);
    EXPECT_EQ(log->events[0].group, groups[i]);
    EXPECT_EQ(log->events[0].nickname, "");
    ASSERT_TRUE(log->events[0].notice.has_value());
    const OperatorNotice& notice = *log->events[0].notice;
    EXPECT_EQ(notice.kind, test.kind);
    EXPECT_EQ(notice.actor, "hub.example");
    EXPECT_FALSE(notice.actor_is_user);
    EXPECT_EQ(notice.target, test.event.host);
    EXPECT_EQ(notice.fields, test.fields);
  }
}

TEST_F(LinkOperatorNoticesTest, AnUnansweredLoginTellsTheStageItEndedAtInEitherLanguage) {
  using server_link::LinkLoginEnd;
  using protocol_text::ProtocolLocale;
  struct Case {
    LinkLoginEnd end;
    ProtocolLocale locale;
    std::string text;
    std::string stage;
  };
  const std::vector<Case> cases{
      {LinkLoginEnd::ClosedAfterLogin, ProtocolLocale::En,
       "Cannot link to peer.example: the other server closed the link after the login at 127.0.0.2:21001.",
       "closed_after_login"},
      {LinkLoginEnd::ClosedAfterProof, ProtocolLocale::En,
       "Cannot link to peer.example: the other server closed the link after this server's password proof at "
       "127.0.0.2:21001.",
       "closed_after_proof"},
      {LinkLoginEnd::ClosedAfterLogin, ProtocolLocale::JaJp,
       "peer.exampleにリンクできません。: 127.0.0.2:21001の相手サーバーがログインの後にリンクを閉じました。",
       "closed_after_login"},
      {LinkLoginEnd::NoReply, ProtocolLocale::JaJp,
       "peer.exampleにリンクできません。: 127.0.0.2:21001からログインの応答がありません。", "no_reply"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    log->events.clear();
    sink->publish_link_topology_notice(test.locale, {.kind = LinkTopologyEventKind::linkNoReply,
                                                     .host = "peer.example",
                                                     .called = "127.0.0.2:21001",
                                                     .login_end = test.end});
    ASSERT_EQ(log->events.size(), 1u);
    EXPECT_EQ(log->events[0].text, test.text);
    const auto& fields = log->events[0].notice->fields;
    EXPECT_NE(std::ranges::find(fields, std::pair{NoticeField::stage, test.stage}), fields.end());
  }
}

TEST_F(LinkOperatorNoticesTest, HeldBackRefusalsAreCountedInTheRecordNotTheText) {
  sink->publish_link_topology_notice(
      protocol_text::ProtocolLocale::En,
      {.kind = LinkTopologyEventKind::linkNotListed, .host = "c.example", .ip = "192.0.2.9", .suppressed = 41});
  EXPECT_EQ(taken(1), std::vector<std::string>{"Server c.example (192.0.2.9) tried to link: not in list."});
  ASSERT_EQ(log->events.size(), 1u);
  EXPECT_EQ(log->events[0].notice->fields,
            (Fields{{NoticeField::ip, "192.0.2.9"}, {NoticeField::value, "41"}}));
}

TEST_F(LinkOperatorNoticesTest, EachCloseReasonGivesItsLostNotice) {
  console->name.with([](std::string& name) { name = "Console"; }).value();
  struct Case {
    LinkCloseReason reason;
    std::optional<std::string> text;  // none: nothing said
    NoticeKind kind = NoticeKind::linkLost;
    std::string actor = "hub.example";
    Fields fields;
  };
  const std::vector<Case> cases{
      {{.kind = LinkCloseKind::Lost}, "Disconnected from peer.example."},
      {{.kind = LinkCloseKind::Shutdown}, std::nullopt},
      {{.kind = LinkCloseKind::Requested, .actor = "far.example"},
       "Disconnected from peer.example - disconnect requested by far.example.", NoticeKind::serverDelink,
       "far.example"},
      {{.kind = LinkCloseKind::Quiet}, std::nullopt},
      {{.kind = LinkCloseKind::OperatorDisconnect}, "Disconnected from peer.example - disconnect requested by Console.",
       NoticeKind::serverDelink, "Console"},
      {{.kind = LinkCloseKind::OperatorDisconnect, .actor = "alice"}, std::nullopt},
      // A console change names its operator, not the console's user.
      {{.kind = LinkCloseKind::OperatorDisconnect, .actor = "loopback-admin", .notify = true},
       "Disconnected from peer.example - disconnect requested by loopback-admin.", NoticeKind::serverDelink,
       "loopback-admin"},
      {{.kind = LinkCloseKind::RemoteDisconnect}, "Disconnected from peer.example."},
      {{.kind = LinkCloseKind::ParentLost, .parent = "hub2.example", .notify = true},
       "Disconnected from peer.example (was linked thru hub2.example).", NoticeKind::linkLostVia, "hub.example",
       {{NoticeField::via, "hub2.example"}}},
      {{.kind = LinkCloseKind::ParentLost, .parent = "hub2.example", .notify = false}, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.reason.kind));
    log->events.clear();
    sink->publish_link_lost_notice(protocol_text::ProtocolLocale::En, "peer.example", test.reason);
    if (!test.text) {
      EXPECT_TRUE(taken(1).empty());
      EXPECT_TRUE(log->events.empty());
      continue;
    }
    EXPECT_EQ(taken(1), std::vector<std::string>{*test.text});
    EXPECT_TRUE(taken(2).empty());
    ASSERT_EQ(log->events.size(), 1u);
    EXPECT_EQ(log->events[0].group, LinkEventGroup::Ended);
    const OperatorNotice& notice = *log->events[0].notice;
    EXPECT_EQ(notice.kind, test.kind);
    EXPECT_EQ(notice.actor, test.actor);
    EXPECT_EQ(notice.actor_is_user, test.kind == NoticeKind::serverDelink);
    EXPECT_EQ(notice.fields, test.fields);
  }
}

TEST_F(LinkOperatorNoticesTest, TheJapaneseTextComesFromTheSameKey) {
  sink->publish_link_topology_notice(protocol_text::ProtocolLocale::JaJp,
                                     {.kind = LinkTopologyEventKind::linkRelink, .host = "peer.example"});
  const auto frames = taken(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames[0], "Trying to link this server to peer.example.");
  EXPECT_NE(frames[0].find("peer.example"), std::string::npos);
}

TEST_F(LinkOperatorNoticesTest, TheEventsToldBeyondTheCatalogHaveJapaneseTextsFilledAlike) {
  using enum LinkTopologyEventKind;
  for (const LinkTopologyEventKind kind : {linkUntaken, linkProofHold, linkProofHeld}) {
    log->events.clear();
    sink->publish_link_topology_notice(protocol_text::ProtocolLocale::JaJp,
                                       {.kind = kind, .host = "peer.example", .ip = "192.0.2.7"});
    ASSERT_EQ(log->events.size(), 1u);
    const std::string& text = log->events[0].text;
    EXPECT_NE(text.find("サーバーpeer.example"), std::string::npos) << text;
    EXPECT_EQ(text.find('{'), std::string::npos) << text;
  }
}

TEST_F(LinkOperatorNoticesTest, AServerNoticeTextReachesTheModeOfItsCategory) {
  online("kill-hider", 4, {.level = 3, .hidden = notice_category::kKill});
  EXPECT_EQ(sink->deliver_server_notice_text(6, "killed bob"), 2u);
  EXPECT_EQ(taken(1), std::vector<std::string>{"killed bob"});
  EXPECT_EQ(taken(2), std::vector<std::string>{"killed bob"});
  EXPECT_TRUE(taken(4).empty());
  // Not CP932: nothing delivered.
  EXPECT_EQ(sink->deliver_server_notice_text(6, "\x81"), 0u);
  EXPECT_TRUE(taken(1).empty());
}

TEST(ServerNoticeCategoryMask, MapsEachCategoryToItsUserModeBit) {
  const std::vector<std::pair<std::uint8_t, std::uint64_t>> cases{
      {0, 0x4000}, {1, 0}, {4, 0}, {5, 0x100}, {6, 0x200}, {8, 0x800}, {14, 0x10000000},
      {16, 0x4}, {20, 0x2000000}, {21, 0x1000000}, {22, 0x4000000}, {23, 0x4000}, {255, 0x4000},
  };
  for (const auto& [category, mask] : cases) EXPECT_EQ(server_notice_category_mask(category), mask) << int(category);
}

}  // namespace
}  // namespace korvane::operator_notices
