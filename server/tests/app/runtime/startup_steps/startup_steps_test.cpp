#include <string>

#include <gtest/gtest.h>

#include "../../../storage/db/schema/migrated_database.hpp"
#include "storage/db/statement.hpp"
#include "app/runtime/startup_steps/host_name_source.hpp"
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

}  // namespace
}  // namespace korvane::runtime_bootstrap::startup_steps
