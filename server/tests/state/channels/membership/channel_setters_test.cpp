// Registry-side settings changes: level, limit, mode, voices and topic setters, and the operator
// list changes with their queries.
#include "state/channels/membership/channel_setters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry_fixture.hpp"

namespace korvane::channel_membership {
namespace {

using testing::member;
using testing::RegistryFixture;
using Names = std::vector<std::string>;
using Code = OperatorChangeCode;
constexpr auto kAscii = accounts::UserNameMode::Ascii;

class ChannelSettersTest : public ::testing::Test, protected RegistryFixture {
 protected:
  std::uint64_t revision() {
    return read([](ChannelRegistryState& state) { return state.revision; });
  }
  ChannelRecord record(std::string_view key) {
    return read([&](ChannelRegistryState& state) { return state.channels.at(std::string(key)); });
  }
};

TEST_F(ChannelSettersTest, EachSettingRaisesTheRevisionEvenWhenUnchanged) {
  add("#Chat");
  for (int round = 0; round < 2; ++round) {
    const auto set = set_channel_limit_in_registry(registry, "#chat", 7);
    ASSERT_TRUE(set.has_value() && set->has_value());
    EXPECT_EQ((*set)->name, "#Chat");
  }
  EXPECT_EQ(revision(), 2u);
  EXPECT_EQ(record("#chat").member_limit, 7);
  ASSERT_TRUE(set_channel_level_in_registry(registry, "#CHAT", 3).has_value());
  EXPECT_EQ(record("#chat").min_level, 3u);
  ASSERT_TRUE(replace_channel_voices_in_registry(registry, "#chat", Names{"Vo"}).has_value());
  EXPECT_EQ(record("#chat").voices, Names{"Vo"});
  EXPECT_EQ(revision(), 4u);
  EXPECT_EQ(*set_channel_level_in_registry(registry, "#none", 3), std::nullopt);
  EXPECT_EQ(set_channel_level_in_registry(registry, "", 3).error(), ChannelMembershipError::InvalidChannel);
  EXPECT_EQ(revision(), 4u);
}

TEST_F(ChannelSettersTest, ModeBitsAreMaskedAndMirrored) {
  add("#m");
  struct Case {
    std::uint64_t bits, mode;
    bool registered, is_private;
  };
  const Case cases[] = {{31, 15, true, true}, {4, 4, false, false}, {8, 8, false, false}, {3, 3, true, true},
                        {2, 2, false, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(set_channel_mode_in_registry(registry, "#m", c.bits, c.registered).has_value());
    const ChannelRecord r = record("#m");
    EXPECT_EQ(r.mode, c.mode) << c.bits;
    EXPECT_EQ(r.registered, c.registered) << c.bits;
    EXPECT_EQ(r.is_private, c.is_private) << c.bits;
    EXPECT_EQ(r.locally_registered, c.registered) << c.bits;
  }
}

TEST_F(ChannelSettersTest, TopicFramesGoToEveryMemberWhoCanReadThem) {
  add("#t");
  ChannelMember cp932 = member("a", 1);
  ChannelMember utf8 = member("b", 2);
  utf8.utf8 = true;
  ChannelMember other = member("c", 3);
  join("#t", cp932);
  join("#t", utf8);
  join("#t", other);
  // An emoji has no CP932 form: only the UTF-8 member is told.
  auto emoji = set_channel_topic_in_registry(registry, "#t", "hi \xF0\x9F\x98\x80", false);
  ASSERT_TRUE(emoji.has_value() && emoji->has_value());
  auto notices = (*emoji)->topic_notices.take();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].session, utf8.session);
  auto plain = set_channel_topic_in_registry(registry, "#t", "hello", false);
  ASSERT_TRUE(plain.has_value() && plain->has_value());
  notices = (*plain)->topic_notices.take();
  ASSERT_EQ(notices.size(), 3u);
  const std::string frame(reinterpret_cast<const char*>(notices[0].frames.at(0).data()), notices[0].frames.at(0).size());
  EXPECT_TRUE(frame.ends_with("#t hello")) << frame;
  EXPECT_EQ(record("#t").topic, "hello");
  EXPECT_EQ(revision(), 2u);
}

TEST_F(ChannelSettersTest, ATopicReachesTheMembersOfTheMomentWhoeverJoinedOrLeftSinceTheLast) {
  add("#t");
  const ChannelMember a = member("a", 1), b = member("b", 2), c = member("c", 3);
  join("#t", a);
  join("#t", b);
  const auto sessions_told = [&](std::string_view topic) {
    auto changed = set_channel_topic_in_registry(registry, "#t", topic, false);
    std::vector<SessionHandle> sessions;
    if (!changed || !*changed) return sessions;
    for (const auto& notice : (*changed)->topic_notices.take()) sessions.push_back(notice.session);
    return sessions;
  };
  EXPECT_EQ(sessions_told("one"), (std::vector{a.session, b.session}));
  // Changed straight in the record, past every operation that drops the shared addresses.
  join("#t", c);
  ASSERT_TRUE(registry.state->with([&](ChannelRegistryState& state) {
    std::erase_if(state.channels.at("#t").members, [&](const ChannelMember& m) { return m.session == b.session; });
  }));
  EXPECT_EQ(sessions_told("two"), (std::vector{a.session, c.session}));
  EXPECT_EQ(sessions_told("three"), (std::vector{a.session, c.session}));
}

TEST_F(ChannelSettersTest, RefusedTopicsChangeNothing) {
  add("#t", [](ChannelRecord& r) { r.topic = "same"; });
  struct Case {
    const char* what;
    std::string_view channel, topic;
    bool allow_rtf;
  };
  const Case cases[] = {
      {"empty, even for a bad name", "", "", false},
      {"rich text in the middle", "#t", "a {\\rtf1 b", false},
      {"equal topic", "#t", "same", false},
      {"missing channel", "#none", "x", false},
  };
  for (const auto& c : cases) {
    const auto outcome = set_channel_topic_in_registry(registry, c.channel, c.topic, c.allow_rtf);
    ASSERT_TRUE(outcome.has_value()) << c.what;
    EXPECT_FALSE(outcome->has_value()) << c.what;
  }
  EXPECT_EQ(revision(), 0u);
  EXPECT_TRUE(set_channel_topic_in_registry(registry, "#t", "a {\\rtf1 b", true)->has_value());
}

TEST_F(ChannelSettersTest, OperatorChangesReportOnePerTarget) {
  add("#o", [](ChannelRecord& r) { r.operators = {"Old", "Keep"}; });
  const std::vector<OperatorChangeTarget> give = {
      {"skipped", false, true}, {"OLD", false, false}, {"new", false, false}, {"guard", true, false}, {"a b", false, false}};
  auto given = change_channel_operators_in_registry(registry, 2, "#o", give, false, kAscii);
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->outcomes, (std::vector<Code>{Code::InvalidTarget, Code::AlreadyOperator, Code::Done,
                                                Code::Protected, Code::InvalidTarget}));
  EXPECT_EQ(given->operators, (Names{"Old", "Keep", "new"}));
  EXPECT_TRUE(given->evaluated);
  EXPECT_EQ(record("#o").operators, (Names{"Old", "Keep", "new"}));

  const std::vector<OperatorChangeTarget> take = {{"absent", true, false}, {"keep", true, false}, {"old", false, false}};
  auto taken = change_channel_operators_in_registry(registry, 3, "#o", take, true, kAscii);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->outcomes, (std::vector<Code>{Code::NotOperator, Code::Protected, Code::Done}));
  EXPECT_EQ(record("#o").operators, (Names{"Keep", "new"}));
  EXPECT_EQ(revision(), 2u);

  auto refused = change_channel_operators_in_registry(registry, 1, "#o", give, false, kAscii);
  EXPECT_EQ(refused->outcomes, std::vector<Code>{Code::NotPermitted});
  EXPECT_EQ(change_channel_operators_in_registry(registry, 5, "#x", give, false, kAscii)->outcomes,
            std::vector<Code>{Code::NoSuchChannel});
}

TEST_F(ChannelSettersTest, RegisteredAndHighLevelChannelsKeepOrResetTheirList) {
  add("#reg", [](ChannelRecord& r) {
    r.operators = {"Op"};
    r.locally_registered = true;
  });
  add("#high", [](ChannelRecord& r) {
    r.operators = {"Op"};
    r.min_level = 2;
  });
  const std::vector<OperatorChangeTarget> one = {{"new", false, false}};
  auto registered = change_channel_operators_in_registry(registry, 2, "#reg", one, false, kAscii);
  EXPECT_EQ(registered->operators, (Names{"Op", "new"}));
  EXPECT_TRUE(registered->locally_registered);
  EXPECT_EQ(record("#reg").operators, Names{"Op"});

  auto give_high = change_channel_operators_in_registry(registry, 2, "#high", one, false, kAscii);
  EXPECT_EQ(give_high->outcomes, std::vector<Code>{Code::OperatorsReset});
  EXPECT_EQ(give_high->operators, Names{"Op"});
  auto take_high = change_channel_operators_in_registry(registry, 2, "#high", one, true, kAscii);
  EXPECT_TRUE(take_high->operators.empty());
  EXPECT_TRUE(record("#high").operators.empty());
  EXPECT_EQ(revision(), 1u);
}

TEST_F(ChannelSettersTest, LinkedGrantsNeedAModeratedChannel) {
  add("#plain");
  add("#mod", [](ChannelRecord& r) { r.mode = kModeModerated; });
  EXPECT_EQ(grant_linked_channel_operator_in_registry(registry, "#plain", "bob", kAscii)->outcomes,
            std::vector<Code>{Code::OperatorsReset});
  EXPECT_EQ(grant_linked_channel_operator_in_registry(registry, "#mod", "bob", kAscii)->outcomes,
            std::vector<Code>{Code::Done});
  EXPECT_EQ(grant_linked_channel_operator_in_registry(registry, "#mod", "BOB", kAscii)->outcomes,
            std::vector<Code>{Code::AlreadyOperator});
  EXPECT_EQ(record("#mod").operators, Names{"bob"});
  EXPECT_TRUE(record("#plain").operators.empty());
}

TEST_F(ChannelSettersTest, ChangeContextsReadMembersUnderTheFold) {
  add("#c", [](ChannelRecord& r) {
    r.mode = kModeModerated;
    r.voices = {"ALICE", "ghost"};
  });
  join("#c", member("Alice", 1));
  const auto voice = *voice_change_context(registry, "#c", "alice");
  ASSERT_TRUE(voice.has_value());
  EXPECT_EQ(voice->member_nick, "Alice");
  EXPECT_TRUE(voice->voiced);
  EXPECT_TRUE(voice->moderated);
  EXPECT_FALSE(voice_change_context(registry, "#c", "ghost")->has_value());
  const auto op = *operator_change_context(registry, "ALICE", 1, "#c");
  ASSERT_TRUE(op.has_value());
  EXPECT_TRUE(op->is_member);
  EXPECT_FALSE(op->is_operator);
  EXPECT_TRUE((*operator_change_context(registry, "stranger", 3, "#c"))->is_operator);
  EXPECT_EQ(revision(), 0u);
}

}  // namespace
}  // namespace korvane::channel_membership
