#pragma once
// One real server of a linked-servers test: its loopback address (also its server name), its data
// root, its client port (held for the whole test), its process once started, and an Elite
// operator logged in to it who reads the link notices.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"

namespace korvane::test_helpers {

struct LinkedServer {
  std::string ip;
  std::filesystem::path root;
  ReservedPort port_held;
  std::optional<ServerProcess> process;
  std::unique_ptr<LoopbackFrameConnection> observer;
  std::string observer_name;
  std::string admin_bind;  // where its console listens; empty: any free loopback port
  std::uint64_t stats_push_secs = 0;  // how often it pushes the network's totals; 0: the default
  std::uint16_t port() const { return port_held.port(); }
};

inline LinkedServer linked_server_at(std::string ip) {
  return LinkedServer{
      .ip = std::move(ip), .root = {}, .port_held = ReservedPort(), .process = {}, .observer = {}, .observer_name = {}, .admin_bind = {}, .stats_push_secs = 0};
}

// The data root at `root`, with an Elite account for the observer and the linked-server rows
// `rows` writes; `settings_too` may change the settings after these. Servers whose links exchange
// their users need observers of different names: a name on both sides of a link is a collision
// that ends both sessions.
inline void prepare_linked_server(LinkedServer& server, std::filesystem::path root, const char* name,
                                  const std::function<void(const db::MainDatabase&)>& rows,
                                  std::string observer_name = "watcher",
                                  const std::function<void(open_nap_settings::OpenNapSettings&)>& settings_too = {}) {
  server.root = std::move(root);
  server.observer_name = std::move(observer_name);
  ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(
      server.root, server.port(),
      [&](open_nap_settings::OpenNapSettings& settings) {
        admit_unregistered_users(settings);
        serve_on_loopback(settings, server.port(), server.ip);
        settings.server_fqdn = server.ip;
        settings.display_name = name;
        settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        if (server.stats_push_secs != 0) settings.stats_push_secs = server.stats_push_secs;
        if (settings_too) settings_too(settings);
      },
      [&](const db::MainDatabase& database) {
        store_account(database, server.observer_name, "watch-pass", 4);
        rows(database);
      }));
}

// The server on its data root, once it has written its banner, with its observer logged in; its
// console on `admin_bind`, else on the server's own `admin_bind`, else on any free loopback port.
inline void serve_linked_server(LinkedServer& server, const std::string& admin_bind = {}) {
  const std::string bind = !admin_bind.empty() ? admin_bind : !server.admin_bind.empty() ? server.admin_bind : "127.0.0.1:0";
  server.process.emplace(std::vector<std::string>{"serve", "--data-root", server.root.native(), "--admin-bind", bind});
  ASSERT_TRUE(server.process->wait_for_err(std::string(kReadyBanner))) << server.process->err_text();
  server.observer = std::make_unique<LoopbackFrameConnection>(server.ip, server.port());
  ASSERT_TRUE(server.observer->send(2, client_login_payload(server.observer_name, "watch-pass")));
  const auto ack = server.observer->next(login_answer_bound());
  ASSERT_TRUE(ack && ack->type == 3) << server.ip << "'s observer read "
                                     << (ack ? std::to_string(ack->type) + " " + ack->payload : "nothing")
                                     << " for its login\n"
                                     << server.process->err_text();
}

inline void stop_linked_server(LinkedServer& server) {
  const ProcessResult served = server.process->finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0) << served.err;
}

// Whether the server's observer reads a notice (404) holding `text` within the limit.
inline bool linked_notice_heard(LinkedServer& server, std::string_view text, std::chrono::seconds limit) {
  const auto holds = [&](const LoopbackFrame& f) { return f.type == 404 && f.payload.find(text) != std::string::npos; };
  return server.observer->next_matching(holds, limit).has_value();
}

}  // namespace korvane::test_helpers
