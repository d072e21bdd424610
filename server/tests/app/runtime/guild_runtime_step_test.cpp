#include "app/runtime/guild_runtime_step.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "../../storage/db/temp_database.hpp"
#include "guild/relay/guild_local_server.hpp"
#include "guild/service/guild_runtime_handle.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "settings/record/settings_construction.hpp"
#include "state/context/session_runtime_context.hpp"
#include "state/session_registry/session_registry.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::runtime_bootstrap {
namespace {

LiveSettings settings_named(std::string name, std::string display) {
  auto settings = open_nap_settings::default_open_nap_settings(name).value();
  settings.server_fqdn = std::move(name);
  settings.display_name = std::move(display);
  return std::make_shared<const open_nap_settings::OpenNapSettings>(std::move(settings));
}

// The guild delivers to users of linked servers through the context's link routes, as a local
// sender's private message goes: without them a guild user's message to a linked user was lost.
TEST(GuildLocalServerOf, DeliversThroughTheContextsRegistryAndLinkRoutes) {
  SessionRuntimeContext context;
  context.session_registry = session_registry::SessionRegistry::create();
  context.link_route_hook = std::make_shared<session_registry::LinkRouteHook>();
  context.frame_limit = 2048;
  const auto local = guild_local_server_of(context);
  EXPECT_EQ(local->delivery.registry, context.session_registry);
  EXPECT_EQ(local->delivery.link_route_hook, context.link_route_hook);
  EXPECT_EQ(local->delivery.max_payload, 2048U);
  EXPECT_EQ(local->lookup.registry, context.session_registry);
}

TEST(GuildIdentityFollower, GivesTheGuildEachSavedNameAndEndsWithTheSettings) {
  db::testing::TempDatabase temp;
  auto database = db::schema::open_main_database(temp.path()).value();
  auto service = guild::new_guild_service(guild::GuildServiceInputs{database, {"first", ""}});
  ASSERT_TRUE(service);
  auto handle = std::make_shared<guild::GuildRuntimeHandle>(service);
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  auto [sender, receiver] = rt::watch::channel<LiveSettings>(settings_named("first", ""));
  auto follower = rt::spawn(runtime, run_guild_identity_follower(handle, std::move(receiver)));
  struct Case {
    std::string name, display, abbreviation;
  };
  const Case cases[] = {
      {"second", "abc", "abc"},
      {"second", std::string(17, 'x'), ""},
      {"third", "has space", ""},
      {"third", "-", ""},
  };
  for (const auto& c : cases) {
    sender.send(settings_named(c.name, c.display));
    const guild::GuildLocalIdentity expected{c.name, c.abbreviation};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (guild::read_guild_local_identity(*service) != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(guild::read_guild_local_identity(*service), expected) << c.display;
  }
  { auto gone = std::move(sender); }
  EXPECT_TRUE(rt::block_on(runtime, follower.join()).has_value());
}

}  // namespace
}  // namespace korvane::runtime_bootstrap
