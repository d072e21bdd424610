// Registered accounts from links: the route and the text encoding are checked first, the
// account goes to the store under the link settings' gate, and only an account taken from the
// broadcast route travels on.

#include "commands/linked/network_updates/account_updates.hpp"

#include "base/security/credential_form.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "stored_fixture.hpp"

namespace korvane::linked_commands::testing {
namespace {

using link_events::LinkEventDisposition;
using link_events::LinkEventRoute;

class LinkedAccountUpdates : public StoredLinkedCommandsTest {
 protected:
  LinkedAccountUpdates() { context.server.login_auth = login_auth::LoginAuthService::create(*database, 1, 1).value(); }

  // An 8020 of the account with the password and the level word, last seen at `seen`.
  static std::string account(std::string_view name, std::string_view password, std::string_view level,
                             std::int64_t seen = 1'700'000'000) {
    const auto credential = security::slavanap_encode_password(password);
    return std::string(name) + " " + std::string(credential.expose().view()) + " " + std::string(level) + " 0 0 0 " +
           std::to_string(seen) + " 0";
  }

  LinkEventDisposition apply(std::string payload, LinkEventRoute route = LinkEventRoute::Broadcast,
                             std::uint8_t text_flag = 0) {
    auto event = event_of(8020, std::move(payload), route);
    event.text_flag = text_flag;
    return rt::block_on(runtime_, apply_linked_account_update(context, event));
  }

  std::optional<accounts::RegisteredUser> stored(std::string name) {
    auto found = rt::block_on(runtime_, login_auth::find_account_for_operator(*context.server.login_auth, std::move(name)));
    EXPECT_TRUE(found.has_value());
    return found ? *found : std::nullopt;
  }
};

TEST_F(LinkedAccountUpdates, RouteEncodingAndShapeAreCheckedBeforeTheStore) {
  const struct {
    const char* what;
    std::string payload;
    LinkEventRoute route;
    std::uint8_t text_flag;
    LinkEventDisposition expected;
  } cases[] = {
      {"a relayed account", account("dave", "pw", "2"), LinkEventRoute::Relayed, 0, LinkEventDisposition::CloseLink},
      {"an unknown text encoding", account("dave", "pw", "2"), LinkEventRoute::Broadcast, 2,
       LinkEventDisposition::CloseLink},
      {"seven arguments", "dave abc 2 0 0 0 1700000000", LinkEventRoute::Broadcast, 0, LinkEventDisposition::Rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(apply(c.payload, c.route, c.text_flag), c.expected);
  }
  EXPECT_FALSE(stored("dave"));
}

TEST_F(LinkedAccountUpdates, AnAccountIsStoredAndOnlyTheBroadcastOneTravelsOn) {
  EXPECT_EQ(apply(account("dave", "pw", "2")), LinkEventDisposition::Applied);
  auto dave = stored("dave");
  ASSERT_TRUE(dave);
  EXPECT_EQ(dave->level, 2);
  // From the adjacent server itself the same kind of change stops here.
  EXPECT_EQ(apply(account("erin", "pw", "3"), LinkEventRoute::Direct), LinkEventDisposition::Consumed);
  ASSERT_TRUE(stored("erin"));
  // A level outside 0 to 5 reads as a plain user.
  EXPECT_EQ(apply(account("fay", "pw", "9")), LinkEventDisposition::Applied);
  EXPECT_EQ(stored("fay").value().level, 1);
}

TEST_F(LinkedAccountUpdates, WithAccountSynchronisingOffNothingIsStored) {
  change_link_settings([](auto& settings) { settings.sync_registered = false; });
  EXPECT_EQ(apply(account("dave", "pw", "2")), LinkEventDisposition::Consumed);
  EXPECT_FALSE(stored("dave"));
}

}  // namespace
}  // namespace korvane::linked_commands::testing
