#pragma once
// The network checker's model of what the servers should show: who holds each name of the pool
// and where, which of them are in the checked channel and what each shares, the registered
// accounts and the servers that know each, and the messages on their way (read, kept for a
// reader on the servers that hand it out, or possibly lost with a killed server).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clients/loopback_client.hpp"

namespace korvane::test_helpers {

struct NetworkHolder {
  std::size_t server = 0;
  std::unique_ptr<LoopbackFrameConnection> client;
  bool in_channel = false;
  std::vector<std::string> files;  // the paths it shares
};

struct NetworkModel {
  std::vector<std::string> pool;      // every name a client may take
  std::map<std::string, std::set<std::size_t>> accounts;  // the registered ones (each also in the pool)
  std::map<std::string, NetworkHolder> holders;
  std::map<std::string, std::vector<std::string>> kept_for;         // offline messages not yet read
  std::map<std::string, std::set<std::size_t>> kept_on;             // the servers whose death loses each
  std::map<std::string, std::set<std::size_t>> handed_out_on;       // where its reader gets it at login
  std::map<std::string, std::set<std::size_t>> maybe_missing_on;    // killed while it was on its way
  // The messages that the reader's last login may hand out and had not by the time the login's
  // expected ones came: one that comes later is read then.
  std::map<std::string, std::set<std::string>> may_come_late;
  std::map<std::string, std::set<std::string>> sent;                // private messages read, by receiver
  std::map<std::string, std::set<std::string>> delivered_tokens;    // offline messages read, by reader
  std::set<std::string> refused;  // private messages whose sender was told they were not delivered
  std::optional<NetworkHolder> twin;  // the first holder of a name held on both sides of a split
  std::optional<std::string> twin_name;
  // When each name last met itself on two servers. A server refuses a login of such a name as a
  // duplicate for a moment, until the other server's removal of it arrives (or its short wait
  // for that ends): the checker logs in other names meanwhile.
  std::map<std::string, std::chrono::steady_clock::time_point> collided;
  static constexpr auto kAfterCollision = std::chrono::seconds(10);

  bool is_account(const std::string& nick) const { return accounts.contains(nick); }
  bool knows_account(const std::string& nick, std::size_t server) const {
    const auto account = accounts.find(nick);
    return account != accounts.end() && account->second.contains(server);
  }

  std::vector<std::string> online() const {
    std::vector<std::string> names;
    for (const auto& [nick, holder] : holders) names.push_back(nick);
    return names;
  }
  std::vector<std::string> offline() const {
    std::vector<std::string> names;
    for (const auto& nick : pool) {
      if (!holders.contains(nick)) names.push_back(nick);
    }
    return names;
  }
  // The offline names a login may take now: not one that met itself on two servers just before.
  std::vector<std::string> free_to_log_in() const {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::string> names;
    for (const auto& nick : offline()) {
      const auto met = collided.find(nick);
      if (met == collided.end() || now - met->second >= kAfterCollision) names.push_back(nick);
    }
    return names;
  }
  // The names without an account that a login may take now.
  std::vector<std::string> unregistered_free_to_log_in() const {
    std::vector<std::string> names;
    for (const auto& nick : free_to_log_in()) {
      if (!is_account(nick)) names.push_back(nick);
    }
    return names;
  }
  std::set<std::string> channel_members() const {
    std::set<std::string> names;
    for (const auto& [nick, holder] : holders) {
      if (holder.in_channel) names.insert(nick);
    }
    return names;
  }
  std::size_t shared_files() const {
    std::size_t count = 0;
    for (const auto& [nick, holder] : holders) count += holder.files.size();
    return count;
  }
  // The messages kept for `nick` that its login on server `at` must hand out (`waiting`), may
  // hand out (`optional`: a killed server may never have received them, and linked servers
  // exchange no offline messages when they link again) and cannot (`elsewhere`: kept on servers
  // elsewhere); the last two stay expected at a later login when they do not come.
  struct KeptAtLogin {
    std::set<std::string> waiting;
    std::set<std::string> optional;
    std::set<std::string> elsewhere;
  };
  KeptAtLogin kept_at_login(const std::string& nick, std::size_t at) const {
    KeptAtLogin kept_here;
    const auto kept = kept_for.find(nick);
    if (kept == kept_for.end()) return kept_here;
    for (const auto& token : kept->second) {
      const auto handed_out = handed_out_on.find(token);
      const auto missing = maybe_missing_on.find(token);
      if (handed_out == handed_out_on.end() || !handed_out->second.contains(at)) {
        kept_here.elsewhere.insert(token);
      } else {
        const bool maybe = missing != maybe_missing_on.end() && missing->second.contains(at);
        (maybe ? kept_here.optional : kept_here.waiting).insert(token);
      }
    }
    return kept_here;
  }

  // `token`, one that the last login of `nick` might hand out, came after the login's expected
  // ones: read, and no longer kept for it. False when it was not such a message.
  bool read_late(const std::string& nick, const std::string& token) {
    const auto late = may_come_late.find(nick);
    if (late == may_come_late.end() || late->second.erase(token) == 0) return false;
    delivered_tokens[nick].insert(token);
    const auto kept = kept_for.find(nick);
    if (kept != kept_for.end()) {
      std::erase(kept->second, token);
      if (kept->second.empty()) kept_for.erase(kept);
    }
    return true;
  }

  // The server `killed` is gone: its users with it.
  void drop_holders_on(std::size_t killed) {
    std::erase_if(holders, [&](const auto& entry) { return entry.second.server == killed; });
  }
};

}  // namespace korvane::test_helpers
