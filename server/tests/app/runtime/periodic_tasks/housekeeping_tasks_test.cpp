#include "app/runtime/periodic_tasks/housekeeping_tasks.hpp"

#include <array>
#include <atomic>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"
#include "virtual_task_clock.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks::testing {
namespace housekeeping_tasks_test {

using access_rules::PeerAddress;

PeerAddress rule_v4(std::uint8_t last) {
  PeerAddress address;
  address.bytes = {192, 0, 2, last};
  return address;
}

PeerAddress rule_v6(std::uint8_t last) {
  PeerAddress address;
  address.family = PeerAddress::Family::V6;
  address.bytes = {0x20, 0x01, 0x0d, 0xb8};
  address.bytes[15] = last;
  return address;
}

class StoredTasksTest : public VirtualTimeFixture {
 protected:
  StoredTasksTest() : database_(db::schema::open_main_database(temp_.path()).value()) {}

  void exec(std::string_view sql, std::initializer_list<db::SqlValue> values = {}) {
    db::Connection c = temp_.connect();
    auto done = db::execute_statement(c, sql, values);
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
  }
  std::int64_t count(std::string_view sql) {
    db::Connection c = temp_.connect();
    return db::testing::count(c, sql);
  }

  db::testing::TempDatabase temp_;
  db::MainDatabase database_;
};

// --- Password reissue expiry ---

TEST_F(StoredTasksTest, ExpiredReissuesGoAtOnceAndThenEvery900Seconds) {
  for (const std::uint8_t n : {1, 2, 3}) {
    std::array<std::uint8_t, 16> id{};
    id[15] = n;
    const std::string name = "user" + std::to_string(n);
    exec("INSERT INTO users (id, username, username_key, username_key_version, password_hash, password_kind, level, "
         "enabled, created_at, updated_at, created_by) VALUES (?1, ?2, ?2, 1, 'h', 'generated', 1, 1, 5, 5, 'x')",
         {db::BlobView{id}, name});
    // Expiring at 100, 200 and 300.
    exec("INSERT INTO password_reissue_pending (user_id, temporary_hash, issued_at, expires_at, issued_by) VALUES "
         "(?1, 'h', 1, ?2, 'x')",
         {db::BlobView{id}, std::int64_t{100} * n});
  }
  auto clock = clock_;
  auto unix_now = [clock] { return 200 + clock->elapsed_seconds(); };
  auto task = rt::spawn(runtime_, run_password_reissue_expiry_on(database_, clock_, unix_now));
  // The row that expires in the current second goes too.
  ASSERT_TRUE(settle_until([&] { return count("SELECT COUNT(*) FROM password_reissue_pending") == 1; }));
  advance(std::chrono::seconds(899));
  settle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM password_reissue_pending"), 1);
  advance(std::chrono::seconds(1));
  EXPECT_TRUE(settle_until([&] { return count("SELECT COUNT(*) FROM password_reissue_pending") == 0; }));
  task.abort();
}

// --- Access-rule host name refresh ---

class AccessRuleRefreshTest : public StoredTasksTest {
 protected:
  void add_rule(std::string_view value, std::string_view kind, bool enabled = true) {
    exec("INSERT INTO access_control_rules (value, kind, action, enabled) VALUES (?1, ?2, 'deny-always', ?3)",
         {value, kind, enabled ? 1 : 0});
  }
  void pass() { rt::block_on(runtime_, refresh_access_rule_addresses(refresh_)); }

  std::shared_ptr<std::map<std::string, std::vector<PeerAddress>>> answers_ =
      std::make_shared<std::map<std::string, std::vector<PeerAddress>>>();
  std::ostringstream log_;
  AccessRuleRefresh refresh_{database_, std::make_shared<access_rules::ResolvedRuleAddresses>(),
                             [answers = answers_](const std::string& host)
                                 -> std::optional<std::vector<PeerAddress>> {
                               auto found = answers->find(host);
                               if (found == answers->end()) return std::nullopt;
                               return found->second;
                             },
                             &log_};
};

TEST_F(AccessRuleRefreshTest, HostNameRulesKeepTheirLastGoodList) {
  add_rule("multi.example", "hostname");          // id 1
  add_rule("off.example", "hostname", false);     // id 2: disabled rules are resolved too
  add_rule("192.0.2.9", "ipv4");                  // id 3: not a host name
  (*answers_)["multi.example"] = {rule_v4(1), rule_v4(2), rule_v6(3)};
  (*answers_)["off.example"] = {rule_v4(7)};
  pass();
  EXPECT_EQ(refresh_.cache->addresses_of_rule(1), (std::vector<PeerAddress>{rule_v4(1), rule_v4(2), rule_v6(3)}));
  EXPECT_EQ(refresh_.cache->addresses_of_rule(2), std::vector<PeerAddress>{rule_v4(7)});
  EXPECT_TRUE(refresh_.cache->addresses_of_rule(3).empty());
  EXPECT_EQ(log_.str(), "");

  // The name stops resolving: one line per pass, the list stays.
  answers_->erase("multi.example");
  pass();
  pass();
  EXPECT_EQ(log_.str(), "KORVANE_ACCESS_DNS_UNRESOLVED rule=1 keeping-previous\n"
                        "KORVANE_ACCESS_DNS_UNRESOLVED rule=1 keeping-previous\n");
  EXPECT_EQ(refresh_.cache->addresses_of_rule(1).size(), 3u);

  // A deleted rule and a rule that is no longer a host name lose their lists.
  exec("DELETE FROM access_control_rules WHERE id = 1");
  exec("UPDATE access_control_rules SET kind = 'cidr', value = '192.0.2.0/24' WHERE id = 2");
  pass();
  EXPECT_TRUE(refresh_.cache->addresses_of_rule(1).empty());
  EXPECT_TRUE(refresh_.cache->addresses_of_rule(2).empty());
}

TEST_F(AccessRuleRefreshTest, UnreadableRulesLeaveTheCacheAsItWas) {
  add_rule("multi.example", "hostname");
  (*answers_)["multi.example"] = {rule_v4(1)};
  pass();
  refresh_.database = db::MainDatabase(temp_.dir() / "missing" / "main.sqlite");
  pass();
  EXPECT_EQ(log_.str(), "KORVANE_ACCESS_DNS_DEGRADED rules-unavailable\n");
  EXPECT_EQ(refresh_.cache->addresses_of_rule(1), std::vector<PeerAddress>{rule_v4(1)});
}

TEST_F(AccessRuleRefreshTest, AnAddressLiteralResolvesToItself) {
  EXPECT_EQ(resolve_rule_host("192.0.2.5"), std::vector<PeerAddress>{rule_v4(5)});
}

TEST_F(AccessRuleRefreshTest, TheFirstPassRunsAtOnceAndALatePassMovesTheSchedule) {
  add_rule("slow.example", "hostname");
  // The lookups run on the blocking pool: their instants are kept under a lock.
  auto lookups = std::make_shared<rt::Mutex<std::vector<std::int64_t>>>();
  auto taken = [lookups] { return lookups->with([](auto& at) { return at; }).value(); };
  auto clock = clock_;
  // The first lookup takes 70 minutes: the pass due at 3600 starts 10 minutes late.
  refresh_.lookup = [lookups, clock](const std::string&) -> std::optional<std::vector<PeerAddress>> {
    const auto count = lookups->with([&](auto& at) {
      at.push_back(clock->elapsed_seconds());
      return at.size();
    });
    if (count.value() == 1) clock->advance(std::chrono::minutes(70));
    return std::vector<PeerAddress>{rule_v4(1)};
  };
  const std::int64_t base = clock_->elapsed_seconds();
  auto task = rt::spawn(runtime_, run_access_rule_dns_refresh_on(refresh_, clock_));
  ASSERT_TRUE(settle_until([&] { return taken().size() == 2; }));
  // The next one falls a full hour after the late one, not back on the hour.
  for (int minute = 0; minute < 59; ++minute) advance(std::chrono::minutes(1));
  settle();
  EXPECT_EQ(taken().size(), 2u);
  advance(std::chrono::minutes(1));
  ASSERT_TRUE(settle_until([&] { return taken().size() == 3; }));
  std::vector<std::int64_t> at = taken();
  for (auto& instant : at) instant -= base;
  EXPECT_EQ(at, (std::vector<std::int64_t>{0, 4200, 7800}));
  task.abort();
}

// --- Update check ---

class UpdateCheckScheduleTest : public VirtualTimeFixture {
 protected:
  UpdateCheckScheduleTest() {
    schedule_.read_settings = [settings = settings_]() -> rt::Awaitable<std::optional<open_nap_settings::OpenNapSettings>> {
      co_return *settings;
    };
    schedule_.check = [checks = checks_](const std::string& endpoint) -> std::optional<update_check::AvailableRelease> {
      ++*checks;
      if (endpoint == "https://broken.example") throw std::runtime_error("boom");
      return update_check::AvailableRelease{.version = "9.9.9"};
    };
    schedule_.slot = slot_;
    schedule_.diagnostics = &log_;
    open_nap_settings::OpenNapSettings settings;
    settings.update_check_enabled = true;
    settings.update_check_endpoint = "https://updates.example";
    *settings_ = settings;
  }

  std::optional<update_check::AvailableRelease> slot() {
    return slot_->with([](auto& held) { return held; }).value();
  }

  std::shared_ptr<std::optional<open_nap_settings::OpenNapSettings>> settings_ =
      std::make_shared<std::optional<open_nap_settings::OpenNapSettings>>();
  std::shared_ptr<std::atomic<int>> checks_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<update_check::AvailableUpdateSlot> slot_ = std::make_shared<update_check::AvailableUpdateSlot>();
  std::ostringstream log_;
  UpdateCheckSchedule schedule_;
};

TEST_F(UpdateCheckScheduleTest, TheFirstCheckComes30SecondsAfterTheStartThenHourly) {
  auto task = rt::spawn(runtime_, run_update_check_on(schedule_, clock_));
  settle();
  advance(std::chrono::seconds(29));
  EXPECT_EQ(*checks_, 0);
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(settle_until([&] { return slot().has_value(); }));
  EXPECT_EQ(slot()->version, "9.9.9");

  // Disabled: the next pass, an hour later, clears the notice without asking.
  (*settings_)->update_check_enabled = false;
  advance(std::chrono::minutes(59));
  EXPECT_TRUE(slot().has_value());
  advance(std::chrono::minutes(1));
  ASSERT_TRUE(settle_until([&] { return !slot().has_value(); }));
  EXPECT_EQ(*checks_, 1);
  task.abort();
}

TEST_F(UpdateCheckScheduleTest, OnePassByItsSettings) {
  struct Case {
    const char* label;
    std::optional<std::string> endpoint;  // none: the settings cannot be read
    bool slot_kept;
    std::string line;
  };
  const Case cases[] = {
      {"settings unreadable", std::nullopt, true, ""},
      {"empty endpoint", "", false, ""},
      {"the job failed", "https://broken.example", true, "KORVANE_UPDATE_CHECK_DEGRADED join error=task panicked: boom\n"},
  };
  for (const Case& c : cases) {
    update_check::publish_available_update(*slot_, update_check::AvailableRelease{.version = "1.0"});
    log_.str("");
    if (c.endpoint) {
      open_nap_settings::OpenNapSettings settings;
      settings.update_check_endpoint = *c.endpoint;
      *settings_ = settings;
    } else {
      settings_->reset();
    }
    rt::block_on(runtime_, check_for_update_once(schedule_));
    EXPECT_EQ(slot().has_value(), c.slot_kept) << c.label;
    EXPECT_EQ(log_.str(), c.line) << c.label;
  }
}

}  // namespace housekeeping_tasks_test
}  // namespace korvane::runtime_bootstrap::periodic_tasks::testing
