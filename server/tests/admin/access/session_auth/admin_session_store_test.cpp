// The session store and the attempt limiter: token text forms, the session cap, the fixed
// lifetime, and the limiter's window, keys and full table.

#include "admin/access/session_auth/admin_session_store.hpp"

#include <gtest/gtest.h>

#include <string>

#include "admin/access/session_auth/login_attempt_limiter.hpp"
#include "fake_clock.hpp"

namespace korvane::admin_session_auth {
namespace {

using testing::ManualClock;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class SessionStoreTest : public ::testing::Test {
 protected:
  ManualClock time;
  AdminSessionStore store{std::make_shared<std::atomic<std::uint64_t>>(0), time.clock()};
  Digest fingerprint = sha256(std::string_view("hash"));
};

TEST_F(SessionStoreTest, CookieValuesFindTheSessionOnlyInTheirExactLength) {
  const auto created = store.create_admin_session("Admin", fingerprint);
  ASSERT_TRUE(created);
  const std::string token = created->session_token;
  ASSERT_EQ(token.size(), 64u);
  struct Case {
    std::string value;
    bool found;
  };
  const Case cases[] = {
      {token, true},
      {upper(token), true},
      {token.substr(0, 63), false},
      {token + "0", false},
      {token.substr(0, 62) + "\xc3\xa9", false},
      {token.substr(0, 63) + "g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto session = store.find_admin_session(c.value);
    EXPECT_EQ(session.has_value(), c.found) << c.value;
    if (session) {
      EXPECT_EQ(session->user_name, "Admin");
    }
  }
  const auto session = store.find_admin_session(token);
  ASSERT_TRUE(session);
  EXPECT_EQ(encode_token_hex(session->csrf_token), created->csrf_token);
}

TEST_F(SessionStoreTest, TheSessionAfterTheLastIsRefusedAndNoneIsEvicted) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < kMaxSessions; ++i) {
    auto created = store.create_admin_session("admin", fingerprint);
    ASSERT_TRUE(created) << i;
    tokens.push_back(created->session_token);
  }
  CreateSessionError why{};
  EXPECT_FALSE(store.create_admin_session("admin", fingerprint, &why));
  EXPECT_EQ(why, CreateSessionError::Full);
  EXPECT_TRUE(store.find_admin_session(tokens.front()));
  EXPECT_TRUE(store.find_admin_session(tokens.back()));
  // An ended session frees its place at the next sweep.
  store.find_admin_session(tokens.front())->state->active.store(false);
  EXPECT_TRUE(store.create_admin_session("admin", fingerprint));
}

TEST_F(SessionStoreTest, ASessionEndsAtItsLifetimeHoweverBusy) {
  const auto created = store.create_admin_session("admin", fingerprint);
  ASSERT_TRUE(created);
  for (int minute = 0; minute < 29; ++minute) {
    time.advance(std::chrono::seconds(60));
    ASSERT_TRUE(store.find_admin_session(created->session_token)) << minute;
  }
  time.advance(std::chrono::seconds(59));
  EXPECT_TRUE(store.find_admin_session(created->session_token));
  time.advance(std::chrono::seconds(1));
  EXPECT_FALSE(store.find_admin_session(created->session_token));
  EXPECT_EQ(store.live_count(), 0u);
}

TEST_F(SessionStoreTest, SigningInAgainKeepsTheEarlierSession) {
  const auto first = store.create_admin_session("admin", fingerprint);
  const auto second = store.create_admin_session("admin", fingerprint);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->session_token, second->session_token);
  EXPECT_TRUE(store.find_admin_session(first->session_token));
  const auto found = store.find_admin_session(second->session_token);
  ASSERT_TRUE(found);
  store.remove_admin_session(found->key);
  EXPECT_FALSE(store.find_admin_session(second->session_token));
  EXPECT_TRUE(store.find_admin_session(first->session_token));
}

bans::IpAddress address(const char* text) { return *bans::parse_ip_address(text); }

TEST(LoginAttemptLimiter, ThreeAttemptsPerWindowCountedByPeer) {
  ManualClock time;
  LoginAttemptLimiter limiter(time.clock());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.admit_login_attempt(address("127.0.0.1"))) << i;
  EXPECT_FALSE(limiter.admit_login_attempt(address("127.0.0.1")));
  // Another loopback address family is another peer; the refused one's window keeps running.
  EXPECT_TRUE(limiter.admit_login_attempt(address("::1")));
  time.advance(std::chrono::seconds(299));
  EXPECT_FALSE(limiter.admit_login_attempt(address("127.0.0.1")));
  time.advance(std::chrono::seconds(1));
  EXPECT_TRUE(limiter.admit_login_attempt(address("127.0.0.1")));
  limiter.forget_login_attempts(address("127.0.0.1"));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.admit_login_attempt(address("127.0.0.1"))) << i;
}

TEST(LoginAttemptLimiter, OneSlash64IsOnePeer) {
  ManualClock time;
  LoginAttemptLimiter limiter(time.clock());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.admit_login_attempt(address("2001:db8:1:2::1"))) << i;
  EXPECT_FALSE(limiter.admit_login_attempt(address("2001:db8:1:2:ffff::9")));
  EXPECT_TRUE(limiter.admit_login_attempt(address("2001:db8:1:3::1")));
}

TEST(LoginAttemptLimiter, AFullTableRefusesNewPeersButNeverLoopback) {
  ManualClock time;
  LoginAttemptLimiter limiter(time.clock());
  for (std::size_t i = 0; i < kLimiterCapacity; ++i) {
    bans::IpAddress peer = address("2001:db8::");
    peer.bytes[6] = static_cast<std::uint8_t>(i >> 8);
    peer.bytes[7] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(limiter.admit_login_attempt(peer)) << i;
  }
  EXPECT_FALSE(limiter.admit_login_attempt(address("192.0.2.1")));
  EXPECT_TRUE(limiter.admit_login_attempt(address("127.0.0.1")));
  EXPECT_TRUE(limiter.admit_login_attempt(address("::1")));
  time.advance(std::chrono::seconds(300));
  EXPECT_TRUE(limiter.admit_login_attempt(address("192.0.2.1")));
}

}  // namespace
}  // namespace korvane::admin_session_auth
