#pragma once
// Two real servers on loopback, each on its own data root and its own loopback address (also its
// server name) with a linked-server row for the other: the dialer dials every second, the
// listener only answers. Each has an Elite operator of its own name logged in, who reads the
// link notices. Failures are test failures: wrap prepare and serve in ASSERT_NO_FATAL_FAILURE.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "links/persistence/linked_server_admin.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_server_test.hpp"
#include "linked/link_outcome_notices.hpp"

namespace korvane::test_helpers {

inline constexpr std::string_view kLinkEndedLine = "KORVANE_SERVER_LINK_ENDED host=";

// One server of the pair: its loopback address, its data root, its client and console ports
// (held for the whole test), its process once started, and its operator once logged in.
struct PairServer {
  std::string ip;
  std::filesystem::path root;
  ReservedPort port_held;
  ReservedPort admin_port_held;
  std::optional<ServerProcess> process;
  std::unique_ptr<LoopbackFrameConnection> observer;
  std::string observer_name;
  std::uint16_t port() const { return port_held.port(); }
};

// A server of the given address, its ports held, not prepared yet.
inline PairServer pair_server(std::string ip) {
  return PairServer{.ip = std::move(ip), .root = {}, .port_held = ReservedPort(), .admin_port_held = ReservedPort(),
                    .process = {}, .observer = {}, .observer_name = {}};
}

// The operation log of `server` as written so far.
inline std::string operation_log(const PairServer& server) {
  std::ifstream file(server.root / "logs" / "operations.jsonl");
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A linked-server row of a data root: `dials` gives auto-reconnect at one second, else none;
// checked by password unless `authentication` says otherwise, dialled at `lan_address` if given.
inline void add_link_row(const db::MainDatabase& database, const std::string& host, std::uint16_t port, bool dials,
                         std::string_view remote_password,
                         server_link_persistence::LinkAuthMode authentication =
                             server_link_persistence::LinkAuthMode::Password,
                         std::optional<std::string> lan_address = std::nullopt) {
  server_link_persistence::CreateLinkedServerRequest create;
  create.hostname = host;
  create.port = port;
  create.password = protocol::SecretBytes("pair-secret");
  create.remote_password = protocol::SecretBytes(remote_password);
  create.authentication = authentication;
  create.lan_override_ip = std::move(lan_address);
  create.auto_reconnect = dials;
  create.reconnect_seconds = dials ? 1 : 30;
  ASSERT_TRUE(server_link_persistence::create_linked_server({database, nullptr}, create, true).has_value());
}

class LinkedPairFixture : public ::testing::Test {
 protected:
  using Adjust = std::function<void(open_nap_settings::OpenNapSettings&)>;
  using Rows = std::function<void(const db::MainDatabase&)>;

  // The data root of `server`, named `name`, with an Elite account for its operator (named after
  // the server, so that the two operators are two users of one network), the settings `adjust`
  // changes and whatever `rows` stores.
  void prepare(PairServer& server, const char* name, const Rows& rows, const Adjust& adjust = {}) {
    server.root = scratch / name;
    server.observer_name = std::string("watch-") + name;
    ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(
        server.root, server.port(),
        [&](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          serve_on_loopback(settings, server.port(), server.ip);
          settings.server_fqdn = server.ip;
          settings.display_name = name;
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          if (adjust) adjust(settings);
        },
        [&](const db::MainDatabase& database) {
          store_account(database, server.observer_name, "watch-pass", 4);
          rows(database);
        }));
  }

  // The dialer holds a row for the listener, with auto-reconnect at one second unless
  // `dials_at_start` is off (then it dials once its operator turns auto-reconnect on); the
  // listener a row for the dialer without it, checking the dialer's proof against
  // `remote_password`. `dialer_rows` adds to the dialer's data root, `adjust` to both settings.
  void prepare_pair(std::string_view remote_password, const Rows& dialer_rows = {}, const Adjust& adjust = {},
                    bool dials_at_start = true) {
    ASSERT_NO_FATAL_FAILURE(prepare(
        dialer, "dialer",
        [&](const db::MainDatabase& database) {
          add_link_row(database, listener.ip, listener.port(), dials_at_start, "pair-secret");
          if (dialer_rows) dialer_rows(database);
        },
        adjust));
    ASSERT_NO_FATAL_FAILURE(prepare(
        listener, "listener",
        [&](const db::MainDatabase& database) {
          add_link_row(database, dialer.ip, dialer.port(), false, remote_password);
        },
        adjust));
  }

  // The server on its data root, once it has written its banner, with its operator logged in.
  void serve(PairServer& server) {
    server.process.emplace(std::vector<std::string>{"serve", "--data-root", server.root.native(), "--admin-bind",
                                                    "127.0.0.1:" + std::to_string(server.admin_port_held.port())});
    ASSERT_TRUE(server.process->wait_for_err(std::string(kReadyBanner))) << server.process->err_text();
    server.observer = std::make_unique<LoopbackFrameConnection>(server.ip, server.port());
    ASSERT_TRUE(server.observer->send(2, client_login_payload(server.observer_name, "watch-pass")));
    const auto ack = server.observer->next(login_answer_bound());
    ASSERT_TRUE(ack && ack->type == 3) << server.process->err_text();
  }

  // The dialer's operator turns auto-reconnect on through the console: the dialer dials at once,
  // then every second after a link ends.
  void start_dialing() { set_dialing(true); }

  // Whether the dialer links within the forming bound of the limit (above the link's handshake
  // limit), as the listener's operator reads it in its link list or hears it. When the
  // listener hears instead that the dialer presented its own link id (the two drew the same
  // random id), the dialer stops dialing and is restarted on its data root, which draws another
  // id; `again` sets up once more what the test had on the dialer, and it dials again. At most
  // three restarts. The listener's notices up to the one heard are passed over.
  bool dialer_linked(const std::function<void()>& again = {}, std::chrono::seconds limit = link_event_bound()) {
    for (int restarts = 0;; ++restarts) {
      const LinkOutcomeHeard heard = link_outcome_listed_or_heard(*listener.observer, dialer.ip, limit);
      if (heard != LinkOutcomeHeard::own_link_id) return heard == LinkOutcomeHeard::linked;
      if (restarts == 3) return false;
      set_dialing(false);
      stop(dialer);
      dialer.observer.reset();
      dialer.process.reset();
      serve(dialer);
      if (again && !HasFailure()) again();
      if (!HasFailure()) start_dialing();
      if (HasFailure()) return false;
    }
  }

  static void stop(PairServer& server) {
    const ProcessResult served = server.process->finish_while_signalling(SIGTERM);
    EXPECT_EQ(served.exit_code, 0) << served.err;
  }

  // Whether the server's operator reads a notice (404) holding `text` within the limit.
  static bool notice_heard(PairServer& server, std::string_view text,
                           std::chrono::seconds limit = link_event_bound()) {
    const auto holds = [&](const LoopbackFrame& f) {
      return f.type == 404 && f.payload.find(text) != std::string::npos;
    };
    return server.observer->next_matching(holds, limit).has_value();
  }

  // How many of the notices still to read hold `text`: read up to the closed connection, so
  // only after the server stopped.
  static std::size_t notices_left_holding(PairServer& server, std::string_view text) {
    std::size_t count = 0;
    while (auto frame = server.observer->next(std::chrono::seconds(10))) {
      count += frame->type == 404 && frame->payload.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  // Whether either server writes a link-end line within the time given; both are read all along.
  bool link_end_within(std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (PairServer* server : {&dialer, &listener}) {
        if (server->process->wait_for_err(std::string(kLinkEndedLine), std::chrono::milliseconds(50))) return true;
      }
    }
    return false;
  }

  // What both servers wrote to standard error so far, read up to a short quiet spell.
  std::string both_stderr() {
    for (PairServer* server : {&dialer, &listener}) {
      (void)server->process->wait_for_err("\n\n", std::chrono::milliseconds(300));
    }
    return "dialer:\n" + dialer.process->err_text_so_far() + "\nlistener:\n" + listener.process->err_text_so_far();
  }

  // The console session of `server`, signed in once (its admin password turned on first).
  static std::vector<std::string> console_session(PairServer& server) {
    std::string failure;
    std::vector<std::string> session = sign_in_admin(server.admin_port_held.port(), failure);
    EXPECT_FALSE(session.empty()) << failure;
    return session;
  }

  // The linked-server list of `server` until its body matches `shape`, within a link event's
  // bound; the last body read either way.
  static std::string list_until(PairServer& server, const std::vector<std::string>& session,
                                const std::regex& shape, bool& matched) {
    const auto deadline = std::chrono::steady_clock::now() + link_event_bound();
    std::string body;
    matched = false;
    while (!matched && std::chrono::steady_clock::now() < deadline) {
      const HttpAnswer answer =
          http_request(server.admin_port_held.port(), "GET", "/api/v1/admin/linked-servers", session, "");
      EXPECT_EQ(answer.status, 200) << answer.body;
      body = answer.body;
      matched = std::regex_search(body, shape);
      // Between two reads, wait for the next link notice or a short while, whichever comes first.
      if (!matched) (void)notice_heard(server, "\x01", std::chrono::seconds(1));
    }
    return body;
  }

  // Auto-reconnect of the dialer's row for the listener, through its console (its password
  // turned on unless it already is).
  void set_dialing(bool on) {
    const std::uint16_t admin_port = dialer.admin_port_held.port();
    std::string failure;
    std::vector<std::string> session = sign_in_admin_again(admin_port, failure);
    if (session.empty()) session = sign_in_admin(admin_port, failure);
    ASSERT_FALSE(session.empty()) << failure;
    const std::string flag = on ? "true" : "false";
    const std::string body = R"({"hostname":")" + listener.ip + R"(","port":)" + std::to_string(listener.port()) +
                             R"(,"enabled":true,"autoReconnect":)" + flag + R"(,"reconnectSeconds":1})";
    const HttpAnswer changed = http_request(admin_port, "PUT", "/api/v1/admin/linked-servers", session, body);
    ASSERT_EQ(changed.status, 200) << changed.body;
  }

  ScratchDir scratch;
  PairServer dialer = pair_server("127.0.0.1");
  PairServer listener = pair_server("127.0.0.2");
};

}  // namespace korvane::test_helpers
