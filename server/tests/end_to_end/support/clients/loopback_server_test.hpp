#pragma once
// What most end-to-end tests share: the login a test client sends, a data root that admits
// unregistered users, accounts stored in it, and the fixture that serves such a data root with the
// real binary and logs clients in to it.

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "storage/accounts/account_registration.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/random_uuid.hpp"
#include "loopback_client.hpp"
#include "deadline_poll.hpp"
#include "loopback_http.hpp"
#include "data_roots/loopback_data_root.hpp"
#include "binary/reserved_port.hpp"
#include "data_roots/scratch_dir.hpp"
#include "binary/server_process.hpp"

namespace korvane::test_helpers {

// A test client's login (message 2): nickname, password, data port (0 behind a firewall), client
// name and link speed.
inline std::string client_login_payload(std::string_view nick, std::string_view password = "any-password",
                                        std::uint16_t data_port = 6699) {
  return std::string(nick) + " " + std::string(password) + " " + std::to_string(data_port) +
         " \"e2e-client 1.0\" 3";
}

// A login of the name once an earlier session of it is gone: the connection and the first answer
// that is not a refusal saying the name is still in use (either text, depending on how far the
// earlier session's end has got: a registered user's name stays taken until its account is
// written back, after whois already shows it gone), tried again on a new connection within the
// bound.
struct LoginOnceFree {
  std::unique_ptr<LoopbackFrameConnection> client;
  std::optional<LoopbackFrame> answer;
};
inline LoginOnceFree login_once_name_free(const std::string& ip, std::uint16_t port, std::string_view nick,
                                          std::string_view password, std::chrono::steady_clock::duration bound) {
  LoginOnceFree login;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    login.client = std::make_unique<LoopbackFrameConnection>(ip, port);
    login.client->send(2, client_login_payload(nick, password));
    login.answer = login.client->next(std::chrono::seconds(10));
    const bool name_still_in_use =
        login.answer && login.answer->type == 0 &&
        (login.answer->payload == "Already logged in" || login.answer->payload == "Another user with this name is online");
    if (!name_still_in_use) return login;
    ::usleep(20000);
  }
  return login;
}

// Unregistered users log in at level User. Every test client comes from 127.0.0.1, so the
// reconnect cool-down is off: a refusal must not hold the next login back.
inline void admit_unregistered_users(open_nap_settings::OpenNapSettings& settings) {
  settings.allow_unregistered = true;
  settings.unregistered_level = 1;
  settings.reconnect_cooldown_enabled = false;
}

// A server that takes bursts of logins from one address: unregistered users as above, no limit
// per address or per minute, and room for every session.
inline void admit_login_bursts(open_nap_settings::OpenNapSettings& settings) {
  admit_unregistered_users(settings);
  settings.max_connections_per_ip = 0;
  settings.max_new_logins_per_minute = 0;
  settings.max_sessions = 65535;
}

// A stored account of the data root, with the id given or a random one.
inline void store_account(const db::MainDatabase& database, std::string_view name, std::string_view password,
                          std::uint8_t level, std::int64_t state_bits = 0,
                          std::optional<accounts::AccountId> given_id = std::nullopt) {
  accounts::AccountWrite write;
  write.level = level;
  write.username = std::string(name);
  write.credential = protocol::SecretBytes(protocol::Bytes::copy_of(password));
  write.created_by = "e2e";
  write.last_set_by = "e2e";
  write.state_bits = state_bits;
  auto id = given_id ? std::expected<db::RowId, db::StoreError>(*given_id) : db::random_uuid_v4();
  ASSERT_TRUE(id);
  write.new_id = *id;
  auto registered = accounts::register_or_update_account(database, write);
  ASSERT_TRUE(registered) << registered.error().debug_string();
}

// The real binary serving a data root of the test's own on a loopback port held for the test. Failures are
// test failures: wrap prepare, serve and start in ASSERT_NO_FATAL_FAILURE.
class LoopbackServerTest : public ::testing::Test {
 protected:
  using Adjust = std::function<void(open_nap_settings::OpenNapSettings&)>;
  using WithDatabase = std::function<void(const db::MainDatabase&)>;

  // The data root, as prepare_loopback_data_root makes it.
  void prepare(const Adjust& adjust, const WithDatabase& with_database = {}) {
    root = scratch / "root";
    port = client_port_held.port();
    prepare_loopback_data_root(root, port, adjust, with_database);
  }

  // The server on the prepared data root, once it has written its banner.
  void serve() {
    server.emplace(std::vector<std::string>{"serve", "--data-root", root.native(), "--admin-bind", "127.0.0.1:0"});
    ASSERT_TRUE(server->wait_for_err(std::string(kReadyBanner))) << server->err_text();
  }

  // The server on the prepared data root with its console on a loopback port of its own, once the
  // console answers.
  void serve_console() {
    admin_port = admin_port_held.port();
    server.emplace(std::vector<std::string>{"serve", "--data-root", root.native(), "--admin-bind",
                                            "127.0.0.1:" + std::to_string(admin_port)});
    ASSERT_TRUE(server->wait_for_err(std::string(kReadyBanner))) << server->err_text();
    const auto answers = [&] { return test_helpers::http_request(admin_port, "GET", "/api/v1/ready").status != 0; };
    if (holds_within(answer_bound(std::chrono::seconds(10)), answers, std::chrono::milliseconds(100))) return;
    FAIL() << "the console never answered: " << server->err_text();
  }

  void start(const Adjust& adjust, const WithDatabase& with_database = {}) {
    ASSERT_NO_FATAL_FAILURE(prepare(adjust, with_database));
    serve();
  }

  // A client whose login the server acknowledged (message 3). Failures are recorded, not fatal:
  // check HasFailure() before relying on the client.
  std::unique_ptr<LoopbackFrameConnection> log_in(std::string_view nick, std::string_view password = "any-password",
                                                  std::uint16_t data_port = 6699) {
    auto client = std::make_unique<LoopbackFrameConnection>(port);
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(client->send(2, client_login_payload(nick, password, data_port)));
    const auto ack = client->next(login_answer_bound());
    EXPECT_TRUE(ack) << server->err_text();
    if (ack) {
      EXPECT_EQ(ack->type, 3) << ack->payload;
    }
    return client;
  }

  // The first answer to a login of the name once an earlier session of it is gone (see
  // login_once_name_free), within 5 s.
  std::optional<LoopbackFrame> login_answer_once_free(std::string_view nick, std::string_view password) {
    return login_once_name_free("127.0.0.1", port, nick, password, std::chrono::seconds(5)).answer;
  }

  static std::optional<LoopbackFrame> next_of_type(
      LoopbackFrameConnection& client, std::uint16_t type,
      std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
    return client.next_matching([type](const LoopbackFrame& frame) { return frame.type == type; }, limit);
  }

  // Whether a frame of the type with exactly this payload comes (others before it are passed over).
  static bool heard(LoopbackFrameConnection& client, std::uint16_t type, std::string_view payload,
                    std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
    return client
        .next_matching([&](const LoopbackFrame& frame) { return frame.type == type && frame.payload == payload; },
                       limit)
        .has_value();
  }
  // Whether a frame of any type whose payload holds the text comes.
  static bool heard_text(LoopbackFrameConnection& client, std::string_view text,
                         std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
    return client
        .next_matching([&](const LoopbackFrame& frame) { return frame.payload.find(text) != std::string::npos; },
                       limit)
        .has_value();
  }

  // Terminates the server; it must stop with exit code 0.
  void stop() {
    const ProcessResult served = server->finish_while_signalling(SIGTERM);
    EXPECT_EQ(served.exit_code, 0) << served.err;
  }

  ScratchDir scratch;
  std::filesystem::path root;
  // The client port and the console's, held for the whole test, so that nothing else can take
  // them before the server binds them or while it restarts.
  ReservedPort client_port_held;
  ReservedPort admin_port_held;
  std::uint16_t port = 0;
  std::uint16_t admin_port = 0;  // set by serve_console
  std::optional<ServerProcess> server;
};

}  // namespace korvane::test_helpers
