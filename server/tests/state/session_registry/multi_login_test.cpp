#include <gtest/gtest.h>

#include "registry_test_support.hpp"
#include "state/session_registry/operations/multi_login.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;

class MultiLoginTest : public RegistryFixture {
 protected:
  struct Terminal {
    SessionHandle handle;
    EgressReceiver receiver;
  };

  // A terminal of ann (account 1) with its own queue of `byte_limit` bytes.
  Terminal terminal(std::uint8_t n, bool typed_names, bool utf8, std::uint64_t byte_limit = 6400) {
    auto handle = registry->reserve_additional_session("ann", session_id(n)).value();
    auto identity = identity_of("ann", 1, account(1));
    identity.utf8_text = utf8;
    auto channel = create_client_egress(byte_limit);
    auto request = commit_of(identity);
    request.egress = channel.egress;
    request.login_flags = {0, static_cast<std::uint8_t>(typed_names ? 1 : 0)};
    EXPECT_TRUE(registry->commit_session(handle, std::move(request)).has_value());
    return Terminal{handle, std::move(channel.receiver)};
  }

  // The frames waiting on a terminal, as type and payload.
  static std::vector<std::pair<std::uint16_t, std::string>> frames(Terminal& terminal) {
    std::vector<std::pair<std::uint16_t, std::string>> seen;
    while (auto message = terminal.receiver.try_take()) {
      for (const auto& frame : message->frames) {
        const auto bytes = frame.view();
        const auto type = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2]) |
                                                     (static_cast<unsigned char>(bytes[3]) << 8));
        seen.emplace_back(type, std::string(bytes.substr(4)));
      }
    }
    return seen;
  }

  void copy(const Terminal& from, std::string_view resolved, std::string_view typed, std::string_view text) {
    copy_im_to_other_terminals(*registry, settings, from.handle, "Ann", resolved, typed, text);
  }

  ImCopySettings settings{.consent_enabled = true, .consent_reply_name = "Consent", .max_payload = 2048};
};

TEST_F(MultiLoginTest, ASingleSessionHasNoOtherTerminals) {
  auto only = terminal(1, false, false);
  EXPECT_TRUE(other_terminals_of_user(*registry, only.handle).empty());
  const UserTerminalRow row{registry->snapshot_session(only.handle).value(), "ann"};
  EXPECT_FALSE(check_terminal_count(*registry, row));
  EXPECT_FALSE(check_terminal_count(*registry, UserTerminalRow{std::nullopt, "ann"}));
  EXPECT_TRUE(lookup_user_terminal(*registry, UserTerminalRow{std::nullopt, "ann"}, true).empty());
  copy(only, "Bob", "bob", "hi");
  EXPECT_TRUE(frames(only).empty());
}

TEST_F(MultiLoginTest, TerminalListsAndCounts) {
  auto first = terminal(1, false, false);
  auto second = terminal(2, false, false);
  const UserTerminalRow row{registry->snapshot_session(first.handle).value(), "ann"};
  EXPECT_TRUE(check_terminal_count(*registry, row));
  EXPECT_EQ(lookup_user_terminal(*registry, row, false).size(), 1U);
  EXPECT_EQ(lookup_user_terminal(*registry, row, true).size(), 2U);
  const auto others = other_terminals_of_user(*registry, first.handle);
  ASSERT_EQ(others.size(), 1U);
  EXPECT_EQ(others[0].share_key, second.handle);

  // A poisoned registry: the safe answers.
  registry->poison_state_for_test();
  EXPECT_TRUE(check_terminal_count(*registry, row));
  EXPECT_EQ(lookup_user_terminal(*registry, row, true).size(), 1U);
  EXPECT_TRUE(other_terminals_of_user(*registry, first.handle).empty());
}

TEST_F(MultiLoginTest, EachOtherTerminalGetsTheCopyInItsOwnFormAndEncoding) {
  auto sender = terminal(1, false, false);
  auto plain = terminal(2, false, false);  // 205, CP932
  auto typed = terminal(3, true, true);    // 9320, UTF-8
  copy(sender, "Bob", "bob", "hi there");
  EXPECT_TRUE(frames(sender).empty());
  EXPECT_EQ(frames(plain), (std::vector<std::pair<std::uint16_t, std::string>>{{205, "Bob hi there"}}));
  EXPECT_EQ(frames(typed), (std::vector<std::pair<std::uint16_t, std::string>>{{9320, "bob hi there"}}));

  // A text CP932 cannot carry reaches only the UTF-8 terminal.
  copy(sender, "Bob", "bob", "smile \xF0\x9F\x98\x80");
  EXPECT_TRUE(frames(plain).empty());
  EXPECT_EQ(frames(typed).size(), 1U);
}

TEST_F(MultiLoginTest, SomeMessagesAreNeverCopied) {
  auto sender = terminal(1, false, false);
  auto other = terminal(2, false, false);
  struct Case {
    std::string_view resolved;
    std::string_view text;
    bool copied;
  };
  const Case cases[] = {
      {"ANN", "to myself", false},       {"consent", "yes", false},      {"Bob", "//WantQueue", false},
      {"Bob", "// WantQueue", false},    {"Bob", "//wantqueue", true},   {"Bob", "//WantQueue now", true},
      {"Bob", " //WantQueue", true},
  };
  for (const auto& c : cases) {
    copy(sender, c.resolved, c.resolved, c.text);
    EXPECT_EQ(frames(other).size(), c.copied ? 1U : 0U) << c.resolved << " " << c.text;
  }
  settings.consent_enabled = false;
  copy(sender, "consent", "consent", "yes");
  EXPECT_EQ(frames(other).size(), 1U);
}

TEST_F(MultiLoginTest, AFullQueueLosesOnlyItsOwnCopy) {
  auto sender = terminal(1, false, false);
  auto full = terminal(2, false, false, 64);  // one slot
  auto open = terminal(3, false, false);
  copy(sender, "Bob", "bob", "first");  // fills the small queue
  ::testing::internal::CaptureStderr();
  copy(sender, "Bob", "bob", "second");
  const auto lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines, "KORVANE_MULTI_LOGIN_DEGRADED error_id=im-copy-delivery\n");
  EXPECT_EQ(frames(full).size(), 1U);
  EXPECT_EQ(frames(open).size(), 2U);
}

TEST_F(MultiLoginTest, SiblingSpeedsFollowTheTargetWithinTheActorsRank) {
  auto target = terminal(1, false, false);
  auto other = terminal(2, false, false);
  auto same = terminal(3, false, false);
  ASSERT_EQ(registry->set_session_speed(same.handle, 6).value().kind, SpeedChange::Kind::Changed);
  const auto revision = registry->revision().value();
  apply_speed_to_sibling_terminals(*registry, std::nullopt, target.handle, 6);
  EXPECT_EQ(identity(other.handle).link_speed, 6);
  EXPECT_EQ(identity(target.handle).link_speed, 0);  // the target itself is the caller's business
  EXPECT_EQ(registry->revision().value(), revision + 1);  // the sibling that had 6 was not touched

  // A User actor outranks nobody: each sibling that differs is refused with a line.
  ::testing::internal::CaptureStderr();
  apply_speed_to_sibling_terminals(*registry, target.handle, target.handle, 9);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KORVANE_PRIVILEGED_TARGET_MUTATION_DEGRADED speed-sibling error=session reservation was not found\n"
            "KORVANE_PRIVILEGED_TARGET_MUTATION_DEGRADED speed-sibling error=session reservation was not found\n");
  EXPECT_EQ(identity(other.handle).link_speed, 6);
}

}  // namespace
}  // namespace korvane::session_registry
