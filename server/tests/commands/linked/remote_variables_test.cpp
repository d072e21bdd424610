// Remote server variables: a linked operator's 8033 read and answered line by line as 8034 on
// the route of its server, a change told to the operators here, and an 8034 line delivered to
// the operator it names.

#include "commands/linked/remote_variables.hpp"

#include "../../storage/db/temp_database.hpp"
#include "linked_fixture.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::linked_commands::testing {
namespace {

using link_events::LinkEventDisposition;
using link_events::LinkEventRoute;

class RemoteVariablesTest : public LinkedCommandsTest {
 protected:
  void SetUp() override {
    auto database = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(database.has_value()) << database.error().debug_string();
    ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "a.example"));
    stores.emplace(legacy_config_vars::ServerVariableContext{
        *database, channel::ChannelRuntimePolicyControl(channel::ChannelRuntimePolicy{}, leech_identity),
        std::nullopt, std::nullopt});
    context.variables = [this] { return stores; };
    remote_user("mod", 3, kB);  // an Admin, below Elite
  }

  LinkEventDisposition request(const link_events::LinkEvent& event) {
    return run(answer_remote_variable_request, event);
  }
  LinkEventDisposition reply(const link_events::LinkEvent& event) { return run(deliver_remote_variable_reply, event); }

  db::testing::TempDatabase db_;
  std::shared_ptr<std::atomic<bool>> leech_identity = std::make_shared<std::atomic<bool>>(true);
  std::optional<legacy_config_vars::ServerVariableContext> stores;
};

TEST_F(RemoteVariablesTest, AnElitesReadAndChangeAreAnsweredAlongTheRouteOfItsServer) {
  local("op", 1, 4);
  // carol is an Elite of C, behind B: the answer goes back inside a relay envelope.
  EXPECT_EQ(request(event_of(8033, "carol 1 max_clones", LinkEventRoute::Relayed, kC)), LinkEventDisposition::Consumed);
  EXPECT_EQ(sent_to_b(), (std::vector<Sent>{{8034, "to 9 from 3: carol 1 a.example max_clones = 3"}}));

  EXPECT_EQ(request(event_of(8033, "carol #ops max_clones=7", LinkEventRoute::Broadcast, kC)),
            LinkEventDisposition::Consumed);
  EXPECT_EQ(sent_to_b(),
            (std::vector<Sent>{{8034, "to 9 from 3: carol #ops a.example a.example changed max_clones to 7"}}));
  EXPECT_EQ(frames_of(1), (std::vector<Sent>{{404, "carol changed max_clones to 7"}}));
  EXPECT_EQ(open_nap_settings::load_open_nap_settings(stores->database).value().settings.max_connections_per_ip, 7u);
}

TEST_F(RemoteVariablesTest, AFullListingLeavesLineByLineInOrder) {
  remote_user("ellie", 4, kB);
  EXPECT_EQ(request(event_of(8033, "ellie 1")), LinkEventDisposition::Consumed);
  const std::vector<Sent> listed = sent_to_b();
  ASSERT_GT(listed.size(), 10u);
  EXPECT_EQ(listed.front(), (Sent{8034, "ellie 1 a.example max_clones = 3"}));
  EXPECT_EQ(listed[1].payload.rfind("ellie 1 a.example max_users_per_minute = ", 0), 0u) << listed[1].payload;
}

TEST_F(RemoteVariablesTest, BelowEliteAChangeIsDeniedAndNothingChanges) {
  local("op", 1, 4);
  EXPECT_EQ(request(event_of(8033, "mod 1 max_clones=9")), LinkEventDisposition::Consumed);
  EXPECT_EQ(sent_to_b(), (std::vector<Sent>{{8034, "mod 1 a.example Access denied."}}));
  EXPECT_TRUE(frames_of(1).empty());
  EXPECT_EQ(open_nap_settings::load_open_nap_settings(stores->database).value().settings.max_connections_per_ip, 3u);
}

TEST_F(RemoteVariablesTest, ARequestNotFromAUserOfThisLinkSessionGetsNoAnswer) {
  remote_user("old", 4, kB, kSession - 1);
  const struct {
    const char* name;
    link_events::LinkEvent event;
  } cases[] = {
      {"known through another server", event_of(8033, "carol 1 max_clones")},
      {"known through an earlier session", event_of(8033, "old 1 max_clones")},
      {"other letter case", event_of(8033, "Carol 1 max_clones", LinkEventRoute::Relayed, kC)},
      {"unknown", event_of(8033, "zed 1 max_clones")},
      {"no arguments", event_of(8033, "carol", LinkEventRoute::Relayed, kC)},
      {"no token", event_of(8033, "carol  ", LinkEventRoute::Relayed, kC)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request(c.event), LinkEventDisposition::Consumed) << c.name;
    EXPECT_TRUE(sent_to_b().empty()) << c.name;
  }
}

TEST_F(RemoteVariablesTest, WithoutTheLinkRuntimeTheLinesAreDroppedButTheChangeIsTold) {
  local("op", 1, 4);
  context.link_runtime.reset();
  EXPECT_EQ(request(event_of(8033, "carol 1 max_clones 8", LinkEventRoute::Relayed, kC)),
            LinkEventDisposition::Consumed);
  EXPECT_TRUE(sent_to_b().empty());
  EXPECT_EQ(frames_of(1), (std::vector<Sent>{{404, "carol changed max_clones to 8"}}));
}

TEST_F(RemoteVariablesTest, AReplyLineReachesEverySessionOfTheOperatorItNames) {
  local("op", 1, 4);
  local("op", 2, 4, 0, true);
  const struct {
    const char* name;
    std::string payload;
    Sent frame;
  } cases[] = {
      {"a server message", "op 1 b.example max_clones = 3", {404, "b.example max_clones = 3"}},
      {"in a channel", "op #ops b.example max_clones = 3", {403, "#ops b.example max_clones = 3"}},
      {"an empty line", "op 1 ", {404, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply(event_of(8034, c.payload)), LinkEventDisposition::Consumed) << c.name;
    EXPECT_EQ(frames_of(1), std::vector<Sent>{c.frame}) << c.name;
    EXPECT_EQ(frames_of(2), std::vector<Sent>{c.frame}) << c.name;
  }
}

TEST_F(RemoteVariablesTest, AReplyLineOfTheWrongShapeOrRouteIsDropped) {
  local("op", 1, 4);
  const struct {
    const char* name;
    link_events::LinkEvent event;
  } cases[] = {
      {"one space", event_of(8034, "op 1")},
      {"two spaces after the nick", event_of(8034, "op  1 x")},
      {"begins with a space", event_of(8034, " op 1 x")},
      {"empty", event_of(8034, "")},
      {"on the broadcast route", event_of(8034, "op 1 x", LinkEventRoute::Broadcast)},
      {"a nick not here", event_of(8034, "zed 1 x")},
      {"a user of a linked server", event_of(8034, "bob 1 x")},
      {"a line that is no text", event_of(8034, "op 1 \x81")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply(c.event), LinkEventDisposition::Consumed) << c.name;
    EXPECT_TRUE(frames_of(1).empty()) << c.name;
  }
  EXPECT_TRUE(routes->routed.empty());
}

}  // namespace
}  // namespace korvane::linked_commands::testing
