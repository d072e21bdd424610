// The service started in-process with the production bindings and its real client listener: a
// settings change saved while a user is logged in reaches that user's next command, without a
// restart.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/bindings/bindings.hpp"
#include "app/runtime/ordered_shutdown.hpp"
#include "app/runtime/runtime_start.hpp"
#include "clients/loopback_client.hpp"
#include "binary/reserved_port.hpp"
#include "data_roots/loopback_settings.hpp"
#include "message_types.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "settings/control/settings_apply.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::main {
namespace {

using test_helpers::LoopbackFrame;
using test_helpers::LoopbackFrameConnection;

constexpr auto kAnswerLimit = std::chrono::seconds(10);

// The NickServ notices of one private message to it, until the answer goes quiet.
std::vector<std::string> nickserv_answers(LoopbackFrameConnection& client, std::string_view text) {
  EXPECT_TRUE(client.send(protocol::kPrivateMessageType, "NickServ " + std::string(text)));
  std::vector<std::string> notices;
  while (auto frame = client.next(notices.empty() ? kAnswerLimit : std::chrono::milliseconds(500))) {
    if (frame->type == protocol::kPrivateMessageType) notices.push_back(frame->payload);
  }
  return notices;
}

bool contains(const std::vector<std::string>& texts, std::string_view part) {
  for (const auto& text : texts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

std::optional<LoopbackFrame> answer_of_type(LoopbackFrameConnection& client, std::initializer_list<std::uint16_t> types) {
  return client.next_matching(
      [&](const LoopbackFrame& frame) { return std::find(types.begin(), types.end(), frame.type) != types.end(); },
      kAnswerLimit);
}

TEST(LiveSettingsServe, ASavedChangeReachesALoggedInUserAtOnce) {
  ::umask(077);
  const auto dir = std::filesystem::temp_directory_path() / ("korvane-live-settings-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto database = db::schema::open_main_database(dir / "main.sqlite");
  ASSERT_TRUE(database) << database.error().message();
  const test_helpers::ReservedPort port_held;
  const std::uint16_t port = port_held.port();
  auto loaded = open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "live.example");
  ASSERT_TRUE(loaded) << loaded.error().message();
  open_nap_settings::OpenNapSettings settings = loaded->settings;
  test_helpers::serve_on_loopback(settings, port);
  settings.allow_unregistered = true;
  settings.unregistered_level = 1;
  settings.reconnect_cooldown_enabled = false;
  settings.max_ignore_list_entries = 0;
  settings.allow_register = false;
  settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
  auto saved = open_nap_settings::save_open_nap_settings(*database, static_cast<std::uint64_t>(loaded->revision),
                                                         settings, "test");
  ASSERT_TRUE(saved) << saved.error().message();

  runtime_bootstrap::RuntimeStartInputs inputs(*database);
  inputs.temp_base = dir;
  inputs.write_line = [](std::string_view) {};
  inputs.host_name = [] {
    return std::expected<std::string, runtime_bootstrap::startup_steps::HostNameUnavailable>("live.example");
  };
  inputs.processor_count = 4;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  const lib::ServiceBindings bindings = production_service_bindings();
  auto started = rt::block_on(runtime, runtime_bootstrap::start_server_runtime(std::move(inputs), bindings.runtime));
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_TRUE(started->settings_control.has_value());

  {
    LoopbackFrameConnection client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(protocol::kLoginType, "alice any-password 6699 \"live-client 1.0\" 3"));
    const auto ack = client.next(kAnswerLimit);
    ASSERT_TRUE(ack);
    ASSERT_EQ(ack->type, 3) << ack->payload;

    // Under the start's settings: no ignore limit, no self-registration.
    ASSERT_TRUE(client.send(protocol::kIgnoreAddType, "first"));
    const auto added = answer_of_type(client, {322, 324});
    ASSERT_TRUE(added);
    EXPECT_EQ(added->type, 322);
    (void)nickserv_answers(client, "register secret9");
    EXPECT_TRUE(contains(nickserv_answers(client, "register secret9"), "permission denied"));

    settings.max_ignore_list_entries = 1;
    settings.allow_register = true;
    settings.motd = "fresh words of the day";
    settings.local2global_moderator_only = !settings.local2global_moderator_only;
    auto applied = open_nap_settings::save_and_apply_server_settings(
        *started->settings_control, static_cast<std::uint64_t>(saved->revision), settings, "test");
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(started->context.local2global->load(),
              open_nap_settings::pack_local2global(settings.local2global_moderator_only,
                                                   settings.local2global_external_address));

    ASSERT_TRUE(client.send(protocol::kIgnoreAddType, "second"));
    const auto refused = answer_of_type(client, {322, 324});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, 324);
    EXPECT_EQ(refused->payload, "second");
    (void)nickserv_answers(client, "register secret8");
    const auto registered = nickserv_answers(client, "register secret8");
    EXPECT_FALSE(contains(registered, "permission denied"));
    EXPECT_TRUE(contains(registered, "registered an account")) << ::testing::PrintToString(registered);

    // The next login is welcomed with the saved message of the day.
    LoopbackFrameConnection next(port);
    ASSERT_TRUE(next.send(protocol::kLoginType, "bob any-password 6699 \"live-client 1.0\" 3"));
    std::vector<std::string> motd;
    while (auto frame = next.next(motd.empty() ? kAnswerLimit : std::chrono::milliseconds(500))) {
      if (frame->type == 621) motd.push_back(frame->payload);
    }
    EXPECT_TRUE(contains(motd, "fresh words of the day")) << ::testing::PrintToString(motd);
  }

  runtime_bootstrap::ShutdownOptions options{bindings.runtime.shutdown, runtime_bootstrap::kConfiguredLinksDeadline,
                                             [](std::string_view) {}};
  (void)rt::block_on(runtime, runtime_bootstrap::shutdown_server_runtime(*started, options));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvane::main
