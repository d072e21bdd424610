// The relayed account commands at their entries: how each ends for a payload that does not
// decode or a sender the link does not report, the lines it writes then, a linked user's data
// port kept for it, and the directory copy of a relayed own-password change.

#include "commands/linked/relayed_account_commands.hpp"

#include "base/security/credential_form.hpp"
#include "commands/linked/data_port_changes.hpp"
#include "commands/linked/relayed_standing_commands.hpp"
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

}  // namespace
}  // namespace korvane::linked_commands::testing
