// Channel text: who may speak in a moderated channel, what each member reads (cloak views,
// shouting, the byte limit, encodings), remote text, the frames shared per encoding, and how the
// frames reach the members (queued, never written from the speaker's thread; one order for all
// members when several speak at once).

#include "state/channels/traffic/channel_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "traffic_fixture.hpp"

namespace korvane::channel_membership::channel_text_tests {
namespace {

using traffic_testing::MemberSetup;
using traffic_testing::session_of;

struct ChannelTextTest : traffic_testing::TrafficFixture, ::testing::Test {
  std::vector<std::string> lines;

  MemberChannelText text_from(std::uint8_t sender, std::string_view channel, std::string_view text,
                              std::string_view payload = "payload") {
    MemberChannelText request;
    request.sender = session_of(sender);
    request.channel = channel;
    request.text = text;
    request.payload = payload;
    request.utf8 = true;
    request.byte_limit = 8192;
    request.write_line = [this](std::string_view line) { lines.emplace_back(line); };
    return request;
  }
};

std::optional<ChannelTextError> refusal_of(const std::expected<ChannelTextDelivery, ChannelTextFailure>& outcome) {
  if (outcome) return std::nullopt;
  const auto* refusal = std::get_if<ChannelTextError>(&outcome.error());
  return refusal ? std::optional<ChannelTextError>(*refusal) : std::nullopt;
}

TEST_F(ChannelTextTest, VoicesInAModeratedChannelCompareUnderTheFold) {
  struct Case {
    const char* voice;
    const char* sender;
    bool emote;
    std::optional<ChannelTextError> expected;
  };
  const Case cases[] = {
      {"Alice", "Alice", false, std::nullopt},
      {"Alice", "alice", false, std::nullopt},
      {"ALICE", "alice", false, std::nullopt},
      {"Alice", "Bob", false, ChannelTextError::Refused},
      {"Alice", "Bob", true, std::nullopt},  // emotes pass moderation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.voice) + " / " + c.sender);
    (void)registry.state->with([](ChannelRegistryState& state) { state.channels.clear(); });
    add_channel("#mod", [&](ChannelRecord& record) {
      record.mode |= kModeModerated;
      record.voices = {c.voice};
    });
    seat("#mod", {c.sender, 1});
    const auto request = text_from(1, "#mod", "hello there");
    const auto outcome = c.emote ? deliver_channel_emote(registry, request) : deliver_member_channel_text(registry, request);
    EXPECT_EQ(refusal_of(outcome), c.expected);
    (void)received(1);
  }
}

TEST_F(ChannelTextTest, TheRefusalsOfPublicTextAndOfEmotes) {
  add_channel("#jazz");
  seat("#jazz", {"alice", 1});
  struct Case {
    const char* name;
    std::uint8_t sender;
    std::string_view channel;
    std::string_view text;
    bool refused;
    ChannelTextError text_error;
    ChannelTextError emote_error;
  };
  const Case cases[] = {
      {"blank", 1, "#jazz", "   ", false, ChannelTextError::Invalid, ChannelTextError::Invalid},
      {"command", 1, "#jazz", ">motd", false, ChannelTextError::Invalid, ChannelTextError::Invalid},
      {"no channel", 1, "#none", "hello", false, ChannelTextError::Invalid, ChannelTextError::Invalid},
      {"bad name", 1, "#a\nb", "hello", false, ChannelTextError::Invalid, ChannelTextError::Invalid},
      {"muzzled non-member", 2, "#jazz", "hello", true, ChannelTextError::Invalid, ChannelTextError::Refused},
      {"muzzled member", 1, "#jazz", "hello", true, ChannelTextError::Refused, ChannelTextError::Refused},
      {"undecodable", 1, "#jazz", "\xff\xfe", false, ChannelTextError::Undecodable, ChannelTextError::Undecodable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = text_from(c.sender, c.channel, c.text);
    request.refused = c.refused;
    EXPECT_EQ(refusal_of(deliver_member_channel_text(registry, request)), c.text_error);
    if (std::string_view(c.name) != "blank" && std::string_view(c.name) != "command") {
      EXPECT_EQ(refusal_of(deliver_channel_emote(registry, request)), c.emote_error);
    }
  }
  EXPECT_TRUE(received(1).empty());
  // Emotes have no blank or '>' test, only a length of three bytes.
  EXPECT_EQ(refusal_of(deliver_channel_emote(registry, text_from(1, "#jazz", "   "))), std::nullopt);
  EXPECT_EQ(refusal_of(deliver_channel_emote(registry, text_from(1, "#jazz", ">x"))), ChannelTextError::Invalid);
  EXPECT_EQ(refusal_of(deliver_channel_emote(registry, text_from(1, "#jazz", ">xy"))), std::nullopt);
}

TEST_F(ChannelTextTest, EachMemberReadsTheSenderAsItsLevelMayAndTheSenderGetsItsOwnText) {
  add_channel("#jazz");
  seat("#jazz", {"ghost", 1, 3, true, true});
  seat("#jazz", {"user", 2, 1});
  seat("#jazz", {"mod", 3, 2});
  ASSERT_TRUE(deliver_member_channel_text(registry, text_from(1, "#jazz", "hi all")).has_value());
  EXPECT_EQ(received(1), (std::vector<std::string>{"403:#jazz Cloaked/ghost hi all"}));
  EXPECT_EQ(received(2), (std::vector<std::string>{"403:#jazz Operator hi all"}));
  EXPECT_EQ(received(3), (std::vector<std::string>{"403:#jazz Cloaked/ghost hi all"}));
}

TEST_F(ChannelTextTest, ShoutingFromUsersIsLoweredAndThePayloadRebuilt) {
  add_channel("#Jazz");
  seat("#Jazz", {"user", 1, 1});
  seat("#Jazz", {"mod", 2, 2});
  struct Case {
    std::uint8_t sender;
    const char* text;
    const char* delivered;
    const char* payload;
  };
  for (const Case& c : {Case{1, "HELLO 123", "hello 123", "#Jazz hello 123"}, Case{1, "Hello", "Hello", "payload"},
                        Case{1, "123", "123", "#Jazz 123"}, Case{2, "HELLO", "HELLO", "payload"}}) {
    SCOPED_TRACE(c.text);
    auto request = text_from(c.sender, "#jazz", c.text);
    request.prevent_shouting = true;
    auto delivered = deliver_member_channel_text(registry, request);
    ASSERT_TRUE(delivered.has_value());
    EXPECT_EQ(delivered->channel, "#jazz");
    EXPECT_EQ(delivered->payload, c.payload);
    EXPECT_EQ(received(2).back(), std::string("403:#Jazz ") + (c.sender == 1 ? "user " : "mod ") + c.delivered);
    (void)received(1);
  }
}

TEST_F(ChannelTextTest, TheTextIsCutAtACharacterBoundary) {
  add_channel("#jazz");
  seat("#jazz", {"alice", 1});
  for (const auto& [text, kept] : std::vector<std::pair<std::string, std::string>>{
           {"abcdefghijkl", "abcdefghij"}, {"\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86\xe3\x81\x88", "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86"}}) {
    auto request = text_from(1, "#jazz", text);
    request.byte_limit = 10;
    ASSERT_TRUE(deliver_member_channel_text(registry, request).has_value());
    EXPECT_EQ(received(1), (std::vector<std::string>{"403:#jazz alice " + kept}));
  }
}

// One CP932 member cannot be shown an emoji: the others get the text, one skip line counts it.
TEST_F(ChannelTextTest, AMemberWithoutTheEncodingIsSkippedAndCounted) {
  add_channel("#jazz");
  seat("#jazz", {"alice", 1});
  seat("#jazz", {"kenji", 2, 1, false});
  seat("#jazz", {"bob", 3});
  ASSERT_TRUE(deliver_member_channel_text(registry, text_from(1, "#jazz", "sun \xe2\x98\x80")).has_value());
  EXPECT_EQ(received(3), (std::vector<std::string>{"403:#jazz alice sun \xe2\x98\x80"}));
  EXPECT_TRUE(received(2).empty());
  EXPECT_EQ(lines, (std::vector<std::string>{"KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED recipients=1"}));
}

// Recipients of one encoding and one view share one encoded frame, so a large channel costs a
// handful of encodings, not one per member.
TEST_F(ChannelTextTest, MembersOfOneEncodingShareOneFrame) {
  add_channel("#jazz");
  for (std::uint8_t n = 1; n <= 4; ++n) seat("#jazz", {"m" + std::to_string(n), n, 1, n % 2 == 0});
  ASSERT_TRUE(deliver_member_channel_text(registry, text_from(1, "#jazz", "hello")).has_value());
  std::vector<const char*> data;
  for (std::uint8_t n = 1; n <= 4; ++n) {
    auto message = queues.at(n).receiver.try_take();
    ASSERT_TRUE(message.has_value());
    data.push_back(message->frames.at(0).view().data());
  }
  EXPECT_EQ(data[0], data[2]);
  EXPECT_EQ(data[1], data[3]);
  EXPECT_NE(data[0], data[1]);
}

TEST_F(ChannelTextTest, LinkedTextReachesMembersWithoutMembershipTests) {
  add_channel("#anon", [](ChannelRecord& record) {
    record.anonymous = true;
    record.anonymous_label = "guest";
  });
  seat("#anon", {"user", 1, 1});
  RemoteChannelText remote;
  remote.message_type = 402;
  remote.sender = "farmer";
  remote.channel = "#anon";
  remote.text = "hi";
  remote.utf8 = true;
  remote.byte_limit = 100;
  ASSERT_TRUE(deliver_linked_channel_text(registry, remote).has_value());
  ASSERT_TRUE(deliver_linked_channel_text(registry, remote).has_value());
  const auto got = received(1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], got[1]);  // the alias number is kept for the second text
  EXPECT_NE(got[0].find("guest"), std::string::npos);

  struct Case {
    std::uint16_t type;
    const char* text;
    bool rtf;
    bool delivered;
  };
  for (const Case& c : {Case{402, "   ", false, false}, Case{403, "hi", false, true}, Case{404, "hi", false, false},
                        Case{824, "ab", false, false}, Case{824, "x{\\rtf1}", false, false},
                        Case{824, "x{\\rtf1}", true, true}}) {
    SCOPED_TRACE(c.text);
    remote.message_type = c.type;
    remote.text = c.text;
    remote.rtf_allowed = c.rtf;
    EXPECT_EQ(deliver_linked_channel_text(registry, remote).has_value(), c.delivered);
  }
  remote.message_type = 402;
  remote.text = "hi";
  remote.channel = "#elsewhere";
  EXPECT_FALSE(deliver_linked_channel_text(registry, remote).has_value());
}

// A writer a member's session would lend while it waits idle: counts the offers and takes them.
class IdleWriter : public session_registry::EgressDirectWriter {
 public:
  bool try_write_now(session_registry::EgressMessage&, const session_registry::UserEgress&,
                     rt::mpsc::DeferredWakes&) override {
    ++offers;
    return true;
  }
  int offers = 0;
};

// A channel's fan-out runs under the registry lock: a member whose session waits idle still has
// its frame queued for its own thread, never written to its socket from the speaker's.
TEST_F(ChannelTextTest, AnIdleMembersFrameIsQueuedNotWrittenFromTheSpeakersThread) {
  add_channel("#jazz");
  seat("#jazz", {"alice", 1});
  seat("#jazz", {"bob", 2});
  auto writer = std::make_shared<IdleWriter>();
  ASSERT_TRUE(registry.state->with([&](ChannelRegistryState& state) {
    for (auto& member : state.channels.at("#jazz").members) {
      auto lending = *member.egress;
      lending.direct_writer = writer;
      member.egress = std::make_shared<const session_registry::UserEgress>(std::move(lending));
    }
  }));
  ASSERT_TRUE(deliver_member_channel_text(registry, text_from(1, "#jazz", "hi")).has_value());
  ASSERT_TRUE(deliver_channel_emote(registry, text_from(1, "#jazz", "waves")).has_value());
  EXPECT_EQ(writer->offers, 0);
  for (std::uint8_t n : {1, 2}) {
    EXPECT_EQ(received(n), (std::vector<std::string>{"403:#jazz alice hi", "824:#jazz alice waves"})) << int(n);
  }
}

// Four members speak at once from threads of their own: every member reads every text, each
// speaker's in the order it spoke, and all members read the channel's texts in one same order.
TEST_F(ChannelTextTest, SeveralSpeakersAtOnceReachEveryMemberInOneOrder) {
  constexpr int kSpeakers = 4;
  constexpr int kMembers = 7;
  constexpr int kTexts = 200;
  add_channel("#jazz");
  for (std::uint8_t n = 1; n <= kMembers; ++n) seat("#jazz", {"m" + std::to_string(n), n});
  std::vector<std::thread> speakers;
  std::vector<int> refused(kSpeakers, 0);
  for (int k = 0; k < kSpeakers; ++k) {
    speakers.emplace_back([&, k] {
      for (int i = 0; i < kTexts; ++i) {
        const std::string line = "line " + std::to_string(i);
        auto request = text_from(static_cast<std::uint8_t>(k + 1), "#jazz", line);
        request.write_line = {};
        if (!deliver_member_channel_text(registry, request)) ++refused[k];
      }
    });
  }
  for (auto& speaker : speakers) speaker.join();
  EXPECT_EQ(refused, std::vector<int>(kSpeakers, 0));
  const auto first = received(1);
  ASSERT_EQ(first.size(), static_cast<std::size_t>(kSpeakers * kTexts));
  std::vector<int> next(kSpeakers, 0);
  for (const auto& text : first) {
    const int k = text[11] - '1';  // "403:#jazz m<k+1> line <i>"
    ASSERT_TRUE(k >= 0 && k < kSpeakers) << text;
    EXPECT_EQ(text, "403:#jazz m" + std::to_string(k + 1) + " line " + std::to_string(next[k]++));
  }
  for (std::uint8_t n = 2; n <= kMembers; ++n) EXPECT_EQ(received(n), first) << int(n);
}

}  // namespace
}  // namespace korvane::channel_membership::channel_text_tests
