#include "commands/operator_notices/terminals/terminal_disconnects.hpp"
#include "operator_notices_test_support.hpp"

namespace korvane::operator_notices {
namespace {

using session_registry::EgressMessage;

class TerminalDisconnects : public testing::OnlineSessions {
 protected:
  DisconnectContext disconnect_context() {
    return DisconnectContext{.registry = registry,
                             .max_payload = 512,
                             .language = protocol_text::ProtocolLocale::En,
                             .record_address =
                                 [this](const std::array<std::uint8_t, 4>& address) { recorded.push_back(address); },
                             .diagnostics = [this](std::string_view line) { lines.emplace_back(line); }};
  }

  TerminalList terminals(const std::string& key) { return registry->lookup_user_sessions(key).value(); }

  // The last-message items queued on session n: their payloads.
  std::vector<std::string> final_notices(std::uint8_t n) {
    std::vector<std::string> payloads;
    while (auto message = receivers[n - 1]->try_take()) {
      EXPECT_EQ(message->kind, EgressMessage::Kind::FramesThenClose);
      for (const auto& frame : message->frames) payloads.emplace_back(frame.view().substr(4));
    }
    return payloads;
  }

  bool stop_raised(std::uint8_t n) { return receivers[n - 1]->stop_signal().borrow(); }

  std::vector<std::array<std::uint8_t, 4>> recorded;
};

TEST_F(TerminalDisconnects, AKilledUserLosesTheTerminalsStillAtTheCheckedLevel) {
  online("bob", 1, {.level = 1});
  online("bob", 2, {.level = 1, .utf8 = false});
  online("bob", 3, {.level = 2});  // raised to Moderator after the kill was checked
  online("bob", 4, {.level = 1, .byte_limit = 1});
  const auto list = terminals("bob");
  ASSERT_EQ(list.size(), 4u);
  // Session 4's queue is already holding something, so the notice does not fit.
  ASSERT_TRUE(session_registry::try_send_user_egress(list[3].egress,
                                                     EgressMessage::one_frame(protocol::Bytes::copy_of("xxxx")))
                  .has_value());
  disconnect_killed_user_terminals(disconnect_context(), list, true, 1);
  EXPECT_EQ(final_notices(1), std::vector<std::string>{"You were killed."});
  EXPECT_EQ(final_notices(2), std::vector<std::string>{"You were killed."});
  EXPECT_TRUE(taken(3).empty());
  EXPECT_FALSE(stop_raised(3));
  EXPECT_TRUE(stop_raised(4));
  EXPECT_FALSE(stop_raised(1));
  using Address = std::array<std::uint8_t, 4>;
  EXPECT_EQ(recorded, (std::vector<Address>{{192, 0, 2, 1}, {192, 0, 2, 2}, {192, 0, 2, 4}}));
}

TEST_F(TerminalDisconnects, AddressesAreRecordedOnlyForLowLevelsWhenAsked) {
  online("bob", 1, {.level = 2});
  disconnect_killed_user_terminals(disconnect_context(), terminals("bob"), true, 2);
  EXPECT_EQ(final_notices(1), std::vector<std::string>{"You were killed."});
  online("carl", 2, {.level = 0});
  disconnect_nuked_user_terminals(disconnect_context(), terminals("carl"), false);
  EXPECT_EQ(final_notices(2), std::vector<std::string>{"You were nuked."});
  EXPECT_TRUE(recorded.empty());
}

TEST_F(TerminalDisconnects, AServerKickSparesTheConsoleTerminal) {
  online("boss", 1, {.level = 5});
  online("bob", 2, {.level = 1});
  auto list = terminals("boss");
  list.push_back(terminals("bob").front());
  disconnect_server_kicked_terminals(disconnect_context(), list, true, "hub");
  EXPECT_TRUE(taken(1).empty());
  EXPECT_FALSE(stop_raised(1));
  EXPECT_EQ(final_notices(2), std::vector<std::string>{"You were killed by server hub."});
}

TEST_F(TerminalDisconnects, AGhostTextCp932CannotHoldEndsThatTerminalWithoutTheNotice) {
  online("bob", 1, {.level = 1, .utf8 = false});
  online("bob", 2, {.level = 1, .utf8 = true});
  disconnect_ghost_terminals(disconnect_context(), terminals("bob"), false, "\xF0\x9F\x98\x80op");
  EXPECT_TRUE(taken(1).empty());
  EXPECT_TRUE(stop_raised(1));
  EXPECT_EQ(final_notices(2), std::vector<std::string>{"killed by \xF0\x9F\x98\x80op: ghosting"});
}

TEST_F(TerminalDisconnects, ATerminalThatLeftAfterTheSnapshotIsSkipped) {
  const auto gone = online("bob", 1, {.level = 1});
  const auto list = terminals("bob");
  ASSERT_TRUE(registry->unregister_session(gone, false).has_value());
  disconnect_nuked_user_terminals(disconnect_context(), list, true);
  EXPECT_TRUE(taken(1).empty());
  EXPECT_FALSE(stop_raised(1));
  registry->poison_state_for_test();
  disconnect_nuked_user_terminals(disconnect_context(), list, true);
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_MULTI_LOGIN_DEGRADED error_id=terminal-recheck"});
}

TEST(CloakSelfNotice, TextPerState) {
  const auto cloaked = cloak_self_notice_frames(protocol_text::ProtocolLocale::En, true, 512, true);
  ASSERT_TRUE(cloaked);
  EXPECT_EQ(cloaked->view().substr(4), "You are now cloaked.");
  const auto uncloaked = cloak_self_notice_frames(protocol_text::ProtocolLocale::En, false, 512, false);
  ASSERT_TRUE(uncloaked);
  EXPECT_EQ(uncloaked->view().substr(4), "You are no longer cloaked.");
  EXPECT_FALSE(cloak_self_notice_frames(protocol_text::ProtocolLocale::En, true, 5, true));
}

}  // namespace
}  // namespace korvane::operator_notices
