#include "commands/login/handlers/login_rejection.hpp"

#include "login_handlers_test_support.hpp"

namespace korvane::login_handlers {
namespace login_rejection_test {

using testing::LoginHandlerFixture;
using testing::Terminal;

class LoginRejection : public LoginHandlerFixture {
 protected:
  RefusedLogin refused(bool utf8 = true, bool open = true,
                       accounts::LoginAddress address = accounts::LoginAddress::v4({192, 0, 2, 7})) {
    return RefusedLogin{.outcome = [this, open](LoginRejectionOutcome outcome) -> rt::Awaitable<bool> {
                          if (open) outcomes.push_back(std::move(outcome));
                          co_return open;
                        },
                        .address = address,
                        .utf8 = utf8};
  }

  // The reply's message type and payload.
  std::pair<std::uint16_t, std::string> reply_of(const LoginRejectionOutcome& outcome) {
    const auto frame = outcome.reply.value().view();
    const auto type = static_cast<std::uint16_t>(static_cast<unsigned char>(frame[2]) |
                                                 (static_cast<unsigned char>(frame[3]) << 8));
    return {type, std::string(frame.substr(4))};
  }

  std::vector<LoginRejectionOutcome> outcomes;
};

TEST_F(LoginRejection, EachRefusalAnswersItsTextAndReason) {
  const auto ctx = context();
  struct Case {
    std::string name;
    std::function<rt::Awaitable<std::uint8_t>()> refuse;
    std::string text;
    LoginRejectReason reason;
  };
  const std::vector<Case> table{
      {"access denied", [&] { return reject_login_access_denied(ctx, refused()); }, "Permission denied",
       LoginRejectReason::InvalidLogin},
      {"server full", [&] { return reject_login_server_full(ctx, refused(), 42); }, "This server is full (42 users)",
       LoginRejectReason::Infrastructure},
      {"duplicate", [&] { return reject_login_duplicate_username(ctx, refused()); },
       "Another user with this name is online", LoginRejectReason::DuplicateUsername},
      {"unusable name", [&] { return reject_login_unusable_username(ctx, refused(), "a b"); },
       "Invalid user name: a b", LoginRejectReason::InvalidLogin},
  };
  for (const auto& row : table) {
    outcomes.clear();
    EXPECT_EQ(run(row.refuse()), static_cast<std::uint8_t>(row.reason)) << row.name;
    ASSERT_EQ(outcomes.size(), 1u) << row.name;
    EXPECT_EQ(outcomes[0].reason, row.reason) << row.name;
    EXPECT_EQ(reply_of(outcomes[0]), std::make_pair(std::uint16_t{0}, row.text)) << row.name;
  }
}

TEST_F(LoginRejection, AReplyThatCannotBeBuiltGoesAsInfrastructureWithoutText) {
  // CP932 cannot carry the emoji of the name.
  EXPECT_EQ(run(reject_login_unusable_username(context(), refused(false), "\xF0\x9F\x98\x80")),
            static_cast<std::uint8_t>(LoginRejectReason::Infrastructure));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].reply);
  EXPECT_EQ(outcomes[0].reason, LoginRejectReason::Infrastructure);
  // A reply longer than the payload limit: the same, and the address is not recorded.
  EXPECT_EQ(run(reject_login_duplicate_username(context(10), refused())),
            static_cast<std::uint8_t>(LoginRejectReason::Infrastructure));
  EXPECT_FALSE(outcomes[1].reply);
  EXPECT_TRUE(login::snapshot_window_addresses(*window).empty());
}

TEST_F(LoginRejection, TheReconnectWindowKeepsOneEntryPerAddressWhileTheCooldownIsOn) {
  const auto ctx = context();
  const auto mapped = accounts::LoginAddress::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 7});
  run(reject_login_access_denied(ctx, refused(true, true, mapped)));
  run(reject_login_access_denied(ctx, refused()));
  EXPECT_EQ(login::snapshot_window_addresses(*window),
            std::vector<accounts::LoginAddress>{accounts::LoginAddress::v4({192, 0, 2, 7})});

  (void)rate_limits->with([](open_nap_settings::LoginRateLimits& limits) { limits.reconnect_cooldown_enabled = false; });
  run(reject_login_access_denied(ctx, refused(true, true, accounts::LoginAddress::v4({198, 51, 100, 1}))));
  EXPECT_EQ(login::snapshot_window_addresses(*window).size(), 1u);
}

TEST_F(LoginRejection, AGoneSessionAnswers255AfterTheAddressWasRecorded) {
  EXPECT_EQ(run(reject_login_access_denied(context(), refused(true, false))), kRejectionUndelivered);
  EXPECT_EQ(login::snapshot_window_addresses(*window).size(), 1u);
  EXPECT_EQ(run(finish_login_rejection_without_reply(refused(true, false), LoginRejectReason::Infrastructure)),
            kRejectionUndelivered);
}

TEST_F(LoginRejection, ADuplicateLoginWritesItsEndpointLineWithTheResultWord) {
  log_duplicate_login_endpoint(context(), login::LoginEndpoint{.user = "bob",
                                                               .address = accounts::LoginAddress::v4({192, 0, 2, 7}),
                                                               .peer_port = 40000,
                                                               .local_port = 8888,
                                                               .client = "nap",
                                                               .link_speed = 3,
                                                               .data_port = 6699,
                                                               .result = "ok"});
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_LOGIN_ENDPOINT user=bob ip=192.0.2.7 peer_port=40000 "
                                                "local_port=8888 client=nap link_speed=3 data_port=6699 "
                                                "result=duplicate"});
}

TEST_F(LoginRejection, TheHolderHearsOfTheAttemptByItsLevelAndPreference) {
  const auto ctx = context();
  const auto v4 = accounts::LoginAddress::v4({203, 0, 113, 9});
  const auto v6 = accounts::LoginAddress::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09});
  struct Case {
    std::string name;
    accounts::LoginAddress address;
    Terminal first;
    Terminal second;
    std::vector<std::string> expected_first;
    std::vector<std::string> expected_second;
  };
  const std::string notice = "Someone (WinMX 3.1,203.0.113.9) is trying to use your nic";
  const std::vector<Case> table{
      // A User gets an empty 748 on every terminal, whatever its preference.
      {"user", v4, {.level = 1, .hidden = kHideSameNickBit}, {.level = 1}, {""}, {""}},
      // An Admin gets the text, except on a terminal that hides it.
      {"admin", v4, {.level = 3}, {.level = 3, .hidden = kHideSameNickBit}, {notice}, {}},
      // The address of an IPv6 client in its IPv6 form; a CP932 terminal gets the text too.
      {"moderator", v6, {.level = 2}, {.level = 2, .utf8 = false},
       {"Someone (WinMX 3.1,2001:db8::9) is trying to use your nic"},
       {"Someone (WinMX 3.1,2001:db8::9) is trying to use your nic"}},
  };
  std::uint8_t n = 1;
  for (const auto& row : table) {
    const std::string key = row.name;
    const auto first = online(key, n, row.first);
    online(key, static_cast<std::uint8_t>(n + 1), row.second);
    session_registry::LocalTarget target{snapshot(first), key, first};
    run(notify_duplicate_login_attempt(ctx, NickHolder{.level = row.first.level, .terminal = target}, "WinMX 3.1",
                                       row.address));
    EXPECT_EQ(taken(n), row.expected_first) << row.name;
    EXPECT_EQ(taken(static_cast<std::uint8_t>(n + 1)), row.expected_second) << row.name;
    n = static_cast<std::uint8_t>(n + 2);
  }
}

}  // namespace login_rejection_test
}  // namespace korvane::login_handlers
