// The relayed account commands at their entries: how each ends for a payload that does not
// decode or a sender the link does not report, the lines it writes then, a linked user's data
// port kept for it, and the directory copy of a relayed own-password change.

#include "commands/linked/relayed/relayed_account_commands.hpp"

#include "../../storage/db/temp_database.hpp"
#include "base/security/credential_form.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/moderation/moderation_context.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "commands/linked/data_port_changes.hpp"
#include "commands/linked/relayed/relayed_standing_commands.hpp"
#include "linked_fixture.hpp"

namespace korvane::linked_commands::testing {
namespace {

using link_events::LinkEventDisposition;
using link_events::LinkEventRoute;
constexpr LinkEventRoute kFlood = LinkEventRoute::Broadcast;

class RelayedAccountCommandsTest : public LinkedCommandsTest {
 protected:
  RelayedAccountCommandsTest() {
    remote_user("root", 3, kB);  // an Admin of B
    remote_user("ellie", 4, kC);  // an Elite of C, behind B
  }

  std::uint16_t data_port_of(const std::string& name) {
    auto found = directory->find_remote_user(name);
    EXPECT_TRUE(found && *found) << name;
    return found && *found ? (*found)->data_port : 0;
  }

  std::string credential_of(const std::string& name) {
    auto found = directory->find_remote_user(name);
    if (!found || !*found || !(*found)->credential) return "none";
    return *(*found)->credential;
  }

  std::uint64_t revision() { return directory->read_directory_revision().value(); }
};

TEST_F(RelayedAccountCommandsTest, EntriesEndAsTheirTypeSaysForAnUndecodablePayloadOrAnUnreportedSender) {
  struct Case {
    const char* what;
    std::uint16_t type;
    std::string payload;
    std::uint32_t link_id;
    LinkEventDisposition expected;
    std::string line;  // the one line written; empty: none
  };
  const std::vector<Case> cases{
      {"a port change naming only its sender", 613, "root", kB, LinkEventDisposition::CloseLink,
       "KORVANE_LINK_PRIVILEGED_TARGET_DROPPED error_id=invalid-payload message_type=613\n"},
      {"a speed change from a User", 625, "bob bob 7", kB, LinkEventDisposition::Applied,
       "KORVANE_LINK_PRIVILEGED_TARGET_DROPPED error_id=insufficient-level message_type=625 origin=7 "
       "generation=LinkGeneration(41)\n"},
      {"a port change from a user another server reports", 613, "ellie bob 6699", kB, LinkEventDisposition::CloseLink,
       "KORVANE_LINK_PRIVILEGED_TARGET_DROPPED error_id=sender-route-mismatch message_type=613 origin=7 "
       "generation=LinkGeneration(41)\n"},
      {"an own password from a stranger", 701, "nobody secret", kB, LinkEventDisposition::Applied, ""},
      {"an own password without one", 701, "bob", kB, LinkEventDisposition::Applied, ""},
      {"another's password from another link", 753, "root bob secret", kC, LinkEventDisposition::Rejected, ""},
      {"another's password without the password", 753, "root bob", kB, LinkEventDisposition::CloseLink, ""},
      {"a muzzle from a stranger", 622, "nobody bob", kB, LinkEventDisposition::CloseLink, ""},
      {"a muzzle from a User", 622, "bob root", kB, LinkEventDisposition::Applied, ""},
      {"a registration naming only its sender", 10200, "root", kB, LinkEventDisposition::CloseLink, ""},
      {"a registration from a User", 10200, "bob dave pass", kB, LinkEventDisposition::Applied, ""},
      {"an unregister naming only its sender", 8124, "root", kB, LinkEventDisposition::CloseLink, ""},
      {"an unregister from an unknown spelling", 8124, "Root bob", kB, LinkEventDisposition::CloseLink, ""},
  };
  for (const Case& test : cases) {
    lines.clear();
    const auto event = event_of(test.type, test.payload, kFlood, test.link_id);
    LinkEventDisposition got = LinkEventDisposition::Consumed;
    switch (test.type) {
      case 622: got = run(apply_relayed_muzzle, event); break;
      case 10200: got = run(apply_relayed_registration, event); break;
      case 8124: got = run(apply_relayed_unregister, event); break;
      default: got = run(apply_relayed_account_command, event); break;
    }
    EXPECT_EQ(got, test.expected) << test.what;
    const std::vector<std::string> expected_lines =
        test.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{test.line};
    EXPECT_EQ(lines, expected_lines) << test.what;
    EXPECT_TRUE(sent_to_b().empty()) << test.what;
  }
}

TEST_F(RelayedAccountCommandsTest, ADataPortIsKeptOnlyForTheUserAsTheLinkReportsIt) {
  struct Case {
    const char* what;
    std::string payload;
    std::uint32_t link_id;
    std::uint64_t generation;
    std::uint16_t port;  // bob's afterwards
    std::string line;
  };
  const std::vector<Case> cases{
      {"a decimal port", "bob 6699", kB, kSession, 6699, ""},
      {"a hexadecimal port", "bob $1A0B", kB, kSession, 6667, ""},
      {"minus zero", "bob -0", kB, kSession, 0, ""},
      {"from another server", "bob 7000", kC, kSession, 1, ""},
      {"through an earlier link session", "bob 7000", kB, kSession - 1, 1, ""},
      {"a port past sixteen bits", "bob 70000", kB, kSession, 1, "KORVANE_DATA_PORT_CHANGE_DEGRADED link-payload\n"},
      {"no port", "bob", kB, kSession, 1, "KORVANE_DATA_PORT_CHANGE_DEGRADED link-payload\n"},
      {"a name that is not CP932", "\x81 7000", kB, kSession, 1, "KORVANE_DATA_PORT_CHANGE_DEGRADED link-encoding\n"},
  };
  for (const Case& test : cases) {
    ASSERT_TRUE(directory->set_remote_user_data_port("bob", kSession, kB, 1).has_value());
    lines.clear();
    const auto event = event_of(703, test.payload, kFlood, test.link_id, test.generation);
    EXPECT_EQ(run(apply_linked_data_port_change, event), LinkEventDisposition::Applied) << test.what;
    EXPECT_EQ(data_port_of("bob"), test.port) << test.what;
    const std::vector<std::string> expected_lines =
        test.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{test.line};
    EXPECT_EQ(lines, expected_lines) << test.what;
  }
}

TEST_F(RelayedAccountCommandsTest, TheSamePortAgainLeavesTheDirectoryRevisionAlone) {
  const auto event = event_of(703, "bob 6699", kFlood);
  EXPECT_EQ(run(apply_linked_data_port_change, event), LinkEventDisposition::Applied);
  const std::uint64_t after_first = revision();
  EXPECT_EQ(run(apply_linked_data_port_change, event), LinkEventDisposition::Applied);
  EXPECT_EQ(revision(), after_first);
}

TEST_F(RelayedAccountCommandsTest, AnOwnPasswordChangeSetsTheDirectoryCopyOnlyForAPasswordThatKeepsTheRule) {
  struct Case {
    const char* what;
    std::string payload;
    std::string credential;  // bob's afterwards
  };
  const std::string encoded = std::string(security::slavanap_encode_password("new pass").expose().view());
  const std::vector<Case> cases{
      {"a control byte", "bob bad\x01pass", "none"},
      {"1025 bytes", "bob " + std::string(1025, 'p'), "none"},
      {"a quoted password of two words", "bob \"new pass\"", encoded},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(run(apply_relayed_account_command, event_of(701, test.payload, kFlood)), LinkEventDisposition::Applied)
        << test.what;
    EXPECT_EQ(credential_of("bob"), test.credential) << test.what;
  }
  // Without an account service here, the account step is not tried and nothing is logged.
  EXPECT_TRUE(lines.empty());
}

// The same bench with the moderation operations in place over an account store.
class RelayedModerationTest : public RelayedAccountCommandsTest {
 protected:
  void SetUp() override {
    auto database = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(database.has_value()) << database.error().debug_string();
    accounts = login_auth::LoginAuthService::create(*database, 2, 2).value();
    context.server.login_auth = accounts;
    auto moderation = std::make_shared<moderation::ModerationContext>();
    moderation->standing.notices = context.notices;
    moderation->standing.directory = directory;
    moderation->standing.accounts = accounts;
    moderation->standing.account_sync = [this](std::string name) { synced.push_back(std::move(name)); };
    context.moderation = [moderation] { return moderation; };
  }

  std::optional<std::uint8_t> account_level(const std::string& name) {
    auto found = rt::block_on(runtime_, login_auth::find_account_for_operator(*accounts, name));
    EXPECT_TRUE(found.has_value()) << name;
    if (!found || !*found) return std::nullopt;
    return (*found)->level;
  }

  db::testing::TempDatabase db_;
  std::shared_ptr<login_auth::LoginAuthService> accounts;
  std::vector<std::string> synced;  // the account changes queued for the links
};

TEST_F(RelayedModerationTest, ARegistrationTravelsOnOnlyWhenItRegistered) {
  struct Case {
    const char* what;
    std::string payload;
    LinkEventDisposition expected;
    std::string user;
    std::optional<std::uint8_t> level;  // the user's account afterwards
  };
  const std::vector<Case> cases{
      {"a password, a mail and level 2", "root dave pass1 nomail 2", LinkEventDisposition::Applied, "dave", 2},
      {"the same name again", "root dave pass2 nomail 2", LinkEventDisposition::Consumed, "dave", 2},
      {"no level", "root erin pass1", LinkEventDisposition::Applied, "erin", 1},
      {"the sender's own level", "root fay pass1 nomail 3", LinkEventDisposition::Consumed, "fay", std::nullopt},
      {"a password that is the name", "root Gus gUS", LinkEventDisposition::Consumed, "gus", std::nullopt},
      {"a user online nowhere, without a password", "root hal", LinkEventDisposition::Consumed, "hal", std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(run(apply_relayed_registration, event_of(10200, test.payload, kFlood)), test.expected) << test.what;
    EXPECT_EQ(account_level(test.user), test.level) << test.what;
  }
  EXPECT_TRUE(sent_to_b().empty());
}

TEST_F(RelayedModerationTest, ACommandCarryingAPasswordLeavesTheFrameThatTravelsOnAsItCame) {
  struct Case {
    std::uint16_t type;
    std::string payload;
  };
  const std::vector<Case> cases{{701, "bob bob-new"}, {753, "root bob bob-new"}, {10200, "root jan jan-pass"}};
  for (const Case& test : cases) {
    const auto event = event_of(test.type, test.payload, kFlood);
    const LinkEventDisposition got = test.type == 10200 ? run(apply_relayed_registration, event)
                                                        : run(apply_relayed_account_command, event);
    EXPECT_EQ(got, LinkEventDisposition::Applied) << test.type;
    EXPECT_EQ(event.message.payload.view(), test.payload) << test.type;
  }
}

TEST_F(RelayedModerationTest, AnUnregisterOfANameNobodyHoldsIsAnsweredThroughTheSendersLink) {
  EXPECT_EQ(run(apply_relayed_unregister, event_of(8124, "root nobody", kFlood)), LinkEventDisposition::Applied);
  EXPECT_EQ(routes->routed, (std::vector<RecordingRoutes::Routed>{{"root", kB, kSession, 404, "No such user"}}));
}

TEST_F(RelayedModerationTest, ARelayedRegistrationAndUnregisterQueueNoAccountChangeOfTheirOwn) {
  EXPECT_EQ(run(apply_relayed_registration, event_of(10200, "root ivy pass1", kFlood)), LinkEventDisposition::Applied);
  EXPECT_EQ(account_level("ivy"), 1);
  EXPECT_EQ(run(apply_relayed_unregister, event_of(8124, "root ivy", kFlood)), LinkEventDisposition::Applied);
  EXPECT_EQ(account_level("ivy"), std::nullopt);
  // Each travels on as the broadcast it came in.
  EXPECT_TRUE(synced.empty());
  EXPECT_TRUE(routes->routed.empty());
  EXPECT_TRUE(sent_to_b().empty());
}

TEST_F(RelayedModerationTest, AMuzzleOfAUserHereTellsItsSessionsAndTheUnmuzzleLiftsIt) {
  local("tim", 1);
  EXPECT_EQ(run(apply_relayed_muzzle, event_of(622, "root tim spamming", kFlood)), LinkEventDisposition::Applied);
  EXPECT_EQ(frames_of(1), (std::vector<Sent>{{404, "You were muzzled: spamming"}}));
  // Muzzled already: nothing to change, nothing told.
  EXPECT_EQ(run(apply_relayed_muzzle, event_of(622, "root tim again", kFlood)), LinkEventDisposition::Applied);
  EXPECT_TRUE(frames_of(1).empty());
  EXPECT_EQ(run(apply_relayed_muzzle, event_of(623, "root tim", kFlood)), LinkEventDisposition::Applied);
  EXPECT_EQ(frames_of(1), (std::vector<Sent>{{404, "You were unmuzzled."}}));
  // Only a user the sender outranks is muzzled.
  local("olga", 2, 3);
  EXPECT_EQ(run(apply_relayed_muzzle, event_of(622, "root olga", kFlood)), LinkEventDisposition::Applied);
  EXPECT_TRUE(frames_of(2).empty());
  EXPECT_TRUE(sent_to_b().empty());
}

}  // namespace
}  // namespace korvane::linked_commands::testing
