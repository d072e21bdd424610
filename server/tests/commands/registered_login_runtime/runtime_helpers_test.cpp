#include "commands/registered_login_runtime/runtime_helpers.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>

#include "../../storage/db/temp_database.hpp"
#include "../../state/session_registry/registry_test_support.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "base/os_error/os_error_text.hpp"

namespace korvane::registered_login_runtime {
namespace {

using namespace session_registry::testing;

TEST(RuntimeHelpersTest, TheListenerStatusComesFromTheStoredSettings) {
  db::testing::TempDatabase scratch;
  auto database = db::schema::open_main_database(scratch.path());
  ASSERT_TRUE(database.has_value()) << database.error().debug_string();
  auto task = load_listener_status_task(*database);
  EXPECT_EQ(task(), std::nullopt);  // nothing stored yet: no status
  ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "nap.example").has_value());
  const auto status = task();
  ASSERT_TRUE(status.has_value());
  // The first start stores 0.0.0.0:8888 with IPv6 listening on, which adds "::" on that port.
  EXPECT_EQ(status->addresses.size(), 2u);
  EXPECT_EQ(status->ipv6_port, 8888);
}

TEST(RuntimeHelpersTest, AStoredSwitchIsReadFreshAndFalseWithoutSettings) {
  using open_nap_settings::OpenNapSettings;
  EXPECT_FALSE(read_stored_settings_flag(nullptr, &OpenNapSettings::prevent_shouting));
  db::testing::TempDatabase scratch;
  auto database = db::schema::open_main_database(scratch.path());
  ASSERT_TRUE(database.has_value()) << database.error().debug_string();
  EXPECT_FALSE(read_stored_settings_flag(&*database, &OpenNapSettings::prevent_shouting));  // nothing stored
  ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "nap.example").has_value());
  EXPECT_TRUE(read_stored_settings_flag(&*database, &OpenNapSettings::prevent_shouting));
  EXPECT_FALSE(read_stored_settings_flag(&*database, &OpenNapSettings::upnp_enabled));
}

class FixedMemorySamples final : public ProcessMemorySamples {
 public:
  explicit FixedMemorySamples(std::optional<std::uint64_t> sample) : sample_(sample) {}
  std::optional<std::uint64_t> last_memory_sample() const override { return sample_; }

 private:
  std::optional<std::uint64_t> sample_;
};

TEST(RuntimeHelpersTest, TheMemoryFigureIsTheLastSampleElseMeasuredNow) {
  const FixedMemorySamples sampled(12345);
  EXPECT_EQ(process_memory_figure(&sampled), 12345u);
  const FixedMemorySamples none(std::nullopt);
  const auto measured = process_memory_figure(&none);
  EXPECT_GT(measured, 0u);
  EXPECT_EQ(measured % static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)), 0u);
  EXPECT_GT(process_memory_figure(nullptr), 0u);
}

TEST(RuntimeHelpersTest, AGuardedValueIsReadEvenWhenPoisonedAndStaysPoisoned) {
  rt::Mutex<std::uint64_t> value(41);
  EXPECT_EQ(read_guarded_value(value), 41u);
  try {
    (void)value.with([](std::uint64_t& v) {
      v = 42;
      throw std::runtime_error("panic");
    });
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(value.is_poisoned());
  EXPECT_EQ(read_guarded_value(value), 42u);
  EXPECT_TRUE(value.is_poisoned());
  EXPECT_EQ(read_user_capacity(nullptr), ~std::uint64_t{0});
}

TEST(RuntimeHelpersTest, TheDeferredLogContextShowsTheSessionAsItIsWhenWritten) {
  auto registry = session_registry::SessionRegistry::create();
  auto handle = registry->reserve_session("ann", session_id(1)).value();
  auto identity = identity_of("ann");
  identity.display_name = "Ann";
  ASSERT_TRUE(registry->commit_session(handle, commit_of(identity, ipv4(192, 0, 2, 7))).has_value());

  auto context = defer_session_log_context(registry, handle);
  EXPECT_EQ(context(), "user=Ann ip=192.0.2.7");
  ASSERT_TRUE(registry->unregister_session(handle, false).has_value());
  EXPECT_EQ(context(), "user=- ip=-");
  auto later = defer_session_log_context(registry, handle);
  registry.reset();
  EXPECT_EQ(later(), "user=- ip=-");
}

TEST(RuntimeHelpersTest, OptionalSystemFilesAreTextAbsentOrAnError) {
  db::testing::TempDatabase temp;
  const std::string file = (temp.dir() / "if_inet6").string();
  {
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("fe800000000000000000000000000001 02 40 20 80 lo\n", out);
    std::fclose(out);
  }
  EXPECT_EQ(read_optional_system_file(file), OptionalFileText(std::string("fe800000000000000000000000000001 02 40 20 80 lo\n")));
  EXPECT_EQ(read_optional_system_file((temp.dir() / "missing").string()), OptionalFileText(std::nullopt));
  const auto directory = read_optional_system_file(temp.dir().string());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), "error_id=read-failed path=" + temp.dir().string() + " error=" + os_error::os_error_text(EISDIR));
}

}  // namespace
}  // namespace korvane::registered_login_runtime
