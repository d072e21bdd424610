#include "operator_notices_test_support.hpp"

namespace korvane::operator_notices {
namespace {

using namespace notice_category;
using testing::OnlineSessions;
using testing::SessionOptions;

OperatorNotice kill_notice(std::string actor = "op") {
  return OperatorNotice{.kind = NoticeKind::kill, .actor_is_user = true, .actor = std::move(actor),
                        .target = "bob", .fields = {}};
}

class NoticeDeliveryTest : public OnlineSessions {};

// Which of five sessions each sender reaches: a User, a Moderator with nothing hidden, a
// Moderator hiding the sender's own category, an Admin hiding another category, an Elite.
TEST_F(NoticeDeliveryTest, EachSenderReachesOperatorsThatHaveNotHiddenItsCategory) {
  struct Case {
    const char* name;
    std::uint64_t own;
    std::uint64_t other;
    std::function<void(const NoticeDeliveryContext&)> send;
  };
  const std::vector<Case> cases{
      {"kill", kKill, kMuzzle, [](const auto& c) { send_ghost_notice(c, "t", kill_notice()); }},
      {"cloak", kCloak, kKill, [](const auto& c) { send_cloak_notice(c, "bob", true, "op"); }},
      {"level", kLevel, kKill, [](const auto& c) { send_level_wallop(c, "t", kill_notice()); }},
      {"muzzle", kMuzzle, kKill, [](const auto& c) { send_muzzle_notice(c, "t", kill_notice()); }},
      {"flood", kFlood, kKill, [](const auto& c) { send_chat_flood_notice(c, "t", kill_notice()); }},
      {"friend", kMfriend, kKill, [](const auto& c) { send_friend_notice(c, "t", kill_notice()); }},
      {"variable", kVar, kKill, [](const auto& c) { send_config_variable_wallop(c, "t", kill_notice()); }},
      {"server ban", kSban, kMban,
       [](const auto& c) { (void)send_privileged_mutation_notice(c, kSban, "t", kill_notice()); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    registry = session_registry::SessionRegistry::create();
    receivers.clear();
    online("user", 1, {.level = 1});
    online("mod", 2, {.level = 2});
    online("hider", 3, {.level = 2, .hidden = test.own});
    online("admin", 4, {.level = 3, .hidden = test.other});
    online("elite", 5, {.level = 4});
    test.send(context());
    EXPECT_TRUE(taken(1).empty());
    EXPECT_EQ(taken(2).size(), 1u);
    EXPECT_TRUE(taken(3).empty());
    EXPECT_EQ(taken(4).size(), 1u);
    EXPECT_EQ(taken(5).size(), 1u);
  }
}

TEST_F(NoticeDeliveryTest, AMutationNoticeWithoutCategoryReachesEveryOperatorWhateverTheirModes) {
  online("user", 1, {.level = 1});
  online("mod", 2, {.level = 2, .hidden = ~std::uint64_t{0}});
  EXPECT_TRUE(send_privileged_mutation_notice(context(), std::nullopt, "registered", kill_notice()));
  EXPECT_TRUE(taken(1).empty());
  EXPECT_EQ(taken(2), std::vector<std::string>{"registered"});
  ASSERT_EQ(log->events.size(), 1u);
  EXPECT_EQ(log->events[0].category, std::nullopt);
}

TEST_F(NoticeDeliveryTest, CloakNoticeTextAndRecord) {
  online("mod", 1, {.level = 2});
  console->name.with([](std::string& name) { name = "Console"; }).value();
  send_cloak_notice(context(), "Bob", false, "op");
  EXPECT_EQ(taken(1), std::vector<std::string>{"Bob has uncloaked"});
  ASSERT_EQ(log->events.size(), 1u);
  EXPECT_EQ(log->events[0].nickname, "Console");
  EXPECT_EQ(log->events[0].category, kCloak);
  ASSERT_TRUE(log->events[0].notice);
  EXPECT_EQ(log->events[0].notice->kind, NoticeKind::cloakClear);
  EXPECT_EQ(log->events[0].notice->target, "Bob");
}

TEST_F(NoticeDeliveryTest, NoOperatorOnlineStillRecordsTheEventAndSucceeds) {
  online("user", 1, {.level = 1});
  EXPECT_TRUE(deliver_operator_notice_to_level(context(), kKill, "t", "CODE", kill_notice()));
  EXPECT_EQ(log->events.size(), 1u);
  EXPECT_TRUE(lines.empty());
}

TEST_F(NoticeDeliveryTest, WithoutAnOperationLogTheEventIsDroppedAndDeliveryGoesOn) {
  online("mod", 1, {.level = 2});
  auto without_log = context();
  without_log.operation_log = nullptr;
  EXPECT_TRUE(deliver_operator_notice_to_level(without_log, kKill, "t", "CODE", kill_notice()));
  EXPECT_EQ(taken(1).size(), 1u);
}

TEST_F(NoticeDeliveryTest, AnActorWhoIsAlsoTheTargetIsRecordedAsTheServer) {
  send_ghost_notice(context(), "t", kill_notice("BOB"));
  send_ghost_notice(context(), "t", kill_notice("op"));
  ASSERT_EQ(log->events.size(), 2u);
  EXPECT_EQ(log->events[0].notice->actor, "hub.example");
  EXPECT_FALSE(log->events[0].notice->actor_is_user);
  EXPECT_EQ(log->events[1].notice->actor, "op");
  EXPECT_TRUE(log->events[1].notice->actor_is_user);
}

// Only the console user's own notice names the operator it acted for: another operator's, the
// server's, or one made while no operator asked, names no one.
TEST_F(NoticeDeliveryTest, TheConsoleUsersNoticeNamesTheOperatorItActedFor) {
  console->name.with([](std::string& name) { name = "Console-1"; }).value();
  struct Case {
    std::string_view name;
    std::string acting_operator;
    OperatorNotice notice;
    std::vector<std::pair<NoticeField, std::string>> fields;
  };
  const std::vector<Case> cases{
      {"console user", "alice-admin", kill_notice("console-1"), {{NoticeField::operator_, "alice-admin"}}},
      {"another operator", "alice-admin", kill_notice("op"), {}},
      {"the server", "alice-admin", OperatorNotice{.kind = NoticeKind::banExpire, .actor = "Console-1", .target = "x"}, {}},
      {"no operator asked", "", kill_notice("Console-1"), {}},
  };
  for (const Case& c : cases) {
    log->events.clear();
    auto acting = context();
    acting.acting_operator = c.acting_operator;
    send_ghost_notice(acting, "t", c.notice);
    ASSERT_EQ(log->events.size(), 1u) << c.name;
    ASSERT_TRUE(log->events[0].notice) << c.name;
    EXPECT_EQ(log->events[0].notice->fields, c.fields) << c.name;
  }
}

TEST_F(NoticeDeliveryTest, ASelectionFailureIsLoggedAfterTheEventIsRecorded) {
  registry->poison_state_for_test();
  EXPECT_FALSE(deliver_operator_notice_to_level(context(), kKill, "t", "KORVANE_GHOST_DEGRADED", kill_notice()));
  EXPECT_EQ(log->events.size(), 1u);
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_GHOST_DEGRADED wallop-recipients"});
}

TEST_F(NoticeDeliveryTest, ACharacterCp932CannotHoldSkipsOnlyTheCp932Operator) {
  online("sjis", 1, {.level = 2, .utf8 = false});
  online("utf", 2, {.level = 2, .utf8 = true});
  EXPECT_FALSE(deliver_operator_notice_to_level(context(), kKill, "op killed bob: \xF0\x9F\x98\x80", "CODE",
                                                kill_notice()));
  EXPECT_TRUE(taken(1).empty());
  EXPECT_EQ(taken(2).size(), 1u);
  EXPECT_EQ(lines, std::vector<std::string>{"CODE wallop-encoding"});
}

TEST_F(NoticeDeliveryTest, AFullQueueFailsThatRecipientOnly) {
  online("tiny", 1, {.level = 2, .byte_limit = 1});
  online("mod", 2, {.level = 2});
  const auto ctx = context();
  EXPECT_TRUE(deliver_operator_notice_to_level(ctx, kKill, "first", "CODE", std::nullopt));
  EXPECT_FALSE(deliver_operator_notice_to_level(ctx, kKill, "second", "CODE", std::nullopt));
  EXPECT_EQ(taken(1), std::vector<std::string>{"first"});
  EXPECT_EQ(taken(2), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(lines, std::vector<std::string>{"CODE wallop-delivery"});
}

// Each copy is cut to the payload limit at a character boundary of its own encoding, so a long
// free-text reason never hides the notice.
TEST_F(NoticeDeliveryTest, ANoticeAtAndOverThePayloadLimitIsCutPerEncoding) {
  online("sjis", 1, {.level = 2, .utf8 = false});
  online("utf", 2, {.level = 2, .utf8 = true});
  // "あ" is 3 bytes in UTF-8 and 2 in CP932.
  std::string text = "k:";
  for (int i = 0; i < 10; ++i) text += "\xE3\x81\x82";
  struct Case {
    std::size_t limit;
    std::size_t utf8_bytes;
    std::size_t cp932_bytes;
  };
  for (const Case& test : {Case{32, 32, 22}, Case{31, 29, 22}, Case{22, 20, 22}, Case{21, 20, 20},
                           Case{5, 5, 4}}) {
    SCOPED_TRACE(test.limit);
    EXPECT_TRUE(deliver_operator_notice_to_level(context(test.limit), kKill, text, "CODE", std::nullopt));
    const auto cp932 = taken(1);
    const auto utf8 = taken(2);
    ASSERT_EQ(cp932.size(), 1u);
    ASSERT_EQ(utf8.size(), 1u);
    EXPECT_EQ(utf8[0], text.substr(0, test.utf8_bytes));
    EXPECT_EQ(cp932[0].size(), test.cp932_bytes);
  }
  EXPECT_TRUE(lines.empty());
}

TEST(FitTextToBudget, CutsOnlyBetweenWholeCharacters) {
  struct Case {
    std::string_view encoded;
    std::size_t budget;
    bool utf8;
    std::size_t expected;
  };
  const Case cases[] = {
      {"abc", 3, true, 3},          {"abc", 10, true, 3},          {"ab\xC3\xA9", 3, true, 2},
      {"\xF0\x9F\x98\x80x", 3, true, 0}, {"\xF0\x9F\x98\x80x", 4, true, 4}, {"a\x82\xA0" "b", 2, false, 1},
      {"a\x82\xA0" "b", 3, false, 3}, {"\xE0\x40\xE0\x40", 3, false, 2}, {"\xA1\xA1\xA1", 2, false, 2},
      {"", 0, false, 0},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(fit_text_to_budget(test.encoded, test.budget, test.utf8), test.expected)
        << ::testing::PrintToString(test.encoded) << " budget " << test.budget;
  }
}

TEST(AddNoticeField, KeepsTextWithAVisibleCharacterAsGiven) {
  struct Case {
    std::string_view text;
    bool kept;
  };
  for (const Case& test : {Case{"  spam  ", true}, Case{"   ", false}, Case{"\t\n", false},
                           Case{"\xE3\x80\x80", false}, Case{"", false}, Case{"x", true}}) {
    OperatorNotice notice;
    add_notice_field(notice, NoticeField::reason, test.text);
    ASSERT_EQ(notice.fields.size(), test.kept ? 1u : 0u) << ::testing::PrintToString(test.text);
    if (test.kept) {
      EXPECT_EQ(notice.fields[0].second, test.text);
    }
  }
}

TEST_F(NoticeDeliveryTest, AFriendChangeWithoutNotifySendsAndRecordsNothing) {
  online("mod", 1, {.level = 2});
  send_friend_change_notice(false, context(), protocol_text::ProtocolLocale::En, {"op", "bob", true});
  EXPECT_TRUE(taken(1).empty());
  EXPECT_TRUE(log->events.empty());
  send_friend_change_notice(true, context(), protocol_text::ProtocolLocale::En, {"op", "bob", true});
  EXPECT_EQ(taken(1), std::vector<std::string>{"op added bob to friends list"});
}

}  // namespace
}  // namespace korvane::operator_notices

namespace korvane::operator_notices {
namespace topology_report_tests {

using testing::OnlineSessions;

class TopologyReportTest : public OnlineSessions {};

TEST_F(TopologyReportTest, OperatorsWhoKeepTheCategoryGetTheReportAndTheCountersAddUp) {
  using notice_category::kKill;
  online("user", 1, {.level = 1});
  online("mod", 2, {.level = 2});
  online("hider", 3, {.level = 3, .hidden = kKill});
  online("tiny", 4, {.level = 4, .byte_limit = 1});
  online("elite", 5, {.level = 4, .utf8 = false});
  auto ctx = context();
  ctx.report_counters = std::make_shared<ReportDeliveryCounters>();
  EXPECT_EQ(send_operator_category_report(ctx, "peer.example joined", kKill), 3u);
  EXPECT_TRUE(taken(1).empty());
  EXPECT_EQ(taken(2), std::vector<std::string>{"peer.example joined"});
  EXPECT_TRUE(taken(3).empty());
  EXPECT_EQ(taken(5), std::vector<std::string>{"peer.example joined"});
  // The tiny queue took the first report; the second finds it full.
  EXPECT_EQ(send_operator_category_report(ctx, "peer.example left", kKill), 2u);
  EXPECT_EQ(taken(5), std::vector<std::string>{"peer.example left"});
  const auto& counters = *ctx.report_counters;
  EXPECT_EQ(counters.attempted.load(), 6u);
  EXPECT_EQ(counters.delivered.load(), 5u);
  EXPECT_EQ(counters.full.load(), 1u);
  EXPECT_EQ(counters.deliveries_with_problems.load(), 1u);
  EXPECT_EQ(counters.snapshot_failures.load(), 0u);
  // A character CP932 cannot hold passes over the CP932 operator alone.
  EXPECT_EQ(send_operator_category_report(ctx, "\xF0\x9F\x98\x80 left", kKill), 1u);
  EXPECT_EQ(taken(2).size(), 2u);
  EXPECT_TRUE(taken(5).empty());

  registry->poison_state_for_test();
  EXPECT_EQ(send_operator_category_report(ctx, "lost", kKill), 0u);
  EXPECT_EQ(counters.snapshot_failures.load(), 1u);
}

// The console user's copy carries the notice's record in a frame of its own after the notice's,
// in the same buffer; an operator's copy never does.
TEST_F(TopologyReportTest, TheConsoleUsersCopyAloneCarriesTheRecord) {
  online("console", 1, {.level = session_registry::kLevelConsole});
  online("mod", 2, {.level = 2});
  const std::string record = R"({"kind":"linkInbound"})";
  EXPECT_EQ(send_operator_category_report(context(), "peer.example joined", notice_category::kKill, record), 2u);
  std::string record_frame(4, '\0');
  record_frame[0] = static_cast<char>(record.size());
  record_frame[2] = record_frame[3] = static_cast<char>(0xFF);
  EXPECT_EQ(taken(1), std::vector<std::string>{"peer.example joined" + record_frame + record});
  EXPECT_EQ(taken(2), std::vector<std::string>{"peer.example joined"});
  // Without a record the console's copy is the notice alone.
  EXPECT_EQ(send_operator_category_report(context(), "peer.example left", notice_category::kKill), 2u);
  EXPECT_EQ(taken(1), std::vector<std::string>{"peer.example left"});
}

}  // namespace topology_report_tests
}  // namespace korvane::operator_notices
