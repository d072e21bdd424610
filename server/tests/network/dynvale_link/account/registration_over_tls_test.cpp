// The account operations through the real HTTPS transport against the fake Dynvale service on
// 127.0.0.1, over TLS verified against the test's CA: a registration from the 202 through
// "pending" to "verified" with the sealed password, with nothing secret in the stored row; a
// tampered envelope; a registration the service no longer knows; sign-in with a wrong and a
// right password; and the registered form of the admin routes' handle.

#include <gtest/gtest.h>

#include "account_test_support.hpp"
#include "base64.hpp"
#include "device_id.hpp"
#include "fakes/dynvale_fake.hpp"
#include "network/dynvale_link/account/account_dynvale.hpp"
#include "network/dynvale_link/account/credentials.hpp"
#include "network/dynvale_link/account/registration.hpp"
#include "network/dynvale_link/account/registration_poll.hpp"
#include "network/dynvale_link/account/sign_in.hpp"
#include "network/dynvale_link/client/sealed_password.hpp"
#include "network/outgoing_http/outgoing_http.hpp"

namespace korvane::dynvale_account {
namespace {

using test_helpers::FakeDynvaleService;
using Poll = FakeDynvaleService::Poll;

constexpr std::int64_t kTlsNow = 1738314300;

class OverTlsTest : public testing::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    make_link(std::make_shared<dynvale_client::HttpsDynvaleTransport>(std::make_shared<outgoing_http::CurlHttpSender>(),
                                                                      diagnostics),
              {service.base_url(), service.base_url6()});
  }
  FakeDynvaleService service{std::string(dynvale_client::kSealedPasswordLabel)};
};

TEST_F(OverTlsTest, RegistrationCompletesAndKeepsOnlySealedSecrets) {
  service.script_polls({Poll::Pending, Poll::Verified});
  ASSERT_TRUE(start_registration(*link, "admin@example.com", "en", kTlsNow));
  const auto registrations = service.registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].device_id, encoding::derive_device_id(*machine_id));
  EXPECT_EQ(registrations[0].public_key_text.size(), 43u);
  EXPECT_EQ(encoding::decode_base64url(registrations[0].public_key_text)->size(), 32u);
  EXPECT_EQ(registrations[0].locale, "en");

  EXPECT_EQ(poll_registration(*link, kTlsNow).value(), (PollResult{false, 30}));
  EXPECT_TRUE(state().registration);
  EXPECT_EQ(poll_registration(*link, kTlsNow + 30).value(), PollResult{});
  const auto after = state();
  EXPECT_EQ(after.registration_outcome, "completed");
  ASSERT_TRUE(after.account);
  EXPECT_EQ(load_account_credentials(*link, *after.account)->password.expose().view(), "chosen-Pa55word");

  const std::string stored = row("dynvale")->json;
  for (const std::string& secret : {std::string("chosen-Pa55word"), registrations[0].token,
                                   encoding::encode_base64("chosen-Pa55word")}) {
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
  }
  const std::string lines = diagnostics.str();
  EXPECT_EQ(lines, "KORVANE_DYNVALE_REGISTRATION outcome=completed\n");
  EXPECT_EQ(lines.find("chosen-Pa55word"), std::string::npos);

  // The account signs in with the delivered password; a wrong one is refused and stores nothing.
  const auto revision = row("dynvale")->revision;
  const auto refused = link_account(*link, "admin@example.com", protocol::SecretBytes("wrong"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DynvaleErrorKind::BadCredentials);
  EXPECT_EQ(row("dynvale")->revision, revision);
}

TEST_F(OverTlsTest, TamperedEnvelopeIsUnreadable) {
  service.script_polls({Poll::VerifiedTampered});
  ASSERT_TRUE(start_registration(*link, "admin@example.com", "ja", kTlsNow));
  EXPECT_EQ(poll_registration(*link, kTlsNow).value(), PollResult{});
  EXPECT_EQ(state().registration_outcome, "unreadable");
  EXPECT_FALSE(state().account);
  EXPECT_EQ(diagnostics.str(),
            "KORVANE_DYNVALE_REGISTRATION_UNREADABLE error=Decrypt\nKORVANE_DYNVALE_REGISTRATION outcome=unreadable\n");
}

TEST_F(OverTlsTest, UnknownRegistrationIsLost) {
  service.script_polls({Poll::Lost});
  ASSERT_TRUE(start_registration(*link, "admin@example.com", "en", kTlsNow));
  EXPECT_EQ(poll_registration(*link, kTlsNow).value(), PollResult{});
  EXPECT_EQ(state().registration_outcome, "lost");
  EXPECT_FALSE(state().registration);
}

TEST_F(OverTlsTest, SignInAndTheRegisteredHandle) {
  service.add_account("owner@example.com", "right-password", {"srv.example.net", "alt.example.net"});
  const auto wrong = link_account(*link, "owner@example.com", protocol::SecretBytes("wrong-password"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, DynvaleErrorKind::BadCredentials);
  EXPECT_FALSE(row("dynvale"));

  const auto hosts = link_account(*link, "owner@example.com", protocol::SecretBytes("right-password"));
  ASSERT_TRUE(hosts);
  ASSERT_EQ(hosts->hosts.size(), 2u);
  EXPECT_EQ(hosts->hosts[0].fqdn, "srv.example.net");
  EXPECT_EQ(hosts->hosts[0].hostname, "srv");
  EXPECT_EQ(hosts->limit, 5u);
  EXPECT_EQ(row("dynvale")->json.find("right-password"), std::string::npos);

  // The sign-in itself keeps no host; the handle holds no snapshot until a primary host exists.
  AccountDynvale handle(std::shared_ptr<const DynvaleLink>(&*link, [](const DynvaleLink*) {}));
  EXPECT_EQ(handle.host_snapshot().value(), std::nullopt);
  StoredLink with_hosts = state();
  with_hosts.hosts = {dynvale_store::StoredHost{"srv.example.net", std::nullopt, std::nullopt},
                      dynvale_store::StoredHost{"alt.example.net", std::nullopt, std::nullopt}};
  with_hosts.primary = "srv.example.net";
  ASSERT_TRUE(store_link_state(*link, with_hosts));
  ASSERT_TRUE(handle.set_primary_host("ALT.example.net"));
  EXPECT_EQ(handle.host_snapshot().value(),
            (dynvale_link::HostSnapshot{{"srv.example.net", "alt.example.net"}, "alt.example.net"}));
  EXPECT_EQ(handle.set_primary_host("other.example.net").error().diagnostic, "Invalid");
  // Its probe goes over TLS to the service's port check.
  EXPECT_EQ(handle.check_port(8888, nullptr), dynvale_link::PortCheckOutcome::Reachable);
}

}  // namespace
}  // namespace korvane::dynvale_account
