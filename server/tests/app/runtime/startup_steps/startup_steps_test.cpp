#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../storage/db/schema/migrated_database.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/db/statement.hpp"
#include "app/runtime/startup_steps/host_name_source.hpp"
#include "app/runtime/startup_steps/link_cleared_registrations.hpp"
#include "app/runtime/startup_steps/link_pusher_channels.hpp"
#include "app/runtime/startup_steps/server_settings_load.hpp"

namespace korvane::runtime_bootstrap::startup_steps {
namespace {

using open_nap_settings::OpenNapSettingsError;
using open_nap_settings::OpenNapSettingsErrorKind;

class ServerSettingsLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(main_.database.has_value()); }

  // A source that counts how often it is asked.
  HostNameSource source(std::expected<std::string, HostNameUnavailable> answer) {
    return [this, answer] {
      ++asked_;
      return answer;
    };
  }
  std::int64_t stored_sections() { return stored_sections(main_.temp); }
  static std::int64_t stored_sections(const db::testing::TempDatabase& scratch) {
    auto connection = scratch.connect();
    return db::testing::count(connection,
                              "SELECT COUNT(*) FROM app_settings WHERE section IN ('server_identity', "
                              "'open_nap_listeners', 'open_nap_runtime')");
  }

  db::schema::testing::MigratedDatabase main_;
  int asked_ = 0;
};

TEST_F(ServerSettingsLoadTest, FirstRunWritesTheSectionsOnceForTheHostName) {
  const std::int64_t before = stored_sections();
  auto first = load_server_settings(*main_.database, source(std::string("nap.example")));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(asked_, 1);
  EXPECT_EQ(first->settings.server_fqdn, "nap.example");
  EXPECT_GT(stored_sections(), before);

  auto second = load_server_settings(*main_.database, source(std::unexpected(HostNameUnavailable{})));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(asked_, 1);
  EXPECT_EQ(second->settings.server_fqdn, "nap.example");
  EXPECT_EQ(second->server_id, first->server_id);
}

TEST_F(ServerSettingsLoadTest, ARefusedHostNameWritesNothing) {
  const std::int64_t before = stored_sections();
  auto loaded = load_server_settings(*main_.database, source(std::unexpected(HostNameUnavailable{})));
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(std::holds_alternative<HostNameUnavailable>(loaded.error()));
  EXPECT_EQ(stored_sections(), before);
}

TEST_F(ServerSettingsLoadTest, BrokenStoredSettingsAreReturned) {
  struct Case {
    const char* label;
    const char* change;
    int asked;  // how often the source is asked in all
  };
  const Case cases[] = {
      // An unreadable section is an error of its own: the source is not asked.
      {"unreadable section", "UPDATE app_settings SET json_value = 'not json' WHERE section = 'open_nap_runtime'", 1},
      // A missing section is reported as "not stored yet", so the source is asked; the bootstrap
      // then refuses to write over the sections that are there.
      {"missing section", "DELETE FROM app_settings WHERE section = 'open_nap_listeners'", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    db::schema::testing::MigratedDatabase scratch;
    ASSERT_TRUE(scratch.database.has_value());
    asked_ = 0;
    ASSERT_TRUE(load_server_settings(*scratch.database, source(std::string("nap.example"))).has_value());
    auto connection = scratch.temp.connect();
    ASSERT_TRUE(db::execute_statement(connection, c.change, {}).has_value());
    const std::int64_t before = stored_sections(scratch.temp);
    auto loaded = load_server_settings(*scratch.database, source(std::string("other.example")));
    ASSERT_FALSE(loaded.has_value());
    ASSERT_TRUE(std::holds_alternative<OpenNapSettingsError>(loaded.error()));
    EXPECT_EQ(std::get<OpenNapSettingsError>(loaded.error()).kind(), OpenNapSettingsErrorKind::InvalidStoredSettings)
        << std::get<OpenNapSettingsError>(loaded.error()).message();
    EXPECT_EQ(asked_, c.asked);
    EXPECT_EQ(stored_sections(scratch.temp), before);
  }
}

TEST(HostNameSource, UsableNames) {
  struct Case {
    std::string name;
    bool usable;
  };
  const Case cases[] = {
      {"nap.example", true},     {"", true},
      {"s\xc3\xa9rveur", true},  // é
      {"\xc2\xa0", true},        // U+00A0, the first code point after the C1 controls
      {"a\tb", false},           {"a\x1f", false},
      {"\x7f", false},           {"\xc2\x80", false},  // U+0080
      {"\xc2\x9f", false},       // U+009F
      {"\xff", false},           {"\xc0\xaf", false},  // an overlong form
      {"\xe3\x81", false},       // cut off
  };
  for (const Case& c : cases) EXPECT_EQ(is_printable_name(c.name), c.usable) << ::testing::PrintToString(c.name);
}

TEST(LinkPusherChannels, UserLifecycleCapacity) {
  EXPECT_EQ(user_lifecycle_channel_capacity(500), 1000U);
  EXPECT_EQ(user_lifecycle_channel_capacity(1), 2U);
  EXPECT_EQ(user_lifecycle_channel_capacity(0), 1U);
  EXPECT_EQ(user_lifecycle_channel_capacity((std::uint64_t{1} << 61) - 1), (std::uint64_t{1} << 62) - 2);
}

TEST(LinkPusherChannels, WithoutALinkRuntimeTheQueueIsClosedAndEmptied) {
  auto [sender, receiver] = rt::mpsc::unbounded<int>();
  ASSERT_TRUE(sender.send(1).has_value());
  ASSERT_TRUE(sender.send(2).has_value());
  close_link_pusher_channel(receiver);
  EXPECT_TRUE(sender.is_closed());
  EXPECT_FALSE(sender.send(3).has_value());
  EXPECT_EQ(receiver.try_recv().error(), rt::TryRecvError::Closed);
}

// What a server link of an earlier build left cleared: restored ones are counted, and the ones
// the start cannot decide on are named on every start so that an operator can register them again.
TEST(LinkClearedRegistrations, TheLineNamesTheAccountsLeftAbsentAndTheRecordCountsThem) {
  enum class Past { Registered, ClearedAfterALogin, ClearedNeverSeen };
  struct Account {
    const char* name;
    Past past;
  };
  struct Case {
    const char* label;
    std::vector<Account> accounts;
    std::optional<std::string> line;
    std::vector<std::string> named;
  };
  const std::vector<Case> cases{
      {"none absent", {{"kept", Past::Registered}}, std::nullopt, {}},
      {"all restored", {{"kept", Past::ClearedAfterALogin}}, " restored=1 undecided=0", {}},
      {"three never logged in",
       {{"carol", Past::ClearedNeverSeen}, {"Alice", Past::ClearedNeverSeen}, {"bob", Past::ClearedNeverSeen}},
       " restored=0 undecided=3 names=Alice,bob,carol",
       {"Alice", "bob", "carol"}},
      {"some restored, one left",
       {{"dave", Past::ClearedAfterALogin}, {"erin", Past::ClearedNeverSeen}},
       " restored=1 undecided=1 names=erin",
       {"erin"}},
  };
  for (const Case& c : cases) {
    db::schema::testing::MigratedDatabase main;
    ASSERT_TRUE(main.database.has_value());
    auto connection = main.temp.connect();
    for (const Account& account : c.accounts) {
      accounts::AccountWrite write;
      write.level = 1;
      write.username = account.name;
      write.credential = protocol::SecretBytes("secret-0123456789");
      write.created_by = "op";
      write.last_set_by = "op";
      write.new_id = db::random_uuid_v4().value();
      auto id = accounts::register_or_update_account(*main.database, write);
      ASSERT_TRUE(id.has_value()) << c.label;
      const db::BlobView blob{std::span<const std::uint8_t>(*id)};
      if (account.past == Past::ClearedAfterALogin) {
        ASSERT_TRUE(db::execute_statement(connection,
                                          "INSERT INTO user_online_rates (user_id, online_rate, rate_online, "
                                          "rate_updated_at) VALUES (?1, 0.5, 0, 1)",
                                          {blob}));
      }
      if (account.past != Past::Registered) {
        ASSERT_TRUE(
            db::execute_statement(connection, "UPDATE registration_presence SET present = 0 WHERE user_id = ?1", {blob}));
      }
    }
    const RegistrationsRepair repaired = restore_link_cleared_registrations(*main.database);
    if (!c.line) {
      EXPECT_FALSE(repaired.line.has_value()) << c.label << ": " << *repaired.line;
      EXPECT_FALSE(repaired.event.has_value()) << c.label;
      continue;
    }
    EXPECT_EQ(repaired.line, std::string(kRegistrationsRestoredLine) + *c.line) << c.label;
    ASSERT_TRUE(repaired.event.has_value()) << c.label;
    EXPECT_EQ(repaired.event->undecided, c.named.size()) << c.label;
    EXPECT_EQ(repaired.event->undecided_names, c.named) << c.label;
  }
}

}  // namespace
}  // namespace korvane::runtime_bootstrap::startup_steps
