// The console user's session at start: opened and given its place in the channel registry, so
// that it takes part in channels as any session does; an unreadable channel registry writes the
// activation line and the start goes on with the session open.
#include "app/bindings/console_bridge_bindings.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../storage/db/temp_database.hpp"
#include "admin/console/console_bridge/console_session.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/command_queries.hpp"
#include "state/context/context_construction.hpp"
#include "state/session_registry/session_registry.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::main {
namespace console_session_step_test {

class ConsoleSessionStepTest : public ::testing::Test {
 protected:
  // A start state whose context holds a fresh session registry and a channel service.
  void prepare() {
    registry_ = session_registry::SessionRegistry::create();
    lines_->clear();
    auto opened = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    runtime_bootstrap::SessionRuntimeContextInputs inputs;
    inputs.session_registry = registry_;
    inputs.server_name = "hub.example";
    inputs.frame_limit = 2048;
    auto built = runtime_bootstrap::new_session_runtime_context(std::move(inputs));
    ASSERT_TRUE(built.has_value());
    auto service = channel_list::start_channel_list_service(channel_list::ChannelListStart{
        *database_, 2048, protocol_text::ProtocolLocale::En, nullptr, nullptr, accounts::UserNameMode::Ascii});
    ASSERT_TRUE(service.has_value());
    built->channels = std::make_shared<channel_list::ChannelListService>(std::move(*service));
    runtime_bootstrap::RuntimeStartInputs start_inputs(*database_);
    start_inputs.write_line = [lines = lines_](std::string_view line) { lines->emplace_back(line); };
    start_ = std::make_shared<runtime_bootstrap::RuntimeStartState>(std::move(start_inputs),
                                                                     open_nap_settings::LoadedOpenNapSettings{});
    start_->service.context = std::move(*built);
  }

  void TearDown() override {
    if (registry_) (void)registry_->shutdown_session_registry();
  }

  // First, so that it outlives the console session's task.
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
  db::testing::TempDatabase db_;
  std::optional<db::MainDatabase> database_;
  std::shared_ptr<session_registry::SessionRegistry> registry_;
  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<runtime_bootstrap::RuntimeStartState> start_;
};

TEST_F(ConsoleSessionStepTest, TheConsoleSessionIsActivatedInTheChannelRegistry) {
  struct Case {
    std::string name;
    bool registry_readable;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"readable", true, {}},
      {"poisoned", false, {"KORVANE_CONSOLE_CHANNEL_DEGRADED activate error=channel membership lock is poisoned"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(prepare());
    const auto& channels = start_->service.context.channels->registry;
    if (!c.registry_readable) {
      try {
        (void)channels.state->with([](channel_membership::ChannelRegistryState&) -> int { throw 1; });
      } catch (int) {
      }
    }
    const auto opened = rt::block_on(runtime_, open_console_session_step(start_));
    ASSERT_TRUE(opened.has_value());
    ASSERT_NE(start_->service.context.console_session, nullptr);
    const auto snapshot = rt::block_on(runtime_, console_bridge::snapshot_console_session(
                                                     *start_->service.context.console_session));
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(*lines_, c.lines);
    if (c.registry_readable) {
      // A session the channel registry knows has a channel list, empty until it joins.
      const auto listed = channel_membership::list_session_channels_in_creation_order(channels, snapshot->handle);
      ASSERT_TRUE(listed.has_value());
      EXPECT_TRUE(listed->empty());
    }
    TearDown();
  }
}

}  // namespace console_session_step_test
}  // namespace korvane::main
