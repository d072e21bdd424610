// Kinds 40 and 41: the client block list for Moderators and the filename block list for Admins,
// answered as protocol messages or as notices along an in-chat route, with the ERROR mode, the
// level checks and the failures of the filename block list.

#include <gtest/gtest.h>

#include "execution_test_support.hpp"
#include "settings/control/open_nap_settings_control.hpp"
#include "shares/filename_blocklist/filename_block_store.hpp"

namespace korvane::command_execution {
namespace blocklist_commands_tests {

using testing::ExecutionFixture;
using testing::SessionOptions;

class FixedConfiguration final : public open_nap_settings::RuntimeConfigurationSender {
 public:
  explicit FixedConfiguration(std::vector<open_nap_settings::ClientBlockRule> rules) {
    configuration_.settings.client_block_rules = std::move(rules);
  }
  bool offer(open_nap_settings::RuntimeConfiguration) override { return false; }
  std::optional<open_nap_settings::RuntimeConfiguration> current_configuration() const override {
    return configuration_;
  }

 private:
  open_nap_settings::RuntimeConfiguration configuration_;
};

open_nap_settings::ClientBlockRule client_rule(std::string pattern, bool enabled) {
  open_nap_settings::ClientBlockRule rule;
  rule.pattern = std::move(pattern);
  rule.enabled = enabled;
  return rule;
}

class BlocklistCommandTest : public ExecutionFixture {
 protected:
  SessionCommand blocklist_command(SessionCommandKind kind, const session_registry::SessionHandle& who,
                                   std::string_view payload, std::uint16_t type = 0, bool in_channel = false,
                                   bool utf8 = false) {
    auto command = command_of(kind, who);
    command.utf8 = utf8;
    command.payload = protocol::Bytes::copy_of(payload);
    command.message_type = type;
    if (in_channel) command.notice_target = protocol::NoticeTarget(protocol::ChannelNoticeTarget{"#room"});
    return command;
  }

  std::vector<std::string> client_list(const session_registry::SessionHandle& who, bool in_channel = false,
                                       bool utf8 = false) {
    return frames_of(blocklist_command(SessionCommandKind::ClientBlocklist, who, "req", 8123, in_channel, utf8))
        .value_or(std::vector<std::string>{"<aborted>"});
  }

  std::vector<std::string> filename_command(const session_registry::SessionHandle& who, std::uint16_t type,
                                            std::string_view payload, bool in_channel = false) {
    return frames_of(blocklist_command(SessionCommandKind::FilenameBlocklist, who, payload, type, in_channel))
        .value_or(std::vector<std::string>{"<aborted>"});
  }

  void use_client_rules(std::vector<open_nap_settings::ClientBlockRule> rules) {
    runtime_context.settings_sender = std::make_shared<FixedConfiguration>(std::move(rules));
    rebuild();
  }

  void use_filename_list(std::shared_ptr<filename_blocklist::FilenameBlockList> list) {
    runtime_context.filename_blocklist = std::move(list);
    rebuild();
  }
};

using Frames = std::vector<std::string>;

TEST_F(BlocklistCommandTest, ClientBlocklistLevelsAndRoutes) {
  const auto user = online("user", 1);
  const auto quiet = online("quiet", 2, SessionOptions{.hides_error = true});
  const auto moderator = online("mod", 3, SessionOptions{.level = 2});
  const auto chatty = online("chat", 4, SessionOptions{.level = 2, .utf8 = true});

  // Without client settings the list is only its end.
  EXPECT_EQ(client_list(moderator), Frames{"8123 req"});
  EXPECT_EQ(client_list(moderator, true), Frames{"403 #room Server ."});

  use_client_rules({client_rule("WinMX*", true), client_rule("Old*", false), client_rule("😀bot", true)});
  EXPECT_EQ(client_list(user), Frames{"404 permission denied"});
  EXPECT_EQ(client_list(user, true), Frames{"403 #room Server permission denied"});
  EXPECT_EQ(client_list(quiet, true), Frames{});
  // The emoji has no CP932 form: skipped for a CP932 session, listed for a UTF-8 one.
  EXPECT_EQ(client_list(moderator), (Frames{"404 WinMX*", "8123 req"}));
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_CLIENT_BLOCKLIST_DEGRADED list-row"});
  EXPECT_EQ(client_list(chatty, true, true),
            (Frames{"403 #room Server WinMX*", "403 #room Server 😀bot", "403 #room Server Total: 2 items."}));

  use_client_rules({client_rule("Old*", false)});
  EXPECT_EQ(client_list(moderator, true), Frames{"403 #room Server ."});
}

TEST_F(BlocklistCommandTest, FilenameBlocklistNeedsAnAdminAndTheList) {
  const auto moderator = online("mod", 1, SessionOptions{.level = 2});
  const auto quiet = online("quiet", 2, SessionOptions{.level = 2, .hides_error = true});
  const auto admin = online("admin", 3, SessionOptions{.level = 3});
  EXPECT_EQ(filename_command(moderator, 8107, ""), Frames{"404 permission denied"});
  EXPECT_EQ(filename_command(quiet, 8107, ""), Frames{});
  EXPECT_EQ(filename_command(quiet, 8107, "", true), Frames{"403 #room Server permission denied"});
  EXPECT_EQ(filename_command(admin, 8107, ""), Frames{});
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_FILENAME_BLOCKLIST_DEGRADED command runtime-unavailable"});
}

TEST_F(BlocklistCommandTest, FilenameBlocklistEdits) {
  const auto admin = online("admin", 1, SessionOptions{.level = 3});
  const auto quiet = online("quiet", 2, SessionOptions{.level = 3, .hides_error = true});
  auto list = std::make_shared<filename_blocklist::FilenameBlockList>(db(), std::vector<filename_blocklist::FilenameBlockRule>{});
  use_filename_list(list);

  const struct {
    std::uint16_t type;
    std::string_view payload;
    bool in_channel;
    Frames expected;
  } steps[] = {
      {8105, "a", false, {}},
      {8105, "", false, {"404 wrong number of arguments"}},
      {8106, "", true, {"403 #room Server wrong number of arguments"}},
      {8105, "warez", false, {}},
      {8105, "warez", false, {}},
      {8105, "\x81", false, {}},  // not valid CP932: nothing changes
      {8105, "crack", false, {}},
      {8107, "", false, {"8107 warez ", "8107 crack ", "8107 "}},
      {8107, "", true, {"403 #room Server block: warez", "403 #room Server block: crack",
                        "403 #room Server Total: 2 items."}},
      {8106, "warez", false, {}},
      {8107, "", false, {"8107 crack ", "8107 "}},
      {8108, "x", false, {}},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(filename_command(admin, step.type, step.payload, step.in_channel), step.expected)
        << step.type << " " << step.payload;
  }
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_FILENAME_BLOCKLIST_REJECTED add single-character-rule"});
  // An Admin who hides errors gets no 404 for a missing argument.
  EXPECT_EQ(filename_command(quiet, 8105, ""), Frames{});
  auto kept = filename_blocklist::snapshot_filename_block_rules(*list);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->texts, std::vector<std::string>{"crack"});
}

TEST_F(BlocklistCommandTest, FilenameBlocklistStoreFailuresAreWritten) {
  const auto admin = online("admin", 1, SessionOptions{.level = 3});
  // A list that lives only in memory cannot store a change.
  use_filename_list(std::make_shared<filename_blocklist::FilenameBlockList>(
      std::vector{filename_blocklist::normalize_filename_block_rule("warez").value()}));
  EXPECT_EQ(filename_command(admin, 8105, "crack"), Frames{});
  EXPECT_EQ(filename_command(admin, 8106, "warez"), Frames{});
  const auto lines = written();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("KORVANE_FILENAME_BLOCKLIST_DEGRADED add error=")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("KORVANE_FILENAME_BLOCKLIST_DEGRADED remove error=")) << lines[1];
}

TEST_F(BlocklistCommandTest, GoneOrUnreadableActingSession) {
  const auto admin = online("admin", 1, SessionOptions{.level = 3});
  ASSERT_TRUE(registry->unregister_session(admin, false).has_value());
  EXPECT_EQ(client_list(admin), Frames{});
  EXPECT_EQ(filename_command(admin, 8107, ""), Frames{});
  const auto other = online("other", 2, SessionOptions{.level = 3});
  registry->poison_state_for_test();
  EXPECT_EQ(client_list(other), Frames{"<aborted>"});
  EXPECT_EQ(filename_command(other, 8107, ""), Frames{"<aborted>"});
}

}  // namespace blocklist_commands_tests
}  // namespace korvane::command_execution
