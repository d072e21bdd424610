#include "links/sessions/intake/initial_state_intake.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "messages/channels/channel_public.hpp"
#include "messages/channels/channel_voice.hpp"

namespace korvane::server_link::intake_test {
namespace {

namespace transport = server_link_transport;
using server_link::LinkFrame;
using Outcome = LinkFrameOutcome;

constexpr std::int32_t kPeer = 20;
constexpr std::int32_t kOwn = 10;
constexpr LinkFrameTag kDirect{false, kPeer};
constexpr LinkFrameTag kFromPeer{true, kPeer};

LinkFrame message(std::uint16_t type, std::string_view payload) {
  return LinkFrame{type, protocol::Bytes::copy_of(payload)};
}

LinkFrame announcement(std::int32_t link_id, std::int32_t parent, std::string host = "behind.example") {
  transport::ServerAnnouncement server{.host = std::move(host), .software = "Korvane Server 1.1.6",
                                       .server_name = "server" + std::to_string(link_id), .link_id = link_id,
                                       .parent_link_id = parent, .port = 8888};
  return *transport::encode_server_announcement(server, transport::kLinkTextCp932);
}

// A user record of the given home server.
LinkFrame user(std::string_view name, std::int32_t home = kPeer, int level = 1) {
  return message(8012, std::string(name) + " cred t " + std::to_string(level) + " 0 0 0 0 0 0 0 0 0 0 " +
                           std::to_string(home) + " 0 0");
}

LinkFrame channel(std::string_view name, std::string_view modes = "4") {
  return message(8008, std::string(name) + " 1 topic 0 user " + std::string(modes));
}

struct Fixture {
  explicit Fixture(LinkDirection direction = LinkDirection::Inbound, bool sync_registered = true,
                   transport::LinkDialect dialect = transport::LinkDialect::Korvane)
      : settings{direction, dialect, sync_registered, kPeer, kOwn,
                 [this](std::string_view line) { lines.emplace_back(line); }} {}

  Outcome take(const LinkFrame& frame, LinkFrameTag tag = kDirect) {
    note_frame_type(intake, frame.type);
    return take_initial_state_frame(intake, settings, frame, tag).outcome;
  }
  // Takes each frame in turn and answers the outcome of the last.
  Outcome take_all(std::initializer_list<std::pair<LinkFrame, LinkFrameTag>> frames) {
    Outcome last = Outcome::Consume;
    for (const auto& [frame, tag] : frames) last = take(frame, tag);
    return last;
  }

  InitialStateIntake intake = new_initial_state_intake(kPeer, kOwn, "peer.example");
  std::vector<std::string> lines;
  IntakeSettings settings;
};

TEST(InitialStateIntake, OrderAndConsistencyBreachesEndTheLink) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<LinkFrame, LinkFrameTag>> frames;
  };
  const Case cases[] = {
      {"announcement under an unknown parent", {{announcement(30, 99), kDirect}}},
      {"announcement of a known link id", {{announcement(30, kPeer), kDirect}, {announcement(30, kPeer), kDirect}}},
      {"announcement of the own link id", {{announcement(kOwn, kPeer), kDirect}}},
      {"announcement after the ban list began", {{message(8023, ""), kDirect}, {announcement(30, kPeer), kDirect}}},
      {"ban list begun twice", {{message(8023, ""), kDirect}, {message(8023, ""), kDirect}}},
      {"ban row before its list", {{message(8024, "bob!* op 100 0 0 use 0 reason"), kDirect}}},
      {"account list after users", {{user("alice"), kDirect}, {message(8025, ""), kDirect}}},
      {"account row before its list", {{message(8026, "bob cred 1 0 0 0 0 0 0 admin op"), kDirect}}},
      {"two users differing only in letter case", {{user("Alice"), kDirect}, {user("aLICE"), kDirect}}},
      {"user of a server nobody announced", {{user("alice", 77), kDirect}}},
      {"user after the channels began", {{channel("#music"), kDirect}, {user("alice"), kDirect}}},
      {"member of an undefined channel", {{channel("#music"), kDirect}, {message(400, "alice #other"), kDirect}}},
      {"member with a third argument", {{channel("#music"), kDirect}, {message(400, "alice #music x"), kDirect}}},
      {"part during the initial phase", {{message(401, "alice #music"), kDirect}}},
      {"alias as itself", {{message(8029, "peer.example nick 1"), kDirect}}},
      {"alias of an unknown server", {{message(8029, "elsewhere.example nick 1"), kFromPeer}}},
  };
  for (const auto& c : cases) {
    Fixture f;
    Outcome last = Outcome::Consume;
    for (const auto& [frame, tag] : c.frames) last = f.take(frame, tag);
    EXPECT_EQ(last, Outcome::Terminate) << c.name;
  }
}

TEST(InitialStateIntake, AWholeStateInOrderIsKept) {
  Fixture f;
  EXPECT_EQ(f.take_all({{announcement(30, kPeer), kDirect},
                        {message(8029, "server30 behind-nick 1"), kFromPeer},
                        {announcement(31, 30), kDirect},
                        {message(8029, "peer.example peer-nick 0"), kFromPeer},
                        {message(8023, ""), kDirect},
                        {message(8024, "bob!* op 100 0 0 use 0 reason"), kDirect},
                        {message(8024, "bob!* other 200 0 0 use 0 again"), kDirect},
                        {message(8025, ""), kDirect},
                        {message(8026, "bob cred 1 0 0 0 0 0 0 admin op"), kDirect},
                        {user("alice", 31), kDirect},
                        {channel("#music"), kDirect},
                        {message(400, "alice #music"), kDirect},
                        {message(400, "ALICE #music"), kDirect}}),
            Outcome::Forward);
  const auto& i = f.intake;
  ASSERT_EQ(i.announced_servers.size(), 2u);
  EXPECT_EQ(i.announced_servers[0].alias, "behind-nick");
  EXPECT_EQ(i.announced_servers[0].alias_flag, 1);
  EXPECT_EQ(i.announced_servers[1].alias, "");
  EXPECT_EQ(i.peer_alias, (std::pair<std::string, std::uint8_t>{"peer-nick", 0}));
  ASSERT_TRUE(i.ban_rows);
  EXPECT_EQ(i.ban_rows->size(), 1u) << "a second row for the same user and address is not kept";
  ASSERT_TRUE(i.account_rows);
  EXPECT_EQ(i.account_rows->size(), 1u);
  ASSERT_EQ(i.user_rows.size(), 1u);
  EXPECT_EQ(i.stage, IntakeStage::Channels);
  EXPECT_EQ(i.channel_members.at("#music"), std::vector<std::string>{"alice"});
  EXPECT_TRUE(f.lines.empty());
}

TEST(InitialStateIntake, AnAliasNamesOnlyTheServerAnnouncedRightBeforeIt) {
  Fixture f;
  f.take(announcement(30, kPeer));
  f.take(message(8023, ""));
  EXPECT_EQ(f.take(message(8029, "server30 late 1"), kFromPeer), Outcome::Terminate);
}

// Both sides keep the other's lists, a link this server dialled too (its commit keeps what this
// server holds and adds only what it lacks); unsynchronised accounts are read but not kept.
TEST(InitialStateIntake, ListsOfEitherDirectionAreKeptAndUnsyncedAccountsAreReadButNotKept) {
  Fixture outbound(LinkDirection::Outbound);
  EXPECT_EQ(outbound.take_all({{message(8023, ""), kDirect},
                               {message(8024, "bob!* op 100 0 0 use 0 reason"), kDirect},
                               {message(8025, ""), kDirect},
                               {message(8026, "bob cred 1 0 0 0 0 0 0 admin op"), kDirect}}),
            Outcome::Forward);
  ASSERT_TRUE(outbound.intake.ban_rows);
  EXPECT_EQ(outbound.intake.ban_rows->size(), 1u);
  ASSERT_TRUE(outbound.intake.account_rows);
  EXPECT_EQ(outbound.intake.account_rows->size(), 1u);
  EXPECT_TRUE(outbound.lines.empty());

  Fixture unsynced(LinkDirection::Inbound, false);
  EXPECT_EQ(unsynced.take_all({{message(8025, ""), kDirect},
                               {message(8026, "bob cred 1 0 0 0 0 0 0 admin op"), kDirect}}),
            Outcome::Forward);
  EXPECT_FALSE(unsynced.intake.account_rows);
}

TEST(InitialStateIntake, UnreadableRowsAreLoggedAndTheLinkGoesOn) {
  struct Case {
    LinkFrame row;
    std::string line;
  };
  const Case cases[] = {
      {message(8024, "too few"), "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8024 action=dropped\n"},
      {message(8024, "bob!* op -5 0 0 use 0 reason"), "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8024 action=invalid-row\n"},
      {message(8026, "b c"), "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8026 action=dropped\n"},
      {message(8012, "b c"), "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8012 action=dropped\n"},
      {user("mirror", kOwn), "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8012 action=own-handle\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.take(message(8023, ""));
    EXPECT_EQ(f.take(c.row), Outcome::Consume) << c.line;
    EXPECT_EQ(f.lines, std::vector<std::string>{c.line});
    EXPECT_TRUE(f.intake.user_rows.empty());
  }
}

TEST(InitialStateIntake, OnlyRowsThatCameAsThemselvesAreKeptToBePassedOn) {
  Fixture f;
  const LinkFrame alice = user("Alice");
  EXPECT_EQ(take_initial_state_frame(f.intake, f.settings, alice, kDirect).outcome, Outcome::Forward);
  EXPECT_EQ(take_initial_state_frame(f.intake, f.settings, user("bob"), kFromPeer).outcome, Outcome::Forward);
  // A user row is kept as it came, to be passed on by the commit; one from behind the peer was
  // passed on as its envelope arrived.
  EXPECT_EQ(f.intake.user_frames, (std::vector<std::pair<std::string, LinkFrame>>{{"alice", alice}}));
  const LinkFrame music = channel("#Music");
  EXPECT_EQ(take_initial_state_frame(f.intake, f.settings, music, kDirect).outcome, Outcome::Forward);
  const IntakeStep again = take_initial_state_frame(f.intake, f.settings, channel("#music"), kDirect);
  EXPECT_EQ(again.outcome, Outcome::Consume) << "a second definition is taken but not passed on";
  EXPECT_EQ(take_initial_state_frame(f.intake, f.settings, channel("#jazz"), kFromPeer).outcome, Outcome::Forward);
  // So is a channel definition, under its channel key; the second one and the one that came in
  // an envelope are not.
  EXPECT_EQ(f.intake.channel_frames, (std::vector<std::pair<std::string, LinkFrame>>{{"#music", music}}));
}

TEST(InitialStateIntake, OperatorsAndVoicesOfAModeratedChannel) {
  const auto op = [](std::string_view member, std::int64_t server = kPeer) {
    return protocol::encode_link_channel_member("#music", member, server, true, true);
  };
  const auto voice = [](std::string_view member, bool second = true) {
    return protocol::encode_link_voice_state("#music", member, kPeer, true, second);
  };
  Fixture f;
  f.take_all({{user("alice"), kDirect},
              {user("bob"), kDirect},
              {user("carol"), kDirect},
              {user("mod", kPeer, 2), kDirect},
              {channel("#music"), kDirect},
              {message(400, "alice #music"), kDirect},
              {message(400, "bob #music"), kDirect},
              {message(400, "mod #music"), kDirect}});
  EXPECT_EQ(f.take(voice("alice")), Outcome::Consume);
  EXPECT_EQ(f.take(voice("bob")), Outcome::Consume);
  EXPECT_EQ(f.take(op("alice"), kFromPeer), Outcome::Consume);
  // Not taken: the wrong form, a second flag clear, another server's number, a member not in
  // the channel, a moderator.
  f.take(op("bob"), kDirect);
  f.take(voice("bob", false));
  f.take(voice("carol"), kFromPeer);
  f.take(op("bob", 99), kFromPeer);
  f.take(op("carol"), kFromPeer);
  f.take(op("mod"), kFromPeer);
  EXPECT_EQ(f.intake.operator_records, (std::vector<IntakeChannelRole>{{"#music", "alice", kPeer}}));
  EXPECT_EQ(f.intake.voice_records, (std::vector<IntakeChannelRole>{{"#music", "bob", kPeer}}));

  Fixture plain;
  plain.take_all({{user("alice"), kDirect}, {channel("#music", "0"), kDirect}, {message(400, "alice #music"), kDirect}});
  plain.take(voice("alice"));
  EXPECT_TRUE(plain.intake.voice_records.empty()) << "a channel that is not moderated keeps no voices";
}

TEST(InitialStateIntake, ChannelDefinitionFields) {
  Fixture f;
  f.take(message(8008, "#Jazz 1 \"smooth tunes\" 50 moderator 21 korvane-ext1 1 extended"));
  f.take(message(8008, "#blues 0 t x nonsense y"));
  f.take(message(8008, "#short 1 t 0 user"));
  const auto& jazz = f.intake.channel_definitions.at("#jazz");
  EXPECT_TRUE(jazz.flag);
  EXPECT_EQ(jazz.text, "smooth tunes");
  EXPECT_EQ(jazz.limit, 50);
  EXPECT_EQ(jazz.level, 2);
  EXPECT_EQ(jazz.mode_bits, 5);
  EXPECT_EQ(jazz.extended_text, "extended");
  const auto& blues = f.intake.channel_definitions.at("#blues");
  EXPECT_EQ(blues.limit, std::nullopt);
  EXPECT_EQ(blues.level, 1);
  EXPECT_EQ(blues.mode_bits, 0);
  EXPECT_FALSE(f.intake.channel_definitions.contains("#short")) << "fewer than six arguments";
}

}  // namespace
}  // namespace korvane::server_link::intake_test
