// The console family's PUT over a real main database, a real session registry and a running
// console session: the refusals that change nothing (If-Match, revision, the values, a name
// online), a speed change made in place, a rename that keeps the channel view, and a rename the
// registry refuses after the save, written as a diagnostic line.

#include "admin/settings/settings_families/console_family.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../state/session_registry/registry_test_support.hpp"
#include "../../../storage/db/temp_database.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/router.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "state/session_registry/session_registry.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_settings_families {
namespace console_family_test {

using admin_http::AdminResponse;

class ConsoleFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened) << opened.error().debug_string();
    database.emplace(*opened);
    ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "nap.example"));
    const auto loaded = stored();
    auto session = rt::block_on(runtime, console_bridge::open_console_session(
                                             registry, loaded.settings.console_username,
                                             loaded.settings.console_speed, false, chat));
    ASSERT_TRUE(session);
    first_snapshot = (*session)->snapshot();
    slot = std::make_shared<console_bridge::ConsoleSessionSlot>(std::move(*session));
    auto handles = std::make_shared<const ConsoleFamilyHandles>(
        ConsoleFamilyHandles{registry, slot, [this](std::string_view line) { lines.emplace_back(line); }, remote_users});
    admin_http::Router router;
    router.route(kRouteConsole, "PUT", console_settings_put_service(handles));
    router.extension(std::make_shared<const open_nap_settings::OpenNapSettingsControl>(*database, nullptr));
    service = std::move(router).into_service();
  }

  open_nap_settings::LoadedOpenNapSettings stored() { return open_nap_settings::load_open_nap_settings(*database).value(); }
  std::string revision() { return std::to_string(stored().revision); }
  AdminResponse put(std::string body, std::optional<std::string> if_match) {
    admin_http::AdminRequest request;
    request.method = "PUT";
    request.target = std::string(kRouteConsole);
    request.headers.add("Content-Type", "application/json");
    if (if_match) request.headers.add("If-Match", *if_match);
    request.body = std::move(body);
    request.request_extensions.insert(std::make_shared<const admin_http::AuthenticatedAdmin>());
    return rt::block_on(runtime, service(std::move(request)));
  }
  std::string body(std::string_view name, int speed) {
    return R"({"consoleUsername":")" + std::string(name) + R"(","consoleSpeed":)" + std::to_string(speed) + "}";
  }
  console_bridge::ConsoleSnapshot current() { return *rt::block_on(runtime, console_bridge::snapshot_console_session(*slot)); }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  std::shared_ptr<session_registry::SessionRegistry> registry = session_registry::SessionRegistry::create();
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users =
      std::make_shared<remote_user_directory::RemoteUserDirectory>();
  console_bridge::ConsoleChannelView view = channel_notifications::new_console_channel_view();
  console_bridge::ConsoleChat chat = std::make_shared<console_chat::ConsoleChatHistory>(view);
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  std::optional<console_bridge::ConsoleSnapshot> first_snapshot;
  const console_bridge::ConsoleSnapshot& first() const { return *first_snapshot; }
  std::shared_ptr<console_bridge::ConsoleSessionSlot> slot;
  std::vector<std::string> lines;
  admin_http::AdminService service;
};

TEST_F(ConsoleFamilyTest, RefusalsChangeNothing) {
  auto bob = session_registry::testing::commit_online_session(*registry, "bob", 1);
  remote_user_directory::RemoteUser far;
  far.nickname = "FarConsole";
  far.link = 1;
  far.server_id = 10;
  ASSERT_TRUE(remote_users->record_remote_user(far));
  const std::string at = revision();
  const struct {
    std::string body;
    std::optional<std::string> if_match;
    int status;
    std::string reply;
  } cases[] = {
      {body("Operator", 3), std::nullopt, 428, R"({"error":"if_match_required"})"},
      {body("Operator", 3), "999", 412, R"({"error":"revision_conflict"})"},
      {body("Operator", 11), at, 400, R"({"error":"invalid_console_settings"})"},
      {body("two words", 3), at, 400, R"({"error":"invalid_console_settings"})"},
      {body("BOB", 3), at, 400, R"({"error":"console_username_in_use"})"},
      {body("farconsole", 3), at, 400, R"({"error":"console_username_in_use"})"},  // a linked server's user
  };
  for (const auto& c : cases) {
    const AdminResponse answer = put(c.body, c.if_match);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.reply) << c.body;
  }
  EXPECT_EQ(revision(), at);
  EXPECT_EQ(current().handle, first().handle);
  EXPECT_TRUE(lines.empty());
}

TEST_F(ConsoleFamilyTest, ASpeedChangeIsMadeInPlaceAndARenameReplacesTheSession) {
  auto stream = view->subscribe();
  const std::string name = first().display_name;
  const AdminResponse faster = put(body(name, 4), revision());
  ASSERT_EQ(faster.status, 200) << faster.body;
  EXPECT_EQ(faster.body, R"({"revision":)" + revision() + R"(,"consoleUsername":")" + name + R"(","consoleSpeed":4})");
  EXPECT_EQ(current().handle, first().handle) << "the same session, so its channels stay";
  EXPECT_EQ(registry->snapshot_session(first().handle).value()->identity.link_speed, 4);

  // The same values again: saved, nothing live changes.
  ASSERT_EQ(put(body(name, 4), revision()).status, 200);
  EXPECT_EQ(current().handle, first().handle);

  const AdminResponse renamed = put(body("Operator", 4), revision());
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  const auto now = current();
  EXPECT_EQ(now.display_name, "Operator");
  EXPECT_EQ(now.link_speed, 4);
  EXPECT_FALSE(registry->session_is_active(first().handle).value());
  EXPECT_EQ(stored().settings.console_username, "Operator");
  ASSERT_TRUE(session_registry::try_send_user_egress(
      now.egress, session_registry::EgressMessage::plain_frames({protocol::Bytes::copy_of(
                      std::string("\x09\x00\xcd\x00", 4) + "bob hello")})));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::optional<console_bridge::ConsoleChannelMessage> heard;
  while (!heard && std::chrono::steady_clock::now() < deadline) {
    if (auto next = stream.try_recv()) heard = *next;
  }
  ASSERT_TRUE(heard) << "a subscription from before the rename goes on";
  EXPECT_EQ(heard->sender, "bob");
  EXPECT_TRUE(lines.empty());
}

TEST_F(ConsoleFamilyTest, ARenameTheRegistryRefusesAfterTheSaveIsWrittenAndAnswered200) {
  // Only the letter case changes: not somebody else's name, but the registry still holds the
  // folded name for the running console when the new session is opened.
  std::string shouted = first().display_name;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(shouted, first().display_name);
  const AdminResponse answer = put(body(shouted, first().link_speed), revision());
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(stored().settings.console_username, shouted);
  EXPECT_EQ(current().handle, first().handle);
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_CONSOLE_DEGRADED error_id=console-rename-not-registered"});
}

}  // namespace console_family_test
}  // namespace korvane::admin_settings_families
