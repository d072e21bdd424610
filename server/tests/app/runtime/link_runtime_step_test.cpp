#include "app/runtime/link_runtime_step.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "../../storage/db/temp_database.hpp"
#include "app/runtime/runtime_start.hpp"
#include "links/runtime/link_runtime.hpp"
#include "network/client_listener/listener_shared_context.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "settings/record/settings_construction.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::runtime_bootstrap {
namespace {

// The step installs an initial-synchronisation source over the registries the start made: it
// reads the database, the sessions, the remote users and the channels, and stops only at the
// share runtime this start has not got.
TEST(LinkRuntimeStep, InstallsASyncSourceOverTheRunningRegistries) {
  db::testing::TempDatabase temp;
  auto database = db::schema::open_main_database(temp.path()).value();
  auto settings = open_nap_settings::default_open_nap_settings("hub.example").value();
  auto start = std::make_shared<RuntimeStartState>(RuntimeStartInputs(database),
                                                   open_nap_settings::LoadedOpenNapSettings{settings});
  start->link_settings = std::make_shared<const server_link_persistence::ServerLinkSettings>();
  auto registry = session_registry::SessionRegistry::create();
  start->service.context.session_registry = registry;
  start->service.context.remote_users =
      std::make_shared<remote_user_directory::RemoteUserDirectory>(registry->login_ownership_lock());
  auto channels = channel_list::start_channel_list_service(channel_list::ChannelListStart{
      database, 65535, protocol_text::ProtocolLocale::En, nullptr, nullptr, accounts::UserNameMode::Ascii});
  ASSERT_TRUE(channels.has_value());
  start->service.channel_list = std::make_shared<channel_list::ChannelListService>(std::move(*channels));
  start->listener_context = std::make_shared<open_nap_listener::ListenerSharedContext>(
      30000, rt::watch::channel<bool>(false).second);

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  ASSERT_TRUE(rt::block_on(runtime, assemble_link_runtime_step(start)).has_value());
  ASSERT_TRUE(start->link_runtime);
  EXPECT_EQ(start->link_runtime->listener_context().lock(), start->listener_context);
  EXPECT_TRUE(start->link_runtime->draw_challenge().has_value());
  const auto& source = start->link_runtime->sync_source();
  ASSERT_TRUE(source);
  auto snapshot = source->build_initial_sync_snapshot();
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error(), "share-epoch");
  EXPECT_TRUE(source->list_online_names().value().empty());
  EXPECT_FALSE(source->read_online_user("alice").value().has_value());
}

}  // namespace
}  // namespace korvane::runtime_bootstrap
