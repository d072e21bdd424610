#include "state/channels/membership/registry/registry_maintenance.hpp"

#include <gtest/gtest.h>

#include "state/channels/membership/anonymous_aliases.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "registry_fixture.hpp"

namespace korvane::channel_membership {
namespace {

using testing::member;
using testing::RegistryFixture;
using testing::session;

class MaintenanceTest : public ::testing::Test, protected RegistryFixture {
 protected:
  std::optional<ChannelEmoteError> emote_error(ChannelEmoteRequest request, SessionHandle who = session(1)) {
    auto checked = check_channel_emote(registry, who, request);
    if (checked) return std::nullopt;
    return checked.error();
  }
};

TEST_F(MaintenanceTest, EmoteChecks) {
  add("#Room");
  join("#Room", member("alice", 1));
  struct Case {
    const char* what;
    ChannelEmoteRequest request;
    std::optional<ChannelEmoteError> error;
  };
  const std::vector<Case> cases = {
      {"three bytes", {"#room", "abc", "x", false, 100}, std::nullopt},
      {"two bytes", {"#room", "ab", "x", false, 100}, ChannelTextError::Invalid},
      {"one two-byte character", {"#room", "\xc3\xa9", "x", true, 100}, ChannelTextError::Invalid},
      {"one CP932 character of three UTF-8 bytes", {"#room", "\x82\xa0", "x", false, 100}, std::nullopt},
      {"refused sender", {"#room", "abc", "x", false, 100, true}, ChannelTextError::Refused},
      {"undecodable", {"#room", "\x82\xff\x41", "x", false, 100}, ChannelTextError::Undecodable},
      {"rtf", {"#room", "hi {\\rtf1}", "x", false, 100}, ChannelTextError::Invalid},
      {"rtf allowed", {"#room", "hi {\\rtf1}", "x", false, 100, false, true}, std::nullopt},
      {"unknown channel", {"#nope", "abc", "x", false, 100}, ChannelTextError::Invalid},
      {"bad name", {"", "abc", "x", false, 100}, ChannelTextError::Invalid},
  };
  for (const auto& c : cases) EXPECT_EQ(emote_error(c.request), c.error) << c.what;
  EXPECT_EQ(emote_error({"#room", "abc", "x", false, 100}, session(2)), (std::optional<ChannelEmoteError>(ChannelTextError::Invalid)));
  const auto checked = check_channel_emote(registry, session(1), {"#ROOM", "abcdef", "x", false, 4});
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->key, "#room");
  EXPECT_EQ(checked->name, "#Room");
  EXPECT_EQ(checked->text, "abcd");
}

TEST_F(MaintenanceTest, ShareCountsReachEveryMembership) {
  for (const char* name : {"#a", "#b", "#c"}) {
    add(name);
    join(name, member("alice", 1));
  }
  ASSERT_TRUE(set_member_share_count(registry, session(1), 42));
  EXPECT_TRUE(set_member_share_count(registry, session(9), 1));
  read([](ChannelRegistryState& s) {
    for (const auto& [key, record] : s.channels) EXPECT_EQ(record.members[0].share_count, 42u) << key;
    return 0;
  });
}

TEST_F(MaintenanceTest, RegisteringASessionKeepsItsChannels) {
  add("#a");
  join("#a", member("alice", 1));
  ASSERT_TRUE(register_session_channel_index(registry, session(1)));
  ASSERT_TRUE(register_session_channel_index(registry, session(2)));
  EXPECT_EQ(read([](ChannelRegistryState& s) { return s.session_channels.at(session(1)).size(); }), 1u);
  EXPECT_TRUE(read([](ChannelRegistryState& s) { return s.session_channels.at(session(2)).empty(); }));
  EXPECT_EQ(read([](ChannelRegistryState& s) { return s.revision; }), 0u);
}

TEST_F(MaintenanceTest, DropUnusedChannel) {
  add("#linked", [](ChannelRecord& r) { r.linked_member_counts[3] = 2; });
  add("#reg", [](ChannelRecord& r) { r.registered = true; });
  EXPECT_EQ(drop_unused_channel(registry, "#LINKED"), true);
  EXPECT_EQ(drop_unused_channel(registry, "#reg"), false);
  EXPECT_EQ(drop_unused_channel(registry, "#linked"), false);
  EXPECT_EQ(read([](ChannelRegistryState& s) { return s.revision; }), 1u);
}

TEST_F(MaintenanceTest, ForgettingALinkRemovesOnlyWhatItHeld) {
  add("#only", [](ChannelRecord& r) { r.linked_member_counts[1] = 3; });
  add("#shared", [](ChannelRecord& r) { r.linked_member_counts = {{1, 1}, {2, 1}}; });
  add("#other", [](ChannelRecord& r) { r.linked_member_counts[2] = 1; });
  ASSERT_TRUE(forget_linked_server_channels(registry, 1));
  read([](ChannelRegistryState& s) {
    EXPECT_FALSE(s.channels.contains("#only"));
    EXPECT_EQ(s.channels.at("#shared").linked_member_counts.size(), 1u);
    EXPECT_TRUE(s.channels.contains("#other"));
    EXPECT_EQ(s.revision, 1u);
    return 0;
  });
}

TEST(ChannelChecks, OperatorTestAndPopulation) {
  ChannelRecord record = new_dynamic_channel("#x", 0);
  record.min_level = 3;
  record.operators = {"ALICE", "Mod"};
  struct Case {
    const char* name;
    std::uint64_t level;
    bool op;
  };
  for (const Case& c : {Case{"Mod", 2, false}, Case{"anyone", 3, true}, Case{"Alice", 1, true},
                        Case{"alice", 0, true}, Case{"bob", 1, false}}) {
    EXPECT_EQ(is_channel_operator(record, c.name, c.level), c.op) << c.name << " " << c.level;
  }
  for (const char* nick : {"a", "b", "c"}) record.members.push_back(testing::member(nick, 1));
  record.linked_member_counts = {{1, 2}, {2, 5}};
  EXPECT_EQ(channel_population(record), 10u);
  record.linked_member_counts[3] = UINT64_MAX;
  EXPECT_EQ(channel_population(record).error(), ChannelMembershipError::Storage);
}

TEST(ChannelChecks, CutTextToByteLimit) {
  EXPECT_EQ(fit_text_to_wire_budget("\xe3\x81\x82\xe3\x81\x84", false, 3), "\xe3\x81\x82");  // 2 + 2 bytes in CP932
  EXPECT_EQ(fit_text_to_wire_budget("\xe3\x81\x82\xe3\x81\x84", true, 5), "\xe3\x81\x82");
  EXPECT_EQ(fit_text_to_wire_budget("\xe3\x81\x82", true, 2), "");
  EXPECT_EQ(fit_text_to_wire_budget("\xf0\x9f\x98\x80", false, 9).error(), ChannelMembershipError::Encoding);
}

TEST(AnonymousAliases, SessionsOfOneUserShareANumber) {
  ChannelRecord record = new_dynamic_channel("#a", 0);
  record.anonymous = true;
  record.members = {testing::member("Ann", 1), testing::member("ann", 2)};
  assign_member_number(record, testing::session(1), "Ann");
  assign_member_number(record, testing::session(2), "ann");
  EXPECT_EQ(record.session_aliases.at(testing::session(1)), record.session_aliases.at(testing::session(2)));
  release_member_number(record, testing::session(1));
  EXPECT_EQ(record.anonymous_numbers.size(), 1u);
  release_member_number(record, testing::session(2));
  EXPECT_TRUE(record.anonymous_numbers.empty());

  for (std::uint16_t n = 1; n <= kMaxAnonymousNumber; ++n) record.anonymous_numbers.insert(n);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(assign_anonymous_number(record, "late", 1, true), "late");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "KORVANE_ANONYMOUS_CHANNEL_DEGRADED numbers-exhausted\n");
}

}  // namespace
}  // namespace korvane::channel_membership
