#include "links/runtime/link_runtime_assembly.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network/client_listener/listener_shared_context.hpp"

#include "../../storage/db/temp_database.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::server_link {
namespace {

using db::testing::TempDatabase;

TEST(LinkIncarnation, MapsEveryDrawOntoOneTo16382) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {{0, 1}, {16381, 16382}, {16382, 1}, {65535, 8}};
  for (const auto& [drawn, id] : cases) EXPECT_EQ(link_incarnation(drawn), id) << drawn;
}

TEST(LinkGenerationCounter, NeverHandsOutZero) {
  LinkRuntime runtime{LinkRuntimeParts{}};
  EXPECT_EQ(runtime.next_generation(), 1u);
  EXPECT_EQ(runtime.next_generation(), 2u);
}

TEST(ValidateAdvertisedEndpoint, WantsAPrintableNameAndAPort) {
  struct Case {
    std::string name;
    std::uint16_t port;
    bool valid;
  };
  const Case cases[] = {{"hub.example", 8888, true}, {"", 8888, false},         {"hub", 0, false},
                        {"hu\"b", 8888, false},      {"hu\tb", 8888, false},    {"hu\u0085b", 8888, false},
                        {"h\u00e9b", 8888, true},    {"hub\x7f", 8888, false}};
  for (const auto& c : cases) EXPECT_EQ(validate_advertised_endpoint(c.name, c.port).has_value(), c.valid) << c.name;
}

TEST(NewLocalLinkIdentity, RefusesTextsALinkCannotCarry) {
  struct Case {
    std::string software;
    std::string build;
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"Korvane Server 1.1.6", "19", "hub.example", true}, {"", "19", "hub.example", false},
      {"Korvane Server 1.1.6", "", "hub.example", false},  {"Korvane Server 1.1.6", "1 9", "hub.example", false},
      {"Korvane Server 1.1.6", "19", "hub example", false}, {"Korvane Server 1.1.6", "19", "", false},
      {"Korvane Server 1.1.6", "19", "hub\"x", false},     {"Korvane Server 1.1.6", "19", "\U0001F600", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(new_local_link_identity(c.software, c.build, 5, c.name, {}, nullptr).has_value(), c.valid) << c.name;
  }
  std::string name = "hub.example";
  const auto identity = new_local_link_identity("Korvane Server 1.1.6", "19", 9, name, {}, [&name] { return name; });
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->texts().server_name, "hub.example");
  name = "renamed.example";
  EXPECT_EQ(identity->texts().server_name, "renamed.example");
  EXPECT_EQ(identity->texts().link_id, 9);
}

class ServerLinkTopologyTest : public ::testing::Test {
 protected:
  ServerLinkTopologyTest() : database_(db::schema::open_main_database(temp_.path()).value()) {}

  void add_link(std::string host, std::uint16_t port) {
    server_link_persistence::CreateLinkedServerRequest create;
    create.hostname = std::move(host);
    create.port = port;
    create.password = protocol::SecretBytes("secret");
    create.remote_password = protocol::SecretBytes("remote");
    create.reconnect_seconds = 30;
    ASSERT_TRUE(server_link_persistence::create_linked_server({database_, nullptr}, create, true).has_value());
  }

  LinkTopologyResult run(std::string fqdn = "hub.example",
                         LinkRandomSource random = [] { return std::optional<std::uint16_t>(16381); }) {
    LinkTopologyInputs inputs{database_,    fqdn,  8888, [fqdn] { return fqdn; }, 65535, std::move(random),
                              [this](std::string_view line) { lines_.emplace_back(line); }};
    return server_link_topology(inputs);
  }

  TempDatabase temp_;
  db::MainDatabase database_;
  std::vector<std::string> lines_;
};

TEST_F(ServerLinkTopologyTest, BuildsTheRuntimeFromTheEnabledLinks) {
  add_link("peer-a.example", 8888);
  add_link("peer-b.example", 7777);
  const auto result = run();
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(result.configured_links.size(), 2u);
  ASSERT_TRUE(result.runtime);
  ASSERT_TRUE(result.runtime->identity());
  EXPECT_EQ(result.runtime->own_link_id(), 16382);
  EXPECT_EQ(result.runtime->identity()->software(), "Korvane Server 1.1.6");
  auto state = result.runtime->link_state().try_lock();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->topology.claimed_peer_names,
            (std::set<std::string>{"[peer-a.example]:8888", "[peer-b.example]:7777"}));
  EXPECT_EQ((*state)->max_frame_length, 65535u);
}

TEST_F(ServerLinkTopologyTest, FallsBackToAnEmptyRuntimeWithAtMostOneLine) {
  struct Case {
    std::string name;
    std::string fqdn;
    bool random_fails;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"server name with a space", "hub example", false, {std::string(kLinkIdentityUnavailable)}},
      {"server name CP932 cannot carry", "hub\U0001F600", false, {std::string(kLinkIdentityUnavailable)}},
      {"random source fails", "hub.example", true, {std::string(kLinkIdentityUnavailable)}},
      {"server name with a quote", "hub\"x", false, {}},
      {"server name with a control character", "hub\x01", false, {}},
      {"no server name", "", false, {}},
  };
  add_link("peer-a.example", 8888);
  for (const auto& c : cases) {
    lines_.clear();
    const auto result = run(c.fqdn, [&c] { return c.random_fails ? std::nullopt : std::optional<std::uint16_t>(1); });
    EXPECT_EQ(lines_, c.lines) << c.name;
    EXPECT_TRUE(result.configured_links.empty()) << c.name;
    ASSERT_TRUE(result.runtime) << c.name;
    EXPECT_FALSE(result.runtime->identity()) << c.name;
  }
}

TEST_F(ServerLinkTopologyTest, AnUnreadableRowGivesTheSettingsLine) {
  add_link("peer-a.example", 8888);
  db::Connection connection = temp_.connect();
  db::testing::exec(connection, "UPDATE linked_servers SET password_ciphertext = 'not a blob'");
  const auto result = run();
  EXPECT_EQ(lines_, std::vector<std::string>{std::string(kLinkSettingsUnavailable)});
  EXPECT_TRUE(result.configured_links.empty());
  EXPECT_FALSE(result.runtime->identity());
}

// What the start hands over is installed as it is; the fallback keeps only the listener context.
TEST_F(ServerLinkTopologyTest, InstallsTheCollaboratorsTheStartHandsOver) {
  add_link("peer-a.example", 8888);
  LinkTopologyInputs inputs{database_, "hub.example", 8888, [] { return std::string("hub.example"); }, 65535,
                            [] { return std::optional<std::uint16_t>(1); }, [](std::string_view) {}};
  auto handler = std::make_shared<LinkEventHandlerCell>();
  auto listener = std::make_shared<open_nap_listener::ListenerSharedContext>(30000, rt::watch::channel<bool>(false).second);
  inputs.event_handler = handler;
  inputs.challenge_source = [] { return std::optional<std::uint16_t>(4242); };
  inputs.listener_context = listener;
  inputs.notice_locale = protocol_text::ProtocolLocale::En;
  const auto built = server_link_topology(inputs).runtime;
  EXPECT_EQ(built->draw_challenge(), 4242);
  EXPECT_EQ(built->event_handler(), nullptr);  // the cell is there, nothing installed in it yet
  EXPECT_EQ(built->listener_context().lock(), listener);
  EXPECT_EQ(built->notice_locale(), protocol_text::ProtocolLocale::En);

  inputs.server_fqdn = "hub example";
  const auto fallback = server_link_topology(inputs).runtime;
  EXPECT_FALSE(fallback->identity());
  EXPECT_EQ(fallback->draw_challenge(), std::nullopt);
  EXPECT_EQ(fallback->listener_context().lock(), listener);
}

TEST_F(ServerLinkTopologyTest, NoLinksIsAValidTopology) {
  const auto result = run();
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(result.configured_links.empty());
  EXPECT_TRUE(result.runtime->identity());
}

}  // namespace
}  // namespace korvane::server_link
