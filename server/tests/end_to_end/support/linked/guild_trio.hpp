#pragma once
// Three real servers that list each other as guild peers: alpha, beta and gamma on loopback,
// each data root holding the other two with a shared key per pair, dialled at 127.0.0.1 on the
// other's client port (every port held by the test). Each may be started, killed, stopped and
// started again on the same data root; its admin HTTP listener sits on a loopback port of its
// own and is signed in on demand. Failures are test failures: wrap the calls in
// ASSERT_NO_FATAL_FAILURE. No test framework state beyond gtest's, so a benchmark may use it.

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "links/persistence/guild_peer_rows.hpp"
#include "clients/loopback_admin.hpp"
#include "data_roots/loopback_data_root.hpp"
#include "clients/loopback_http.hpp"
#include "binary/reserved_port.hpp"
#include "data_roots/scratch_dir.hpp"
#include "binary/server_process.hpp"

namespace korvane::test_helpers {

struct GuildMember {
  std::string name;
  std::string abbreviation;
  ReservedPort client_port;
  ReservedPort admin_port;
  std::filesystem::path root;
  std::optional<ServerProcess> process;
  std::vector<std::string> session;  // the signed-in admin's header lines
  bool password_set = false;
};

// The key alpha and beta share (the same text whichever side asks).
inline std::string guild_pair_key(std::string_view a, std::string_view b) {
  return a < b ? std::string(a) + "-" + std::string(b) + "-shared-key-0123456789"
               : std::string(b) + "-" + std::string(a) + "-shared-key-0123456789";
}

inline std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class GuildTrio {
 public:
  GuildTrio() {
    members_[0].name = "alpha";
    members_[0].abbreviation = "Al";
    members_[1].name = "beta";
    members_[1].abbreviation = "Bt";
    members_[2].name = "gamma";
    members_[2].abbreviation = "Gm";
  }

  GuildMember& operator[](std::size_t index) { return members_[index]; }
  static constexpr std::size_t size() { return 3; }

  // Every data root made; `key_for` may give another key for a (holder, peer) pair,
  // `with_database` may store more in a member's database (by its index), and `with_settings`
  // may change every member's settings after the guild's own.
  void prepare(const std::function<std::string(std::string_view, std::string_view)>& key_for = {},
               const std::function<void(std::size_t, const db::MainDatabase&)>& with_database = {},
               const std::function<void(open_nap_settings::OpenNapSettings&)>& with_settings = {}) {
    std::size_t index = 0;
    for (auto& member : members_) {
      member.root = scratch_ / member.name;
      ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(
          member.root, member.client_port.port(),
          [&](open_nap_settings::OpenNapSettings& settings) {
            settings.server_fqdn = member.name;
            settings.display_name = member.abbreviation;
            settings.allow_unregistered = true;
            settings.unregistered_level = 1;
            // Every client comes from 127.0.0.1: a refused login must not hold the next back.
            settings.reconnect_cooldown_enabled = false;
            settings.enable_msgserv = true;
            if (with_settings) with_settings(settings);
          },
          [&](const db::MainDatabase& database) {
            for (const auto& other : members_) {
              if (other.name == member.name) continue;
              server_link_persistence::GuildPeerRequest peer;
              peer.hostname = other.name;
              peer.port = other.client_port.port();
              peer.connect_host = "127.0.0.1";
              peer.enabled = true;
              peer.auto_reconnect = true;
              const std::string key = key_for ? key_for(member.name, other.name) : guild_pair_key(member.name, other.name);
              peer.key = protocol::SecretBytes(key);
              ASSERT_TRUE(server_link_persistence::create_guild_peer(database, peer).has_value());
            }
            if (with_database) with_database(index, database);
          }));
      ++index;
    }
  }

  // The server on its data root, once it has written its banner.
  void serve(std::size_t index) {
    start(index);
    ASSERT_NO_FATAL_FAILURE(until_ready(index));
  }

  // The server started on its data root, not waited for: servers started one after the other
  // this way start in the same instant. From the test's main thread (a server ends with the
  // thread that started it).
  void start(std::size_t index) {
    GuildMember& member = members_[index];
    member.process.emplace(std::vector<std::string>{"serve", "--data-root", member.root.native(), "--admin-bind",
                                                    "127.0.0.1:" + std::to_string(member.admin_port.port())});
    member.session.clear();
  }

  // Until the started server has written its banner.
  void until_ready(std::size_t index) {
    GuildMember& member = members_[index];
    ASSERT_TRUE(member.process->wait_for_err(std::string(kReadyBanner))) << member.process->err_text();
  }

  bool wait_for(std::size_t index, const std::string& text, std::chrono::milliseconds limit = guild_event_bound()) {
    return members_[index].process->wait_for_err(text, limit);
  }

  // Until the text has been written `times` times, within the bound.
  bool wait_for_count(std::size_t index, std::string_view text, std::size_t times,
                      std::chrono::milliseconds limit = guild_event_bound()) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto& process = *members_[index].process;
    while (count_of(process.err_text(), text) < times) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // A text no line holds: reads what has come meanwhile, for at most a tenth of a second.
      (void)process.wait_for_err("\n\x01never\x01", std::min(left, std::chrono::milliseconds(100)));
    }
    return true;
  }

  const std::string& err(std::size_t index) { return members_[index].process->err_text(); }

  // An admin request as the signed-in administrator (signed in at the first call after a start).
  HttpAnswer admin(std::size_t index, std::string_view method, std::string_view target, std::string_view body = {},
                   const std::vector<std::string>& extra_headers = {}) {
    GuildMember& member = members_[index];
    const std::uint16_t port = member.admin_port.port();
    if (member.session.empty()) {
      std::string failure;
      if (!member.password_set) {
        member.session = sign_in_admin(port, failure);
        member.password_set = !member.session.empty();
      } else {
        const HttpAnswer signed_in = http_request(port, "POST", "/api/v1/auth/login", {admin_origin(port), kJsonContent},
                                                  R"({"username":"Admin","password":"right"})");
        const auto cookie = signed_in.header("set-cookie");
        const auto token_at = signed_in.body.find("\"csrfToken\":\"");
        if (signed_in.status == 200 && cookie && token_at != std::string::npos) {
          member.session = {"Cookie: " + cookie->substr(0, cookie->find(';')),
                            "x-korvane-csrf: " + signed_in.body.substr(token_at + 13, 64), admin_origin(port),
                            kJsonContent};
        }
      }
      EXPECT_FALSE(member.session.empty()) << failure;
    }
    std::vector<std::string> headers = member.session;
    headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
    return http_request(port, method, target, headers, body);
  }

 private:
  ScratchDir scratch_;
  std::array<GuildMember, 3> members_;
};

}  // namespace korvane::test_helpers
