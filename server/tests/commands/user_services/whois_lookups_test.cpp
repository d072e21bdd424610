// The whois status of a local user (cloak, hot-list friend, no share storage) and the answer for
// a user whom only the guild knows.

#include <gtest/gtest.h>

#include "../../state/session_registry/registry_test_support.hpp"
#include "commands/user_services/whois/whois_lookups.hpp"

namespace korvane::user_services {
namespace whois_lookup_tests {

using namespace session_registry::testing;

class FakeGuild final : public GuildWhoisDirectory {
 public:
  bool usable() const override { return true; }
  std::optional<GuildUser> find_guild_user(std::string_view name) const override {
    if (name != "gina" && name != "remy") return std::nullopt;
    return GuildUser{.level = 1, .link_type = 3, .shared_files = 42, .client = "g", .login_time = 100,
                     .peer_server = "peer.example"};
  }
};

class WhoisLookupTest : public RegistryFixture {
 protected:
  WhoisLookupTest() {
    context.registry = registry;
    context.max_payload = 2048;
    context.write_line = [this](std::string_view line) { lines.emplace_back(line); };
  }
  WhoisContext context;
  std::vector<std::string> lines;
};

TEST_F(WhoisLookupTest, StatusShowsCloakAndFriend) {
  const auto bob = online("bob", 1, 2);
  (void)online("alice", 2);
  ASSERT_TRUE(registry->add_hotlist_entry(bob, "alice", "Alice", 0).has_value());
  const WhoisRequester alice{"ALICE", "napchan 1", 1};
  const struct {
    bool cloaked;
    std::string_view requester;
    std::string_view status;
  } cases[] = {
      {false, "ALICE", "Active Friend"},
      {true, "ALICE", "Active (cloaked) Friend"},
      {false, "carol", "Active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status));
    EXPECT_EQ(build_whois_status(context, WhoisTarget{"bob", c.cloaked, bob},
                                 WhoisRequester{std::string(c.requester), "napchan 1", 1}),
              c.status);
  }
  EXPECT_TRUE(lines.empty());
  registry->poison_state_for_test();
  EXPECT_EQ(build_whois_status(context, WhoisTarget{"bob", false, bob}, alice), "Active");
  EXPECT_EQ(lines, (std::vector<std::string>{"KORVANE_WHOIS_DEGRADED hotlist-friend-probe"}));
}

TEST_F(WhoisLookupTest, GuildAnswersOnlyForUsersNoLinkKnows) {
  context.directory = std::make_shared<remote_user_directory::RemoteUserDirectory>();
  remote_user_directory::RemoteUser remy;
  remy.nickname = "remy";
  remy.link = 1;
  ASSERT_TRUE(context.directory->record_remote_user(remy).has_value());
  EXPECT_FALSE(build_remote_whois_response(context, "gina", false, "gina", false, 160)) << "no guild runs";
  context.guild = std::make_shared<FakeGuild>();
  auto gina = build_remote_whois_response(context, "Gina", false, "gina", true, 160);
  ASSERT_TRUE(gina.has_value());
  EXPECT_EQ(gina->view().substr(4),
            "Gina \"User\" 60 \"\" \"Remote (Guild peer.example)\" 42 0 0 3 \"g\" 0 0 0.0.0.0 0 0 "
            "anon@peer.example peer.example");
  EXPECT_FALSE(build_remote_whois_response(context, "remy", false, "remy", false, 160)) << "a linked user";
  EXPECT_FALSE(build_remote_whois_response(context, "zed", false, "zed", false, 160));
}

}  // namespace whois_lookup_tests
}  // namespace korvane::user_services
