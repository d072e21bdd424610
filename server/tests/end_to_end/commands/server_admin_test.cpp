// Over the real binary, the server administration commands of an Elite (alpha) and a User
// (bravo): bravo may not read the server variables, alpha reads one, changes it and reads the
// new value back; alpha's global user list holds both; with no server linked the linked-server
// list is empty and a ping of another server fails; the link passwords are never echoed; and a
// restart handed to the supervisor ends the process, after which both log in again. In a channel,
// the ">admin" and ">server" answers reach only the one who typed them.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "links/persistence/linked_server_admin.hpp"
#include "clients/loopback_server_test.hpp"
#include "storage/db/statement.hpp"

namespace korvane::end_to_end {
namespace server_admin_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kWhoisType = 603;
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kSetVariableType = 810;
constexpr std::uint16_t kRestartType = 800;
constexpr std::uint16_t kGlobalUserListType = 831;
constexpr std::uint16_t kGlobalUserEntryType = 832;
constexpr std::uint16_t kServerPingType = 750;
constexpr std::uint16_t kLinkedServersType = 10112;
constexpr std::uint16_t kServerPasswordsType = 8125;
constexpr int kRestartExitCode = 42;

class ServerAdminEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare(
        [](open_nap_settings::OpenNapSettings& settings) {
          settings.reconnect_cooldown_enabled = false;
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        },
        [](const db::MainDatabase& database) {
          store_account(database, "alpha", "apass", 4);
          store_account(database, "bravo", "bpass", 1);
        }));
    ASSERT_NO_FATAL_FAILURE(serve_supervised());
  }

  // The server with a restart handed to its supervisor through an exit code.
  void serve_supervised() {
    server.emplace(std::vector<std::string>{"serve", "--data-root", root.native(), "--admin-bind", "127.0.0.1:0",
                                            "--restart-exit-code", std::to_string(kRestartExitCode)});
    ASSERT_TRUE(server->wait_for_err(std::string(kReadyBanner))) << server->err_text();
  }

  // Every frame a command sent just before a whois of the client itself produced, the whois
  // answer excluded.
  std::vector<LoopbackFrame> frames_before_round_trip(LoopbackFrameConnection& client, std::string_view own_name) {
    EXPECT_TRUE(client.send(kWhoisType, own_name));
    const auto frames = client.frames_until(kWhoisOnlineType, 10s);
    EXPECT_TRUE(frames) << server->err_text();
    if (!frames || frames->empty()) return {};
    return std::vector<LoopbackFrame>(frames->begin(), frames->end() - 1);
  }

  std::vector<std::string> notices_before_round_trip(LoopbackFrameConnection& client, std::string_view own_name) {
    std::vector<std::string> notices;
    for (const auto& frame : frames_before_round_trip(client, own_name)) {
      if (frame.type == kNoticeType) notices.push_back(frame.payload);
    }
    return notices;
  }

  // Whether the notice comes within the limit (other frames before it are passed over). The
  // answers that a blocking-pool job produces can come after a later command's answer, so they
  // are waited for by their text.
  static bool notice_comes(LoopbackFrameConnection& client, std::string_view text) {
    return client
        .next_matching([&](const LoopbackFrame& frame) { return frame.type == kNoticeType && frame.payload == text; },
                       10s)
        .has_value();
  }
};

TEST_F(ServerAdminEndToEnd, VariablesUserListLinksPasswordsAndRestart) {
  auto alpha = log_in("alpha", "apass");
  auto bravo = log_in("bravo", "bpass");
  ASSERT_FALSE(HasFailure());
  notices_before_round_trip(*alpha, "alpha");
  // bravo's login notices end with its points, which a blocking-pool job tells, at times after the
  // answer to a later command: they are waited for by their text before bravo's notices count.
  ASSERT_TRUE(bravo->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kNoticeType && frame.payload.starts_with("Current points:"); },
      answer_bound(10s)))
      << server->err_text();
  notices_before_round_trip(*bravo, "bravo");

  // Variables: the User is refused; the Elite reads, changes and reads back.
  ASSERT_TRUE(bravo->send(kSetVariableType, "max_servers"));
  EXPECT_EQ(notices_before_round_trip(*bravo, "bravo"), std::vector<std::string>{"permission denied"});
  ASSERT_TRUE(alpha->send(kSetVariableType, "max_servers"));
  const auto before = alpha->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kNoticeType && frame.payload.starts_with("max_servers = "); },
      10s);
  ASSERT_TRUE(before) << server->err_text();
  EXPECT_NE(before->payload, "max_servers = 7");
  // The change is told to the operators, the Elite among them, and to nobody else.
  ASSERT_TRUE(alpha->send(kSetVariableType, "max_servers=7"));
  EXPECT_TRUE(notice_comes(*alpha, "alpha changed max_servers to 7")) << server->err_text();
  EXPECT_EQ(notices_before_round_trip(*bravo, "bravo"), std::vector<std::string>{});
  ASSERT_TRUE(alpha->send(kSetVariableType, "MAX_SERVERS"));
  EXPECT_TRUE(notice_comes(*alpha, "max_servers = 7"));
  ASSERT_TRUE(alpha->send(kSetVariableType, "max_servers=lots"));
  EXPECT_TRUE(notice_comes(*alpha, "Invalid value."));

  // The global user list: the console user, then alpha and bravo, then the end.
  ASSERT_TRUE(alpha->send(kGlobalUserListType, ""));
  std::vector<std::string> listed;
  const auto list = alpha->frames_until(kGlobalUserListType, 10s);
  ASSERT_TRUE(list) << server->err_text();
  for (const auto& frame : *list) {
    if (frame.type == kGlobalUserEntryType) listed.push_back(frame.payload.substr(0, frame.payload.find(' ')));
  }
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(listed.begin() + 1, listed.end()), (std::vector<std::string>{"alpha", "bravo"}));
  ASSERT_TRUE(bravo->send(kGlobalUserListType, ""));
  EXPECT_EQ(notices_before_round_trip(*bravo, "bravo"), std::vector<std::string>{"permission denied"});

  // No server is linked: the list is its end alone, and another server's ping fails.
  ASSERT_TRUE(alpha->send(kLinkedServersType, ""));
  const auto links = next_of_type(*alpha, kLinkedServersType);
  ASSERT_TRUE(links);
  EXPECT_EQ(links->payload, "");
  ASSERT_TRUE(alpha->send(kServerPingType, "far.example"));
  EXPECT_TRUE(notice_comes(*alpha, "server ping failed: no such server"));

  // Setting the link passwords is the console user's alone, and nothing echoes the password.
  ASSERT_TRUE(alpha->send(kServerPasswordsType, "s3cret-link-word"));
  EXPECT_TRUE(notice_comes(*alpha, "permission denied"));
  for (const auto& frame : frames_before_round_trip(*alpha, "alpha")) {
    EXPECT_EQ(frame.payload.find("s3cret-link-word"), std::string::npos) << frame.payload;
  }
  EXPECT_EQ(server->err_text().find("s3cret-link-word"), std::string::npos);

  // The User may not restart; the Elite's restart ends the process with the supervisor's code.
  ASSERT_TRUE(bravo->send(kRestartType, ""));
  EXPECT_EQ(notices_before_round_trip(*bravo, "bravo"), std::vector<std::string>{"permission denied"});
  ASSERT_TRUE(alpha->send(kRestartType, ""));
  const ProcessResult ended = server->finish();
  EXPECT_EQ(ended.exit_code, kRestartExitCode) << ended.err;
  EXPECT_NE(ended.err.find("KORVANE_SELF_RESTART_DELEGATED exit_code=42"), std::string::npos) << ended.err;

  // The restart left its audit row, written before the process ended.
  {
    auto database = db::schema::open_main_database(root / "main.sqlite");
    ASSERT_TRUE(database);
    auto reader = database->reader();
    ASSERT_TRUE(reader);
    auto row = db::query_single_row(
        *reader, "SELECT actor || ' ' || target || ' ' || outcome || ' ' || details_json FROM audit_events WHERE action = "
                 "'server.restart'",
        {}, db::read_text_column);
    ASSERT_TRUE(row) << ended.err;
    EXPECT_EQ(*row, "alpha server-process success {}");
  }

  // The supervisor starts the server again; both log in, and the changed variable has held.
  ASSERT_NO_FATAL_FAILURE(serve_supervised());
  auto alpha_again = log_in("alpha", "apass");
  auto bravo_again = log_in("bravo", "bpass");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(alpha_again->send(kSetVariableType, "max_servers"));
  EXPECT_TRUE(notice_comes(*alpha_again, "max_servers = 7"));
  stop();
}

constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kJoinListEnd = 409;
constexpr std::uint16_t kPublicType = 402;
constexpr std::uint16_t kChannelLineType = 403;

// The in-chat ">admin" and ">server" answers, typed in a channel by the Elite and by the User.
class ChatAnswersEndToEnd : public ServerAdminEndToEnd {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare(
        [](open_nap_settings::OpenNapSettings& settings) {
          settings.reconnect_cooldown_enabled = false;
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          settings.server_fqdn = "hub.example";
        },
        [](const db::MainDatabase& database) {
          store_account(database, "alpha", "apass", 4);
          store_account(database, "bravo", "bpass", 1);
          server_link_persistence::CreateLinkedServerRequest link;
          link.hostname = "peer.example";
          link.port = 8888;
          link.comment = "north";
          link.reconnect_seconds = 30;
          link.password = protocol::SecretBytes(std::string("n0rth-link-word"));
          link.remote_password = protocol::SecretBytes(std::string("n0rth-far-word"));
          ASSERT_TRUE(server_link_persistence::create_linked_server(
                          server_link_persistence::LinkedServerRepository{database, nullptr}, link, true)
                          .has_value());
        }));
    ASSERT_NO_FATAL_FAILURE(serve_supervised());
  }

  void join(LoopbackFrameConnection& client) {
    ASSERT_TRUE(client.send(kJoinType, "#ops"));
    ASSERT_TRUE(client.frames_until(kJoinListEnd, 10s)) << server->err_text();
  }

  // The channel lines "Server" sent the client before a round trip.
  std::vector<std::string> channel_lines(LoopbackFrameConnection& client, std::string_view own_name) {
    std::vector<std::string> lines;
    for (const auto& frame : frames_before_round_trip(client, own_name)) {
      if (frame.type == kChannelLineType && frame.payload.starts_with("#ops Server ")) {
        lines.push_back(frame.payload.substr(std::string_view("#ops Server ").size()));
      }
    }
    return lines;
  }
};

TEST_F(ChatAnswersEndToEnd, AdminAndServerAnswersReachOnlyTheSender) {
  auto alpha = log_in("alpha", "apass");
  auto bravo = log_in("bravo", "bpass");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(join(*alpha));
  ASSERT_NO_FATAL_FAILURE(join(*bravo));
  channel_lines(*alpha, "alpha");
  channel_lines(*bravo, "bravo");

  ASSERT_TRUE(alpha->send(kPublicType, "#ops >admin help"));
  const auto help = channel_lines(*alpha, "alpha");
  ASSERT_GE(help.size(), 2u);
  EXPECT_TRUE(help.front().ends_with(" help.")) << help.front();
  EXPECT_EQ(help.back(), ".");
  ASSERT_TRUE(alpha->send(kPublicType, "#ops >server ts"));
  EXPECT_EQ(channel_lines(*alpha, "alpha"), std::vector<std::string>{"hub.example    yes"});
  // The configured link, never its credentials.
  ASSERT_TRUE(alpha->send(kPublicType, "#ops >server list"));
  std::vector<std::string> listed;
  for (const auto& frame : frames_before_round_trip(*alpha, "alpha")) {
    EXPECT_EQ(frame.payload.find("n0rth-"), std::string::npos) << frame.payload;
    if (frame.type == kChannelLineType) listed.push_back(frame.payload);
  }
  EXPECT_EQ(listed, std::vector<std::string>{"#ops Server peer.example:8888           \tResolve host name       \tnorth"});
  ASSERT_TRUE(alpha->send(kPublicType, "#ops >server Frobnicate"));
  EXPECT_EQ(channel_lines(*alpha, "alpha"), std::vector<std::string>{"Unknown command \"frobnicate\" for >server"});
  EXPECT_TRUE(channel_lines(*bravo, "bravo").empty());

  // The User is refused in the channel, and alpha sees nothing of it.
  ASSERT_TRUE(bravo->send(kPublicType, "#ops >admin help"));
  EXPECT_EQ(channel_lines(*bravo, "bravo"), std::vector<std::string>{"permission denied"});
  ASSERT_TRUE(bravo->send(kPublicType, "#ops >s list"));
  EXPECT_EQ(channel_lines(*bravo, "bravo"), std::vector<std::string>{"permission denied"});
  EXPECT_TRUE(channel_lines(*alpha, "alpha").empty());
  stop();
}

}  // namespace server_admin_end_to_end
}  // namespace korvane::end_to_end
