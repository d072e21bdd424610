// The network kinds over an installed link control (a scripted one): what each connect, drop,
// kill and remove outcome gives the requester or the operators, and the linked-server list in
// its protocol form (by name for a fresh session, by alias later) and its in-chat form.

#include <gtest/gtest.h>

#include "execution_test_support.hpp"
#include "links/services/link_runtime_service.hpp"

namespace korvane::command_execution {
namespace network_link_control_tests {

using testing::ExecutionFixture;
using testing::SessionOptions;
using Frames = std::vector<std::string>;
using K = SessionCommandKind;
namespace ls = link_services;

// Answers every operation as scripted and remembers what it was asked.
class ScriptedLinkControl final : public ls::LinkRuntimeService {
 public:
  rt::Awaitable<ls::ConnectAnswer> connect_linked_server(std::string target) override {
    asked.push_back("connect " + target);
    co_return connected;
  }
  rt::Awaitable<ls::RemoveOutcome> remove_linked_server(std::string host) override {
    asked.push_back("remove " + host);
    co_return removed;
  }
  rt::Awaitable<ls::DisconnectAnswer> disconnect_linked_server(std::string name, std::string actor,
                                                               std::uint8_t kill) override {
    asked.push_back("disconnect " + name + " " + actor + " " + std::to_string(kill));
    co_return disconnected;
  }
  rt::Awaitable<std::vector<ls::LinkRegistryPair>> list_registry_pairs() override {
    co_return std::vector<ls::LinkRegistryPair>{};
  }
  rt::Awaitable<std::vector<std::string>> attached_user_keys() override { co_return std::vector<std::string>{}; }
  rt::Awaitable<std::vector<ls::LinkedServerRow>> linked_server_rows() override { co_return rows; }
  rt::Awaitable<std::vector<ls::AttachedUserRecord>> attached_user_records() override {
    co_return std::vector<ls::AttachedUserRecord>{};
  }
  rt::Awaitable<std::vector<ls::RegistrySessionRow>> registry_with_sessions() override {
    co_return std::vector<ls::RegistrySessionRow>{};
  }
  rt::Awaitable<ls::LinkFloodResult> flood_registered_account(accounts::LinkAccountRecord) override { co_return std::size_t{0}; }
  rt::Awaitable<ls::LinkFloodResult> flood_server_notice(std::uint8_t, std::string) override { co_return std::size_t{0}; }
  rt::Awaitable<ls::LinkFloodResult> flood_channel_membership(bool, std::string, std::string, bool, bool) override {
    co_return std::size_t{0};
  }
  rt::Awaitable<ls::LinkFloodResult> flood_client_message(std::uint16_t, std::string, std::string,
                                                          std::uint8_t) override {
    co_return std::size_t{0};
  }
  rt::Awaitable<ls::LinkRelayResult> relay_text_message(std::uint16_t, std::string, std::string,
                                                        std::vector<ls::LinkRecipient>, bool) override {
    co_return ls::LinkRelayHandled{};
  }
  rt::Awaitable<ls::LinkRelayResult> relay_transcoded_message(std::uint16_t, std::string, protocol::Bytes, bool,
                                                              std::size_t, std::vector<ls::LinkRecipient>,
                                                              bool) override {
    co_return ls::LinkRelayHandled{};
  }
  rt::Awaitable<std::vector<ls::LinkRoutePair>> list_link_routes() override { co_return std::vector<ls::LinkRoutePair>{}; }
  rt::Awaitable<ls::LinkSendResult> ping_linked_servers(std::vector<ls::LinkRecipient>, std::uint32_t) override {
    co_return std::size_t{0};
  }
  rt::Awaitable<ls::LinkSendResult> send_ping_all_request(std::vector<ls::LinkRecipient>, std::uint32_t, std::string,
                                                          std::string) override {
    co_return std::size_t{0};
  }

  ls::ConnectAnswer connected;
  ls::RemoveOutcome removed = ls::RemoveOutcome::Removed;
  ls::DisconnectAnswer disconnected;
  std::vector<ls::LinkedServerRow> rows;
  std::vector<std::string> asked;
};

ls::LinkedServerRow row(std::string host, std::string alias, std::int32_t link_id, std::uint16_t port,
                        std::optional<std::string> through = std::nullopt) {
  ls::LinkedServerRow made;
  made.server.host = std::move(host);
  made.server.alias = std::move(alias);
  made.server.link_id = link_id;
  made.server.port = port;
  made.reached_through = std::move(through);
  return made;
}

class NetworkLinkControlTest : public ExecutionFixture {
 protected:
  void SetUp() override {
    ExecutionFixture::SetUp();
    runtime_context.remote_users = std::make_shared<remote_user_directory::RemoteUserDirectory>();
    runtime_context.display_name = std::make_shared<const std::string>("Hub Side");
    rebuild();
    auto made = std::make_shared<ExecutionContext>(*context);
    made->link_control = std::make_shared<ls::LinkRuntimeServiceSlot>();
    ls::install_link_service<ls::LinkRuntimeService>(*made->link_control, links);
    context = std::move(made);
  }

  SessionCommand link_command(const session_registry::SessionHandle& who, std::uint8_t action, std::string name) {
    SessionCommand built = command_of(K::ServerLinkCommand, who);
    open_nap_session::CommandRequest request{.kind = action};
    request.fields.push_back(protocol::Bytes::copy_of(name));
    built.request = std::move(request);
    return built;
  }

  // What session n (in the order they came online) was sent since the last look.
  Frames queued(std::size_t n) {
    Frames out;
    while (auto message = receivers[n - 1].try_take()) {
      for (const auto& frame : message->frames) out.push_back(testing::frame_text(frame));
    }
    return out;
  }

  std::shared_ptr<ScriptedLinkControl> links = std::make_shared<ScriptedLinkControl>();
};

TEST_F(NetworkLinkControlTest, EachOutcomeOfTheLinkControlIsToldToTheRequesterOrTheOperators) {
  const auto elite = online("boss", 1, SessionOptions{.level = 4});
  struct Case {
    std::string what;
    std::uint8_t action;
    ls::ConnectAnswer connected;
    ls::RemoveOutcome removed;
    ls::DisconnectAnswer disconnected;
    Frames reply;
    Frames operators;
  };
  using ls::ConnectOutcome;
  using ls::DisconnectOutcome;
  using ls::RemoveOutcome;
  const ls::DisconnectAnswer none{DisconnectOutcome::NoSuchServer, "peer.example"};
  const std::vector<Case> cases{
      {"connect started", 0, {ConnectOutcome::Started, "peer.example:0"}, {}, none, {},
       {"404 boss requested a link to peer.example."}},
      {"connect to a named port", 0, {ConnectOutcome::Started, "peer.example:9000"}, {}, none, {},
       {"404 boss requested a link to peer.example:9000."}},
      {"already linked", 0, {ConnectOutcome::AlreadyLinked, "peer.example:0"}, {}, none,
       {"404 Already linked to server peer.example."}, {}},
      {"connect to an unknown server", 0, {ConnectOutcome::NotConfigured, "peer.example:0"}, {}, none,
       {"404 No such server."}, {}},
      {"connect failed", 0, {ConnectOutcome::Failed, "peer.example:0"}, {}, none,
       {"404 This server operation is currently unavailable."}, {}},
      {"dropped", 1, {}, {}, {DisconnectOutcome::Disconnected, "peer.example"}, {},
       {"404 Disconnected from peer.example - disconnect requested by boss."}},
      {"drop of a server behind a link", 1, {}, {}, {DisconnectOutcome::NotLinked, "far.example"},
       {"404 Cannot disconnect server far.example."}, {}},
      {"drop of an unknown server", 1, {}, {}, none, {"404 No such server."}, {}},
      {"killed", 2, {}, {}, {DisconnectOutcome::Disconnected, "peer.example"}, {},
       {"404 boss killed server peer.example."}},
      {"kill that came too late", 2, {}, {}, {DisconnectOutcome::Failed, "peer.example"},
       {"404 Cannot kill server peer.example."}, {}},
      {"removed", 3, {}, RemoveOutcome::Removed, none, {}, {"404 boss removed server peer.example."}},
      {"remove of a linked server", 3, {}, RemoveOutcome::StillLinked, none,
       {"404 Cannot remove connected server peer.example."}, {}},
      {"remove whose row stays", 3, {}, RemoveOutcome::DeleteFailed, none,
       {"404 Cannot remove connected server peer.example."}, {}},
      {"remove of an unknown server", 3, {}, RemoveOutcome::NotConfigured, none, {"404 No such server."}, {}},
  };
  for (const Case& test : cases) {
    links->connected = test.connected;
    links->removed = test.removed;
    links->disconnected = test.disconnected;
    const auto reply = frames_of(link_command(elite, test.action, "peer.example"));
    EXPECT_EQ(reply, std::optional<Frames>(test.reply)) << test.what;
    EXPECT_EQ(queued(1), test.operators) << test.what;
  }
  // The kill asks the peer to withdraw; the drop does not; both name the actor.
  EXPECT_EQ(links->asked[5], "disconnect peer.example boss 0");
  EXPECT_EQ(links->asked[8], "disconnect peer.example boss 1");
}

TEST_F(NetworkLinkControlTest, AnEmptiedSlotAnswersAsAServerWithoutLinks) {
  const auto elite = online("boss", 1, SessionOptions{.level = 4});
  links.reset();
  EXPECT_EQ(frames_of(link_command(elite, 0, "peer.example")),
            std::optional<Frames>(Frames{"404 This server operation is currently unavailable."}));
  EXPECT_EQ(frames_of(link_command(elite, 1, "peer.example")), std::optional<Frames>(Frames{"404 No such server."}));
}

TEST_F(NetworkLinkControlTest, TheLinkListByNameForAFreshSessionAndByAliasLater) {
  links->rows = {row("b.example", "b side", 50, 8888), row("c.example", "", 60, 9000, "b.example"),
                 row("d.example", "dee", 70, 7000, "c.example")};
  const auto user = online("reader", 1, SessionOptions{.level = 1});
  const auto login_time = (*registry->snapshot_session(user).value()).login_time;
  struct Case {
    std::uint64_t age;
    Frames expected;
  };
  const std::vector<Case> cases{
      {10, {"10112 hub.example 0 b.example 8888 1", "10112 b.example 0 c.example 9000 1",
            "10112 c.example 0 d.example 7000 1", "10112 "}},
      // Later: aliases (a server without one by its name), this server's own quoted for its space.
      {11, {"10112 \"Hub Side\" 0 b side 8888 1", "10112 b side 0 c.example 9000 1",
            "10112 c.example 0 dee 7000 1", "10112 "}},
  };
  for (const Case& test : cases) {
    SessionCommand listing = command_of(K::LinkedServerList, user);
    listing.now = login_time + test.age;
    EXPECT_EQ(frames_of(std::move(listing)), std::optional<Frames>(test.expected)) << test.age;
  }
}

TEST_F(NetworkLinkControlTest, TheLinkListInAChannelShowsOperatorsTheServersWithTheirUsers) {
  links->rows = {row("b.example", "b side", 50, 8888), row("c.example", "", 60, 9000, "b.example")};
  remote_user_directory::StatsUpdate update{.users = 4, .files = 1, .size = 1, .user_limit = 100};
  ASSERT_TRUE(runtime_context.remote_users->update_remote_server_stats(60, 1, update, true).value());
  const auto moderator = online("mod", 1, SessionOptions{.level = 2});
  const auto user = online("reader", 2, SessionOptions{.level = 1});
  const auto in_channel = [&](const session_registry::SessionHandle& who) {
    SessionCommand listing = command_of(K::LinkedServerList, who);
    listing.notice_target = protocol::NoticeTarget(protocol::ChannelNoticeTarget{"#room"});
    return frames_of(std::move(listing)).value_or(Frames{"<aborted>"});
  };
  const Frames operator_view = in_channel(moderator);
  ASSERT_EQ(operator_view.size(), 4u);
  EXPECT_TRUE(operator_view[1].find("b.example:8888\t   ") != std::string::npos) << operator_view[1];
  EXPECT_TRUE(operator_view[2].find("c.example:9000 (->b.example)\t   ") != std::string::npos) << operator_view[2];
  EXPECT_TRUE(operator_view[2].ends_with("id=60, users=4/100")) << operator_view[2];
  const Frames user_view = in_channel(user);
  ASSERT_EQ(user_view.size(), 4u);
  EXPECT_TRUE(user_view[1].find("b side\t   ") != std::string::npos) << user_view[1];
  EXPECT_TRUE(user_view[2].find("c.example (->b side)\t   ") != std::string::npos) << user_view[2];
  EXPECT_TRUE(user_view[3].ends_with(" .")) << user_view[3];
}

}  // namespace network_link_control_tests
}  // namespace korvane::command_execution
