#pragma once
// The login pipeline's test fixture: a session runtime context over an account store, the
// attempts it runs and what each session got, and readers of the frames a session was sent.

#include "commands/login/pipeline/login_pipeline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "../../../storage/accounts/account_test_fixture.hpp"
#include "settings/access_rules/access_rule_store.hpp"
#include "state/client_stats/client_stats.hpp"
#include "state/observability/counters/activity_counters.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/random_uuid.hpp"
#include "commands/login/decision/recent_address_window.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/login/consent/consent_store.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "commands/operator_notices/bans/ban_reflection.hpp"
#include "network/client_session/session/login_hand_off.hpp"
#include "settings/record/settings_construction.hpp"
#include "protocol/text/catalog.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "state/context/context_construction.hpp"
#include "state/context/context_installers.hpp"
#include "state/session_registry/lifecycle/session_registration.hpp"
#include "shares/repository/share_repository.hpp"
#include "shares/runtime/share_runtime.hpp"
#include "shares/runtime/share_session.hpp"

namespace korvane::login_pipeline {
namespace login_pipeline_test {

using open_nap_session::LoginAnswer;
using open_nap_session::RegisteredLoginRejection;

// What one login attempt sends.
struct Attempt {
  std::string nick = "alice";
  std::string password = "pw-alice";
  std::string client = "nap v1.0";
  std::uint16_t data_port = 6699;
  std::array<std::uint8_t, 4> address{192, 0, 2, 10};
  bool utf8 = true;
};

// What the session got: the answer (none when the login was abandoned) and its egress queue.
struct Outcome {
  std::optional<LoginAnswer> answer;
  std::optional<session_registry::EgressReceiver> egress;

  std::string reply_text() const {
    if (!answer || !answer->reply) return {};
    return std::string(answer->reply->view().substr(4));
  }
};

class LoginPipelineTest : public accounts::testing::AccountStoreTest {
 protected:
  void SetUp() override {
    AccountStoreTest::SetUp();
    runtime_bootstrap::SessionRuntimeContextInputs inputs;
    inputs.session_registry = session_registry::SessionRegistry::create();
    inputs.server_name = "nap.example";
    inputs.frame_limit = 2048;
    inputs.locale = protocol_text::ProtocolLocale::En;
    auto built = runtime_bootstrap::new_session_runtime_context(std::move(inputs));
    ASSERT_TRUE(built);
    context = runtime_bootstrap::with_primary_component(std::move(*built), db(), nullptr);
    auto auth = login_auth::LoginAuthService::create(db(), 2, 2);
    ASSERT_TRUE(auth);
    context = runtime_bootstrap::with_late_command_handle(std::move(context), *auth);
    auto settings = open_nap_settings::default_open_nap_settings("nap.example");
    ASSERT_TRUE(settings);
    context.settings = std::make_shared<const open_nap_settings::OpenNapSettings>(std::move(*settings));
    // No reconnect cooldown: several refusals from one address follow each other here.
    open_nap_settings::set_login_rate_cell(*context.cells.login_rate,
                                           open_nap_settings::LoginRateLimits{3, 0, false});

    handlers.notices.registry = context.session_registry;
    handlers.notices.console_nick = context.cells.console_username;
    handlers.notices.server_name = open_nap_settings::SavedServerName("nap.example");
    handlers.notices.max_payload = 2048;
    handlers.lookup.registry = context.session_registry;
    handlers.lookup.directory = context.remote_users;
    handlers.lookup.console_nick = context.cells.console_username;
    handlers.lookup.max_payload = 2048;
    handlers.reconnect_window = std::make_shared<login::RecentAddressWindow>();
    handlers.login_rate_limits = context.cells.login_rate;
    client_settings.allow_unregistered = true;
    client_settings.unregistered_level = 1;
    client_settings.motd = "Welcome, $user$\nsecond line";
  }

  // Runs one login to its end, with the session's answer queue kept open (or closed first).
  Outcome login(const Attempt& attempt, LoginOptions options = {}, bool session_gone = false) {
    auto channel = session_registry::create_client_egress(64000);
    auto [answers, answer_receiver] = rt::mpsc::bounded<LoginAnswer>(1);
    auto request = std::make_shared<open_nap_session::LoginRequest>(channel.egress, std::move(answers));
    request->settings.settings = client_settings;
    request->message.nick = protocol::Bytes::copy_of(attempt.nick);
    request->message.password = protocol::SecretBytes(protocol::Bytes::copy_of(attempt.password));
    request->message.client = protocol::Bytes::copy_of(attempt.client);
    request->message.port = attempt.data_port;
    request->message.speed = 3;
    request->record.local_address.port = 8888;
    request->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    request->session_id[15] = ++sessions;
    request->utf8 = attempt.utf8;
    open_nap_session::SessionCommand command;
    command.kind = open_nap_session::SessionCommandKind::Login;
    command.client_address.ip.bytes = {attempt.address[0], attempt.address[1], attempt.address[2], attempt.address[3]};
    command.client_address.port = 40000;
    command.login = std::move(request);
    if (session_gone) {
      auto dropped = std::move(answer_receiver);
    }
    options.diagnostics = &diagnostics;
    rt::block_on(runtime, execute_login_command(std::make_shared<const runtime_bootstrap::SessionRuntimeContext>(context),
                                                handlers, std::move(command), nullptr, options));
    Outcome outcome;
    if (!session_gone) {
      auto received = answer_receiver.try_recv();
      if (received) outcome.answer = std::move(*received);
    }
    outcome.egress.emplace(std::move(channel.receiver));
    return outcome;
  }

  // The access rules read from the test's database, and one rule in them.
  void install_access_rules() {
    context = runtime_bootstrap::with_access_rules(
        std::move(context), std::make_shared<const access_rules::LoginAccessRules>(access_rules::LoginAccessRules{db(), {}}));
  }
  // Written through the database's writer, as the store writes them: a login that follows sees them.
  void add_access_rule(std::string_view value, std::string_view kind, std::string_view action, bool enabled = true) {
    auto writer = db().writer();
    ASSERT_TRUE(writer.has_value());
    auto added = db::execute_statement(
        writer->connection(), "INSERT INTO access_control_rules (value, kind, action, enabled) VALUES (?1, ?2, ?3, ?4)",
        {value, kind, action, enabled ? 1 : 0});
    ASSERT_TRUE(added.has_value());
  }
  void remove_access_rules() {
    auto writer = db().writer();
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(db::execute_batch(writer->connection(), "DELETE FROM access_control_rules").has_value());
  }

  // Whether the nickname can be reserved now: nothing of a login holds it.
  bool name_is_free(std::string_view key) {
    session_registry::SessionId probe{};
    probe.bytes[0] = 0xEE;
    probe.bytes[15] = ++sessions;
    auto reserved = context.session_registry->reserve_session(key, probe);
    if (!reserved) return false;
    (void)context.session_registry->unregister_session(*reserved, false);
    return true;
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  runtime_bootstrap::SessionRuntimeContext context;
  login_handlers::LoginHandlerContext handlers;
  open_nap_settings::ClientProtocolSettings client_settings;
  std::ostringstream diagnostics;
  std::uint8_t sessions = 0;
};

inline std::string payload(const protocol::Bytes& frame) { return std::string(frame.view().substr(4)); }
inline std::uint16_t type_of(const protocol::Bytes& frame) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame.view()[2]) |
                                    (static_cast<std::uint8_t>(frame.view()[3]) << 8));
}

// The frames of one reply, in order: each its type and payload.
inline std::vector<std::pair<std::uint16_t, std::string>> reply_frames(const Outcome& outcome) {
  std::vector<std::pair<std::uint16_t, std::string>> frames;
  if (!outcome.answer || !outcome.answer->reply) return frames;
  std::string_view rest = outcome.answer->reply->view();
  while (rest.size() >= 4) {
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<std::uint8_t>(rest[i])); };
    const std::size_t length = byte(0) | (byte(1) << 8);
    const auto type = static_cast<std::uint16_t>(byte(2) | (byte(3) << 8));
    frames.emplace_back(type, std::string(rest.substr(4, length)));
    rest.remove_prefix(std::min(rest.size(), 4 + length));
  }
  return frames;
}

// The payloads of the 404 notices waiting in a session's queue that contain `needle`.
inline std::vector<std::string> notices_containing(Outcome& session, std::string_view needle) {
  std::vector<std::string> found;
  while (auto message = session.egress->try_take()) {
    for (const auto& frame : message->frames) {
      if (type_of(frame) == 404 && payload(frame).find(needle) != std::string::npos) found.push_back(payload(frame));
    }
  }
  return found;
}

}  // namespace login_pipeline_test
}  // namespace korvane::login_pipeline
