// The server and network administration kinds: who may use each (one table), the answers of a
// server without server links, the global user list with a name a CP932 requester cannot read,
// the legacy variables over a real store, the restart hand-over, the host reboot through a fake
// command runner, and the link passwords.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "commands/execution/server_admin/server_administration.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "execution_test_support.hpp"
#include "base/security/password_hash.hpp"
#include "state/channels/store/channel_runtime_policy.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::command_execution {
namespace server_admin_commands_tests {

using testing::ExecutionFixture;
using testing::SessionOptions;
using Frames = std::vector<std::string>;
using K = SessionCommandKind;

// Records every program it is asked to start; starts nothing.
class RecordingHostCommand final : public HostCommandRunner {
 public:
  std::expected<void, std::string> run(std::span<const std::string> argv) override {
    std::lock_guard lock(mutex);
    runs.emplace_back(argv.begin(), argv.end());
    return {};
  }
  std::vector<std::vector<std::string>> seen() {
    std::lock_guard lock(mutex);
    return runs;
  }
  std::mutex mutex;
  std::vector<std::vector<std::string>> runs;
};

struct Request {
  std::string payload;
  std::optional<std::vector<std::string>> fields;  // none: no request
  std::uint8_t request_kind = 0;
  bool malformed = false;
  std::optional<std::string> secret;
  bool in_channel = false;
};

class ServerAdminCommandTest : public ExecutionFixture {
 protected:
  void SetUp() override {
    ExecutionFixture::SetUp();
    runtime_context.database = db();
    rebuild();
    administration = std::make_shared<ServerAdministration>();
    administration->host_command = host_command;
    administration->reboot_settings = [this] { return reboot; };
    administration->restart = [this]() -> std::expected<void, std::string> {
      ++restarts;
      if (restart_error) return std::unexpected(*restart_error);
      return {};
    };
    use_administration();
  }

  void use_administration() {
    auto made = std::make_shared<ExecutionContext>(*context);
    made->administration = administration;
    context = std::move(made);
  }

  SessionCommand command(K kind, const session_registry::SessionHandle& who, const Request& request) {
    auto built = command_of(kind, who);
    built.payload = protocol::Bytes::copy_of(request.payload);
    if (request.fields) {
      open_nap_session::CommandRequest decoded{.kind = request.request_kind, .malformed = request.malformed};
      for (const auto& field : *request.fields) decoded.fields.push_back(protocol::Bytes::copy_of(field));
      built.request = std::move(decoded);
    }
    if (request.secret) {
      built.secret = protocol::SecretBytes(*request.secret);
      built.secret_payload = protocol::SecretBytes(*request.secret);
    }
    if (request.in_channel) built.notice_target = protocol::NoticeTarget(protocol::ChannelNoticeTarget{"#room"});
    if (kind == K::GlobalUserList) built.user_list_query = protocol::GlobalUserListQuery{};
    return built;
  }

  Frames answer(K kind, const session_registry::SessionHandle& who, const Request& request = {}) {
    return frames_of(command(kind, who, request)).value_or(Frames{"<aborted>"});
  }

  std::string console() const { return operator_notices::console_nickname(context->handlers.notices); }

  std::shared_ptr<ServerAdministration> administration;
  std::shared_ptr<RecordingHostCommand> host_command = std::make_shared<RecordingHostCommand>();
  HostRebootSettings reboot;
  std::atomic<int> restarts{0};
  std::optional<std::string> restart_error;
};

const std::string kDenied = "404 permission denied";

TEST_F(ServerAdminCommandTest, WhoMayUseEachKindAndWhatAServerWithoutLinksAnswers) {
  struct Case {
    std::string what;
    K kind;
    std::uint8_t level;
    Request request;
    Frames expected;
  };
  const Request connect{.fields = Frames{"peer.example"}, .request_kind = 0};
  const Request disconnect{.fields = Frames{"peer.example"}, .request_kind = 1};
  const Request kill{.fields = Frames{"peer.example"}, .request_kind = 2};
  const Request remove{.fields = Frames{"peer.example"}, .request_kind = 3};
  const Request listing{.payload = "req"};
  const Frames not_found{"404 No such server."};
  const std::vector<Case> cases{
      {"connect, Moderator", K::ServerLinkCommand, 2, connect, {kDenied}},
      {"connect, Admin", K::ServerLinkCommand, 3, connect, {"404 This server operation is currently unavailable."}},
      {"disconnect, Admin", K::ServerLinkCommand, 3, disconnect, not_found},
      {"kill, Admin", K::ServerLinkCommand, 3, kill, {kDenied}},
      {"kill, Elite", K::ServerLinkCommand, 4, kill, not_found},
      {"remove, Admin", K::ServerLinkCommand, 3, remove, {kDenied}},
      {"remove, Elite", K::ServerLinkCommand, 4, remove, not_found},
      {"malformed link command", K::ServerLinkCommand, 4, {.fields = Frames{}, .malformed = true},
       {"404 wrong number of arguments"}},
      {"linked servers, User", K::LinkedServerList, 1, {}, {"10112 "}},
      {"ping all, User", K::PingAllServers, 1, {}, {kDenied}},
      {"ping all, Moderator", K::PingAllServers, 2, {}, {"404 ping all servers failed: no linked servers"}},
      {"ping by number", K::ServerPing, 1, {.payload = "12345", .fields = Frames{"12345"}}, {"750 12345"}},
      {"ping of this server", K::ServerPing, 1, {.payload = "HUB.Example", .fields = Frames{"HUB.Example"}},
       {"750 HUB.Example"}},
      {"ping of another server", K::ServerPing, 1, {.payload = "far.example", .fields = Frames{"far.example"}},
       {"404 server ping failed: no such server"}},
      {"ping without a server", K::ServerPing, 1, {}, {"404 Invalid arguments"}},
      {"console list, User", K::ConsoleUserName, 1, listing, {kDenied}},
      {"console list, Moderator", K::ConsoleUserName, 2, listing, {"404 hub.example " + console(), "8109 req"}},
      {"aliases, User", K::ListServerAliases, 1, {}, {kDenied}},
      {"aliases, Moderator", K::ListServerAliases, 2, {}, {"404 hub.example  \thub.example", "404 Total: 1 items."}},
      {"allowed, Moderator", K::ListAllowedServers, 2, listing, {kDenied}},
      {"allowed, Admin", K::ListAllowedServers, 3, listing, {"8122 req"}},
      {"remote variable, Moderator", K::SetRemoteVariable, 2, {.payload = "far.example max_servers 4"}, {kDenied}},
      {"remote variable, Admin", K::SetRemoteVariable, 3, {.payload = " far.example max_servers 4"},
       {"404 far.example is offline."}},
      {"remote variable without words", K::SetRemoteVariable, 3, {.payload = "  "}, {}},
      {"every remote server, Admin", K::SetAllRemoteVariables, 3, {.payload = "max_servers 4"}, {}},
      {"user list, User", K::GlobalUserList, 1, {}, {kDenied}},
      {"variables, Moderator", K::SetServerVariable, 2, {.payload = "max_servers"}, {kDenied}},
      {"restart, Admin", K::RestartServer, 3, {}, {kDenied}},
      {"reboot with the feature off, Elite", K::RebootServer, 4, {.secret = "right"}, {kDenied}},
      {"link passwords, Elite", K::SetServerPasswords, 4, {.secret = "pw"}, {kDenied}},
      {"link passwords, Console", K::SetServerPasswords, 5, {.secret = "pw"},
       {"404 All server passwords reset to '********'"}},
  };
  std::uint8_t n = 1;
  for (const auto& c : cases) {
    const auto who = online("u" + std::to_string(n), n, SessionOptions{.level = c.level});
    ++n;
    EXPECT_EQ(answer(c.kind, who, c.request), c.expected) << c.what;
  }
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(host_command->seen().empty());
}

TEST_F(ServerAdminCommandTest, ErrorModeOffAndTheChannelRoute) {
  const auto quiet = online("quiet", 1, SessionOptions{.level = 1, .hides_error = true});
  EXPECT_EQ(answer(K::PingAllServers, quiet), Frames{});
  EXPECT_EQ(answer(K::ServerPing, quiet, {.payload = "far", .fields = Frames{"far"}}), Frames{});
  EXPECT_EQ(answer(K::GlobalUserList, quiet), Frames{});
  // A ping of this server's own name in any letter case, or of digits, answers at once, and a link
  // request without a link service is told as message 404 even to a quiet requester and in a
  // channel.
  EXPECT_EQ(answer(K::ServerPing, quiet, {.payload = "hub.EXAMPLE", .fields = Frames{"hub.EXAMPLE"}}),
            Frames{"750 hub.EXAMPLE"});
  EXPECT_EQ(answer(K::ServerPing, quiet, {.payload = "007", .fields = Frames{"007"}}), Frames{"750 007"});
  const auto quiet_admin = online("quietadmin", 9, SessionOptions{.level = 3, .hides_error = true});
  const Request link{.fields = Frames{"far.example", "8888"}};
  Request link_in_channel = link;
  link_in_channel.in_channel = true;
  for (const auto& request : {link, link_in_channel}) {
    EXPECT_EQ(answer(K::ServerLinkCommand, quiet_admin, request),
              Frames{"404 This server operation is currently unavailable."});
  }
  // In a channel the answers are notices there, whatever the ERROR mode.
  const auto in_channel = answer(K::GlobalUserList, quiet, {.in_channel = true});
  ASSERT_EQ(in_channel.size(), 1u);
  EXPECT_TRUE(in_channel[0].ends_with("permission denied")) << in_channel[0];
  const auto moderator = online("mod", 2, SessionOptions{.level = 2});
  const auto links = answer(K::LinkedServerList, moderator, {.in_channel = true});
  ASSERT_EQ(links.size(), 1u);
  EXPECT_TRUE(links[0].ends_with("No linked servers.")) << links[0];
  const auto admin = online("admin", 3, SessionOptions{.level = 3});
  const auto allowed = answer(K::ListAllowedServers, admin, {.payload = "req", .in_channel = true});
  ASSERT_EQ(allowed.size(), 1u);
  EXPECT_TRUE(allowed[0].ends_with(" .")) << allowed[0];
}

TEST_F(ServerAdminCommandTest, TheUserListLeavesOutOnlyTheNameACp932RequesterCannotRead) {
  const auto mod = online("mod", 1, SessionOptions{.level = 2});
  online("alice", 2);
  online("bob\xF0\x9F\x98\x80", 3);  // an emoji, which CP932 has not
  // The address the login recorded, from its four bytes after the presence byte.
  online("carol", 4, SessionOptions{.ipv4 = std::array<std::uint8_t, 4>{198, 51, 100, 4}});
  online("\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86", 5);  // a name CP932 has, sent in its CP932 bytes
  EXPECT_EQ(answer(K::GlobalUserList, mod),
            (Frames{"832 " + console() + " 0.0.0.0", "832 alice 0.0.0.0", "832 carol 198.51.100.4",
                    "832 mod 0.0.0.0", "832 \x82\xBD\x82\xEB\x82\xA4 0.0.0.0", "831 "}));
  EXPECT_EQ(written(), Frames{"KORVANE_GLOBAL_USER_LIST_DEGRADED user-skipped count=1"});
  // A UTF-8 requester sees every user; in a channel the list ends with ".".
  auto with_utf8 = command(K::GlobalUserList, mod, {.in_channel = true});
  with_utf8.utf8 = true;
  const auto listed = frames_of(std::move(with_utf8)).value_or(Frames{});
  ASSERT_EQ(listed.size(), 7u);
  EXPECT_NE(listed[2].find("bob\xF0\x9F\x98\x80"), std::string::npos) << listed[2];
  EXPECT_TRUE(listed.back().ends_with(" .")) << listed.back();
}

// The client text must have a form for the requester even when the line does not show it; a
// long name and a shown or filtered client text are read in full.
TEST_F(ServerAdminCommandTest, TheUserListReadsTheClientTextAndALongNameInFull) {
  const auto mod = online("mod", 1, SessionOptions{.level = 2});
  online("alice", 2, SessionOptions{.client = "lime 1.0"});
  online("emo", 3, SessionOptions{.client = "pear \xF0\x9F\x98\x80"});
  const std::string long_name(60, 'x');
  online(long_name, 4, SessionOptions{.client = "plain"});
  struct Case {
    std::string what;
    protocol::GlobalUserListQuery query;
    bool utf8 = false;
    Frames expected;
  };
  protocol::GlobalUserListQuery shown;
  shown.show_client = true;
  protocol::GlobalUserListQuery filtered;
  filtered.client_filter = protocol::Bytes::copy_of("lime*");
  const std::vector<Case> cases{
      {"not shown", {}, false,
       {"832 " + console() + " 0.0.0.0", "832 alice 0.0.0.0", "832 mod 0.0.0.0", "832 " + long_name + " 0.0.0.0",
        "831 "}},
      {"shown", shown, false,
       {"832 " + console() + " 0.0.0.0 Console", "832 alice 0.0.0.0 \"lime 1.0\"", "832 mod 0.0.0.0 \"\"",
        "832 " + long_name + " 0.0.0.0 plain", "831 "}},
      {"filtered", filtered, false, {"832 alice 0.0.0.0", "831 "}},
      {"shown in UTF-8", shown, true,
       {"832 " + console() + " 0.0.0.0 Console", "832 alice 0.0.0.0 \"lime 1.0\"",
        "832 emo 0.0.0.0 \"pear \xF0\x9F\x98\x80\"", "832 mod 0.0.0.0 \"\"",
        "832 " + long_name + " 0.0.0.0 plain", "831 "}},
  };
  for (const auto& c : cases) {
    auto listing = command(K::GlobalUserList, mod, {});
    listing.user_list_query = c.query;
    listing.utf8 = c.utf8;
    EXPECT_EQ(frames_of(std::move(listing)).value_or(Frames{"<aborted>"}), c.expected) << c.what;
  }
  // Only the CP932 requests left out the user whose client text CP932 has not.
  EXPECT_EQ(written(), Frames(3, "KORVANE_GLOBAL_USER_LIST_DEGRADED user-skipped count=1"));
}

TEST_F(ServerAdminCommandTest, ServersAndUsersKnownThroughLinksComeFromTheDirectory) {
  auto directory = std::make_shared<remote_user_directory::RemoteUserDirectory>();
  ASSERT_TRUE(directory->record_remote_server({.server_id = 7, .name = "far.example", .alias = "Far", .owning_link = 1}));
  ASSERT_TRUE(directory->record_remote_user({.nickname = "dave", .level = 2, .ipv4 = 0x0A000001, .link = 1, .server_id = 7}));
  runtime_context.remote_users = directory;
  rebuild();
  use_administration();
  const auto mod = online("mod", 1, SessionOptions{.level = 2});
  EXPECT_EQ(answer(K::ListServerAliases, mod),
            (Frames{"404 hub.example  \thub.example", "404 far.example  \tFar", "404 Total: 2 items."}));
  EXPECT_EQ(answer(K::GlobalUserList, mod),
            (Frames{"832 " + console() + " 0.0.0.0", "832 mod 0.0.0.0", "832 dave 10.0.0.1", "831 "}));
}

TEST_F(ServerAdminCommandTest, VariablesAreReadChangedAndRefused) {
  administration->variables.install(legacy_config_vars::ServerVariableContext{
      .database = db(),
      .channel_policy = channel::ChannelRuntimePolicyControl(channel::ChannelRuntimePolicy{},
                                                             std::make_shared<std::atomic<bool>>(true)),
      .link_settings = server_link_persistence::LinkedServerRepository{db(), nullptr}});
  const auto elite = online("elite", 1, SessionOptions{.level = 4});
  const auto admin = online("admin", 2, SessionOptions{.level = 3});
  const auto quiet = online("quiet", 3, SessionOptions{.level = 3, .hides_error = true});
  struct Case {
    std::string what;
    session_registry::SessionHandle who;
    std::string payload;
    Frames expected;
  };
  const std::vector<Case> cases{
      {"an Admin may not change", admin, "max_servers=5", {kDenied}},
      {"set joined by =", elite, "max_servers=5", {}},
      {"read back in any letter case", admin, "MAX_SERVERS", {"404 max_servers = 5"}},
      {"set separated by a space", elite, "max_servers 6", {}},
      {"read again", elite, "max_servers", {"404 max_servers = 6"}},
      {"unknown variable", elite, "no_such_thing", {"404 No such variable."}},
      {"value out of range", elite, "max_servers lots", {"404 Invalid value."}},
      {"unchanged by the refusal", elite, "max_servers", {"404 max_servers = 6"}},
      {"ERROR off hides the read", quiet, "max_servers", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(K::SetServerVariable, c.who, {.payload = c.payload}), c.expected) << c.what;
  }
  const auto listed = answer(K::SetServerVariable, elite, {.payload = ""});
  EXPECT_NE(std::find(listed.begin(), listed.end(), "404 max_servers = 6"), listed.end());
}

TEST_F(ServerAdminCommandTest, TheRestartIsHandedOverOnceAndAFailedHandOverIsWritten) {
  const auto elite = online("elite", 1, SessionOptions{.level = 4});
  EXPECT_EQ(answer(K::RestartServer, elite), Frames{});
  EXPECT_EQ(restarts, 1);
  restart_error = "failed to spawn new process: boom";
  EXPECT_EQ(answer(K::RestartServer, elite), Frames{});
  EXPECT_EQ(restarts, 2);
  const auto lines = written();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "KORVANE_SELF_RESTART_DEGRADED spawn-failed error=failed to spawn new process: boom"),
            lines.end());
}

TEST_F(ServerAdminCommandTest, TheHostRebootsOnlyWithTheFeatureOnAndTheRightPassword) {
  auto hash = security::hash_password("right-word");
  ASSERT_TRUE(hash);
  reboot = HostRebootSettings{.enabled = false, .password_hash = *hash};
  const auto elite = online("elite", 1, SessionOptions{.level = 4});
  const auto admin = online("admin", 2, SessionOptions{.level = 3});
  EXPECT_EQ(answer(K::RebootServer, elite, {.secret = "right-word"}), Frames{kDenied}) << "feature off";
  reboot.enabled = true;
  EXPECT_EQ(answer(K::RebootServer, admin, {.secret = "right-word"}), Frames{kDenied}) << "below Elite";
  EXPECT_EQ(answer(K::RebootServer, elite, {.secret = "wrong-word"}), Frames{}) << "a wrong password";
  EXPECT_EQ(answer(K::RebootServer, elite, {.secret = "   "}), Frames{}) << "no password";
  EXPECT_TRUE(host_command->seen().empty());
  EXPECT_EQ(answer(K::RebootServer, elite, {.secret = "right-word later words"}), Frames{});
  // The reboot runs detached on the blocking pool.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (host_command->seen().empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(host_command->seen(), (std::vector<std::vector<std::string>>{{"/sbin/shutdown", "-r", "now"}}));
}

TEST_F(ServerAdminCommandTest, LinkPasswordsMustHaveALengthTheStoreTakes) {
  const auto console_user = online("root", 1, SessionOptions{.level = 5});
  const Frames wrong{"404 wrong number of arguments"};
  EXPECT_EQ(answer(K::SetServerPasswords, console_user), wrong) << "absent";
  EXPECT_EQ(answer(K::SetServerPasswords, console_user, {.secret = ""}), wrong) << "empty";
  EXPECT_EQ(answer(K::SetServerPasswords, console_user, {.secret = std::string(1025, 'p')}), wrong) << "too long";
  const auto longest = answer(K::SetServerPasswords, console_user, {.secret = std::string(1024, 'p')});
  EXPECT_EQ(longest, Frames{"404 All server passwords reset to '********'"});
}

}  // namespace server_admin_commands_tests
}  // namespace korvane::command_execution
