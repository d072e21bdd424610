#include "app/import/facenap_import_apply.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "../../storage/db/temp_database.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"
#include "app/import/import_apply_step.hpp"
#include "base/security/application_secret.hpp"

namespace korvane::facenap_import {
namespace {

using db::testing::count;
using db::testing::TempDatabase;

class FacenapImportApplyTest : public ::testing::Test {
 public:

  ImportPreviewUser user(std::string id, std::string name, std::optional<std::int64_t> balance = {}) {
    ImportPreviewUser row;
    row.row_id = id;
    row.name = std::move(name);
    row.level = 1;
    row.balance = balance;
    row.downloads = 3;
    row.uploads = 4;
    row.last_seen = 1700000000;
    row.last_ipv4 = 0x0100007f;
    credentials[id] = ImportCredential{protocol::SecretBytes("cred-" + id),
                                       "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaA"};
    return row;
  }

  static server_link_persistence::LinkBanRecord ban(std::optional<std::string> username,
                                                    std::optional<std::string> address) {
    server_link_persistence::LinkBanRecord record;
    record.admin = "op";
    record.username = std::move(username);
    record.ip_address = std::move(address);
    record.banned_at = 1700000000;
    return record;
  }

  // Runs the apply as the import job does: one transaction, committed only on success.
  [[nodiscard]] std::expected<void, ImportApplyError> apply(const ImportPreview& preview,
                                                            const ImportPlan& plan) {
    return import_apply_step(database, key, preview, plan, credentials, R"({"source":"test"})",
                             kFacenapImportActor);
  }

  std::int64_t scalar(std::string_view sql) {
    auto connection = temp.connect();
    return count(connection, sql);
  }

  TempDatabase temp;
  db::MainDatabase database{db::schema::open_main_database(temp.path()).value()};
  security::ApplicationKey key{security::load_or_create_application_secret(database).value()};
  std::map<std::string, ImportCredential> credentials;
};

TEST_F(FacenapImportApplyTest, NewAccountsGetTheirBalanceOrTheInitialGrant) {
  ImportPreview preview{std::vector{user("1", "Alice", 7), user("2", "bob")}, std::nullopt};
  ImportPlan plan;
  plan.selected_users = std::vector<std::size_t>{0, 1};
  plan.activity = {"1"};
  ASSERT_TRUE(apply(preview, plan).has_value());
  EXPECT_EQ(scalar("SELECT balance FROM point_accounts JOIN users ON users.id = user_id "
                   "WHERE username_key = 'alice'"),
            7);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE created_by = 'facenap-import'"), 2);
  EXPECT_EQ(scalar("SELECT last_seen FROM user_link_sync JOIN users ON users.id = user_id "
                   "WHERE username = 'bob'"),
            0);  // not in the activity set
  EXPECT_EQ(scalar("SELECT last_ipv4 FROM user_link_sync JOIN users ON users.id = user_id "
                   "WHERE username = 'Alice'"),
            0x0100007f);
}

TEST_F(FacenapImportApplyTest, StalePlansAndBadRecordsWriteNothing) {
  ImportPreview seed{std::vector{user("1", "Alice")}, std::nullopt};
  ImportPlan seed_plan;
  seed_plan.selected_users = std::vector<std::size_t>{0};
  ASSERT_TRUE(apply(seed, seed_plan).has_value());
  {
    auto connection = temp.connect();
    db::testing::exec(connection,
                      "INSERT INTO ban_entries (id, username, ip_address, banned_at_utc, "
                      "reason) VALUES (x'00', 'eve', NULL, '2024-01-01 00:00:00', 'r')");
  }

  struct Case {
    std::string name;
    std::function<void(ImportPreview&, ImportPlan&)> shape;
    std::optional<ImportApplyErrorKind> error;
    std::optional<db::StoreErrorKind> store_kind;
  };
  const std::vector<Case> cases = {
      {"position outside the preview",
       [](ImportPreview&, ImportPlan& plan) { plan.selected_users = std::vector<std::size_t>{5}; },
       ImportApplyErrorKind::PreviewStale, std::nullopt},
      {"overwrite the plan did not list",
       [](ImportPreview&, ImportPlan& plan) { plan.selected_users = std::vector<std::size_t>{0}; },
       ImportApplyErrorKind::PreviewStale, std::nullopt},
      {"overwrite the plan listed",
       [](ImportPreview&, ImportPlan& plan) {
         plan.selected_users = std::vector<std::size_t>{0};
         plan.expected_overwritten_accounts = {"Alice"};
       },
       std::nullopt, std::nullopt},
      {"ban on nobody",
       [](ImportPreview& preview, ImportPlan& plan) {
         preview.bans = std::vector{ban(std::nullopt, std::nullopt)};
         plan.apply_bans = true;
       },
       ImportApplyErrorKind::Store, db::StoreErrorKind::InvalidAccountInput},
      {"replaced ban the plan did not list",
       [](ImportPreview& preview, ImportPlan& plan) {
         preview.bans = std::vector{ban("Eve", std::nullopt)};
         plan.apply_bans = true;
       },
       ImportApplyErrorKind::PreviewStale, std::nullopt},
      {"replaced ban the plan listed",
       [](ImportPreview& preview, ImportPlan& plan) {
         preview.bans = std::vector{ban("Eve", std::nullopt)};
         plan.apply_bans = true;
         plan.expected_replaced_bans = {"eve!*"};
       },
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportPreview preview{std::vector{user("1", "alice", 9)}, std::nullopt};
    ImportPlan plan;
    c.shape(preview, plan);
    const auto users_before = scalar("SELECT COUNT(*) FROM users");
    auto done = apply(preview, plan);
    if (!c.error) {
      EXPECT_TRUE(done.has_value());
      continue;
    }
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, *c.error);
    if (c.store_kind) {
      EXPECT_EQ(done.error().store->kind(), *c.store_kind);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM users"), users_before);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE username = 'alice'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ban_entries WHERE username = 'eve'"), 1);
}

TEST_F(FacenapImportApplyTest, AppliedBansReachTheNextLoginCheck) {
  auto banned = [&] {
    return bans::find_matching_active_ban(database, "mallory", "192.0.2.1", 1700000000)
        .value()
        .has_value();
  };
  EXPECT_FALSE(banned());
  ImportPreview preview{std::nullopt, std::vector{ban("Mallory", std::nullopt)}};
  ImportPlan plan;
  plan.apply_bans = true;
  ASSERT_TRUE(apply(preview, plan).has_value());
  EXPECT_TRUE(banned());
}

ImportLinkRecord link(std::string host, std::uint16_t port) {
  ImportLinkRecord record;
  record.host = std::move(host);
  record.port = port;
  record.password = protocol::SecretBytes(protocol::Bytes::copy_of("local-secret"));
  record.remote_password = protocol::SecretBytes(protocol::Bytes::copy_of("remote-secret"));
  record.comment = "from facenap";
  record.reconnect_seconds = 30;
  record.enabled = true;
  record.auth_mode = LinkAuthMode::Password;
  record.compression_mode = LinkCompressionMode::Max;
  record.build_19 = true;
  return record;
}

class FacenapLinkImportTest : public FacenapImportApplyTest {
 public:
  FacenapLinkImportTest() {
    auto connection = temp.connect();
    db::testing::exec(
        connection,
        "INSERT INTO linked_servers (hostname, port, enabled, password_ciphertext, "
        "remote_password_ciphertext, auth_mode, compression_mode, reconnect_seconds, comment, "
        "network_build, alias) VALUES ('hub.example.org', 8888, 0, x'00', x'00', 'resolve', "
        "'none', 60, 'old', '18', 'Hub');"
        "INSERT INTO guild_peers (hostname, port, enabled, key_ciphertext) VALUES "
        "('guild.example.org', 7000, 1, x'00')");
  }

  [[nodiscard]] std::expected<void, ImportApplyError> apply_links(
      std::vector<ImportLinkRecord> links, std::vector<std::string> expected) {
    ImportPlan plan;
    plan.links = std::move(links);
    plan.expected_replaced_links = std::move(expected);
    return apply(ImportPreview{}, plan);
  }
};

TEST_F(FacenapLinkImportTest, OverwritesAnExistingLinkAndKeepsItsAlias) {
  ASSERT_TRUE(apply_links({link(" Hub.Example.ORG ", 8888), link("new.example.org", 9000)},
                          {"hub.example.org:8888"})
                  .has_value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM linked_servers"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM linked_servers WHERE hostname = 'hub.example.org' AND "
                   "alias = 'Hub' AND enabled = 1 AND auth_mode = 'password' AND "
                   "compression_mode = 'max' AND reconnect_seconds = 30 AND "
                   "comment = 'from facenap' AND network_build = '19'"),
            1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM linked_servers WHERE hostname = 'new.example.org' AND "
                   "lan_override_ip IS NULL"),
            1);
  // The passwords are sealed, never stored as given.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM linked_servers WHERE instr(password_ciphertext, "
                   "CAST('local-secret' AS BLOB)) > 0"),
            0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_events WHERE action = 'admin.import.facenap' AND "
                   "target = 'facenap' AND outcome = 'applied' AND actor = 'facenap-import' AND "
                   "details_json = '{\"source\":\"test\"}'"),
            1);
}

TEST_F(FacenapLinkImportTest, RefusedLinksWriteNothing) {
  using server_link_persistence::LinkedServerErrorKind;
  struct Case {
    std::string name;
    std::function<void(ImportLinkRecord&)> shape;
    std::vector<std::string> expected;
    std::optional<LinkedServerErrorKind> kind;  // none: stale
  };
  const std::vector<Case> cases = {
      {"guild peer host", [](ImportLinkRecord& r) { r.host = "Guild.Example.org"; }, {},
       LinkedServerErrorKind::RegisteredAsGuild},
      {"port 0", [](ImportLinkRecord& r) { r.port = 0; }, {}, LinkedServerErrorKind::InvalidInput},
      {"empty password", [](ImportLinkRecord& r) { r.password = {}; }, {},
       LinkedServerErrorKind::InvalidInput},
      {"long remote password",
       [](ImportLinkRecord& r) {
         r.remote_password = protocol::SecretBytes(protocol::Bytes::copy_of(std::string(1025, 'x')));
       },
       {}, LinkedServerErrorKind::InvalidInput},
      {"no reconnect delay", [](ImportLinkRecord& r) { r.reconnect_seconds = 0; }, {},
       LinkedServerErrorKind::InvalidInput},
      {"LAN address that is no address", [](ImportLinkRecord& r) { r.lan_override_ip = "lan"; },
       {}, LinkedServerErrorKind::InvalidInput},
      {"host with a space", [](ImportLinkRecord& r) { r.host = "a b"; }, {},
       LinkedServerErrorKind::InvalidInput},
      {"overwrite the plan did not list", [](ImportLinkRecord& r) { r.host = "hub.example.org"; },
       {}, std::nullopt},
      {"overwrite the plan listed wrongly", [](ImportLinkRecord&) {}, {"new.example.org:1"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportLinkRecord record = link("new.example.org", 8888);
    c.shape(record);
    ImportPreview preview{std::vector{user("1", "carol")}, std::nullopt};
    ImportPlan plan;
    plan.selected_users = std::vector<std::size_t>{0};
    plan.links = std::vector{record};
    plan.expected_replaced_links = c.expected;
    const auto clock_before = database.clock().value();
    auto done = apply(preview, plan);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(database.clock().value(), clock_before + 2);
    if (c.kind) {
      ASSERT_EQ(done.error().kind, ImportApplyErrorKind::LinkedServer);
      EXPECT_EQ(done.error().linked->kind(), *c.kind);
    } else {
      EXPECT_EQ(done.error().kind, ImportApplyErrorKind::PreviewStale);
    }
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE username = 'carol'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM linked_servers"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_events WHERE action = 'admin.import.facenap'"), 0);
}

TEST(LinkEndpointKey, TrimsAndFoldsTheHost) {
  EXPECT_EQ(link_endpoint_key("  Irc.Example.ORG \t", 8888), "irc.example.org:8888");
}

}  // namespace
}  // namespace korvane::facenap_import
