#include "commands/login/decision/login_state_notice.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "../../../state/session_registry/registry_test_support.hpp"
#include "commands/login/decision/ghost_rows.hpp"

namespace korvane::login {
namespace {

using session_registry::PresenceRow;
using session_registry::testing::commit_of;
using session_registry::testing::identity_of;
using session_registry::testing::RegistryFixture;
using session_registry::testing::session_id;

class OwnLoginNoticeTest : public RegistryFixture {
 protected:
  // A committed session whose egress receiver the test keeps.
  session_registry::SessionHandle open(std::string name, std::uint8_t n, std::uint64_t byte_limit) {
    auto handle = registry->reserve_session(name, session_id(n)).value();
    auto commit = commit_of(identity_of(name));
    auto channel = session_registry::create_client_egress(byte_limit);
    commit.egress = channel.egress;
    receivers.push_back(std::move(channel.receiver));
    EXPECT_TRUE(registry->commit_session(handle, std::move(commit)).has_value());
    return handle;
  }
  static std::vector<protocol::Bytes> frames(std::initializer_list<std::string_view> texts) {
    std::vector<protocol::Bytes> out;
    for (auto text : texts) out.push_back(protocol::Bytes::copy_of(text));
    return out;
  }

  std::vector<session_registry::EgressReceiver> receivers;
  std::ostringstream lines;
};

TEST_F(OwnLoginNoticeTest, DeliveredAsOneBatch) {
  auto handle = open("alice", 1, 6400);
  send_own_login_state_notice(*registry, handle, {}, lines);
  EXPECT_FALSE(receivers[0].try_take().has_value());

  send_own_login_state_notice(*registry, handle, frames({"one", "two"}), lines);
  auto message = receivers[0].try_take();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->kind, session_registry::EgressMessage::Kind::Frames);
  ASSERT_EQ(message->frames.size(), 2u);
  EXPECT_EQ(message->frames[1].view(), "two");
  EXPECT_FALSE(receivers[0].try_take().has_value());
  EXPECT_EQ(lines.str(), "");
}

TEST_F(OwnLoginNoticeTest, GoneSessionDropsSilentlyARefusedSendIsLogged) {
  // Not registered (another generation): dropped without a line.
  auto handle = open("alice", 1, 64);  // one queue slot
  auto stale = handle;
  ++stale.generation;
  send_own_login_state_notice(*registry, stale, frames({"x"}), lines);
  EXPECT_EQ(lines.str(), "");

  send_own_login_state_notice(*registry, handle, frames({"first"}), lines);
  EXPECT_EQ(lines.str(), "");
  send_own_login_state_notice(*registry, handle, frames({"full"}), lines);  // the slot is taken
  EXPECT_EQ(lines.str(), std::string(kLoginStateNoticeDegradedLine) + "\n");

  receivers.clear();  // the session task is gone: the queue is closed
  send_own_login_state_notice(*registry, handle, frames({"closed"}), lines);
  EXPECT_EQ(lines.str(), std::string(kLoginStateNoticeDegradedLine) + "\n" + std::string(kLoginStateNoticeDegradedLine) + "\n");
}

PresenceRow row(std::string name, std::array<std::uint8_t, 5> ipv4) {
  PresenceRow presence;
  presence.display_name = std::move(name);
  presence.ipv4_field = ipv4;
  return presence;
}

TEST(GhostRows, PresenceRowsAtTheActorsAddressUnderOtherNames) {
  const std::uint32_t actor_ip = 0xC0000207;  // 192.0.2.7
  const struct {
    PresenceRow row;
    bool ghost;
  } cases[] = {
      {row("Ghost", {1, 192, 0, 2, 7}), true},
      {row("ACTOR", {1, 192, 0, 2, 7}), false},     // the actor itself, ASCII case folded
      {row("Actor2", {1, 192, 0, 2, 7}), true},
      {row("Other", {1, 192, 0, 2, 8}), false},     // another address
      {row("NoAddress", {0, 192, 0, 2, 7}), false}, // no IPv4 address known
      {row("\xC3\x84" "ctor", {1, 192, 0, 2, 7}), true},  // only ASCII letters fold
  };
  std::vector<PresenceRow> rows;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(is_ghost_presence_row(c.row, actor_ip, "actor"), c.ghost) << c.row.display_name;
    rows.push_back(c.row);
    if (c.ghost) expected.push_back(c.row.display_name);
  }
  std::vector<std::string> walked;
  for (auto it = next_ghost_presence_row(rows.begin(), rows.end(), actor_ip, "actor"); it != rows.end();
       it = next_ghost_presence_row(std::next(it), rows.end(), actor_ip, "actor")) {
    walked.push_back(it->display_name);
  }
  EXPECT_EQ(walked, expected);
}

TEST(GhostRows, RemoteUsersWithAnAddressEqualToTheActors) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> users = {
      {"a", 1}, {"b", std::nullopt}, {"c", 2}, {"d", 1}};
  auto ipv4_of = [](const auto& user) { return user.second; };
  auto first = next_ghost_remote_user(users.begin(), users.end(), 1, ipv4_of);
  ASSERT_NE(first, users.end());
  EXPECT_EQ(first->first, "a");
  auto second = next_ghost_remote_user(std::next(first), users.end(), 1, ipv4_of);
  ASSERT_NE(second, users.end());
  EXPECT_EQ(second->first, "d");
  EXPECT_EQ(next_ghost_remote_user(std::next(second), users.end(), 1, ipv4_of), users.end());
}

}  // namespace
}  // namespace korvane::login
