#include "links/propagation/user_publication.hpp"

#include <gtest/gtest.h>

#include "links/transport/link_user_records.hpp"
#include "propagation_fixture.hpp"

namespace korvane::server_link {
namespace {

using server_link_transport::LinkDialect;
using testing::kOwnId;
using RecordState = std::expected<std::optional<OnlineUserRecord>, LinkSyncErrorId>;

class UserPublicationTest : public testing::PropagationFixture {};

// The user record inside one envelope from this server, as a peer of the dialect reads it.
std::optional<server_link_transport::UserRecordMessage> record_in(const std::string& envelope, LinkDialect dialect) {
  const std::string prefix = "8013 " + std::to_string(kOwnId) + " ";
  if (!envelope.starts_with(prefix)) return std::nullopt;
  const protocol::WireMessage inner{8013, protocol::Bytes::copy_of(envelope.substr(prefix.size()))};
  return server_link_transport::decode_user_record(inner, server_link_transport::kLinkTextCp932, dialect);
}

TEST_F(UserPublicationTest, ALoginReachesEveryPeerInItsDialectsForm) {
  link("[s24]:1", 10, 0);
  link("[korvane]:1", 11, 1);
  link("[s23]:1", 12, 2);
  link("[facenap]:1", 13, 3);
  auto alice = testing::unregistered_user("alice");
  alice.consent_state = 2;
  source->online = std::optional<OnlineUserRecord>(alice);
  ASSERT_TRUE(run(publish_online_user(*runtime, "alice", log_sink())));
  EXPECT_EQ(source->reads, std::vector<std::string>{"online alice"});
  EXPECT_EQ(lines, "");
  const std::pair<const char*, LinkDialect> peers[] = {{"[s24]:1", LinkDialect::SlavaNap24},
                                                       {"[korvane]:1", LinkDialect::Korvane},
                                                       {"[s23]:1", LinkDialect::SlavaNap24},
                                                       {"[facenap]:1", LinkDialect::FaceNap}};
  for (const auto& [peer, dialect] : peers) {
    const auto frames = sent(peer);
    ASSERT_EQ(frames.size(), 1u) << peer;
    const auto record = record_in(frames[0], dialect);
    ASSERT_TRUE(record) << peer << ": " << frames[0];
    EXPECT_EQ(record->name, "alice") << peer;
    EXPECT_EQ(record->link_id, kOwnId) << peer;
    EXPECT_EQ(record->value5, 6699) << peer;
    EXPECT_EQ(record->credential.expose().view(), "encoded-pass") << peer;
    EXPECT_EQ(record->consent_state, dialect == LinkDialect::Korvane ? 2 : server_link_transport::kConsentUnknown)
        << peer;
  }
}

TEST_F(UserPublicationTest, ALoginThatCannotBeReadOrEncodedIsNotPublished) {
  link("[korvane]:1", 11, 1);
  auto registered = testing::unregistered_user("carol");
  registered.session.registered = true;  // but no account came with it
  struct Case {
    const char* what;
    std::expected<std::optional<OnlineUserRecord>, LinkSyncErrorId> answer;
    bool throws;
    std::string line;
  };
  const Case cases[] = {
      {"read error", std::unexpected(LinkSyncErrorId("online-user-read")), false,
       "KORVANE_SERVER_LINK_USER_SYNC_DEGRADED error_id=online-user-read\n"},
      {"read task failed", std::optional<OnlineUserRecord>{}, true,
       "KORVANE_SERVER_LINK_USER_SYNC_DEGRADED error_id=online-read-task\n"},
      {"logged out meanwhile", std::optional<OnlineUserRecord>{}, false,
       "KORVANE_SERVER_LINK_USER_SYNC_DEGRADED error_id=online-missing\n"},
      {"no credential", std::optional<OnlineUserRecord>(registered), false,
       "KORVANE_SERVER_LINK_USER_SYNC_DEGRADED error_id=online-encode\n"},
  };
  for (const auto& c : cases) {
    lines.clear();
    source->online = c.answer;
    source->throws = c.throws;
    EXPECT_FALSE(run(publish_online_user(*runtime, "carol", log_sink()))) << c.what;
    EXPECT_EQ(lines, c.line) << c.what;
    EXPECT_TRUE(sent("[korvane]:1").empty()) << c.what;
  }
}

TEST_F(UserPublicationTest, ALoginWithoutALinkToSendItToIsNotRead) {
  source->online = RecordState(std::optional<OnlineUserRecord>(testing::unregistered_user("alice")));
  EXPECT_TRUE(run(publish_online_user(*runtime, "alice", log_sink())));
  EXPECT_TRUE(source->reads.empty());
  link("[korvane]:1", 11, 1);
  {
    auto state = runtime->link_state().try_lock();
    (*state)->sessions.at("[korvane]:1").state = LinkSessionState::Displaced;
  }
  EXPECT_TRUE(run(publish_online_user(*runtime, "alice", log_sink())));
  EXPECT_TRUE(source->reads.empty());
  EXPECT_EQ(lines, "");
}

TEST_F(UserPublicationTest, LogoutPortAndSpeedGoOutFromThisServer) {
  link("[s24]:1", 10, 0);
  link("[facenap]:1", 13, 3);
  session_registry::SessionLinkRecord speed;
  speed.display_name = "ann";
  speed.uploads_in_progress = 1;
  speed.downloads_in_progress = 2;
  speed.uploads_total = 3;
  speed.downloads_total = 4;
  speed.share_count = 30;
  speed.link_speed = 7;
  ASSERT_TRUE(run(publish_user_offline(*runtime, "alice")));
  ASSERT_TRUE(run(publish_data_port_change(*runtime, "ann", "7777")));
  ASSERT_TRUE(run(publish_speed_change(*runtime, speed)));
// The totals of uploads and downloads, then those in progress.
  const std::vector<std::string> expected{"8014 7 alice", "703 7 ann 7777", "8017 7 ann 3 4 1 2 -1 -1 7 30"};
  EXPECT_EQ(sent("[s24]:1"), expected);
  EXPECT_EQ(sent("[facenap]:1"), expected);
}

TEST_F(UserPublicationTest, AMessageThatCannotBeBuiltIsNotPublished) {
  link("[korvane]:1", 11, 1);
  session_registry::SessionLinkRecord spaced;
  spaced.display_name = "a b";
  EXPECT_FALSE(run(publish_user_offline(*runtime, "snow\xE2\x98\x83")));  // no CP932 form
  EXPECT_FALSE(run(publish_data_port_change(*runtime, "ann", "port")));
  EXPECT_FALSE(run(publish_data_port_change(*runtime, "", "7777")));
  EXPECT_FALSE(run(publish_speed_change(*runtime, spaced)));
  EXPECT_TRUE(sent("[korvane]:1").empty());
}

class UnidentifiedPublicationTest : public testing::PropagationFixture {
 protected:
  UnidentifiedPublicationTest() : PropagationFixture(false) {}
};

TEST_F(UnidentifiedPublicationTest, WithoutALinkIdentityNothingOfThisServerIsPublished) {
  link("[korvane]:1", 11, 1);
  EXPECT_FALSE(run(publish_user_offline(*runtime, "alice")));
  EXPECT_FALSE(run(publish_data_port_change(*runtime, "ann", "7777")));
  EXPECT_TRUE(sent("[korvane]:1").empty());
}

}  // namespace
}  // namespace korvane::server_link
