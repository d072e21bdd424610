// A linked-server row's link state: the session of the row's host (without regard to ASCII case)
// and port gives its phase, the statistics it reported and, once linked, its time connected; a
// row without one is "disconnected" with the host's last outcome. Through the read model: no
// link runtime leaves every link field null, a runtime that cannot answer makes the page
// unavailable.

#include "admin/operations/management/lists/linked_server_states.hpp"

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "admin/operations/management/lists/server_read_model.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_management {
namespace {

struct LinkFields {
  std::optional<std::string> state;
  std::optional<std::string> state_via;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> user_count;
  std::optional<std::uint64_t> file_count;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> connected_seconds;
  friend bool operator==(const LinkFields&, const LinkFields&) = default;
};

LinkFields link_fields(const LinkedServerRow& row) {
  return {row.state,      row.state_via,   row.last_error,       row.user_count,
          row.file_count, row.total_bytes, row.connected_seconds};
}

constexpr LiveLinkStatistics kReported{.users = 3, .files = 40, .bytes = 5000};

LiveLinkSession session_of(std::string host, std::uint16_t port, LiveLinkPhase phase) {
  return LiveLinkSession{.host = std::move(host), .port = port, .phase = phase, .via = std::nullopt,
                         .statistics = std::nullopt, .connected_seconds = std::nullopt};
}

TEST(LinkedServerStates, RowFieldsBySessionPhaseAndOutcome) {
  LiveLinkSession linked = session_of("Peer.Example", 8888, LiveLinkPhase::Linked);
  linked.statistics = kReported;
  linked.connected_seconds = 75;
  LiveLinkSession linked_before_report = session_of("peer.example", 8888, LiveLinkPhase::Linked);
  linked_before_report.connected_seconds = 2;
  LiveLinkSession via = session_of("peer.example", 8888, LiveLinkPhase::LinkedVia);
  via.via = "hub.example";
  via.statistics = kReported;
  LiveLinkSession logging_in = session_of("peer.example", 8888, LiveLinkPhase::LoggingIn);
  logging_in.connected_seconds = 9;  // not linked yet: no time connected
  const std::map<std::string, std::string> refused{{"peer.example", "refused"}};
  struct Case {
    const char* name;
    std::vector<LiveLinkSession> sessions;
    std::map<std::string, std::string> outcomes;
    LinkFields expected;
  };
  const std::vector<Case> cases{
      {"no session, no outcome", {}, {}, {.state = "disconnected"}},
      {"no session, refused last", {}, refused, {.state = "disconnected", .last_error = "refused"}},
      {"another port only", {session_of("peer.example", 9999, LiveLinkPhase::Linked)}, refused,
       {.state = "disconnected", .last_error = "refused"}},
      {"another host's outcome", {}, {{"other.example", "lost"}}, {.state = "disconnected"}},
      {"dialling after a refusal", {session_of("PEER.example", 8888, LiveLinkPhase::Connecting)}, refused,
       {.state = "connecting"}},
      {"logging in", {logging_in}, refused, {.state = "logging_in"}},
      {"linked and reported", {linked}, refused,
       {.state = "linked", .user_count = 3, .file_count = 40, .total_bytes = 5000, .connected_seconds = 75}},
      {"linked before it reported", {linked_before_report}, {}, {.state = "linked", .connected_seconds = 2}},
      {"linked through another server", {via}, {},
       {.state = "linked_via", .state_via = "hub.example", .user_count = 3, .file_count = 40, .total_bytes = 5000}},
      {"the direct session before an announcement", {linked, via}, {},
       {.state = "linked", .user_count = 3, .file_count = 40, .total_bytes = 5000, .connected_seconds = 75}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LinkedServerRow row;
    row.hostname = "peer.Example";
    row.port = 8888;
    row.comment = "kept";
    row.state = "stale";
    row.user_count = 99;
    fill_link_state(row, LiveLinkStates{test.sessions, test.outcomes, {}});
    EXPECT_EQ(link_fields(row), test.expected);
    EXPECT_EQ(row.comment, "kept");
  }
}

// A renamed peer's row names what it now calls itself; a peer under this server's own name is
// told so whatever its link does, before the outcome it led to; a name is only the row's host's.
TEST(LinkedServerStates, ARenamedPeerAndAPeerUnderThisServersNameAreToldOnTheirRows) {
  struct Case {
    const char* name;
    std::vector<LiveLinkSession> sessions;
    std::map<std::string, std::string> outcomes;
    std::map<std::string, std::string> announced;
    std::set<std::string> clashes;
    std::optional<std::string> state;
    std::optional<std::string> last_error;
    std::optional<std::string> last_error_detail;
    std::optional<std::string> announced_name;
  };
  const std::map<std::string, std::string> renamed{{"peer.example", "renamed"}};
  const std::map<std::string, std::string> announced{{"peer.example", "peer2.example"}};
  const std::vector<Case> cases{
      {"renamed", {}, renamed, announced, {}, "disconnected", "auth_failed", "renamed", "peer2.example"},
      {"another host renamed", {}, {{"other.example", "renamed"}}, {{"other.example", "x.example"}}, {},
       "disconnected", std::nullopt, std::nullopt, std::nullopt},
      {"a clash before the refusal it led to", {}, renamed, announced, {"peer.example"}, "disconnected",
       "auth_failed", "name_clash", std::nullopt},
      {"a clash on a linked row", {session_of("peer.example", 8888, LiveLinkPhase::Linked)}, {}, {},
       {"peer.example"}, "linked", std::nullopt, "name_clash", std::nullopt},
      {"another host's clash", {}, {{"peer.example", "lost"}}, {}, {"other.example"}, "disconnected", "lost",
       "lost", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LinkedServerRow row;
    row.hostname = "Peer.Example";
    row.port = 8888;
    row.announced_name = "stale.example";
    LiveLinkStates states;
    states.sessions = test.sessions;
    states.last_outcomes = test.outcomes;
    states.announced_names = test.announced;
    states.name_clashes = test.clashes;
    fill_link_state(row, states);
    EXPECT_EQ(row.state, test.state);
    EXPECT_EQ(row.last_error, test.last_error);
    EXPECT_EQ(row.last_error_detail, test.last_error_detail);
    EXPECT_EQ(row.announced_name, test.announced_name);
  }
}

// lastError keeps to the six words every caller of the list knows; the outcome's own word is in
// lastErrorDetail.
TEST(LinkedServerStates, EveryOutcomeIsOneOfTheSixWordsWithItsOwnWordBeside) {
  const std::pair<const char*, const char*> cases[] = {
      {"unreachable", "unreachable"},      {"refused", "refused"},
      {"auth_failed", "auth_failed"},      {"lost", "lost"},
      {"remote_closed", "remote_closed"},  {"operator", "operator"},
      {"closed_after_login", "remote_closed"}, {"closed_after_proof", "auth_failed"},
      {"no_login_reply", "lost"},          {"password_mismatch", "auth_failed"},
      {"address_mismatch", "auth_failed"}, {"renamed", "auth_failed"},
      {"ended_by_peer", "remote_closed"}, {"row_off_or_missing", "refused"}, {"closed_after_answer", "remote_closed"},
  };
  for (const auto& [word, coarse] : cases) {
    LinkedServerRow row;
    row.hostname = "peer.example";
    row.port = 8888;
    LiveLinkStates states;
    states.last_outcomes = {{"peer.example", word}};
    fill_link_state(row, states);
    EXPECT_EQ(row.last_error, coarse) << word;
    EXPECT_EQ(row.last_error_detail, word) << word;
  }
}

// An address closed after failed proofs is told on the rows of the hosts it holds back, linked or
// not, and on no other; a later fill without it clears it.
TEST(LinkedServerStates, AClosedAddressIsToldOnTheRowsOfTheHostsItHoldsBack) {
  const LinkProofThrottle closed{
      .address = "127.0.0.1", .failed_proofs = 5, .closed_seconds = 600, .until = 1'800'000'000};
  const LinkProofThrottle other{
      .address = "192.0.2.9", .failed_proofs = 5, .closed_seconds = 600, .until = 1'800'000'100};
  LiveLinkStates states;
  states.proof_throttles = {{other, {"elsewhere.example"}}, {closed, {"gamma.example", "peer.example"}}};
  struct Case {
    const char* hostname;
    bool linked;
    std::optional<LinkProofThrottle> expected;
  };
  const Case cases[] = {
      {"Peer.Example", false, closed},
      {"peer.example", true, closed},
      {"beta.example", false, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.hostname);
    if (test.linked) states.sessions = {session_of("peer.example", 8888, LiveLinkPhase::Linked)};
    LinkedServerRow row;
    row.hostname = test.hostname;
    row.port = 8888;
    fill_link_state(row, states);
    EXPECT_EQ(row.proof_throttle, test.expected);
    fill_link_state(row, LiveLinkStates{});
    EXPECT_EQ(row.proof_throttle, std::nullopt);
  }
}

class LinkedServerPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened) << opened.error().debug_string();
    database.emplace(*opened);
    server_link_persistence::CreateLinkedServerRequest create;
    create.hostname = "peer.example";
    create.port = 8888;
    create.password = protocol::SecretBytes("secret");
    create.remote_password = protocol::SecretBytes("secret");
    create.authentication = server_link_persistence::LinkAuthMode::Password;
    create.reconnect_seconds = 30;
    ASSERT_TRUE(server_link_persistence::create_linked_server({*database, nullptr}, create, true).has_value());
  }
  std::expected<ManagementPage<LinkedServerRow>, PageError> page_with(LiveLinkStatesSource source) const {
    ServerReadModelHandles handles;
    handles.database = *database;
    handles.linked_servers = server_link_persistence::LinkedServerRepository{*database, nullptr};
    handles.link_states = std::move(source);
    ListRequest request;
    request.limit = 100;
    return make_server_read_model(std::move(handles))->linked_servers_page(request);
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
};

TEST_F(LinkedServerPageTest, TheLinkRuntimeFillsTheRowsOrLeavesThemNullOrUnavailable) {
  const auto without = page_with({});
  ASSERT_TRUE(without);
  ASSERT_EQ(without->rows.size(), 1u);
  EXPECT_EQ(link_fields(without->rows[0]), LinkFields{});
  EXPECT_EQ(page_with([] { return std::expected<std::optional<LiveLinkStates>, PageError>(
                               std::unexpected(PageError::Unavailable)); }),
            std::unexpected(PageError::Unavailable));
  const auto with = page_with([] {
    return std::expected<std::optional<LiveLinkStates>, PageError>(
        LiveLinkStates{{session_of("peer.example", 8888, LiveLinkPhase::Connecting)}, {}, {}});
  });
  ASSERT_TRUE(with);
  ASSERT_EQ(with->rows.size(), 1u);
  EXPECT_EQ(with->rows[0].state, "connecting");
  EXPECT_EQ(with->rows[0].id, "[peer.example]:8888");
}

}  // namespace
}  // namespace korvane::admin_management
