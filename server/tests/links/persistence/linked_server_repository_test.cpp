#include "links/persistence/linked_server_repository.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/sealed_value.hpp"
#include "links/persistence/guild_peer_rows.hpp"
#include "links/persistence/linked_server_admin.hpp"

namespace korvane::server_link_persistence {
namespace {

using db::testing::TempDatabase;

TEST(LinkHostName, Rules) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {"  Peer.EXAMPLE ", "peer.example"},
      {"in ner", std::nullopt},
      {"ctl\x01", std::nullopt},
      {"quo\"te", std::nullopt},
      {"nb\xc2\xa0sp", std::nullopt},
      {std::string(253, 'a'), std::string(253, 'a')},
      {std::string(254, 'a'), std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_link_host_name(c.text), c.expected) << c.text;
  EXPECT_EQ(normalize_lan_override_ip(" 2001:0DB8::0001 ").value(), "2001:db8::1");
  EXPECT_EQ(normalize_lan_override_ip("  ").value(), std::nullopt);
  EXPECT_FALSE(normalize_lan_override_ip("10.0.0.256").has_value());
  EXPECT_EQ(format_link_endpoint("peer", 8888), "[peer]:8888");
}

class LinkedServerTest : public ::testing::Test {
 protected:
  LinkedServerTest()
      : database_(db::schema::open_main_database(temp_.path()).value()),
        repository_{database_, nullptr} {}

  CreateLinkedServerRequest request(std::string host, std::uint16_t port) {
    CreateLinkedServerRequest create;
    create.hostname = std::move(host);
    create.port = port;
    create.password = protocol::SecretBytes("secret");
    create.remote_password = protocol::SecretBytes("remote");
    create.reconnect_seconds = 30;
    return create;
  }

  std::int64_t rows(std::string_view sql) {
    db::Connection connection = temp_.connect();
    return db::testing::count(connection, sql);
  }

  TempDatabase temp_;
  db::MainDatabase database_;
  LinkedServerRepository repository_;
};

TEST_F(LinkedServerTest, CreateChecksItsInputAndClashes) {
  ASSERT_TRUE(create_linked_server(repository_, request(" Peer.Example ", 8888), true).has_value());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM linked_servers WHERE hostname = 'peer.example' AND "
                 "network_build = '19'"),
            1);
  struct Case {
    const char* name;
    CreateLinkedServerRequest input;
    LinkedServerErrorKind expected;
  };
  std::vector<Case> cases;
  cases.push_back({"same key in other case", request("PEER.example", 8888),
                   LinkedServerErrorKind::AlreadyExists});
  CreateLinkedServerRequest empty = request("a", 1);
  empty.password = {};
  cases.push_back({"empty password", empty, LinkedServerErrorKind::InvalidInput});
  CreateLinkedServerRequest long_remote = request("a", 1);
  long_remote.remote_password = protocol::SecretBytes(std::string(1025, 'x'));
  cases.push_back({"1025-byte remote password", long_remote, LinkedServerErrorKind::InvalidInput});
  cases.push_back({"port 0", request("a", 0), LinkedServerErrorKind::InvalidInput});
  CreateLinkedServerRequest lan = request("a", 1);
  lan.lan_override_ip = "10.0.0.300";
  cases.push_back({"bad LAN address", lan, LinkedServerErrorKind::InvalidInput});
  cases.push_back({"guild peer", request("Guild.Example", 1), LinkedServerErrorKind::RegisteredAsGuild});
  GuildPeerRequest peer{.hostname = "guild.example", .port = 9000,
                        .key = protocol::SecretBytes(protocol::Bytes::copy_of(std::string(16, 'k')))};
  ASSERT_TRUE(create_guild_peer(database_, peer).has_value());
  for (const Case& c : cases) {
    auto created = create_linked_server(repository_, c.input, true);
    ASSERT_FALSE(created.has_value()) << c.name;
    EXPECT_EQ(created.error().kind(), c.expected) << c.name;
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM linked_servers"), 1);
  EXPECT_TRUE(create_linked_server(repository_, request("peer.example", 8889), false).has_value());
}

TEST_F(LinkedServerTest, RuntimeLoadOpensThePasswords) {
  CreateLinkedServerRequest first = request("b.example", 2);
  first.lan_override_ip = "2001:DB8::0001";
  ASSERT_TRUE(create_linked_server(repository_, first, true).has_value());
  ASSERT_TRUE(create_linked_server(repository_, request("a.example", 1), true).has_value());
  CreateLinkedServerRequest disabled = request("c.example", 3);
  disabled.enabled = false;
  ASSERT_TRUE(create_linked_server(repository_, disabled, true).has_value());

  auto loaded = load_link_runtime_configuration(repository_).value();
  EXPECT_EQ(loaded.endpoints, (std::vector<std::string>{"[a.example]:1", "[b.example]:2"}));
  EXPECT_EQ(loaded.targets[1].lan_override_ip, "2001:db8::1");
  EXPECT_EQ(loaded.credentials->passwords.at({"a.example", 1}).expose().view(), "secret");
  EXPECT_EQ(loaded.credentials->remote_passwords.at({"b.example", 2}).expose().view(), "remote");

  EXPECT_EQ(load_linked_server_password(repository_, true, "A.EXAMPLE", 1)->expose().view(), "remote");
  EXPECT_FALSE(load_linked_server_password(repository_, false, "nobody", 1).has_value());

  // A row not in normal form fails the load but is still found by host.
  db::Connection connection = temp_.connect();
  db::testing::exec(connection, "UPDATE linked_servers SET hostname = 'A.example' WHERE port = 1");
  auto damaged = load_link_runtime_configuration(repository_);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().kind(), LinkedServerErrorKind::InvalidStored);
  EXPECT_EQ(load_linked_server_by_host(repository_, "a.example").value()->hostname, "a.example");
}

TEST_F(LinkedServerTest, LookupByHost) {
  ASSERT_TRUE(create_linked_server(repository_, request("peer", 9000), true).has_value());
  CreateLinkedServerRequest low = request("peer", 8000);
  low.enabled = false;
  ASSERT_TRUE(create_linked_server(repository_, low, true).has_value());
  struct Case {
    std::string_view target;
    std::optional<std::uint16_t> port;
  };
  const std::vector<Case> cases{
      {"peer", 8000}, {" PEER:9000 ", 9000}, {"peer:+9000", 9000}, {"peer:0", std::nullopt},
      {"peer:1234", std::nullopt}, {"other", std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = load_linked_server_by_host(repository_, c.target).value();
    EXPECT_EQ(found.has_value(), c.port.has_value()) << c.target;
    if (found && c.port) {
      EXPECT_EQ(found->port, *c.port) << c.target;
    }
  }
}

TEST_F(LinkedServerTest, StoringTheSharedPasswordRefusesAnEmptyOne) {
  ASSERT_TRUE(store_linked_server_password(repository_, "x").has_value());  // no rows: fine
  ASSERT_TRUE(create_linked_server(repository_, request("a", 1), true).has_value());
  ASSERT_TRUE(create_linked_server(repository_, request("b", 1), true).has_value());
  for (std::string_view refused : {std::string_view(), std::string_view(std::string(1025, 'x'))}) {
    auto stored = store_linked_server_password(repository_, refused);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().kind(), LinkedServerErrorKind::InvalidInput);
  }
  EXPECT_EQ(load_linked_server_password(repository_, false, "a", 1)->expose().view(), "secret");
  ASSERT_TRUE(store_linked_server_password(repository_, "new").has_value());
  EXPECT_EQ(load_linked_server_password(repository_, false, "b", 1)->expose().view(), "new");
}

TEST_F(LinkedServerTest, UpdateDeleteAndPages) {
  for (auto [host, port] : std::vector<std::pair<std::string, std::uint16_t>>{
           {"b", 2}, {"b", 1}, {"a", 5}, {"c", 1}}) {
    CreateLinkedServerRequest create = request(host, port);
    create.lan_override_ip = "10.0.0.1";
    ASSERT_TRUE(create_linked_server(repository_, create, true).has_value());
  }
  UpdateLinkedServerRequest update{.hostname = "B", .port = 1, .reconnect_seconds = 5, .comment = "c"};
  ASSERT_TRUE(update_linked_server(repository_, update).has_value());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM linked_servers WHERE hostname = 'b' AND port = 1 AND "
                 "lan_override_ip IS NULL AND length(password_ciphertext) = 34"),
            1);
  update.port = 7;
  EXPECT_EQ(update_linked_server(repository_, update).error().kind(), LinkedServerErrorKind::NotFound);

  auto page = list_linked_servers_page(repository_, std::nullopt, std::pair{std::string("b"), std::uint16_t{1}}, 10)
                  .value();
  ASSERT_EQ(page.rows.size(), 2u);
  EXPECT_EQ(page.rows[0].port, 2);
  EXPECT_EQ(page.rows[1].hostname, "c");
  EXPECT_EQ(page.total_count, 4);
  EXPECT_EQ(page.revision_token.rfind("linked_servers:", 0), 0u);
  EXPECT_EQ(list_linked_servers_page(repository_, std::string("B"), std::nullopt, 10).value().total_count, 2);
  EXPECT_EQ(list_linked_servers_page(repository_, std::nullopt, std::nullopt, 0).error().kind(),
            LinkedServerErrorKind::InvalidInput);
  EXPECT_EQ(list_all_linked_servers(repository_).value().size(), 4u);

  EXPECT_TRUE(delete_linked_server(repository_, "C", 1).has_value());
  EXPECT_EQ(delete_linked_server(repository_, "c", 1).error().kind(), LinkedServerErrorKind::NotFound);
  EXPECT_EQ(delete_linked_server(repository_, "c", 0).error().kind(), LinkedServerErrorKind::InvalidInput);
  EXPECT_EQ(count_linked_servers(repository_).value(), 3);
}

// A password sent again as stored stays as it was sealed and is told as kept; another one is
// sealed anew. Each of the two is told apart.
TEST_F(LinkedServerTest, AnUpdateTellsWhichGivenPasswordsEqualTheStoredOnes) {
  ASSERT_TRUE(create_linked_server(repository_, request("beta.example", 8888), true).has_value());
  const auto sealed = [&] {
    db::Connection connection = temp_.connect();
    return db::query_single_row(connection,
                                "SELECT hex(password_ciphertext) || hex(remote_password_ciphertext) FROM linked_servers",
                                {}, db::read_text_column)
        .value_or("");
  };
  const std::string stored = sealed();
  const auto update = [](std::optional<std::string> password, std::optional<std::string> remote) {
    UpdateLinkedServerRequest change{.hostname = "Beta.Example", .port = 8888, .reconnect_seconds = 5};
    if (password) change.password = protocol::SecretBytes(*password);
    if (remote) change.remote_password = protocol::SecretBytes(*remote);
    return change;
  };
  struct Case {
    const char* name;
    UpdateLinkedServerRequest input;
    KeptLinkPasswords kept;
  };
  const std::vector<Case> cases{
      {"both sent again", update("secret", "remote"), {true, true}},
      {"neither given", update(std::nullopt, std::nullopt), {false, false}},
      {"the other side's password swapped in", update("remote", "secret"), {false, false}},
  };
  for (const Case& c : cases) {
    auto updated = update_linked_server(repository_, c.input);
    ASSERT_TRUE(updated.has_value()) << c.name;
    EXPECT_EQ(*updated, c.kept) << c.name;
    if (c.kept.password || !c.input.password) {
      EXPECT_EQ(sealed(), stored) << c.name;
    }
  }
  EXPECT_NE(sealed(), stored);
  EXPECT_EQ(load_linked_server_password(repository_, false, "beta.example", 8888)->expose().view(), "remote");
  EXPECT_EQ(*update_linked_server(repository_, update("remote", "changed")), (KeptLinkPasswords{true, false}));
  EXPECT_EQ(load_linked_server_password(repository_, true, "beta.example", 8888)->expose().view(), "changed");
}

// A row pointed at another server name or port keeps what it stored, its passwords with it; the
// new name and port are checked as a new row's are, and a refused change leaves the row.
TEST_F(LinkedServerTest, AnUpdateMovesTheRowToANewNameAndPort) {
  ASSERT_TRUE(create_linked_server(repository_, request("beta.example", 8888), true).has_value());
  ASSERT_TRUE(create_linked_server(repository_, request("gamma.example", 8888), true).has_value());
  GuildPeerRequest peer{.hostname = "guild.example", .port = 9000,
                        .key = protocol::SecretBytes(protocol::Bytes::copy_of(std::string(16, 'k')))};
  ASSERT_TRUE(create_guild_peer(database_, peer).has_value());
  const auto moved = [](std::optional<std::string> host, std::optional<std::uint16_t> port) {
    return UpdateLinkedServerRequest{.hostname = "Beta.Example", .port = 8888, .reconnect_seconds = 5,
                                     .comment = "moved", .new_hostname = std::move(host), .new_port = port};
  };
  struct Case {
    const char* name;
    UpdateLinkedServerRequest input;
    LinkedServerErrorKind expected;
  };
  const std::vector<Case> refused{
      {"another row's name and port", moved("GAMMA.example", std::nullopt), LinkedServerErrorKind::AlreadyExists},
      {"a guild peer's name", moved("guild.example", 1), LinkedServerErrorKind::RegisteredAsGuild},
      {"an empty name", moved("  ", std::nullopt), LinkedServerErrorKind::InvalidInput},
      {"port 0", moved(std::nullopt, 0), LinkedServerErrorKind::InvalidInput},
  };
  for (const Case& c : refused) {
    auto updated = update_linked_server(repository_, c.input);
    ASSERT_FALSE(updated.has_value()) << c.name;
    EXPECT_EQ(updated.error().kind(), c.expected) << c.name;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM linked_servers WHERE hostname = 'beta.example' AND port = 8888"), 1) << c.name;
  }
  ASSERT_TRUE(update_linked_server(repository_, moved(" Beta2.Example ", 8899)).has_value());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM linked_servers WHERE hostname = 'beta2.example' AND port = 8899 AND "
                 "comment = 'moved' AND length(password_ciphertext) = 34"),
            1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM linked_servers"), 2);
  ASSERT_TRUE(update_linked_server(repository_, UpdateLinkedServerRequest{.hostname = "beta2.example", .port = 8899,
                                                                        .reconnect_seconds = 5, .new_port = 8888})
                  .has_value());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM linked_servers WHERE hostname = 'beta2.example' AND port = 8888"), 1);
}

class GuildPeerTest : public LinkedServerTest {
 protected:
  static GuildPeerRequest peer(std::string host, std::size_t key_bytes) {
    GuildPeerRequest request{.hostname = std::move(host), .port = 9000};
    if (key_bytes > 0) {
      request.key = protocol::SecretBytes(protocol::Bytes::copy_of(std::string(key_bytes, 'k')));
    }
    return request;
  }
};

TEST_F(GuildPeerTest, CreateChecks) {
  ASSERT_TRUE(create_linked_server(repository_, request("Linked.Example", 1), true).has_value());
  ASSERT_TRUE(create_guild_peer(database_, peer(std::string(63, 'g'), 1024)).has_value());
  GuildPeerRequest spaces = peer("spaces", 16);
  spaces.connect_host = "   ";
  ASSERT_TRUE(create_guild_peer(database_, spaces).has_value());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM guild_peers WHERE connect_host IS NULL"), 2);
  struct Case {
    const char* name;
    GuildPeerRequest input;
    GuildPeerErrorKind expected;
  };
  GuildPeerRequest inner = peer("inner", 16);
  inner.connect_host = "a b";
  GuildPeerRequest comment = peer("comment", 16);
  comment.comment.clear();
  for (int i = 0; i < 1001; ++i) comment.comment += "\xc3\xa9";
  const std::vector<Case> cases{
      {"64-character host", peer(std::string(64, 'g'), 16), GuildPeerErrorKind::InvalidInput},
      {"colon in host", peer("a:b", 16), GuildPeerErrorKind::InvalidInput},
      {"no key", peer("nokey", 0), GuildPeerErrorKind::InvalidInput},
      {"15-byte key", peer("short", 15), GuildPeerErrorKind::InvalidInput},
      {"inner space in connect host", inner, GuildPeerErrorKind::InvalidInput},
      {"1001-character comment", comment, GuildPeerErrorKind::InvalidInput},
      {"linked server", peer("LINKED.example", 16), GuildPeerErrorKind::RegisteredAsLink},
      {"existing in other case", peer("SPACES", 16), GuildPeerErrorKind::AlreadyExists},
  };
  for (const Case& c : cases) {
    auto created = create_guild_peer(database_, c.input);
    ASSERT_FALSE(created.has_value()) << c.name;
    EXPECT_EQ(created.error().kind(), c.expected) << c.name;
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM guild_peers"), 2);
  EXPECT_TRUE(is_linked_server_host(database_, "linked.EXAMPLE").value());
  EXPECT_FALSE(is_linked_server_host(database_, "spaces").value());
}

// A key sent again as stored stays as it was sealed and is told as kept; another one is sealed
// anew and is a change.
TEST_F(GuildPeerTest, AnUpdateTellsWhetherTheGivenKeyEqualsTheStoredOne) {
  ASSERT_TRUE(create_guild_peer(database_, peer("alpha", 16)).has_value());
  const auto sealed = [&] {
    db::Connection connection = temp_.connect();
    return db::query_single_row(connection, "SELECT hex(key_ciphertext) FROM guild_peers", {}, db::read_text_column)
        .value_or("");
  };
  const std::string stored = sealed();
  EXPECT_EQ(update_guild_peer(database_, peer("alpha", 16)), true);
  EXPECT_EQ(sealed(), stored);
  EXPECT_EQ(update_guild_peer(database_, peer("alpha", 0)), false);
  EXPECT_EQ(sealed(), stored);
  EXPECT_EQ(update_guild_peer(database_, peer("alpha", 17)), false);
  EXPECT_NE(sealed(), stored);
  EXPECT_EQ(load_guild_peers_with_keys(database_).value()[0].key.expose().view(), std::string(17, 'k'));
}

TEST_F(GuildPeerTest, KeysAbbreviationsAndUpdates) {
  ASSERT_TRUE(create_guild_peer(database_, peer("alpha", 16)).has_value());
  GuildPeerRequest keep = peer("alpha", 0);
  keep.port = 9001;
  ASSERT_TRUE(update_guild_peer(database_, keep).has_value());
  EXPECT_EQ(update_guild_peer(database_, peer("nobody", 0)).error().kind(), GuildPeerErrorKind::NotFound);
  auto loaded = load_guild_peers_with_keys(database_).value();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].port, 9001);
  EXPECT_EQ(loaded[0].key.expose().view(), std::string(16, 'k'));

  const std::vector<std::pair<std::string_view, std::string_view>> abbreviations{
      {"ALPHA1", "ALPHA1"}, {"-", ""}, {"seventeen-chars-x", ""}, {"ok", "ok"}};
  for (auto [given, stored] : abbreviations) {
    ASSERT_TRUE(store_guild_peer_remote_abbreviation(database_, "alpha", given).has_value());
    EXPECT_EQ(list_guild_peers(database_).value()[0].remote_abbreviation, stored) << given;
  }

  // A key that opens to fewer than 16 bytes fails the load, not the list.
  auto key = security::load_or_create_application_secret(database_).value();
  auto sealed = security::seal_with_application_key(key, std::string_view("short")).value();
  db::Connection connection = temp_.connect();
  ASSERT_TRUE(db::execute_statement(connection, "UPDATE guild_peers SET key_ciphertext = ?1",
                                    {sealed.view()})
                  .has_value());
  EXPECT_EQ(load_guild_peers_with_keys(database_).error().kind(), GuildPeerErrorKind::InvalidStored);
  EXPECT_EQ(list_guild_peers(database_).value().size(), 1u);
  EXPECT_TRUE(delete_guild_peer(database_, "alpha").has_value());
  EXPECT_EQ(delete_guild_peer(database_, "alpha").error().kind(), GuildPeerErrorKind::NotFound);
}

}  // namespace
}  // namespace korvane::server_link_persistence
