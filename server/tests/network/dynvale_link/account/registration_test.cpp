// Registration, its polling and its end, and sign-in, against a scripted transport: the request
// each step sends, the outcome of every poll answer, the delays, the device seed, the refusals
// that store nothing, and the primary host.

#include "network/dynvale_link/account/registration.hpp"

#include "account_test_support.hpp"
#include "base64.hpp"
#include "device_id.hpp"
#include "fakes/dynvale_sealer.hpp"
#include "network/dynvale_link/account/credentials.hpp"
#include "network/dynvale_link/account/registration_poll.hpp"
#include "network/dynvale_link/account/sign_in.hpp"

namespace korvane::dynvale_account {
namespace {

using testing::reply;

constexpr std::int64_t kNow = 1738314300;

class RegistrationTest : public testing::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    make_link();
  }
  // A pending registration as start_registration stores it, with a private key of its own.
  dynvale_store::StoredRegistration pending(std::int64_t expires_at = kNow + 3600, std::uint64_t interval = 30) {
    auto keys = dynvale_client::generate_device_key_pair().value();
    public_key = keys.public_key;
    dynvale_store::StoredRegistration registration{"reg-1", *seal_secret_text(*link, "tok"),
                                                   *seal_secret_text(*link, keys.private_key.expose().view()),
                                                   "admin@example.com", expires_at, interval};
    EXPECT_TRUE(store_registration(*link, registration));
    return registration;
  }
  std::string verified_body(std::string_view password, std::string_view id = "reg-1", std::string email = "") {
    const auto e = test_helpers::seal_for_device(public_key, password, id, dynvale_client::kSealedPasswordLabel);
    return R"({"status":"verified",)" + (email.empty() ? std::string() : R"("email":")" + email + R"(",)") +
           R"("sealed_password":{"alg":")" + e.alg + R"(","ephemeral_public_key":")" + e.ephemeral_public_key +
           R"(","nonce":")" + e.nonce + R"(","ciphertext":")" + e.ciphertext + R"("}})";
  }
  std::string public_key;
};

TEST_F(RegistrationTest, StartSendsTheDeviceAndStoresTheSealedRegistration) {
  scripted->replies = {reply(202, R"({"registration_id":"reg-1","poll_token":"tok-secret","expires_at":"2025-02-01T00:00:00Z","poll_interval":3,"x":1})")};
  ASSERT_TRUE(start_registration(*link, "  Admin@Example.com ", "ja", kNow));
  ASSERT_EQ(scripted->sent.size(), 1u);
  const auto& request = scripted->sent[0];
  EXPECT_EQ(request.url, "https://api.example/api/v1/registrations");
  ASSERT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(request.headers[2], (std::pair<std::string, std::string>{"X-Device-Id", encoding::derive_device_id(*machine_id)}));
  const auto key_at = request.body->find(R"("public_key":")");
  ASSERT_NE(key_at, std::string::npos);
  const std::string key_text = request.body->substr(key_at + 14, 43);
  EXPECT_EQ(encoding::decode_base64url(key_text)->size(), 32u);
  EXPECT_EQ(request.body->substr(0, key_at), R"({"email":"Admin@Example.com","locale":"ja",)");

  const auto stored = state().registration.value();
  EXPECT_EQ(stored.id, "reg-1");
  EXPECT_EQ(stored.email, "Admin@Example.com");
  EXPECT_EQ(stored.expires_at, 1738368000);
  EXPECT_EQ(stored.poll_interval, 10u);
  EXPECT_EQ(open_secret_text(*link, stored.poll_token)->expose().view(), "tok-secret");
  EXPECT_EQ(open_secret_text(*link, stored.private_key)->size(), 32u);
  EXPECT_EQ(row("dynvale")->json.find("tok-secret"), std::string::npos);
  EXPECT_FALSE(state().device_seed);  // the machine has an id
}

TEST_F(RegistrationTest, StartRepliesThatStoreNothing) {
  struct Case {
    const char* name;
    std::string email;
    std::optional<dynvale_client::ServiceReply> answer;
    DynvaleError error;
    bool sent;
  };
  const Case cases[] = {
      {"e-mail refused", "nobody", reply(202, "{}"), DynvaleErrorKind::Invalid, false},
      {"200 instead of 202", "a@example.com", reply(200, "{}"), DynvaleErrorKind::Unexpected, true},
      {"no reply", "a@example.com", std::nullopt, DynvaleErrorKind::Unreachable, true},
      {"refused", "a@example.com", reply(422, R"({"error":"email_invalid"})"),
       {DynvaleErrorKind::Rejected, "email_invalid"}, true},
      {"id of 65 characters", "a@example.com",
       reply(202, R"({"registration_id":")" + std::string(65, 'r') + R"(","poll_token":"t","expires_at":"x"})"),
       DynvaleErrorKind::Unexpected, true},
      {"id with a dot", "a@example.com", reply(202, R"({"registration_id":"r.1","poll_token":"t","expires_at":"x"})"),
       DynvaleErrorKind::Unexpected, true},
      {"empty token", "a@example.com", reply(202, R"({"registration_id":"r1","poll_token":"","expires_at":"x"})"),
       DynvaleErrorKind::Unexpected, true},
      {"no expiry", "a@example.com", reply(202, R"({"registration_id":"r1","poll_token":"t"})"),
       DynvaleErrorKind::Unexpected, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted->sent.clear();
    scripted->replies = {c.answer};
    const auto started = start_registration(*link, c.email, "en", kNow);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    EXPECT_EQ(scripted->sent.empty(), !c.sent);
    EXPECT_FALSE(row("dynvale"));
  }
}

TEST_F(RegistrationTest, ExpiryAndIntervalOfTheReply) {
  const std::vector<std::tuple<std::string, std::int64_t, std::uint64_t>> cases{
      {R"("expires_at":"soon","poll_interval":5)", kNow + 86400, 10},
      {R"("expires_at":"2025-02-01T00:00:00+09:00","poll_interval":10)", kNow + 86400, 10},
      {R"("expires_at":"2025-02-01T00:00:00Z")", 1738368000, 10},
      {R"("expires_at":"2025-02-01T00:00:00Z","poll_interval":11)", 1738368000, 11},
      {R"("expires_at":"2025-02-01T00:00:00Z","poll_interval":60)", 1738368000, 60},
  };
  for (const auto& [members, expires_at, interval] : cases) {
    SCOPED_TRACE(members);
    scripted->replies = {reply(202, R"({"registration_id":"r1","poll_token":"t",)" + members + "}")};
    ASSERT_TRUE(start_registration(*link, "a@example.com", "en", kNow));
    EXPECT_EQ(state().registration->expires_at, expires_at);
    EXPECT_EQ(state().registration->poll_interval, interval);
  }
}

TEST_F(RegistrationTest, WithoutMachineIdOneSeedServesEveryRegistration) {
  machine_id.reset();
  scripted->replies = {reply(202, R"({"registration_id":"r1","poll_token":"t","expires_at":"x"})")};
  ASSERT_TRUE(start_registration(*link, "a@example.com", "en", kNow));
  ASSERT_TRUE(start_registration(*link, "a@example.com", "en", kNow));
  const auto seed = state().device_seed.value();
  EXPECT_EQ(seed.size(), 64u);
  EXPECT_EQ(seed.find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_EQ(scripted->sent.size(), 2u);
  EXPECT_EQ(scripted->sent[0].headers[2].second, encoding::derive_device_id(seed));
  EXPECT_EQ(scripted->sent[1].headers[2].second, scripted->sent[0].headers[2].second);
}

TEST_F(RegistrationTest, EveryPollAnswerHasItsOutcomeOrDelay) {
  struct Case {
    const char* name;
    std::optional<dynvale_client::ServiceReply> answer;
    std::uint64_t interval;
    std::optional<std::uint64_t> delay;  // none: done
    std::optional<std::string> outcome;
  };
  const Case cases[] = {
      {"pending", reply(200, R"({"status":"pending"})"), 30, 30, std::nullopt},
      {"interval of 3", reply(200, R"({"status":"pending"})"), 3, 10, std::nullopt},
      {"pending though registered", reply(200, R"({"status":"pending","reason":"registered"})"), 30, 30, std::nullopt},
      {"verified, nothing delivered yet", reply(200, R"({"status":"verified","sealed_password":null,"delivered":false})"),
       30, 30, std::nullopt},
      {"verified, delivered before", reply(200, R"({"status":"verified","delivered":true})"), 30, std::nullopt,
       "delivered"},
      {"failed, challenge", reply(200, R"({"status":"failed","reason":"challenge"})"), 30, std::nullopt, "challenge"},
      {"failed, registered", reply(200, R"({"status":"failed","reason":"registered"})"), 30, std::nullopt, "registered"},
      {"failed, no reason", reply(200, R"({"status":"failed"})"), 30, std::nullopt, "failed"},
      {"expired", reply(200, R"({"status":"expired"})"), 30, std::nullopt, "expired"},
      {"another status", reply(200, R"({"status":"paused"})"), 30, 30, std::nullopt},
      {"unreadable body", reply(200, R"({"status":"pending","status":"failed"})"), 30, 30, std::nullopt},
      {"401", reply(401), 30, std::nullopt, "lost"},
      {"404", reply(404), 30, std::nullopt, "lost"},
      {"403", reply(403), 30, 30, std::nullopt},
      {"500", reply(500), 30, 30, std::nullopt},
      {"429, shorter Retry-After", reply(429, "", 5), 30, 30, std::nullopt},
      {"429, longer Retry-After", reply(429, "", 300), 30, 300, std::nullopt},
      {"429 without Retry-After", reply(429), 30, 30, std::nullopt},
      {"no reply before the grace ends", std::nullopt, 30, 30, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diagnostics.str("");
    pending(kNow + 3600, c.interval);
    scripted->sent.clear();
    scripted->replies = {c.answer};
    const auto polled = poll_registration(*link, kNow);
    ASSERT_TRUE(polled);
    const PollResult expected = c.delay ? PollResult{false, *c.delay} : PollResult{};
    EXPECT_EQ(*polled, expected);
    ASSERT_EQ(scripted->sent.size(), 1u);
    EXPECT_EQ(scripted->sent[0].url, "https://api.example/api/v1/registrations/reg-1");
    EXPECT_EQ(scripted->sent[0].headers[1].second, "Bearer tok");
    const auto after = state();
    EXPECT_EQ(after.registration.has_value(), c.delay.has_value());
    EXPECT_EQ(after.registration_outcome, c.outcome);
    EXPECT_EQ(diagnostics.str(), c.outcome ? "KORVANE_DYNVALE_REGISTRATION outcome=" + *c.outcome + "\n" : "");
  }
}

TEST_F(RegistrationTest, NoAnswerAnHourPastTheExpiryEndsTheRegistration) {
  pending(kNow - 3600, 30);
  scripted->replies = {std::nullopt};
  EXPECT_EQ(poll_registration(*link, kNow).value(), (PollResult{false, 30}));
  EXPECT_EQ(poll_registration(*link, kNow + 1).value(), PollResult{});
  EXPECT_EQ(state().registration_outcome, "expired");
  EXPECT_EQ(poll_registration(*link, kNow + 2).value(), PollResult{});  // nothing pending any more
}

TEST_F(RegistrationTest, VerifiedPasswordIsStoredSealed) {
  pending();
  scripted->replies = {reply(200, verified_body("chosen-Pa55word", "reg-1", "Admin@Example.com"))};
  ASSERT_EQ(poll_registration(*link, kNow).value(), PollResult{});
  const auto after = state();
  EXPECT_FALSE(after.registration);
  EXPECT_EQ(after.registration_outcome, "completed");
  ASSERT_TRUE(after.account);
  EXPECT_EQ(after.account->email, "Admin@Example.com");
  EXPECT_EQ(load_account_credentials(*link, *after.account)->password.expose().view(), "chosen-Pa55word");
  EXPECT_EQ(row("dynvale")->json.find("chosen-Pa55word"), std::string::npos);
  EXPECT_EQ(diagnostics.str(), "KORVANE_DYNVALE_REGISTRATION outcome=completed\n");
}

TEST_F(RegistrationTest, CompletionEdges) {
  // A reply e-mail that fails its check leaves the registration's on the account.
  pending();
  scripted->replies = {reply(200, verified_body("pw", "reg-1", "not an address"))};
  ASSERT_TRUE(poll_registration(*link, kNow));
  EXPECT_EQ(state().account->email, "admin@example.com");

  // An envelope sealed for another registration does not open: "unreadable", no account.
  ASSERT_TRUE(store_link_state(*link, StoredLink{}));
  pending();
  diagnostics.str("");
  scripted->replies = {reply(200, verified_body("pw", "reg-2"))};
  ASSERT_TRUE(poll_registration(*link, kNow));
  EXPECT_EQ(state().registration_outcome, "unreadable");
  EXPECT_FALSE(state().account);
  EXPECT_EQ(diagnostics.str(),
            "KORVANE_DYNVALE_REGISTRATION_UNREADABLE error=Decrypt\nKORVANE_DYNVALE_REGISTRATION outcome=unreadable\n");

  // A private key that opens to 31 or 33 bytes is a storage failure; the registration stays.
  for (const std::size_t size : {31u, 33u}) {
    SCOPED_TRACE(size);
    auto registration = pending();
    registration.private_key = *seal_secret_text(*link, std::string(size, 'k'));
    ASSERT_TRUE(store_registration(*link, registration));
    scripted->replies = {reply(200, verified_body("pw"))};
    const auto polled = poll_registration(*link, kNow);
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error().kind, DynvaleErrorKind::Storage);
    EXPECT_TRUE(state().registration);
  }
}

TEST_F(RegistrationTest, OutcomeOfAReplacedRegistrationChangesNothing) {
  pending();
  const auto before = row("dynvale")->revision;
  diagnostics.str("");
  ASSERT_TRUE(finish_registration(*link, "reg-0", "failed"));
  EXPECT_EQ(row("dynvale")->revision, before);
  EXPECT_EQ(diagnostics.str(), "KORVANE_DYNVALE_REGISTRATION outcome=failed\n");
  ASSERT_TRUE(cancel_registration(*link));
  EXPECT_FALSE(state().registration);
  const auto cancelled = row("dynvale")->revision;
  ASSERT_TRUE(cancel_registration(*link));  // nothing left: nothing written
  EXPECT_EQ(row("dynvale")->revision, cancelled);
}

TEST_F(RegistrationTest, SignInChecksBeforeStoring) {
  const std::string hosts = R"({"hosts":[{"fqdn":"srv.example","status":"active"}],"limit":5})";
  struct Case {
    const char* name;
    std::string email;
    std::string password;
    std::optional<dynvale_client::ServiceReply> answer;
    std::optional<DynvaleError> error;
    bool sent;
  };
  const Case cases[] = {
      {"empty password", "a@example.com", "", reply(200, hosts), DynvaleErrorKind::Invalid, false},
      {"513 bytes", "a@example.com", std::string(513, 'p'), reply(200, hosts), DynvaleErrorKind::Invalid, false},
      {"bad e-mail", "a@", "pw", reply(200, hosts), DynvaleErrorKind::Invalid, false},
      {"wrong password", "a@example.com", "pw", reply(401), DynvaleErrorKind::BadCredentials, true},
      {"host list without limit", "a@example.com", "pw", reply(200, R"({"hosts":[]})"), DynvaleErrorKind::Unexpected,
       true},
      {"service down", "a@example.com", "pw", reply(503, "", 60), DynvaleError{DynvaleErrorKind::Unavailable, "maintenance", 60},
       true},
      {"512 bytes", "a@example.com", std::string(512, 'p'), reply(200, hosts), std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted->sent.clear();
    scripted->replies = {c.answer};
    const auto linked = link_account(*link, c.email, protocol::SecretBytes(c.password));
    EXPECT_EQ(scripted->sent.size(), c.sent ? 1u : 0u);
    if (c.error) {
      ASSERT_FALSE(linked);
      EXPECT_EQ(linked.error(), *c.error);
      EXPECT_FALSE(row("dynvale"));
    } else {
      ASSERT_TRUE(linked);
      EXPECT_EQ(linked->limit, 5u);
      EXPECT_EQ(state().account->email, c.email);
    }
  }
}

TEST_F(RegistrationTest, SignInInOtherLetterCaseKeepsHostsAndEndsTheRegistration) {
  StoredLink stored;
  stored.account = dynvale_store::StoredAccount{"Admin@Example.com", *seal_secret_text(*link, "old")};
  stored.hosts = {dynvale_store::StoredHost{"a.example", std::nullopt, std::nullopt},
                  dynvale_store::StoredHost{"b.example", std::nullopt, std::nullopt}};
  stored.primary = "b.example";
  stored.halted = "badauth";
  stored.registration_outcome = "lost";
  ASSERT_TRUE(store_link_state(*link, stored));
  scripted->replies = {reply(200, R"({"hosts":[],"limit":5})")};
  ASSERT_TRUE(link_account(*link, "admin@example.COM", protocol::SecretBytes("new")));
  auto after = state();
  EXPECT_EQ(after.hosts.size(), 2u);
  EXPECT_EQ(after.primary, "b.example");
  EXPECT_FALSE(after.halted);
  EXPECT_FALSE(after.registration_outcome);
  EXPECT_EQ(load_account_credentials(*link, *after.account)->password.expose().view(), "new");
  ASSERT_TRUE(link_account(*link, "other@example.com", protocol::SecretBytes("new")));
  after = state();
  EXPECT_TRUE(after.hosts.empty());
  EXPECT_FALSE(after.primary);
}

TEST_F(RegistrationTest, PrimaryHostAmongTheStoredOnes) {
  StoredLink stored;
  stored.hosts = {dynvale_store::StoredHost{"a.example", std::nullopt, std::nullopt},
                  dynvale_store::StoredHost{"b.example", std::nullopt, std::nullopt}};
  ASSERT_TRUE(store_link_state(*link, stored));
  EXPECT_EQ(set_primary_host(*link, "b.example").error().kind, DynvaleErrorKind::NotLinked);
  stored.account = dynvale_store::StoredAccount{"a@example.com", "sealed"};
  ASSERT_TRUE(store_link_state(*link, stored));
  EXPECT_EQ(set_primary_host(*link, "c.example").error().kind, DynvaleErrorKind::Invalid);
  EXPECT_EQ(set_primary_host(*link, "no dot").error().kind, DynvaleErrorKind::Invalid);
  ASSERT_TRUE(set_primary_host(*link, " B.EXAMPLE. "));
  EXPECT_EQ(state().primary, "b.example");
  const auto revision = row("dynvale")->revision;
  ASSERT_TRUE(set_primary_host(*link, "b.example"));
  EXPECT_EQ(row("dynvale")->revision, revision);
}

}  // namespace
}  // namespace korvane::dynvale_account
